#pragma once
// "输入密码": asks for a password a worker needs; every character shows as "*".

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace tq {

class TPassInputFm : public QDialog {
    Q_OBJECT
public:
    TPassInputFm(QWidget* parent, const std::string& password);

    bool Confirmed() const { return confirmed_; }
    std::string Password() const;

    QLineEdit* PasswordEdit() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    bool confirmed_ = false;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally with password as its preset; when confirmed, true with the
// text typed written back.
bool RunPasswordDialog(QWidget* parent, std::string& password);

} // namespace tq
