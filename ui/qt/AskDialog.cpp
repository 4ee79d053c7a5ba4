/*
 * Builds the ask box and collects its answer. answer_ starts as kAnswerNo and only the yes button
 * changes it before accepting, so "否", Esc or closing the window all leave no. Question mode adds
 * the icon row, the tick and "否"; notice mode leaves icon_, dontAsk_ and no_ null. RunAskBox reads
 * the answer and the tick after exec returns.
 */
#include "ui/qt/AskDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/UiServices.h"
#include "ui/qt/DialogParts.h"
#include "ui/qt/QtText.h"

namespace tq {

TFormAsk::TFormAsk(QWidget* parent, const std::string& text, int mode) : QDialog(parent), answer_(kAnswerNo) {
    setWindowTitle(QStringLiteral("云棹"));
    const bool question = mode == 0;

    text_ = new QLabel(QStr(text), this);
    text_->setTextFormat(Qt::PlainText);  // the text may carry a URL or a file name
    text_->setWordWrap(true);
    text_->setMinimumWidth(220);
    text_->setMaximumWidth(460);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    yes_ = new QPushButton(question ? QStringLiteral("是") : QStringLiteral("确定"), this);
    // Being the default button, Enter answers yes.
    yes_->setDefault(true);
    connect(yes_, &QPushButton::clicked, this, [this] {
        answer_ = kAnswerYes;
        accept();
    });

    auto* main = new QVBoxLayout(this);
    main->setSpacing(10);
    if (question) {
        QHBoxLayout* row = NewIconRow(this, QStyle::SP_MessageBoxQuestion, &icon_);
        row->addWidget(text_, 1);
        main->addLayout(row);

        dontAsk_ = new QCheckBox(QStringLiteral("下次不再询问"), this);
        no_ = new QPushButton(QStringLiteral("否"), this);
        connect(no_, &QPushButton::clicked, this, &QDialog::reject);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(dontAsk_);
        buttons->addStretch(1);
        buttons->addWidget(yes_);
        buttons->addWidget(no_);
        main->addLayout(buttons);
    } else {
        text_->setAlignment(Qt::AlignCenter);
        main->addWidget(text_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(yes_);
        buttons->addStretch(1);
        main->addLayout(buttons);
    }
    // no_ is null in notice mode, hence the check; each button gets at least 80 px, or its size
    // hint if wider.
    for (QPushButton* b : {yes_, no_})
        if (b) b->setMinimumWidth(std::max(b->sizeHint().width(), 80));
    setMinimumWidth(280);
}

// In notice mode dontAsk_ is null, so the answer is false.
bool TFormAsk::DontAskAgain() const { return dontAsk_ && dontAsk_->isChecked(); }

int RunAskBox(QWidget* parent, const std::string& text, int mode, bool& dontAskAgain) {
    TFormAsk box(parent, text, mode);
    box.exec();
    dontAskAgain = box.DontAskAgain();
    return box.Answer();
}

} // namespace tq
