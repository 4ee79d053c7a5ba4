#include "ui/qt/CloseAskDialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TFmCloseAsk::TFmCloseAsk(QWidget* parent, int seconds, const std::string& actionText)
    : QDialog(parent), countdown_(seconds, actionText) {
    setWindowTitle(QStringLiteral("关闭"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    label_ = new QLabel(QStr(countdown_.Label()), this);
    label_->setTextFormat(Qt::PlainText);
    QFont big = label_->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    label_->setFont(big);
    // Room for the widest count, so the window does not jump while counting down.
    label_->setMinimumWidth(label_->fontMetrics().horizontalAdvance(
                                QStr(TCloseAskCountdown(999, actionText).Label())) + 8);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(10);
    row->addWidget(label_, 1);

    auto* buttons = new QDialogButtonBox(this);
    now_ = buttons->addButton(QStringLiteral("立即执行"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // A stray Enter must not power the computer off: "取消" is the default.
    now_->setAutoDefault(false);
    cancel_->setDefault(true);
    connect(now_, &QPushButton::clicked, this, &TFmCloseAsk::Confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* main = new QVBoxLayout(this);
    main->addLayout(row);
    main->addSpacing(8);
    main->addWidget(buttons);
    setMinimumWidth(300);

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TFmCloseAsk::Tick);
    connect(this, &QDialog::finished, timer_, &QTimer::stop);
}

void TFmCloseAsk::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shown_) return;
    shown_ = true;
    timer_->start();
    raise();
    activateWindow();
}

void TFmCloseAsk::Tick() {
    if (countdown_.Tick()) {
        Confirm();
        return;
    }
    label_->setText(QStr(countdown_.Label()));
}

void TFmCloseAsk::Confirm() {
    confirmed_ = true;
    accept();
}

bool RunCloseCountdown(QWidget* parent, int seconds, const std::string& actionText) {
    TFmCloseAsk dlg(parent, seconds, actionText);
    dlg.exec();
    return dlg.Confirmed();
}

} // namespace tq
