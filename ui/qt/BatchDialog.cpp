/*
 * Keeps list_ in step with the fields. Every change of the template, the number boxes, the width
 * or the radio calls Rebuild, which gathers all fields into TBatchFields, passes them to
 * BuildBatchList and shows the preview and error it returns. A letter box is first cut to one
 * character and only then rebuilds. "确定" goes through OkClicked, which refuses with Inform while
 * the list holds an error. RunBatchDialog also reports false when the confirmed list is empty.
 */
#include "ui/qt/BatchDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/UiServices.h"
#include "ui/qt/QtText.h"

namespace tq {

namespace {

// The number boxes: wide enough for any sensible range, signed as the padding allows.
constexpr int kNumberLimit = 999999999;
// An address line is never longer than this (the clipboard's limit for one URL).
constexpr int kMaxTemplateChars = 2048;

// Shows an information box under the program's caption; tests swap Inform for their own function.
void DefaultInform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStr(kAppCaption), text);
}

// Acceleration makes a held arrow step faster across the wide range.
QSpinBox* NewNumberBox(QWidget* parent, int low, int high, int value) {
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    box->setValue(value);
    box->setAccelerated(true);
    return box;
}

QLineEdit* NewLetterBox(QWidget* parent, const char* text) {
    auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
    // The box is about four wide letters plus a margin wide, although its text is cut to one
    // character.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")) + 12);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

} // namespace

TFormNewExJobFm::TFormNewExJobFm(QWidget* parent) : TConfirmDialog(parent), Inform(DefaultInform) {
    setWindowTitle(QStringLiteral("新建成批任务"));

    template_ = new QLineEdit(this);
    template_->setMaxLength(kMaxTemplateChars);
    template_->setPlaceholderText(QStringLiteral("http://"));
    auto* example = new QLabel(QStringLiteral("例如：http://www.example.com/file(*).zip，(*) 是通配符"), this);
    QPalette dim = example->palette();
    dim.setColor(QPalette::WindowText, dim.color(QPalette::Disabled, QPalette::WindowText));
    example->setPalette(dim);

    auto* range = new QGroupBox(this);
    numbers_ = new QRadioButton(QStringLiteral("从"), range);
    letters_ = new QRadioButton(QStringLiteral("从"), range);
    // Both ends accept anything within plus or minus kNumberLimit, including a start above the
    // end; whether that makes a list is left to BuildBatchList.
    numberFrom_ = NewNumberBox(range, -kNumberLimit, kNumberLimit, 0);
    numberTo_ = NewNumberBox(range, -kNumberLimit, kNumberLimit, 0);
    letterFrom_ = NewLetterBox(range, "a");
    letterTo_ = NewLetterBox(range, "b");
    // The wildcard width ranges from 0 to kMaxBatchWidth and starts at 2.
    width_ = NewNumberBox(range, 0, kMaxBatchWidth, 2);
    auto* grid = new QGridLayout(range);
    grid->addWidget(numbers_, 0, 0);
    grid->addWidget(numberFrom_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("到"), range), 0, 2);
    grid->addWidget(numberTo_, 0, 3);
    grid->addWidget(letters_, 1, 0);
    grid->addWidget(letterFrom_, 1, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("到"), range), 1, 2);
    grid->addWidget(letterTo_, 1, 3, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("请注意大小写"), range), 1, 4);
    auto* widthRow = new QHBoxLayout;
    widthRow->addWidget(new QLabel(QStringLiteral("通配符长"), range));
    widthRow->addWidget(width_);
    widthRow->addStretch(1);
    grid->addLayout(widthRow, 2, 0, 1, 5);
    grid->setColumnStretch(4, 1);

    preview_ = new QPlainTextEdit(this);
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The preview is tall enough for three lines plus its frame.
    preview_->setFixedHeight(preview_->fontMetrics().lineSpacing() * 3 + 16);
    error_ = new QLabel(this);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    error_->setPalette(red);
    error_->setTextFormat(Qt::PlainText);

    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel(QStringLiteral("地址："), this));
    main->addWidget(template_);
    main->addWidget(example);
    main->addWidget(range);
    main->addWidget(preview_);
    main->addWidget(error_);
    main->addWidget(NewButtonRow());
    setMinimumWidth(460);

    // The numbers radio is ticked before toggled is connected, and RadioChanged is then called by
    // hand. This sets the enabled states and builds the first list exactly once.
    numbers_->setChecked(true);
    RadioChanged();
    connect(template_, &QLineEdit::textChanged, this, &TFormNewExJobFm::Rebuild);
    connect(numbers_, &QRadioButton::toggled, this, &TFormNewExJobFm::RadioChanged);
    connect(numberFrom_, &QSpinBox::valueChanged, this, &TFormNewExJobFm::Rebuild);
    connect(numberTo_, &QSpinBox::valueChanged, this, &TFormNewExJobFm::Rebuild);
    connect(width_, &QSpinBox::valueChanged, this, &TFormNewExJobFm::Rebuild);
    // The letter boxes do not go to Rebuild directly; CutToOneCharacter decides whether to trim or
    // rebuild.
    connect(letterFrom_, &QLineEdit::textChanged, this, [this] { CutToOneCharacter(letterFrom_); });
    connect(letterTo_, &QLineEdit::textChanged, this, [this] { CutToOneCharacter(letterTo_); });
    template_->setFocus();
}

void TFormNewExJobFm::RadioChanged() {
    const bool letters = letters_->isChecked();
    numberFrom_->setEnabled(!letters);
    numberTo_->setEnabled(!letters);
    letterFrom_->setEnabled(letters);
    letterTo_->setEnabled(letters);
    Rebuild();
}

void TFormNewExJobFm::CutToOneCharacter(QLineEdit* edit) {
    // When the text holds more than FirstCharacter keeps (e.g. a typed "ab" becomes "a"), setText
    // fires textChanged again. That re-entry finds the text already trimmed and rebuilds; the
    // return here keeps the rebuild from running twice.
    const std::string text = StdStr(edit->text());
    const std::string first = FirstCharacter(text);
    if (first != text) {
        edit->setText(QStr(first));  // changes the text again, which rebuilds
        return;
    }
    Rebuild();
}

void TFormNewExJobFm::Rebuild() {
    TBatchFields f;
    f.Template = StdStr(template_->text());
    f.Letters = letters_->isChecked();
    f.NumberFrom = numberFrom_->value();
    f.NumberTo = numberTo_->value();
    f.LetterFrom = StdStr(letterFrom_->text());
    f.LetterTo = StdStr(letterTo_->text());
    f.Width = width_->value();
    // list_ is replaced wholesale, so List() always matches the fields as they are now.
    list_ = BuildBatchList(f);
    preview_->setPlainText(QStr(list_.Preview));
    error_->setText(QStr(list_.Error));
    // The label is hidden when there is no error, so no empty red line takes up space.
    error_->setVisible(!list_.Error.empty());
}

void TFormNewExJobFm::OkClicked() {
    // The button stays enabled; an error only explains itself through Inform and leaves the dialog
    // open.
    if (!list_.Error.empty()) {
        Inform(this, QStr(list_.Error));
        return;
    }
    Confirm();
}

bool RunBatchDialog(QWidget* parent, std::vector<std::string>& urls) {
    TFormNewExJobFm dlg(parent);
    // A confirmed dialog whose list is empty also returns false, and urls is left untouched.
    if (!dlg.ExecConfirmed() || dlg.List().URLs.empty()) return false;
    urls = dlg.List().URLs;
    return true;
}

} // namespace tq
