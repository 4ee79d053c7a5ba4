#pragma once
// "输入密码": asks for a password a worker needs; every character shows as "*".

#include <string>

#include "ui/qt/DialogParts.h"

class QLineEdit;

namespace tq {

class TPassInputFm : public TConfirmDialog {
    Q_OBJECT
public:
    TPassInputFm(QWidget* parent, const std::string& password);

    std::string Password() const;

    QLineEdit* PasswordEdit() const { return edit_; }

private:
    QLineEdit* edit_ = nullptr;
};

// Shows the dialog modally with password as its preset; when confirmed, true with the
// text typed written back.
bool RunPasswordDialog(QWidget* parent, std::string& password);

} // namespace tq
