/*
 * Exercises the channel over which a later start hands a message to the running instance through a
 * Unix socket. It covers the wire format of messages and replies, the choice of socket folder, and
 * TInstanceServer against both real and hand-made clients. A client sends one frame with
 * SendInstanceMessage and waits for the reply. The server's AcceptOne reads one whole frame within
 * its read timeout and returns a request: Answer sends the reply, while destroying the request
 * unanswered makes the client fail. Tests set XDG_RUNTIME_DIR and TMPDIR through ScopedEnv, and
 * client threads run while the test thread plays the server.
 */
#include "platform/InstanceChannel.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tq::test {

namespace {

using namespace std::chrono_literals;

// Sets the variable, or unsets it for nullopt, and restores the earlier state on destruction. When
// instances nest, scope destroys them in reverse order, so the outermost value is what comes back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
private:
    const char* name_;
    std::optional<std::string> old_;
};

// Returns only the permission bits, or -1 when the path cannot be stat'ed.
int ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// A raw client, for what the real client never does.
int RawConnect(const std::string& path) {
    // Returns -1 when connecting fails. snprintf cuts a path longer than sun_path instead of
    // overrunning it.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until a client is there, then accepts it.
std::unique_ptr<TInstanceRequest> AcceptWithin(TInstanceServer& server, std::chrono::milliseconds limit,
                                               std::chrono::milliseconds readTimeout = 1000ms) {
    // Because AcceptOne returns null at once when no client is pending, this polls it every 5 ms
    // until limit passes. readTimeout bounds how long each accepted client may take to send its
    // frame.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto r = server.AcceptOne(readTimeout)) return r;
        std::this_thread::sleep_for(5ms);
    }
    return nullptr;
}

class InstanceChannelTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir so the folder exists before the variable points at it. Every fixture test
    // thus gets its own runtime folder, with the socket path inside.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    std::string path = dir.file("tarvolin-1.sock");
};

} // namespace

TEST(InstanceWireTest, MessageFramesRoundTripAndPartialFramesNeedMore) {
    TInstanceMessage m;
    m.Number = kMsgCopyData;
    m.Kind = -7;
    // The length 19 stops right after the embedded NUL, so the text ends in a NUL byte and holds
    // non-ASCII bytes. Both have to survive encoding by length.
    m.Text = std::string("http://例子.cn/a\0b", 19);
    m.Extra = "http://ref/";
    const std::string frame = EncodeInstanceMessage(m);
    // The frame is the fixed header followed by the raw text and extra bytes, with no terminators
    // or padding.
    ASSERT_EQ(frame.size(), kInstanceHeaderSize + m.Text.size() + m.Extra.size());

    TInstanceMessage out;
    size_t used = 0;
    // Every strict prefix, the empty one included, must ask for more and never decode early.
    for (size_t len = 0; len < frame.size(); ++len)
        ASSERT_EQ(ParseInstanceMessage(frame.data(), len, out, &used), TWireResult::NeedMore) << len;
    // The bytes after the frame are left alone: used reports exactly the frame's size, so a caller
    // can keep the rest for the next frame.
    const std::string withTail = frame + "TQI1trailing";
    ASSERT_EQ(ParseInstanceMessage(withTail.data(), withTail.size(), out, &used), TWireResult::Done);
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(out.Number, m.Number);
    EXPECT_EQ(out.Kind, m.Kind);
    EXPECT_EQ(out.Text, m.Text);
    EXPECT_EQ(out.Extra, m.Extra);
    // A null buffer of length zero is treated like an empty read.
    EXPECT_EQ(ParseInstanceMessage(nullptr, 0, out, &used), TWireResult::NeedMore);
}

TEST(InstanceWireTest, StrangersAndOversizedLengthsAreBad) {
    // Builds an empty message's frame, then overwrites the text length at offset 12 and the extra
    // length at offset 16, little-endian. For example, 0x01020304 becomes bytes 04 03 02 01.
    auto header = [](uint32_t textLen, uint32_t extraLen) {
        TInstanceMessage m;
        std::string f = EncodeInstanceMessage(m);
        for (int i = 0; i < 4; ++i) {
            f[12 + i] = static_cast<char>((textLen >> (8 * i)) & 0xFF);
            f[16 + i] = static_cast<char>((extraLen >> (8 * i)) & 0xFF);
        }
        return f;
    };
    // Rejection must not need the whole frame. A wrong first byte or magic is Bad at once, and so
    // is a header whose lengths exceed the limits. A valid but incomplete prefix waits.
    struct Case {
        std::string bytes;
        TWireResult expected;
    } cases[] = {
        {"G", TWireResult::Bad},                     // a stranger is known at its first byte
        {"GET / HTTP/1.0\r\n\r\n", TWireResult::Bad},
        {"TQI2", TWireResult::Bad},
        {"TQI", TWireResult::NeedMore},
        {header(kInstanceMaxText + 1, 0), TWireResult::Bad},
        {header(0, kInstanceMaxExtra + 1), TWireResult::Bad},
        {header(0xFFFFFFFF, 0xFFFFFFFF), TWireResult::Bad},
        {header(kInstanceMaxText, kInstanceMaxExtra), TWireResult::NeedMore},  // at the limits: waits
    };
    for (const Case& c : cases) {
        TInstanceMessage out;
        size_t used = 0;
        EXPECT_EQ(ParseInstanceMessage(c.bytes.data(), c.bytes.size(), out, &used), c.expected) << c.bytes;
    }
    TInstanceMessage big;
    big.Text.assign(kInstanceMaxText + 1, 'x');
    // A message over the text limit encodes to an empty string instead of a frame.
    EXPECT_EQ(EncodeInstanceMessage(big), "");

    TReplyKind kind;
    int32_t value = 0;
    const std::string answer = EncodeInstanceReply(TReplyKind::Answer, -5);
    ASSERT_EQ(ParseInstanceReply(answer.data(), answer.size(), kind, value), TWireResult::Done);
    EXPECT_EQ(kind, TReplyKind::Answer);
    EXPECT_EQ(value, -5);
    // Seven bytes are still NeedMore, so a reply takes at least eight.
    EXPECT_EQ(ParseInstanceReply(answer.data(), 7, kind, value), TWireResult::NeedMore);
    // A wrong fourth byte of the magic makes the reply Bad.
    EXPECT_EQ(ParseInstanceReply("TQIX0000", 8, kind, value), TWireResult::Bad);
}

TEST(InstanceSocketDirTest, UsesTheRuntimeFolderElseAPrivateFolderUnderTmp) {
    TempDir runtimeDir, tmp;
    {
        // A trailing slash on the runtime folder is dropped from the result.
        ScopedEnv r("XDG_RUNTIME_DIR", runtimeDir.path() + "/");
        EXPECT_EQ(InstanceSocketDir(), runtimeDir.path());
        EXPECT_EQ(InstanceSocketPath(4242), runtimeDir.path() + "/tarvolin-4242.sock");
        // Process id 0 gives no path.
        EXPECT_EQ(InstanceSocketPath(0), "");
    }
    ScopedEnv t("TMPDIR", tmp.path());
    // Unset, empty, relative or missing runtime folders all fall back to TMPDIR/tarvolin-<euid>,
    // which is created with mode 0700.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/run"), std::optional<std::string>(tmp.file("missing"))}) {
        ScopedEnv r("XDG_RUNTIME_DIR", bad);
        const std::string own = tmp.file("tarvolin-" + std::to_string(geteuid()));
        EXPECT_EQ(InstanceSocketDir(), own);
        EXPECT_EQ(ModeOf(own), 0700);
    }
}

TEST(InstanceSocketDirTest, RefusesAFallbackFolderOpenToOthersOrNotOurs) {
    TempDir tmp;
    ScopedEnv t("TMPDIR", tmp.path());
    ScopedEnv r("XDG_RUNTIME_DIR", std::nullopt);
    const std::string own = tmp.file("tarvolin-" + std::to_string(geteuid()));
    ASSERT_EQ(InstanceSocketDir(), own);

    // A fallback folder others can read or enter is refused, and with no folder there is no socket
    // path either.
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    EXPECT_EQ(InstanceSocketDir(), "");
    EXPECT_EQ(InstanceSocketPath(1), "");
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);

    // Somebody's symbolic link in our place is not followed.
    const std::string other = tmp.file("elsewhere");
    // Moving the real folder away and putting a link to it in its place must not let the lookup
    // succeed.
    ASSERT_EQ(rename(own.c_str(), other.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), own.c_str()), 0);
    EXPECT_EQ(InstanceSocketDir(), "");
    ASSERT_EQ(unlink(own.c_str()), 0);

    // Only root can give the folder to another owner, so this check runs only as root. A folder
    // owned by someone else is refused.
    if (geteuid() == 0) {  // only root can give a folder away
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(InstanceSocketDir(), "");
    }
}

TEST_F(InstanceChannelTest, MessageIsAnsweredAfterTheHandlerAndTheClientWaitsForIt) {
    TInstanceServer server;
    ASSERT_TRUE(server.Listen(path));
    ASSERT_GE(server.Fd(), 0);
    // With no client pending, AcceptOne returns null without blocking.
    EXPECT_EQ(server.AcceptOne(), nullptr);  // nobody waits: returns at once

    TInstanceMessage m;
    m.Number = kMsgCopyData;
    m.Kind = kCopyDataLinks;
    // The text is exactly at the limit, so the full maximum must pass in one piece.
    m.Text = PatternBytes(kInstanceMaxText);  // the largest text passes whole
    m.Extra = "ref";
    std::atomic<bool> done{false};
    bool sent = false;
    int32_t answer = 0;
    std::thread client([&] {
        sent = SendInstanceMessage(path, m, answer, 5s);
        done = true;
    });
    // A long read timeout gives the largest frame time to arrive whole.
    auto request = AcceptWithin(server, 5s, 5000ms);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Message().Number, kMsgCopyData);
    EXPECT_EQ(request->Message().Kind, kCopyDataLinks);
    EXPECT_EQ(request->Message().Text, m.Text);
    EXPECT_EQ(request->Message().Extra, "ref");
    // A handler may take long (a dialog): the client keeps waiting past its delivery time.
    std::this_thread::sleep_for(300ms);
    // The client is still blocked in SendInstanceMessage: it has delivered but not yet been
    // answered.
    EXPECT_FALSE(done);
    // The reply is what unblocks the client; join waits for it to return with that value.
    EXPECT_TRUE(request->Answer(31337));
    client.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(answer, 31337);
}

TEST_F(InstanceChannelTest, ClientFailsWithoutAnswerOrServerOrInTime) {
    int32_t answer = 0;
    TInstanceMessage m;
    m.Number = kMsgRestore;
    // Each of these fails before any server is involved. The 200-character path is longer than
    // sun_path can hold.
    EXPECT_FALSE(SendInstanceMessage(path, m, answer, 1s));  // nobody there
    EXPECT_FALSE(SendInstanceMessage("", m, answer, 1s));
    EXPECT_FALSE(SendInstanceMessage(std::string(200, 'x'), m, answer, 1s));

    TInstanceServer server;
    ASSERT_TRUE(server.Listen(path));
    {
        // The request is dropped unanswered (the instance ends mid-way).
        bool sent = true;
        std::thread client([&] { sent = SendInstanceMessage(path, m, answer, 5s); });
        auto request = AcceptWithin(server, 5s);
        ASSERT_NE(request, nullptr);
        // Destroying the request unanswered closes the connection, so the waiting client returns
        // false.
        request.reset();
        client.join();
        EXPECT_FALSE(sent);
    }
    {
        // Never accepted: the delivery time runs out.
        const auto start = std::chrono::steady_clock::now();
        // The server never accepts, so the call gives up after about the 300 ms delivery time. It
        // is bounded below by 250 ms and above by 3 s.
        EXPECT_FALSE(SendInstanceMessage(path, m, answer, 300ms));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3s);
        // Drains the connection the timed-out send left queued, so it cannot be taken for the next
        // block's client.
        server.AcceptOne(10ms);  // the leftover connection, already given up
    }
    {
        // Handled too slowly for a bounded wait.
        bool sent = true;
        // The fifth argument bounds the wait for the answer. Nothing answers before join, so the
        // client gives up after about 200 ms.
        std::thread client([&] { sent = SendInstanceMessage(path, m, answer, 5s, 200ms); });
        auto request = AcceptWithin(server, 5s);
        ASSERT_NE(request, nullptr);
        client.join();
        EXPECT_FALSE(sent);
        // The reply goes to a closed peer; its result is ignored.
        request->Answer(1);  // too late; the sender has gone
    }
    TInstanceMessage big;
    big.Text.assign(kInstanceMaxText + 1, 'x');
    // An oversized text is refused even with a server listening.
    EXPECT_FALSE(SendInstanceMessage(path, big, answer, 1s));
}

TEST_F(InstanceChannelTest, SilentHalfDoneAndStrangeClientsCannotHoldTheServer) {
    TInstanceServer server;
    ASSERT_TRUE(server.Listen(path));
    TInstanceMessage m;
    m.Text = "abc";
    const std::string frame = EncodeInstanceMessage(m);
    struct Case {
        const char* what;
        std::string sent;
        bool closeAfter;
    } cases[] = {
        {"silent", "", false},
        {"half a frame", frame.substr(0, frame.size() - 1), false},
        {"half a frame, then gone", frame.substr(0, 10), true},
        {"not our protocol", "GET / HTTP/1.0\r\n\r\n", false},
    };
    // In each case AcceptOne returns null well within 2 s, and the server closes the connection:
    // the client's read sees end-of-file.
    for (const Case& c : cases) {
        const int fd = RawConnect(path);
        ASSERT_GE(fd, 0) << c.what;
        if (!c.sent.empty()) {
            ASSERT_EQ(write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        }
        // The half-close makes the server see end-of-file in the middle of a frame instead of
        // waiting for more.
        if (c.closeAfter) shutdown(fd, SHUT_WR);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(server.AcceptOne(200ms), nullptr) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.what;
        char b;
        EXPECT_EQ(read(fd, &b, 1), 0) << c.what << ": the server hangs up";
        close(fd);
    }
    // The server still serves the next one.
    int32_t answer = 0;
    // A real client after all the bad ones is still served, answered and given the value 7.
    std::thread client([&] { SendInstanceMessage(path, m, answer, 5s); });
    auto request = AcceptWithin(server, 5s);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Message().Text, "abc");
    request->Answer(7);
    client.join();
    EXPECT_EQ(answer, 7);
}

TEST(InstanceChannelUserTest, ClientOfAnotherUserIsTurnedAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    TempDir dir;
    // Opening the folder and then the socket to everyone lets the other user connect. The test
    // checks that the server itself turns that user away.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // so the other user reaches the socket
    const std::string path = dir.file("s.sock");
    TInstanceServer server;
    ASSERT_TRUE(server.Listen(path));
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    TInstanceMessage m;
    m.Number = kMsgRestore;
    const std::string frame = EncodeInstanceMessage(m);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child switches to uid and gid 65534; the group goes first because setgid fails once root
    // is given up. Exit 3 means the switch failed, and 4 means the connection was refused.
    if (child == 0) {
        // Only async-signal-safe calls here.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(4);
        // The server may hang up before the frame is out.
        (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char b[16];
        // Exit 0 means the server closed without sending any reply bytes; 6 means it answered the
        // stranger.
        _exit(read(fd, b, sizeof b) <= 0 ? 0 : 6);  // hung up on (or reset), no receipt
    }
    // Waits until the stranger's connection is pending, so AcceptOne has it to refuse rather than
    // finding nobody.
    pollfd p{server.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(server.AcceptOne(), nullptr);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(InstanceChannelTest, StaleSocketIsReplacedLiveOneAndOtherFilesAreNot) {
    {
        // A socket file left behind by an instance that died.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    TInstanceServer first;
    std::string error;
    ASSERT_TRUE(first.Listen(path, &error)) << error;

    TInstanceServer second;
    // A live listener is not replaced: Listen fails with an error mentioning another instance and
    // leaves no descriptor.
    EXPECT_FALSE(second.Listen(path, &error));
    EXPECT_NE(error.find("another instance"), std::string::npos) << error;
    EXPECT_EQ(second.Fd(), -1);
    // The first still owns its socket.
    const int fd = RawConnect(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);

    // Close removes the socket file it created.
    first.Close();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "closing removes our socket file";

    // A file that is not a socket is neither removed nor overwritten, and Listen fails.
    WriteFile(path, "not a socket");
    EXPECT_FALSE(second.Listen(path, &error));
    EXPECT_EQ(ReadFile(path), "not a socket");
}

TEST_F(InstanceChannelTest, ClosingLeavesASuccessorsSocketAlone) {
    auto first = std::make_unique<TInstanceServer>();
    ASSERT_TRUE(first->Listen(path));
    // After the first server's file is unlinked, the successor binds a new socket under the same
    // name.
    ASSERT_EQ(unlink(path.c_str()), 0);  // gone, and someone else took the name
    TInstanceServer successor;
    ASSERT_TRUE(successor.Listen(path));
    // Destroying the first server must not remove the successor's file, which still exists
    // afterwards.
    first.reset();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

} // namespace tq::test
