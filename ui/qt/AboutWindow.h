#pragma once
// The welcome and about window: a borderless picture that stays on top, with the
// program's icon, its name, the version and a link to the project's description. As
// the welcome window it closes itself two seconds after it is first shown, fading out;
// as "关于" it is modal. A click on the picture closes it either way.

#include "ui/UiServices.h"
#include <QDialog>
#include <QString>

class QLabel;
class QMouseEvent;
class QPaintEvent;
class QShowEvent;
class QTimer;

namespace tq {


class TFormAbout : public QDialog {
    Q_OBJECT
public:
    // Opacity as 0..255: the welcome window fades from kOpaque in steps of kFadeStep
    // and closes at kFadeEnd or less.
    static constexpr int kOpaque = 255;
    static constexpr int kFadeStep = 3;
    static constexpr int kFadeEnd = 30;
    static constexpr int kWelcomeMs = 2000;
    static constexpr int kFadeTickMs = 10;

    // welcome: close by itself after kWelcomeMs, fading out.
    TFormAbout(QWidget* parent, bool welcome);

    bool Welcome() const { return welcome_; }
    int Alpha() const { return alpha_; }
    // The 2-s timer (started on the first show of the welcome window) and the fade's.
    QTimer* WelcomeTimer() const { return welcomeTimer_; }
    QTimer* FadeTimer() const { return fadeTimer_; }
    // The welcome timer ran out: start fading. One step of the fade.
    void StartFade();
    void FadeStep();

    QLabel* VersionLabel() const { return version_; }
    QLabel* LinkLabel() const { return link_; }
    // The project description the link opens; empty when none is found (no link then).
    const QString& LinkTarget() const { return linkTarget_; }

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool welcome_;
    bool shown_ = false;
    int alpha_ = kOpaque;
    QTimer* welcomeTimer_ = nullptr;
    QTimer* fadeTimer_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* link_ = nullptr;
    QString linkTarget_;
};

// Start-up: shows the welcome window without waiting; it frees itself when it closes.
void ShowWelcome(QWidget* parent);
// "关于": the same window, modal.
void RunAbout(QWidget* parent);

} // namespace tq
