/*
 * Keeps the seconds left and rebuilds the label from them. The constructor already shows the
 * starting count, so Label is never empty.
 */
#include "ui/CloseAsk.h"

#include <utility>

namespace tq {

TCloseAskCountdown::TCloseAskCountdown(int seconds, std::string actionText)
    : seconds_(seconds), actionText_(std::move(actionText)) {
    Show();
}

bool TCloseAskCountdown::Tick() {
    if (seconds_ <= 0) return true;
    Show();
    --seconds_;
    return false;
}

void TCloseAskCountdown::Show() {
    label_ = std::to_string(seconds_) + " 秒后" + actionText_;
}

} // namespace tq
