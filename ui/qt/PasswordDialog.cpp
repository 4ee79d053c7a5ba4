/*
 * Builds the password prompt: a masked line edit, preset with the caller's password, inside a
 * group box above the shared button row. RunPasswordDialog runs it modally and copies the edited
 * text back only on confirmation.
 */
#include "ui/qt/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TPassInputFm::TPassInputFm(QWidget* parent, const std::string& password) : TConfirmDialog(parent) {
    setWindowTitle(QStringLiteral("输入密码"));

    auto* group = new QGroupBox(QStringLiteral("输入密码"), this);
    edit_ = new QLineEdit(QStr(password), group);
    edit_->setEchoMode(QLineEdit::Password);
    // "*" whatever the style's own mask character is.
    edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(edit_);

    auto* main = new QVBoxLayout(this);
    main->addWidget(group);
    main->addWidget(NewButtonRow());
    setMinimumWidth(300);
    // Focus is set before the dialog shows, so typing goes straight into the field once it opens.
    edit_->setFocus();
}

std::string TPassInputFm::Password() const { return StdStr(edit_->text()); }

bool RunPasswordDialog(QWidget* parent, std::string& password) {
    TPassInputFm dlg(parent, password);
    // On cancel the caller's password stays exactly as passed in.
    if (!dlg.ExecConfirmed()) return false;
    password = dlg.Password();
    return true;
}

} // namespace tq
