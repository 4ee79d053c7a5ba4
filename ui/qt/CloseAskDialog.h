#pragma once
// "关闭": the countdown before the completion action (hanging up or powering off). It
// stays on top; the end of the countdown or "立即执行" confirms, "取消" cancels.

#include <string>

#include "ui/CloseAsk.h"
#include "ui/qt/DialogParts.h"

class QLabel;
class QShowEvent;
class QTimer;

namespace tq {

class TFmCloseAsk : public TConfirmDialog {
    Q_OBJECT
public:
    TFmCloseAsk(QWidget* parent, int seconds, const std::string& actionText);

    // One second of the countdown; the 1-s timer calls it, tests call it directly.
    void Tick();
    // The timer starts on the first show; tests may stop it and tick by hand.
    QTimer* Timer() const { return timer_; }

    QLabel* CountdownLabel() const { return label_; }
    QPushButton* NowButton() const { return OkButton(); }  // "立即执行"

protected:
    void showEvent(QShowEvent* event) override;

private:
    TCloseAskCountdown countdown_;
    bool shown_ = false;
    QTimer* timer_ = nullptr;
    QLabel* label_ = nullptr;
};

// Shows the window modally; true when confirmed or run out.
bool RunCloseCountdown(QWidget* parent, int seconds, const std::string& actionText);

} // namespace tq
