/*
 * Tests TInstanceListener, which takes TInstanceMessage values from Post and from
 * SendInstanceMessage over a socket path. It passes each message to a single handler and sends the
 * handler's return value back to a socket sender. Senders run on std::threads, standing in for
 * second processes, while the test thread spins the Qt event loop with QTest waits. The tests
 * check three things. Messages reach the handler one at a time and in arrival order, even while
 * the handler itself runs the event loop. A handler may delete the listener. Deleting the listener
 * drops queued messages and removes the socket file.
 */
#include "ui/qt/InstanceListener.h"

#include "tests/support/TestSupport.h"
#include "tests/uiqt/QtApp.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <thread>

namespace tq::test {

namespace {

using namespace std::chrono_literals;

// Builds a message from Number, Kind and Text; kind and text default to 0 and empty.
TInstanceMessage Msg(int32_t number, int32_t kind = 0, const std::string& text = "") {
    TInstanceMessage m;
    m.Number = number;
    m.Kind = kind;
    m.Text = text;
    return m;
}

// A sender in its own thread, as a second process would be.
struct Sender {
    // Atomic because the test thread polls it while the sender thread writes it. ok and answer are
    // read only after done is seen true.
    std::atomic<bool> done{false};
    bool ok = false;
    int32_t answer = 0;
    std::thread thread;
    Sender(const std::string& path, TInstanceMessage m) {
        thread = std::thread([this, path, m] {
            // Blocks the sender thread until SendInstanceMessage returns, within the two limits
            // passed.
            ok = SendInstanceMessage(path, m, answer, 5s, 10s);
            done = true;
        });
    }
    // Joins so the thread never outlives the fields it writes.
    ~Sender() { thread.join(); }
};

class InstanceListenerTest : public ::testing::Test {
protected:
    void SetUp() override { QtApp(); }
    TempDir dir;
    // Each test gets its own socket file in a fresh temporary directory.
    std::string path = dir.file("i.sock");
};

} // namespace

TEST_F(InstanceListenerTest, MessageArrivingDuringAModalHandlerWaitsItsTurn) {
    TInstanceListener listener;
    ASSERT_TRUE(listener.Listen(path));
    int depth = 0;
    bool reentered = false;
    std::vector<std::string> handled;
    std::unique_ptr<Sender> second;
    bool secondAnsweredEarly = false;
    listener.SetHandler([&](const TInstanceMessage& m) {
        // depth is above zero on entry only if the listener called the handler again before the
        // previous call returned.
        if (depth++ > 0) reentered = true;
        handled.push_back(m.Text);
        if (m.Text == "first") {
            // A modal dialog: events run while it is open, and another sender comes.
            second = std::make_unique<Sender>(path, Msg(kMsgCopyData, kCopyDataUrl, "second"));
            // Waits until the second sender's message is queued; qWaitFor processes events just as
            // a modal dialog's loop would.
            EXPECT_TRUE(QTest::qWaitFor([&] { return listener.PendingCount() == 1; }, 5000));
            // 50 ms more of event processing gives the listener a chance to answer the second
            // sender early, if it would.
            QTest::qWait(50);
            secondAnsweredEarly = second->done;
        }
        --depth;
        // The answer sent back is the text length: "first" gives 5 and "second" gives 6.
        return static_cast<int32_t>(m.Text.size());
    });
    // Posted before any sender connects, so "own" is handled first.
    listener.Post(Msg(kMsgRestore, 0, "own"));
    Sender first(path, Msg(kMsgCopyData, kCopyDataUrl, "first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.done && second && second->done; }, 10000));

    EXPECT_FALSE(reentered);
    EXPECT_EQ(handled, (std::vector<std::string>{"own", "first", "second"}));
    EXPECT_FALSE(secondAnsweredEarly);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.answer, 5);
    EXPECT_TRUE(second->ok);
    EXPECT_EQ(second->answer, 6);
    EXPECT_EQ(listener.PendingCount(), 0u);
}

TEST_F(InstanceListenerTest, HandlerMayDestroyTheListener) {
    auto* listener = new TInstanceListener;
    ASSERT_TRUE(listener->Listen(path));
    std::vector<int32_t> handled;
    listener->SetHandler([&](const TInstanceMessage& m) {
        handled.push_back(m.Number);
        if (m.Number == kMsgNewSite) {
            // The sender that is waiting meanwhile is let go without an answer.
            EXPECT_TRUE(QTest::qWaitFor([&] { return listener->PendingCount() == 2; }, 5000));
            // The listener is deleted from inside its own handler. Afterwards handled holds only
            // kMsgNewSite, so the queued kMsgUploadFiles is never delivered.
            delete listener;
            listener = nullptr;
        }
        return 1;
    });
    listener->Post(Msg(kMsgNewSite));
    Sender waiting(path, Msg(kMsgRestore));
    listener->Post(Msg(kMsgUploadFiles));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.done.load(); }, 10000));
    EXPECT_FALSE(waiting.ok);
    EXPECT_EQ(handled, std::vector<int32_t>{kMsgNewSite});
    EXPECT_EQ(listener, nullptr);
    // POSIX access returns nonzero when the file no longer exists.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket goes with the listener";
}

} // namespace tq::test
