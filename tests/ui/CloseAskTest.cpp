/*
 * Tests a countdown built from a number of seconds and an action text. Label puts the seconds left
 * before the action, and Tick returns true once the time has run out.
 */
#include "ui/CloseAsk.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(CloseAsk, FifteenSecondsShowFifteenTwiceAndConfirmOnTheSixteenthTick) {
    TCloseAskCountdown c(15, "关闭电脑");
    EXPECT_EQ(c.Label(), "15 秒后关闭电脑");
    std::vector<std::string> labels;
    int ticks = 0;
    bool confirmed = false;
    // The 100-tick cap makes a countdown that never confirms fail the test instead of hanging it.
    while (!confirmed && ticks < 100) {
        confirmed = c.Tick();
        ++ticks;
        if (!confirmed) labels.push_back(c.Label());
    }
    // Fifteen seconds need sixteen ticks. The first Tick still shows 15, so 15 appears both before
    // and after it, and the sixteenth Tick confirms.
    EXPECT_EQ(ticks, 16);
    ASSERT_EQ(labels.size(), 15u);
    EXPECT_EQ(labels.front(), "15 秒后关闭电脑");
    EXPECT_EQ(labels[1], "14 秒后关闭电脑");
    EXPECT_EQ(labels.back(), "1 秒后关闭电脑");
    EXPECT_TRUE(c.Tick());  // stays run out
}

TEST(CloseAsk, NothingLeftConfirmsOnTheFirstTick) {
    // Zero and negative counts appear in the label as given and confirm on the first Tick. One
    // second takes two ticks.
    const std::pair<int, const char*> cases[] = {{0, "0 秒后断开网络"}, {-3, "-3 秒后断开网络"}};
    for (const auto& [seconds, label] : cases) {
        TCloseAskCountdown c(seconds, "断开网络");
        EXPECT_EQ(c.Label(), label);
        EXPECT_TRUE(c.Tick());
    }
    TCloseAskCountdown one(1, "断开网络");
    EXPECT_FALSE(one.Tick());
    EXPECT_EQ(one.Label(), "1 秒后断开网络");
    EXPECT_TRUE(one.Tick());
}

} // namespace
} // namespace tq
