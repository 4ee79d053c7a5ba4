/*
 * Tests the dial-up controller against a fake backend and view that record every call. FirstShow
 * dials once. A failure report during a dial counts a retry, shows the retry text and starts the
 * view's timer. Each Tick then counts the wait down and redials when it runs out. After the
 * retries are used up, the controller closes the window unconnected. A connected report closes the
 * window connected. CloseClicked hangs up only while a dial is not connected.
 */
#include "ui/Dialup.h"

#include <gtest/gtest.h>

#include <deque>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// A backend whose reports the test hands over; with failAtOnce it behaves as the null
// backend and fails every dial inside the call.
class FakeDialUp : public TDialUp {
public:
    // Dial records the entry and keeps the report callback for later Send calls. With startOk
    // false it fails before any report. With failAtOnce it reports the failure inside the call.
    std::vector<std::string> Entries() override { return {"office"}; }
    bool Dial(const std::string& entry, TReport report) override {
        dials.push_back(entry);
        pending = std::move(report);
        if (!startOk) return false;
        if (failAtOnce) Fail();
        return true;
    }
    void HangUp() override { ++hangUps; }
    bool Connected() override { return false; }

    // Sends a fixed error code and text, which the controller shows as its status.
    void Fail() { Send({0, 623, "找不到电话簿项目"}); }
    void Send(const TDialProgress& p) { pending(p); }

    Strings dials;
    int hangUps = 0;
    bool failAtOnce = false;
    bool startOk = true;
    TReport pending;
};

// Records what the controller shows. The timer flag tracks Start/StopTimer, and closes counts
// CloseWindow calls.
class FakeView : public TDialupView {
public:
    void ShowStatus(const std::string& t) override { status = t; }
    void ShowRetry(const std::string& t) override { retries.push_back(t); }
    void ShowCountdown(const std::string& t) override { countdowns.push_back(t); }
    void StartTimer() override { timer = true; }
    void StopTimer() override { timer = false; }
    void CloseWindow() override { ++closes; }

    std::string status;
    Strings retries, countdowns;
    bool timer = false;
    int closes = 0;
};

// Ticks until the controller dials again (or gives up after many ticks).
void TickUntilDial(TDialupFmLogic& logic, FakeDialUp& dial, FakeView& view) {
    const size_t before = dial.dials.size();
    // Stops at a new dial, at a close, or after 100 ticks. The timer must be running on every tick
    // before a redial.
    for (int i = 0; i < 100 && dial.dials.size() == before && view.closes == 0; ++i) {
        ASSERT_TRUE(view.timer);
        logic.Tick();
    }
}

TEST(Dialup, RetryTwoWithAnEntryThatAlwaysFailsDialsThreeTimesThenClosesUnconnected) {
    FakeDialUp dial;
    dial.failAtOnce = true;  // the report comes inside Dial, as from the null backend
    FakeView view;
    // Retry count 2 and a 3-second wait: one dial plus two retries makes three dials, then one
    // unconnected close with no hang-up.
    TDialupFmLogic logic(dial, view, "office", 2, 3);
    logic.FirstShow();
    while (view.closes == 0 && dial.dials.size() < 10) TickUntilDial(logic, dial, view);

    EXPECT_EQ(dial.dials, (Strings{"office", "office", "office"}));
    EXPECT_EQ(view.retries, (Strings{"第1次重试", "第2次重试"}));
    EXPECT_EQ(view.closes, 1);
    EXPECT_FALSE(logic.Connected());
    EXPECT_TRUE(logic.Closed());
    EXPECT_FALSE(view.timer);
    EXPECT_EQ(view.status, "找不到电话簿项目");
    EXPECT_EQ(dial.hangUps, 0);
    // Each wait: "3秒后开始", "2...", "1...", "0...", then cleared before the next dial.
    EXPECT_EQ(view.countdowns, (Strings{"3秒后开始", "2秒后开始", "1秒后开始", "0秒后开始", "",
                                        "3秒后开始", "2秒后开始", "1秒后开始", "0秒后开始", ""}));
}

TEST(Dialup, WaitsTheGivenSecondsBetweenDials) {
    FakeDialUp dial;
    FakeView view;
    TDialupFmLogic logic(dial, view, "office", 5, 10);
    logic.FirstShow();
    logic.FirstShow();  // only the first show dials
    ASSERT_EQ(dial.dials.size(), 1u);
    dial.Fail();
    // A failure starts the full 10-second wait at once and moves on to attempt 2. Nine ticks leave
    // the label at 1, and the tenth dials and stops the timer.
    EXPECT_EQ(logic.Countdown(), 10);
    EXPECT_EQ(logic.DialAttempt(), 2);
    for (int i = 0; i < 9; ++i) logic.Tick();
    EXPECT_EQ(dial.dials.size(), 1u);
    EXPECT_EQ(view.countdowns.back(), "1秒后开始");
    logic.Tick();
    EXPECT_EQ(dial.dials.size(), 2u);
    EXPECT_FALSE(view.timer);
    // Once the timer is stopped, a Tick does nothing.
    logic.Tick();  // no wait under way: nothing
    EXPECT_EQ(dial.dials.size(), 2u);
}

TEST(Dialup, ConnectedClosesTheWindowConnected) {
    FakeDialUp dial;
    FakeView view;
    TDialupFmLogic logic(dial, view, "office", 5, 10);
    logic.FirstShow();
    dial.Send({1, 0, "正在连接..."});
    EXPECT_EQ(view.status, "正在连接...");
    EXPECT_EQ(view.closes, 0);
    dial.Send({kDialConnected, 0, "已连接"});
    EXPECT_TRUE(logic.Connected());
    EXPECT_EQ(view.closes, 1);
    // After a connected close, neither CloseClicked nor a late failure report hangs up, closes
    // again or changes the connected state.
    logic.CloseClicked();  // closed already: no hang-up, no second close
    dial.Fail();
    EXPECT_EQ(dial.hangUps, 0);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(logic.Connected());
}

TEST(Dialup, CloseHangsUpADialNotConnected) {
    FakeDialUp dial;
    FakeView view;
    TDialupFmLogic logic(dial, view, "office", 5, 10);
    logic.FirstShow();
    dial.Fail();
    ASSERT_TRUE(view.timer);
    // Closing during a wait hangs up once, closes the window and stops the timer, so a late Tick
    // cannot redial.
    logic.CloseClicked();
    EXPECT_EQ(dial.hangUps, 1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_FALSE(view.timer);
    logic.Tick();  // a late tick changes nothing
    EXPECT_EQ(dial.dials.size(), 1u);
}

TEST(Dialup, FailuresOutsideADialAreNotCountedAndAFailedStartIsIgnored) {
    FakeDialUp dial;
    FakeView view;
    TDialupFmLogic logic(dial, view, "office", 5, 10);
    logic.FirstShow();
    dial.Fail();
    // A repeated failure report for the same dial is not counted as another retry.
    dial.Fail();  // a second report of the same failure: still one retry
    EXPECT_EQ(view.retries, (Strings{"第1次重试"}));
    EXPECT_EQ(logic.DialAttempt(), 2);

    // When Dial returns false, the controller neither closes nor starts the timer, but
    // CloseClicked still hangs up.
    FakeDialUp broken;
    broken.startOk = false;
    FakeView view2;
    TDialupFmLogic idle(broken, view2, "office", 5, 10);
    idle.FirstShow();
    EXPECT_EQ(view2.closes, 0);
    EXPECT_FALSE(view2.timer);
    idle.CloseClicked();
    EXPECT_EQ(broken.hangUps, 1);
}

TEST(Dialup, TheNullBackendHasNoEntriesIsNeverConnectedAndFailsAtOnce) {
    TNullDialUp null;
    EXPECT_TRUE(null.Entries().empty());
    EXPECT_FALSE(null.Connected());
    std::vector<TDialProgress> reports;
    // The null backend returns true from Dial yet reports a nonzero error with kNoDialUpText
    // inside the call.
    EXPECT_TRUE(null.Dial("office", [&](const TDialProgress& p) { reports.push_back(p); }));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].Error, 0);
    EXPECT_EQ(reports[0].Text, kNoDialUpText);
    null.HangUp();
    EXPECT_FALSE(null.Connected());

    // The whole flow on it: Retry 0 dials once and closes.
    FakeView view;
    // With Retry 0, the failure reported during the first dial closes the window without any
    // retry.
    TDialupFmLogic logic(null, view, "office", 0, 10);
    logic.FirstShow();
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(view.retries.empty());
}

} // namespace
} // namespace tq
