#pragma once
// The job dialog ("下载"): a new download or the properties of an existing one. Two
// pages, "常规" and "高级", switched by two buttons. The widgets only show the fields
// of TDLFormLogic (ui/NewDownLoad.h) and forward each user action to it; the record is
// written by the logic on a successful "确定" and never otherwise.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "ui/NewDownLoad.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QStackedWidget;

namespace tq {

class TQNoption;
class TDLMangeData;

class TDLForm : public QDialog {
    Q_OBJECT
public:
    // record and options must outlive the dialog.
    TDLForm(QWidget* parent, const TQNoption& options, TDLMangeData& record, const TJobDialogArgs& args);
    ~TDLForm() override;

    // True once "确定" passed its checks and the record was written.
    bool Confirmed() const { return confirmed_; }
    TDLFormLogic& Logic() { return *logic_; }

    // The message box of a failed check and the folder picker of "..."; tests replace
    // them so nothing modal opens.
    std::function<void(QWidget* parent, const QString& text)> ShowMessage;
    std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;

    QAbstractButton* GeneralPageButton() const;
    QAbstractButton* AdvancedPageButton() const;
    QStackedWidget* Pages() const { return pages_; }
    QLineEdit* UrlEdit() const { return url_; }
    QComboBox* ClassCombo() const { return class_; }
    QComboBox* DirCombo() const { return dir_; }
    QPushButton* BrowseButton() const { return browse_; }
    QLineEdit* FileNameEdit() const { return fileName_; }
    QSpinBox* ConnectionsSpin() const { return connections_; }
    QLineEdit* CommentEdit() const { return comment_; }
    QAbstractButton* StartModeButton(int mode) const;
    QPushButton* SaveDefaultButton() const { return saveDefault_; }
    QCheckBox* LoginBox() const { return login_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QCheckBox* UseProxyBox() const { return useProxy_; }
    QCheckBox* MultiProxyBox() const { return multiProxy_; }
    QComboBox* HttpProxyCombo() const { return httpProxy_; }
    QComboBox* FtpProxyCombo() const { return ftpProxy_; }
    QLineEdit* RefererEdit() const { return referer_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildAdvancedPage();
    void FillChoosers();
    // Shows every field of the logic; the widgets' own signals stay quiet meanwhile.
    void ShowFields();
    void ApplyEnabling();
    void AlignRefererRow();
    void ShowPage(TDLFormPage page);
    void BrowseClicked();
    void OkClicked();

    std::unique_ptr<TDLFormLogic> logic_;
    bool confirmed_ = false;
    bool shown_ = false;

    QButtonGroup* pageButtons_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* url_ = nullptr;
    QComboBox* class_ = nullptr;
    QComboBox* dir_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QSpinBox* connections_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QButtonGroup* startMode_ = nullptr;
    QPushButton* saveDefault_ = nullptr;
    QCheckBox* login_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* useProxy_ = nullptr;
    QCheckBox* multiProxy_ = nullptr;
    QComboBox* httpProxy_ = nullptr;
    QComboBox* ftpProxy_ = nullptr;
    QLineEdit* referer_ = nullptr;
    QFormLayout* refererForm_ = nullptr;
    QWidget* userLabel_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally for record; true when confirmed (the record then holds the
// dialog's values and its SavePath exists).
bool RunJobDialog(QWidget* parent, TQNoption& options, TDLMangeData& record, const TJobDialogArgs& args);

} // namespace tq
