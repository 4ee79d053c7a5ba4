// tarvolin-native-host run as a browser runs it: messages framed on its standard input,
// replies read from its standard output, and a stand-in for tarvolin that records how
// it was started (its arguments, a copy of the link list, its standard input, session
// and signals) and ends as the test tells it.

#include "app/nativehost/NativeHost.h"
#include "app/nativehost/NativeRequest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// Call N leaves N.args (one argument a line), N.links and N.mode (a copy of the link
// list and its mode), N.stdin (what its standard input is), N.proc (its ID, session
// and ignored-signal mask). It prints to standard output, which must never reach the
// browser.
constexpr const char* kFakeTarvolin = R"sh(#!/bin/sh
n=$(ls "$FAKE_CALLS" | grep -c '\.args$')
d="$FAKE_CALLS/$n"
printf '%s\n' "$@" > "$d.args"
if [ "$1" = "--links" ]; then
  cp "$3" "$d.links"
  stat -c %a "$3" > "$d.mode"
fi
readlink /proc/$$/fd/0 > "$d.stdin"
echo "$$ $(cut -d' ' -f6 /proc/$$/stat) $(grep SigIgn /proc/$$/status | cut -f2)" > "$d.proc"
echo "noise on standard output"
if [ -n "$FAKE_SAY" ]; then echo "$FAKE_SAY" >&2; fi
if [ -n "$FAKE_SIGNAL" ]; then kill -"$FAKE_SIGNAL" $$; fi
exit "${FAKE_EXIT:-0}"
)sh";

struct FakeCall {
    std::vector<std::string> Args;
    std::string Links, Mode, Stdin;
    bool OwnSession = false;
    bool IgnoresSigpipe = false;
};

std::string Frame(const std::string& json) { return FrameNativeMessage(json); }

std::string Chomp(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

class NativeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = dir_.file("runtime");
        calls_ = dir_.file("calls");
        fs::create_directories(runtime_);
        fs::create_directories(calls_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        fake_ = dir_.file("fake-tarvolin");
        WriteFile(fake_, kFakeTarvolin);
        fs::permissions(fake_, fs::perms::owner_all);
    }

    // Runs the host over input; returns the replies, in order. *exitCode gets its status.
    std::vector<std::string> Host(const std::string& input, const std::vector<std::string>& env = {},
                                  int* exitCode = nullptr) {
        std::vector<std::string> fullEnv = {"TARVOLIN_PROGRAM=" + fake_, "XDG_RUNTIME_DIR=" + runtime_,
                                            "FAKE_CALLS=" + calls_, "TMPDIR=" + dir_.path()};
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        std::string out;
        const int rc = RunProgram({TQ_NATIVE_HOST_PATH}, &out, input, false, fullEnv);
        if (exitCode != nullptr) *exitCode = rc;
        else EXPECT_EQ(rc, 0);
        std::vector<std::string> replies;
        for (size_t pos = 0; pos < out.size();) {
            uint32_t length = 0;
            if (out.size() - pos < 4) {
                ADD_FAILURE() << "a cut reply length";
                break;
            }
            std::memcpy(&length, out.data() + pos, 4);
            if (out.size() - pos - 4 < length) {
                ADD_FAILURE() << "a cut reply";
                break;
            }
            replies.push_back(out.substr(pos + 4, length));
            pos += 4 + length;
        }
        return replies;
    }

    std::vector<FakeCall> Calls() const {
        std::vector<FakeCall> calls;
        for (int n = 0; fs::exists(calls_ + "/" + std::to_string(n) + ".args"); ++n) {
            const std::string d = calls_ + "/" + std::to_string(n);
            FakeCall c;
            std::istringstream args(ReadFile(d + ".args"));
            for (std::string line; std::getline(args, line);) c.Args.push_back(line);
            if (fs::exists(d + ".links")) c.Links = ReadFile(d + ".links");
            if (fs::exists(d + ".mode")) c.Mode = Chomp(ReadFile(d + ".mode"));
            c.Stdin = Chomp(ReadFile(d + ".stdin"));
            std::istringstream proc(ReadFile(d + ".proc"));
            long pid = 0, sid = 0;
            std::string ignored;
            proc >> pid >> sid >> ignored;
            c.OwnSession = pid != 0 && pid == sid;
            c.IgnoresSigpipe = !ignored.empty() && ((std::stoull(ignored, nullptr, 16) >> (SIGPIPE - 1)) & 1);
            calls.push_back(std::move(c));
        }
        return calls;
    }

    static std::vector<std::string> Entries(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    TempDir dir_;
    std::string runtime_, calls_, fake_;
};

TEST_F(NativeHostTest, UrlRequestsRunAddUrlApartFromTheBrowser) {
    const std::string url = "https://files.example/\xE4\xBA\x91/setup.exe";
    const std::vector<std::string> replies =
        Host(Frame(R"({"type":"url","url":"https://files.example/\u4e91/setup.exe","referer":"https://page.example/dl#top"})") +
             Frame(R"({"type":"url","url":"ftp://files.example/pub/a.tar","referer":"file:///home/me/page.html"})"));
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":true})", R"({"ok":true})"}));

    const std::vector<FakeCall> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Args, (std::vector<std::string>{"--add-url", url, "--referer", "https://page.example/dl"}));
    EXPECT_EQ(calls[1].Args, (std::vector<std::string>{"--add-url", "ftp://files.example/pub/a.tar"}));
    for (const FakeCall& c : calls) {
        EXPECT_EQ(c.Stdin, "/dev/null");
        EXPECT_TRUE(c.OwnSession) << "tarvolin shares the host's session: the browser's end of the host ends it";
        EXPECT_TRUE(c.IgnoresSigpipe) << "a window started here dies on its first line of output once the host is gone";
    }
}

TEST_F(NativeHostTest, LinksGoThroughAPrivateFileThatIsRemovedAfterwards) {
    const std::vector<std::string> replies = Host(Frame(
        R"({"type":"links","kind":2,"title":"Mirrors","links":[)"
        R"({"url":"http://a.example/one.iso","text":"One \u4e91"},)"
        R"j({"url":"javascript:void(0)","text":"menu"},)j"
        R"({"url":"ftp://b.example/two.iso","text":"two\r\nlines"}]})"));
    EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":true})"});
    const std::vector<FakeCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].Args.size(), 3u);
    EXPECT_EQ(calls[0].Args[0], "--links");
    EXPECT_EQ(calls[0].Args[1], "2");
    EXPECT_EQ(fs::path(calls[0].Args[2]).parent_path(), fs::path(runtime_));
    EXPECT_EQ(calls[0].Mode, "600");
    EXPECT_EQ(calls[0].Links, "Mirrors\r"
                              "http://a.example/one.iso\rOne \xE4\xBA\x91\r"
                              "ftp://b.example/two.iso\rtwo  lines\r");
    EXPECT_TRUE(Entries(runtime_).empty()) << "the link list was left behind";
}

TEST_F(NativeHostTest, LinksFolderIsClosedToOthers) {
    const std::string own = dir_.path() + "/tarvolin-" + std::to_string(geteuid());
    const std::string message = Frame(R"({"type":"links","links":[{"url":"http://a/x","text":""}]})");
    struct Case {
        const char* Name;
        fs::perms RuntimeMode;
        bool RuntimeSet;
        fs::perms OwnMode;  // of a tarvolin-UID folder made beforehand; none when owner_all is not set
        std::string Folder; // where the list goes, "" when refused
    };
    const std::vector<Case> cases = {
        {"runtime folder", fs::perms::owner_all, true, fs::perms::none, runtime_},
        {"runtime folder open to others", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec, true,
         fs::perms::none, own},
        {"no runtime folder", fs::perms::owner_all, false, fs::perms::none, own},
        {"prepared folder open to others", fs::perms::owner_all, false, fs::perms::all, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(calls_);
        fs::create_directories(calls_);
        fs::remove_all(own);
        if (c.OwnMode != fs::perms::none) {
            fs::create_directories(own);
            fs::permissions(own, c.OwnMode, fs::perm_options::replace);
        }
        fs::permissions(runtime_, c.RuntimeMode, fs::perm_options::replace);
        const std::vector<std::string> replies =
            Host(message, {c.RuntimeSet ? "XDG_RUNTIME_DIR=" + runtime_ : "XDG_RUNTIME_DIR="});
        const std::vector<FakeCall> calls = Calls();
        if (c.Folder.empty()) {
            EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":false,"error":"no private folder for the link list"})"});
            EXPECT_TRUE(calls.empty());
            continue;
        }
        EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":true})"});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(fs::path(calls[0].Args.at(2)).parent_path(), fs::path(c.Folder));
        EXPECT_EQ(fs::status(c.Folder).permissions() & fs::perms::all,
                  c.Folder == own ? fs::perms::owner_all : c.RuntimeMode);
        EXPECT_TRUE(Entries(c.Folder).empty());
    }
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(NativeHostTest, AnswersEveryMessageInOrderAndStaysInStep) {
    // Over the limit: skipped to its end and refused; the next message is read as usual.
    std::string oversize(4, '\0');
    const uint32_t big = kNativeMaxMessage + 1;
    std::memcpy(oversize.data(), &big, 4);
    oversize += "{\"type\":\"url\",\"url\":\"http://a/";
    oversize += std::string(big - (oversize.size() - 4) - 2, 'x') + "\"}";
    ASSERT_EQ(oversize.size(), 4 + static_cast<size_t>(big));

    const std::vector<std::string> replies = Host(
        Frame(R"({"type":"ping"})") + Frame(R"({"type":"url","url":"http://a/1"})") + Frame(R"({"type":"url",)") +
        oversize + Frame("") + Frame(R"({"type":"upload","url":"http://a/"})") +
        Frame(R"j({"type":"url","url":"javascript:alert(1)"})j") +
        Frame(R"({"type":"links","links":[{"url":"mailto:a@b"}]})") + Frame(R"({"type":"url","url":"http://a/2"})"));
    const std::vector<std::string> expected = {
        R"({"ok":true,"program":")" + fake_ + "\"}",
        R"({"ok":true})",
        R"({"ok":false,"error":"malformed message: at byte 14: a member name expected"})",
        R"({"ok":false,"error":"the message is bigger than 1 MiB"})",
        R"({"ok":false,"error":"malformed message: at byte 0: a value expected, the text ended"})",
        R"({"ok":false,"error":"unknown message type"})",
        R"({"ok":false,"error":"only http, https, ftp and ftps URLs are handed over"})",
        R"({"ok":false,"error":"the page has no http, https, ftp or ftps link"})",
        R"({"ok":true})",
    };
    EXPECT_EQ(replies, expected);
    const std::vector<FakeCall> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Args.at(1), "http://a/1");
    EXPECT_EQ(calls[1].Args.at(1), "http://a/2");
}

TEST_F(NativeHostTest, TarvolinsFailureIsTheReply) {
    const std::string url = Frame(R"({"type":"url","url":"http://a/f"})");
    const std::string missing = dir_.file("no-such/tarvolin");
    struct Case {
        std::vector<std::string> Env;
        std::string Message;
        std::string Reply;
    };
    const std::vector<Case> cases = {
        {{"FAKE_EXIT=1", "FAKE_SAY=tarvolin: the running instance did not take message 74"}, url,
         R"({"ok":false,"error":"tarvolin ended with exit code 1: tarvolin: the running instance did not take message 74"})"},
        {{"FAKE_EXIT=2"}, url, R"({"ok":false,"error":"tarvolin ended with exit code 2"})"},
        {{"FAKE_SIGNAL=KILL"}, url, R"({"ok":false,"error":"tarvolin ended by signal 9"})"},
        {{"TARVOLIN_PROGRAM=" + missing}, url,
         R"({"ok":false,"error":"cannot start )" + missing + R"(: No such file or directory"})"},
        {{"TARVOLIN_PROGRAM=" + missing}, Frame(R"({"type":"ping"})"),
         R"({"ok":false,"error":"no tarvolin at )" + missing + "\"}"},
        {{"TARVOLIN_PROGRAM=bin/tarvolin"}, url, R"({"ok":false,"error":"the path of tarvolin is not absolute: bin/tarvolin"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(Host(c.Message, c.Env), std::vector<std::string>{c.Reply}) << c.Env.at(0);
}

TEST_F(NativeHostTest, TheTarvolinBesideTheHostByDefault) {
    const std::string beside = fs::path(TQ_NATIVE_HOST_PATH).parent_path().string() + "/tarvolin";
    const std::vector<std::string> replies = Host(Frame(R"({"type":"ping"})"), {"TARVOLIN_PROGRAM="});
    ASSERT_EQ(replies.size(), 1u);
    // Built or not, it is the one it looks for.
    EXPECT_TRUE(replies[0] == R"({"ok":true,"program":")" + beside + "\"}" ||
                replies[0] == R"({"ok":false,"error":"no tarvolin at )" + beside + "\"}")
        << replies[0];
}

TEST_F(NativeHostTest, InputThatBreaksOffEndsTheHost) {
    const std::string whole = Frame(R"({"type":"ping"})");
    for (const size_t cut : {size_t{2}, whole.size() - 1}) {
        int rc = -1;
        EXPECT_TRUE(Host(whole.substr(0, cut), {}, &rc).empty()) << cut;
        EXPECT_EQ(rc, 1) << cut;
    }
    int rc = -1;
    EXPECT_TRUE(Host("", {}, &rc).empty());
    EXPECT_EQ(rc, 0);
}

// A tarvolin that runs on (it became the window, or the window's job dialog is open)
// gets the reply after the wait, and its link list is gone by then.
TEST_F(NativeHostTest, RepliesOnceTheWaitEndsWhenTarvolinRunsOn) {
    const std::string pidFile = dir_.file("slow.pid");
    const std::string slow = dir_.file("slow-tarvolin");
    WriteFile(slow, "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 30\n");
    fs::permissions(slow, fs::perms::owner_all);
    THostConfig config;
    config.Program = slow;
    config.TempDir = runtime_;
    config.HandOverWait = std::chrono::milliseconds(300);

    const auto start = std::chrono::steady_clock::now();
    const std::string reply =
        HandleNativeMessage(R"({"type":"links","links":[{"url":"http://a/x","text":"x"}]})", config);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, R"({"ok":true})");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(Entries(runtime_).empty());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Chomp(ReadFile(pidFile)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const pid_t pid = static_cast<pid_t>(std::atol(ReadFile(pidFile).c_str()));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0) << "it should still run";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace
} // namespace tq::test
