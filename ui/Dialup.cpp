/*
 * Runs the dial-up window's retry cycle. FirstShow starts one dial, and the dialer calls Report
 * for each step. An error either closes the window once the redial limit is passed or arms the
 * view's timer for a countdown. Each Tick counts down and dials again at zero. The flags dialing_,
 * waiting_ and closed_ decide which later callbacks still act, so reports or ticks that come after
 * Close change nothing.
 */
#include "ui/Dialup.h"

#include <utility>

namespace tq {

std::string DialRetryText(int attempt) { return "第" + std::to_string(attempt) + "次重试"; }

std::string DialCountdownText(int seconds) { return std::to_string(seconds) + "秒后开始"; }

TDialupFmLogic::TDialupFmLogic(TDialUp& dialup, TDialupView& view, std::string entry, int redialLimit,
                               int waitSeconds)
    : dialup_(dialup), view_(view), entry_(std::move(entry)), redialLimit_(redialLimit),
      waitSeconds_(waitSeconds) {}

void TDialupFmLogic::FirstShow() {
    // Only the first call dials; later calls, or a call after the window closed, do nothing.
    if (shown_ || closed_) return;
    shown_ = true;
    DialNow();
}

void TDialupFmLogic::DialNow() {
    dialing_ = true;
    // The report may come before Dial returns; dialing_ is set for it already.
    if (!dialup_.Dial(entry_, [this](const TDialProgress& p) { Report(p); })) dialing_ = false;
}

void TDialupFmLogic::Report(const TDialProgress& progress) {
    if (closed_) return;
    view_.ShowStatus(progress.Text);
    if (progress.Error != 0) {
        if (!dialing_) return;
        dialing_ = false;
        connected_ = false;
        // With redialLimit 2, the first failure shows "第1次重试" and the second shows "第2次重试"; the
        // third failure finds attempt 3 > 2 and closes the window, so three dials are made in all.
        if (dialAttempt_ > redialLimit_) {
            Close();
            return;
        }
        view_.ShowRetry(DialRetryText(dialAttempt_));
        countdown_ = waitSeconds_;
        view_.ShowCountdown(DialCountdownText(countdown_));
        ++dialAttempt_;
        waiting_ = true;
        view_.StartTimer();
        return;
    }
    if (progress.State == kDialConnected) {
        dialing_ = false;
        connected_ = true;
        Close();
    }
}

void TDialupFmLogic::Tick() {
    if (closed_ || !waiting_) return;
    --countdown_;
    view_.ShowCountdown(DialCountdownText(countdown_));
    // With waitSeconds 10, ticks show 9 down to 1, and the tenth reaches 0 and redials; a wait of
    // 0 or less redials on the first tick.
    if (countdown_ >= 1) return;
    view_.ShowCountdown("");
    waiting_ = false;
    view_.StopTimer();
    DialNow();
}

void TDialupFmLogic::CloseClicked() {
    if (closed_) return;
    // A connected line is left up when the window closes.
    if (!connected_) dialup_.HangUp();
    Close();
}

void TDialupFmLogic::Close() {
    closed_ = true;
    dialing_ = false;
    if (waiting_) {
        waiting_ = false;
        view_.StopTimer();
    }
    view_.CloseWindow();
}

} // namespace tq
