#include "ui/qt/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TPassInputFm::TPassInputFm(QWidget* parent, const std::string& password) : QDialog(parent) {
    setWindowTitle(QStringLiteral("输入密码"));

    auto* group = new QGroupBox(QStringLiteral("输入密码"), this);
    edit_ = new QLineEdit(QStr(password), group);
    edit_->setEchoMode(QLineEdit::Password);
    // "*" whatever the style's own mask character is.
    edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(edit_);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] {
        confirmed_ = true;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* main = new QVBoxLayout(this);
    main->addWidget(group);
    main->addWidget(buttons);
    setMinimumWidth(300);
    edit_->setFocus();
}

std::string TPassInputFm::Password() const { return StdStr(edit_->text()); }

bool RunPasswordDialog(QWidget* parent, std::string& password) {
    TPassInputFm dlg(parent, password);
    dlg.exec();
    if (!dlg.Confirmed()) return false;
    password = dlg.Password();
    return true;
}

} // namespace tq
