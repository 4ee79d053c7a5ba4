#pragma once
// "拨号": dials the entry when first shown, shows each report of the dial, counts the
// wait down after a failure and dials again until the redials are used up; "关闭"
// hangs a dial that has not connected up. The flow is TDialupFmLogic's (ui/Dialup.h).

#include <QDialog>
#include <memory>
#include <string>

#include "ui/Dialup.h"

class QLabel;
class QPushButton;
class QShowEvent;
class QTimer;

namespace tq {

class TFormDialupFm : public QDialog, private TDialupView {
    Q_OBJECT
public:
    // dialup must outlive the window. Reports of the dial are taken on the next turn
    // of the event loop, never inside the call that dialed.
    TFormDialupFm(QWidget* parent, TDialUp& dialup, const std::string& entry, int retry, int waitSeconds);
    ~TFormDialupFm() override;

    bool Connected() const { return logic_->Connected(); }
    const TDialupFmLogic& Logic() const { return *logic_; }

    // One second of the wait; the 1-s timer calls it, tests call it directly.
    void Tick();
    QTimer* Timer() const { return timer_; }

    QLabel* StatusLabel() const { return status_; }
    QLabel* RetryLabel() const { return retry_; }
    QLabel* CountdownLabel() const { return countdown_; }
    QPushButton* CloseButton() const { return close_; }

public slots:
    // "关闭", Esc and the frame's close button.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // TDialupView
    void ShowStatus(const std::string& text) override;
    void ShowRetry(const std::string& text) override;
    void ShowCountdown(const std::string& text) override;
    void StartTimer() override;
    void StopTimer() override;
    void CloseWindow() override;

    std::unique_ptr<TDialUp> queued_;  // the backend, its reports queued to this window
    std::unique_ptr<TDialupFmLogic> logic_;
    QTimer* timer_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* retry_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Shows the window modally until it connects, runs out of redials or is closed; true
// when connected.
bool RunDialupDialog(QWidget* parent, TDialUp& dialup, const std::string& entry, int retry, int waitSeconds);

} // namespace tq
