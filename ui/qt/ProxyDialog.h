#pragma once
// "代理设置" (TFormNewProxy): one proxy entry. Server and port are enabled only for a
// type other than "直接连接", user name and password only while "服务器需要验证" is
// ticked. "确定" copies the fields into the entry; "取消" leaves it untouched.

#include "config/TQnOption.h"
#include "ui/qt/DialogParts.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace tq {

// The radio captions of "代理类型", in the order of the stored type numbers.
inline constexpr const char* kProxyTypeCaptions[] = {
    "直接连接", "HTTP <Get>", "HTTP <Connect>", "FTP <User user@host:port>", "FTP <Open host>",
    "FTP <Site host>", "FTP <Site user@host>", "SOCKS4", "SOCKS5",
};

class TFormNewProxy : public TConfirmDialog {
    Q_OBJECT
public:
    static constexpr int kPasswordMaxChars = 50;
    // A port field that holds no number (a new entry) shows this one.
    static constexpr int kDefaultPort = 8080;

    TFormNewProxy(QWidget* parent, const TproxyData& entry);

    // The fields as an entry (ID and KeyName kept from the one shown).
    void Store(TproxyData& entry) const;

    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* ServerEdit() const { return server_; }
    QSpinBox* PortSpin() const { return port_; }
    QAbstractButton* TypeButton(int type) const;
    QCheckBox* PasvBox() const { return pasv_; }
    QCheckBox* AuthBox() const { return auth_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }

private:
    void ApplyEnabling();

    QLineEdit* name_ = nullptr;
    QLineEdit* server_ = nullptr;
    QSpinBox* port_ = nullptr;
    QButtonGroup* type_ = nullptr;
    QCheckBox* pasv_ = nullptr;
    QCheckBox* auth_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// Shows the dialog modally on entry; true with the entry changed when confirmed.
bool RunProxyDialog(QWidget* parent, TproxyData& entry);

} // namespace tq
