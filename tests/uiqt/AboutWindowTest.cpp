/*
 * Checks TFormAbout in its two uses. Constructed directly, it is a borderless, always-on-top about
 * window that stays until clicked. Shown by ShowWelcome, it is a non-modal welcome that waits on a
 * 2000 ms single-shot timer, fades in steps of 3 alpha and deletes itself. Tests find the welcome
 * among top-level widgets and hold it in a QPointer, which becomes null once deferred deletion
 * runs. QuietOpacity hides the offscreen platform's opacity warnings during fades.
 */
#include "ui/qt/AboutWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

// The offscreen platform cannot fade a window and says so at every step.
class QuietOpacity {
public:
    // A Qt message handler is a plain function pointer with no object, so the earlier handler is
    // kept in a static and restored by the destructor; all instances share that one slot.
    QuietOpacity() { previous_ = qInstallMessageHandler(&Filter); }
    ~QuietOpacity() { qInstallMessageHandler(previous_); }

private:
    static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // Drops only messages mentioning window opacity and passes every other message to the
        // earlier handler, if there was one.
        if (text.contains(QStringLiteral("window opacity"))) return;
        if (previous_) previous_(type, context, text);
    }
    static inline QtMessageHandler previous_ = nullptr;
};

// Returns the first top-level TFormAbout whose Welcome() is true, or null when none is shown.
TFormAbout* FindWelcome() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<TFormAbout*>(w); a && a->Welcome()) return a;
    return nullptr;
}

TEST(AboutWindow, BorderlessOnTopWithTheVersion) {
    test::QtApp();
    // Built with false, the window shows without starting its welcome timer.
    TFormAbout about(nullptr, false);
    EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(StdStr(about.VersionLabel()->text()), "版本 0.1");
    // The link, when there is one, names a local file: the window never goes online.
    if (!about.LinkTarget().isEmpty()) {
        EXPECT_TRUE(about.LinkLabel()->text().contains(QStringLiteral("file://")));
    }
    about.show();
    EXPECT_FALSE(about.WelcomeTimer()->isActive());  // "关于" stays until clicked
}

TEST(AboutWindow, WelcomeFadesInStepsOfThreeAfterTwoSecondsAndFreesItself) {
    test::QtApp();
    QuietOpacity quiet;
    ShowWelcome(nullptr);
    QPointer<TFormAbout> w = FindWelcome();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    ASSERT_TRUE(w->WelcomeTimer()->isActive());
    EXPECT_EQ(w->WelcomeTimer()->interval(), 2000);
    EXPECT_TRUE(w->WelcomeTimer()->isSingleShot());

    w->WelcomeTimer()->stop();
    // Skips the 2000 ms wait by stopping that timer and starting the fade at once.
    w->StartFade();
    ASSERT_TRUE(w->FadeTimer()->isActive());
    w->FadeTimer()->stop();  // the test steps by hand
    int steps = 0;
    // The cap of 200 steps stops the loop if the window never closes; the QPointer turns null if a
    // step deletes it.
    while (w && w->isVisible() && steps < 200) {
        const int before = w->Alpha();
        w->FadeStep();
        ++steps;
        if (w) {
            EXPECT_EQ(w->Alpha(), before - 3);
        }
    }
    // Going from 255 down to 30 in steps of 3 takes 225 / 3 = 75 steps before the window hides.
    EXPECT_EQ(steps, 75);  // 255 -> 30
    // deleteLater only takes effect when deferred-delete events are processed, and only then does
    // the QPointer read null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
}

TEST(AboutWindow, AClickCloses) {
    test::QtApp();
    ShowWelcome(nullptr);
    QPointer<TFormAbout> w = FindWelcome();
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);

    // WhenModal queues an action for the next modal dialog, so RunAbout blocks in its modal loop
    // until that click closes it.
    test::WhenModal([](QWidget* about) { QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(30, 30)); });
    RunAbout(nullptr);  // returns once clicked
}

TEST(AboutWindow, TheRealTimersCloseTheWelcome) {
    test::QtApp();
    QuietOpacity quiet;
    ShowWelcome(nullptr);
    QPointer<TFormAbout> w = FindWelcome();
    ASSERT_TRUE(w);
    // Waits up to 100 x 50 ms of real time, enough for the 2 s delay plus 75 fade steps.
    for (int i = 0; i < 100 && w; ++i) {
        QTest::qWait(50);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(w);
}

} // namespace
} // namespace tq
