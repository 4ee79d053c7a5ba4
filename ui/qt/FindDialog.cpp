#include "ui/qt/FindDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TFormDLFind::TFormDLFind(QWidget* parent, const TFindArgs& args) : QDialog(parent) {
    setWindowTitle(QStringLiteral("查找"));

    text_ = new QLineEdit(QStr(args.Text), this);
    text_->selectAll();

    auto* group = new QGroupBox(QStringLiteral("查找选项"), this);
    name_ = new QCheckBox(QStringLiteral("名字"), group);
    name_->setChecked(args.InName);
    url_ = new QCheckBox(QStringLiteral("网址"), group);
    url_->setChecked(args.InURL);
    comment_ = new QCheckBox(QStringLiteral("注释"), group);
    comment_->setChecked(args.InComment);
    auto* ticks = new QHBoxLayout(group);
    ticks->addWidget(name_);
    ticks->addWidget(url_);
    ticks->addWidget(comment_);
    ticks->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] {
        confirmed_ = true;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        confirmed_ = false;
        reject();
    });

    auto* main = new QVBoxLayout(this);
    main->addWidget(text_);
    main->addWidget(group);
    main->addWidget(buttons);
    setMinimumWidth(340);
    text_->setFocus();
}

void TFormDLFind::keyPressEvent(QKeyEvent* event) {
    // Esc is the keyboard's "取消"; the frame's close button keeps the flag.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) confirmed_ = false;
    QDialog::keyPressEvent(event);
}

void TFormDLFind::Store(TFindArgs& args) const {
    args.Text = StdStr(text_->text());
    args.InName = name_->isChecked();
    args.InURL = url_->isChecked();
    args.InComment = comment_->isChecked();
}

bool RunFindDialog(QWidget* parent, TFindArgs& args) {
    TFormDLFind dlg(parent, args);
    dlg.exec();
    if (!dlg.Confirmed()) return false;
    dlg.Store(args);
    return true;
}

} // namespace tq
