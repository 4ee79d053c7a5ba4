/*
 * Builds the find dialog from TFindArgs: a line edit with the previous text, and three ticks for
 * name, URL and comment inside a group box. TConfirmDialog is built with true, and keyPressEvent
 * clears that flag only on a plain Esc. Store copies the text and ticks back, and RunFindDialog
 * joins the two through RunAndStore.
 */
#include "ui/qt/FindDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TFormDLFind::TFormDLFind(QWidget* parent, const TFindArgs& args) : TConfirmDialog(parent, true) {
    setWindowTitle(QStringLiteral("查找"));

    text_ = new QLineEdit(QStr(args.Text), this);
    // The old text starts selected, so typing replaces it straight away.
    text_->selectAll();

    auto* group = new QGroupBox(QStringLiteral("查找选项"), this);
    name_ = NewTick(QStringLiteral("名字"), args.InName, group);
    url_ = NewTick(QStringLiteral("网址"), args.InURL, group);
    comment_ = NewTick(QStringLiteral("注释"), args.InComment, group);
    auto* ticks = new QHBoxLayout(group);
    ticks->addWidget(name_);
    ticks->addWidget(url_);
    ticks->addWidget(comment_);
    ticks->addStretch(1);

    auto* main = new QVBoxLayout(this);
    main->addWidget(text_);
    main->addWidget(group);
    main->addWidget(NewButtonRow());
    setMinimumWidth(340);
    text_->setFocus();
}

void TFormDLFind::keyPressEvent(QKeyEvent* event) {
    // Esc is the keyboard's "取消"; the frame's close button keeps the flag.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) SetConfirmed(false);
    // The base handler still runs, so Esc goes on to close the dialog.
    QDialog::keyPressEvent(event);
}

void TFormDLFind::Store(TFindArgs& args) const {
    args.Text = StdStr(text_->text());
    args.InName = name_->isChecked();
    args.InURL = url_->isChecked();
    args.InComment = comment_->isChecked();
}

bool RunFindDialog(QWidget* parent, TFindArgs& args) {
    return RunAndStore<TFormDLFind>(parent, args);
}

} // namespace tq
