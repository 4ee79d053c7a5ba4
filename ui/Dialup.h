#pragma once
// The dial-up window ("拨号") without its widgets: dial the entry, show each report,
// and after a failure count down the wait and dial again until the redials are used
// up. The window forwards its first show, the dial's reports, the 1-second timer and
// "关闭"; the controller answers through TDialupView.

#include <string>

#include "platform/DialUp.h"

namespace tq {

// What the controller asks of the window.
class TDialupView {
public:
    virtual ~TDialupView() = default;
    // The text of the latest report of the dial.
    virtual void ShowStatus(const std::string& text) = 0;
    // "第" N "次重试".
    virtual void ShowRetry(const std::string& text) = 0;
    // N "秒后开始", or "" when the wait is over.
    virtual void ShowCountdown(const std::string& text) = 0;
    // The 1-second timer that calls Tick().
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    // Ends the window; the result is Connected().
    virtual void CloseWindow() = 0;
};

std::string DialRetryText(int attempt);        // "第1次重试"
std::string DialCountdownText(int seconds);    // "10秒后开始"

class TDialupFmLogic {
public:
    // entry: option Dialup; redialLimit: option Retry; waitSeconds: option Wt.
    TDialupFmLogic(TDialUp& dialup, TDialupView& view, std::string entry, int redialLimit, int waitSeconds);

    // The window was shown for the first time: dial. A dial that cannot start is
    // ignored (the window then waits for "关闭").
    void FirstShow();
    // A report of the dial. An error closes the window once DialAttempt is past the
    // redial limit, else shows the retry, counts the wait down and dials again; the
    // connected state closes the window connected. Reports after the window closed,
    // and failures reported while no dial is under way, change nothing but the text.
    void Report(const TDialProgress& progress);
    // One second of the wait.
    void Tick();
    // "关闭" (or the window's frame): a dial not connected is hung up; the window closes.
    void CloseClicked();

    bool Connected() const { return connected_; }
    bool Closed() const { return closed_; }
    int DialAttempt() const { return dialAttempt_; }
    int Countdown() const { return countdown_; }

private:
    void DialNow();
    void Close();

    TDialUp& dialup_;
    TDialupView& view_;
    std::string entry_;    // DialEntry
    int redialLimit_;      // RedialLimit
    int waitSeconds_;      // WaitSeconds
    int dialAttempt_ = 1;  // DialAttempt
    int countdown_ = 0;    // Countdown
    bool connected_ = false;
    bool dialing_ = false;  // a dial is under way: its failure counts
    bool waiting_ = false;  // the timer counts the wait down
    bool shown_ = false;
    bool closed_ = false;
};

} // namespace tq
