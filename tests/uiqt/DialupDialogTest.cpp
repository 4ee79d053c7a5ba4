/*
 * Tests the dial-up window with fake backends that count Dial and HangUp calls. The window dials
 * when shown and shows the result on the next turn of the event loop. It then counts down with a
 * one-second timer, which the tests stop so they can call Tick by hand. It dials again when the
 * countdown ends, until connected or out of retries, and then closes. Only the Close button hangs
 * up. RunDialupDialog wraps the modal run and returns whether it connected.
 */
#include "ui/qt/DialupDialog.h"

#include <QApplication>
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

// The null backend, counting what the window asks of it.
class CountingDialUp : public TNullDialUp {
public:
    bool Dial(const std::string& entry, TReport report) override {
        ++dials;
        // The null backend always fails; the override only counts the dial before delegating.
        return TNullDialUp::Dial(entry, std::move(report));
    }
    void HangUp() override { ++hangUps; }
    int dials = 0;
    int hangUps = 0;
};

TEST(DialupDialog, OnTheNullBackendRetryTwoDialsThreeTimesAndClosesUnconnected) {
    test::QtApp();
    CountingDialUp dial;
    // Retry 2 with 5 seconds between tries: the first dial plus two retries gives 3 dials, each
    // retry preceded by a 5-to-1 countdown.
    TFormDialupFm dlg(nullptr, dial, "office", 2, 5);
    EXPECT_EQ(StdStr(dlg.windowTitle()), "拨号");
    EXPECT_EQ(StdStr(dlg.CloseButton()->text()), "关闭");
    dlg.show();
    EXPECT_EQ(dial.dials, 1);
    // The failure arrives on the next turn of the loop, not inside the show.
    EXPECT_EQ(StdStr(dlg.RetryLabel()->text()), "");
    QApplication::processEvents();
    EXPECT_EQ(StdStr(dlg.StatusLabel()->text()), kNoDialUpText);
    EXPECT_EQ(StdStr(dlg.RetryLabel()->text()), "第1次重试");
    EXPECT_EQ(StdStr(dlg.CountdownLabel()->text()), "5秒后开始");
    ASSERT_TRUE(dlg.Timer()->isActive());
    EXPECT_EQ(dlg.Timer()->interval(), 1000);
    dlg.Timer()->stop();  // the test ticks by hand

    // Ticks one to four take the countdown from 5 to 1; the fifth clears it and dials again.
    for (int i = 0; i < 4; ++i) dlg.Tick();
    EXPECT_EQ(StdStr(dlg.CountdownLabel()->text()), "1秒后开始");
    dlg.Tick();
    EXPECT_EQ(StdStr(dlg.CountdownLabel()->text()), "");
    EXPECT_EQ(dial.dials, 2);
    QApplication::processEvents();
    EXPECT_EQ(StdStr(dlg.RetryLabel()->text()), "第2次重试");
    dlg.Timer()->stop();
    // The same five ticks for the second retry make the third dial; with no retries left, the
    // failure closes the window.
    for (int i = 0; i < 5; ++i) dlg.Tick();
    EXPECT_EQ(dial.dials, 3);
    QApplication::processEvents();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.Connected());
    EXPECT_EQ(dial.dials, 3);
    // Running out of retries closes without HangUp.
    EXPECT_EQ(dial.hangUps, 0);
}

TEST(DialupDialog, CloseHangsUpAndRunOutReturnsFalse) {
    test::QtApp();
    CountingDialUp dial;
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormDialupFm*>(w);
        ASSERT_NE(dlg, nullptr);
        QApplication::processEvents();
        QTest::mouseClick(dlg->CloseButton(), Qt::LeftButton);
    });
    // The Close button hangs up once, and a dialog closed unconnected returns false.
    EXPECT_FALSE(RunDialupDialog(nullptr, dial, "office", 5, 10));
    EXPECT_EQ(dial.hangUps, 1);
    EXPECT_EQ(dial.dials, 1);

    // Retry 0 on the null backend: one dial, the window closes by itself.
    CountingDialUp once;
    // If the window never closes by itself, the guard closes it after 5 s and sets hung, so the
    // test fails instead of waiting forever.
    QTimer guard;  // a broken flow must not hang the test
    guard.setSingleShot(true);
    bool hung = false;
    QObject::connect(&guard, &QTimer::timeout, [&hung] {
        hung = true;
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    guard.start(5000);
    // Retry 0 means the first failed dial ends the run, with no countdown.
    EXPECT_FALSE(RunDialupDialog(nullptr, once, "office", 0, 10));
    EXPECT_FALSE(hung);
    EXPECT_EQ(once.dials, 1);
}

// A backend that connects on its second dial.
class SecondTimeLucky : public TDialUp {
public:
    std::vector<std::string> Entries() override { return {"office"}; }
    bool Dial(const std::string&, TReport report) override {
        ++dials;
        TDialProgress p;
        if (dials == 1) {
            // The first dial reports error 678, and the second reports connected; report runs
            // inside Dial, yet the window shows the result only after an event-loop turn.
            p.Error = 678;
            p.Text = "对方无应答";
        } else {
            p.State = kDialConnected;
            p.Text = "已连接";
        }
        report(p);
        return true;
    }
    void HangUp() override { ++hangUps; }
    bool Connected() override { return dials > 1; }
    int dials = 0;
    int hangUps = 0;
};

TEST(DialupDialog, ConnectingClosesTheWindowConnected) {
    test::QtApp();
    SecondTimeLucky dial;
    // A 1-second wait means a single Tick starts the second dial.
    TFormDialupFm dlg(nullptr, dial, "office", 5, 1);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(StdStr(dlg.StatusLabel()->text()), "对方无应答");
    dlg.Timer()->stop();
    dlg.Tick();
    QApplication::processEvents();
    EXPECT_TRUE(dlg.Connected());
    EXPECT_FALSE(dlg.isVisible());
    // Connecting closes the window by accepting it, and no hang-up follows.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dial.hangUps, 0);
}

} // namespace
} // namespace tq
