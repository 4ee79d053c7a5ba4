#pragma once
// The countdown of the close window ("关闭") before the completion action runs, as a
// small state machine: the window shows Label() and calls Tick() once a second.

#include <string>

namespace tq {

class TCloseAskCountdown {
public:
    // seconds: 15 for the completion action; actionText: "断开网络" or "关闭电脑".
    TCloseAskCountdown(int seconds, std::string actionText);

    // "%d 秒后%s" with the seconds shown last and the action.
    const std::string& Label() const { return label_; }
    int Seconds() const { return seconds_; }

    // One second passed. True when the countdown has run out and the action is
    // confirmed; otherwise the label shows the remaining seconds and they go down by
    // one, so with 15 the label shows 15 twice and the sixteenth tick confirms.
    bool Tick();

private:
    void Show();

    int seconds_;
    std::string actionText_;
    std::string label_;
};

} // namespace tq
