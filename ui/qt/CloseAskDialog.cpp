/*
 * Shows the close-countdown window: a warning picture beside a large bold countdown label, with
 * "立即执行" and "取消" below. A one-second timer, started on first show, drives TCloseAskCountdown
 * through Tick. Each Tick either redraws the label or, once the count runs out, confirms the
 * dialog just as "立即执行" would. Closing the dialog in any way stops the timer.
 */
#include "ui/qt/CloseAskDialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TFmCloseAsk::TFmCloseAsk(QWidget* parent, int seconds, const std::string& actionText)
    : TConfirmDialog(parent), countdown_(seconds, actionText) {
    setWindowTitle(QStringLiteral("关闭"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    label_ = new QLabel(QStr(countdown_.Label()), this);
    label_->setTextFormat(Qt::PlainText);
    QFont big = label_->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    label_->setFont(big);
    // Room for the widest count, so the window does not jump while counting down.
    label_->setMinimumWidth(label_->fontMetrics().horizontalAdvance(
                                QStr(TCloseAskCountdown(999, actionText).Label())) + 8);
    QHBoxLayout* row = NewIconRow(this, QStyle::SP_MessageBoxWarning);
    row->addWidget(label_, 1);

    QDialogButtonBox* buttons = NewButtonRow(QStringLiteral("立即执行"));
    // A stray Enter must not power the computer off: "取消" is the default.
    OkButton()->setDefault(false);
    OkButton()->setAutoDefault(false);
    CancelButton()->setDefault(true);

    auto* main = new QVBoxLayout(this);
    main->addLayout(row);
    main->addSpacing(8);
    main->addWidget(buttons);
    setMinimumWidth(300);

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TFmCloseAsk::Tick);
    // finished fires on accept and reject alike, so no Tick arrives after the window has closed.
    connect(this, &QDialog::finished, timer_, &QTimer::stop);
}

void TFmCloseAsk::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs again whenever the window is shown again; the flag keeps the timer from being
    // restarted.
    if (shown_) return;
    shown_ = true;
    timer_->start();
    raise();
    activateWindow();
}

void TFmCloseAsk::Tick() {
    // A true Tick means the count has run out: the dialog confirms, and the label keeps its last
    // text.
    if (countdown_.Tick()) {
        Confirm();
        return;
    }
    label_->setText(QStr(countdown_.Label()));
}

bool RunCloseCountdown(QWidget* parent, int seconds, const std::string& actionText) {
    TFmCloseAsk dlg(parent, seconds, actionText);
    return dlg.ExecConfirmed();
}

} // namespace tq
