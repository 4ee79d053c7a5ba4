/*
 * Checks TFmCloseAsk, a topmost countdown before an action whose name forms the label. Showing it
 * starts a 1000 ms timer, and each Tick updates the label; once the count is used up the next tick
 * confirms and hides the dialog. RunCloseCountdown runs it modally and returns whether it was
 * confirmed, with Cancel as the default button.
 */
#include "ui/qt/CloseAskDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TEST(CloseAskDialog, TopmostAndCountsDownToConfirmationOnTheSixteenthTick) {
    test::QtApp();
    TFmCloseAsk dlg(nullptr, 15, "关闭电脑");
    EXPECT_EQ(StdStr(dlg.windowTitle()), "关闭");
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(StdStr(dlg.CountdownLabel()->text()), "15 秒后关闭电脑");
    EXPECT_EQ(StdStr(dlg.NowButton()->text()), "立即执行");
    EXPECT_TRUE(dlg.CancelButton()->isDefault());
    // The timer starts only when the dialog is shown.
    EXPECT_FALSE(dlg.Timer()->isActive());

    dlg.show();
    EXPECT_TRUE(dlg.Timer()->isActive());
    EXPECT_EQ(dlg.Timer()->interval(), 1000);
    dlg.Timer()->stop();  // the test ticks by hand
    // Tick i shows 16 - i, so the first tick keeps 15 and the sixteenth confirms; a count of 0
    // confirms on the first tick.
    for (int i = 1; i <= 15; ++i) {
        dlg.Tick();
        ASSERT_FALSE(dlg.Confirmed()) << i;
        EXPECT_EQ(StdStr(dlg.CountdownLabel()->text()), std::to_string(16 - i) + " 秒后关闭电脑");
    }
    dlg.Tick();
    EXPECT_TRUE(dlg.Confirmed());
    EXPECT_FALSE(dlg.isVisible());
}

TEST(CloseAskDialog, ButtonsAndTimer) {
    test::QtApp();
    test::WhenModal([](QWidget* w) { QTest::mouseClick(qobject_cast<TFmCloseAsk*>(w)->NowButton(), Qt::LeftButton); });
    EXPECT_TRUE(RunCloseCountdown(nullptr, 15, "断开网络"));

    test::WhenModal([](QWidget* w) { QTest::mouseClick(qobject_cast<TFmCloseAsk*>(w)->CancelButton(), Qt::LeftButton); });
    EXPECT_FALSE(RunCloseCountdown(nullptr, 15, "断开网络"));

    // Return presses the default Cancel button, so nothing is confirmed.
    test::WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });  // the default: "取消"
    EXPECT_FALSE(RunCloseCountdown(nullptr, 15, "断开网络"));

    // The real timer runs it out: 0 seconds confirm on the first tick, a second later.
    EXPECT_TRUE(RunCloseCountdown(nullptr, 0, "断开网络"));
}

} // namespace
} // namespace tq
