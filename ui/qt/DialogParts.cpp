/*
 * Builds the shared dialog pieces. TConfirmDialog keeps the confirmed flag that its button row and
 * Confirm() set or clear, and ExecConfirmed reports that flag after exec. TTwoTicksDialog lays out
 * picture, text and two ticks above that row and copies the ticks out only on confirmation.
 */
#include "ui/qt/DialogParts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tq {

TConfirmDialog::TConfirmDialog(QWidget* parent, bool confirmedAtStart)
    : QDialog(parent), confirmed_(confirmedAtStart) {}

QDialogButtonBox* TConfirmDialog::NewButtonRow(const QString& okCaption, const QString& cancelCaption) {
    auto* buttons = new QDialogButtonBox(this);
    // The returned pointers are kept so OkButton() and CancelButton() work, and subclasses may
    // change which button is the default afterwards.
    ok_ = buttons->addButton(okCaption, QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(cancelCaption, QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    // Goes through the virtual OkClicked, so a subclass that checks its fields can keep the dialog
    // open by not calling Confirm().
    connect(ok_, &QPushButton::clicked, this, [this] { OkClicked(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Clearing matters for a dialog that started confirmed. Esc and the frame's close button
        // call reject() without passing through this lambda, so they leave the flag as it was.
        confirmed_ = false;
        reject();
    });
    return buttons;
}

void TConfirmDialog::OkClicked() { Confirm(); }

void TConfirmDialog::Confirm() {
    confirmed_ = true;
    accept();
}

bool TConfirmDialog::ExecConfirmed() {
    // exec's result code is ignored and only the flag counts, so an accept() made outside
    // Confirm() does not confirm.
    exec();
    return confirmed_;
}

QCheckBox* NewTick(const QString& caption, bool checked, QWidget* parent) {
    auto* tick = new QCheckBox(caption, parent);
    tick->setChecked(checked);
    return tick;
}

QLabel* NewMessageIcon(QWidget* parent, QStyle::StandardPixmap which) {
    auto* icon = new QLabel(parent);
    QStyle* style = parent->style();
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, parent);
    icon->setPixmap(style->standardIcon(which, nullptr, parent).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    return icon;
}

QHBoxLayout* NewIconRow(QWidget* parent, QStyle::StandardPixmap which, QLabel** iconOut) {
    QLabel* icon = NewMessageIcon(parent, which);
    if (iconOut) *iconOut = icon;
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(8);
    return row;
}

TTwoTicksDialog::TTwoTicksDialog(QWidget* parent, const QString& title, QStyle::StandardPixmap picture,
                                 const QString& text, const TTick& first, const TTick& second)
    : TConfirmDialog(parent) {
    setWindowTitle(title);
    text_ = new QLabel(text, this);
    first_ = NewTick(first.Caption, first.Checked, this);
    second_ = NewTick(second.Caption, second.Checked, this);

    auto* column = new QVBoxLayout;
    column->addWidget(text_);
    column->addSpacing(6);
    column->addWidget(first_);
    column->addWidget(second_);
    QHBoxLayout* row = NewIconRow(this, picture);
    row->addLayout(column, 1);

    auto* main = new QVBoxLayout(this);
    main->addLayout(row);
    main->addSpacing(6);
    main->addWidget(NewButtonRow());
    setMinimumWidth(320);
}

bool TTwoTicksDialog::ExecTicks(bool& first, bool& second) {
    if (!ExecConfirmed()) return false;
    first = first_->isChecked();
    second = second_->isChecked();
    return true;
}

} // namespace tq
