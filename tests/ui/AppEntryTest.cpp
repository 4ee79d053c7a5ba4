/*
 * Tests how the command line becomes a request, how a request becomes instance messages and a
 * registry upload list, and how a second start hands its work to a running instance. Each TEST_F
 * gets a fresh TempDir holding the registry file, with XDG_RUNTIME_DIR pointed at it for the
 * test's lifetime. FakeInstance stands in for a running instance through the TInstanceOps
 * callbacks. It scripts which PIDs are alive, whether it answers, whether it takes over and at
 * which message it stops taking them. The last tests use real processes: this test binary rerun
 * with a filter as the first instance, and a sleeping process that has no socket.
 */
#include "ui/AppEntry.h"

#include "foundation/PathUtils.h"
#include "foundation/Version.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace tq::test {

namespace {

using namespace std::chrono_literals;

class ScopedEnv {
public:
    // Saves the variable's current value, if any, then sets it, or removes it for an empty
    // optional. The destructor puts the saved value back, or removes a variable that did not exist
    // before. Only the name pointer is kept, so the name must outlive the object.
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

// The upload list lives under the program's root key joined with the drop-file subkey.
const std::string kDropKey = std::string(kKeyTarvolin) + kKeyDropFile;

std::vector<std::string> ReadDropList(const std::string& db) {
    TRegistry reg(db);
    std::vector<std::string> list;
    // Reads the list as stored: SUM holds the count, and values "0" to SUM-1 hold the paths. A
    // missing key gives an empty list, and a missing SUM reads as -1 and gives no entries. A
    // missing entry shows as "<missing>", and a value named after SUM shows as "<left over>", an
    // entry from a longer, older list.
    if (!reg.OpenKey(kDropKey, false)) return list;
    const int32_t sum = reg.ReadInteger("SUM").value_or(-1);
    for (int32_t i = 0; i < sum; ++i) list.push_back(reg.ReadString(std::to_string(i)).value_or("<missing>"));
    if (reg.ValueExists(std::to_string(sum))) list.push_back("<left over>");
    return list;
}

std::string Describe(const TInstanceMessage& m) {
    return std::to_string(m.Number) + "/" + std::to_string(m.Kind) + "/" + m.Text + "/" + m.Extra;
}

class AppEntryTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir exists before runtime points
    // XDG_RUNTIME_DIR at it and before db names a file in it. In reverse order, the variable is
    // restored before the folder is removed.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    std::string db = dir.file("reg.db");
    TQNoption opt{db};

    TAppRequest Parse(const std::vector<std::string>& args) {
        TAppRequest r;
        std::string error;
        // Relative arguments are resolved against dir. A parse failure marks the test failed with
        // the error, but the partial request is still returned.
        EXPECT_TRUE(ParseAppArgs(args, dir.path(), r, error)) << error;
        return r;
    }
};

// A scripted running instance: which PIDs live, and what it does with each message.
struct FakeInstance {
    // opt is held by reference, so the TQNoption must outlive the fake.
    explicit FakeInstance(const TQNoption& o) : opt(o) {}
    const TQNoption& opt;
    std::set<int32_t> alive;
    bool answers = true;
    bool takesOver = true;
    int failAt = -1;                     // index of a message it does not take
    std::vector<std::string> received;   // as Describe() renders them
    std::vector<int32_t> t1AtHandOver;

    TInstanceOps Ops() {
        TInstanceOps ops;
        ops.IsAlive = [this](int32_t pid) { return alive.count(pid) > 0; };
        // Refuses before recording when not answering or when the message's index reaches failAt,
        // so received holds only the messages taken. For the hand-over it records T1 as stored at
        // that moment. Only when takesOver is set does it run the real HandleHandOver to fill in
        // the answer.
        ops.Send = [this](int32_t pid, const TInstanceMessage& m, int32_t& answer) {
            if (!answers || static_cast<int>(received.size()) == failAt) return false;
            received.push_back(Describe(m));
            if (m.Number == kMsgHandOver) {
                t1AtHandOver.push_back(opt.ReadInt(kKeyRoot, ioT1));
                if (takesOver) answer = HandleHandOver(opt, pid);
            }
            return true;
        };
        return ops;
    }
};

} // namespace

// ---- the command line ----

TEST_F(AppEntryTest, CommandLineTurnsIntoCommandsInOrder) {
    // /dllcall, /UpNow and /DLLCALL are all recognised, so these old switches match in either
    // case. /UpNow ends the --upload path list, and sub/../f3 normalises to f3 under the caller's
    // folder.
    const TAppRequest r = Parse({"--registry", "/r.db", "/dllcall", "--add-url", "http://a/x.zip", "--referer",
                                 "http://a/", "--links", "4", "page.txt", "--upload", "f1", "/abs/f2",
                                 "sub/../f3", "/UpNow", "--new-site", "--show", "--data", "/d"});
    EXPECT_EQ(r.RegistryPath, "/r.db");
    EXPECT_EQ(r.DataDir, "/d");
    EXPECT_TRUE(r.DllCall);
    EXPECT_TRUE(r.UpNow);
    EXPECT_FALSE(r.Help);
    // Five commands in order: --referer joins the add-url before it, while the old switches,
    // --registry and --data set fields instead of adding commands.
    ASSERT_EQ(r.Commands.size(), 5u);
    EXPECT_EQ(r.Commands[0].Kind, TEntryCommandKind::AddUrl);
    EXPECT_EQ(r.Commands[0].Url, "http://a/x.zip");
    EXPECT_EQ(r.Commands[0].Referer, "http://a/");
    EXPECT_EQ(r.Commands[1].Kind, TEntryCommandKind::Links);
    // KIND 4 maps to kCopyDataSwfLinks, and FILE is taken relative to the caller's folder.
    EXPECT_EQ(r.Commands[1].LinkKind, kCopyDataSwfLinks);
    EXPECT_EQ(r.Commands[1].File, dir.file("page.txt"));
    EXPECT_EQ(r.Commands[2].Kind, TEntryCommandKind::Upload);
    // The upload stops at the old switch; relative paths are taken from the caller's folder.
    EXPECT_EQ(r.Commands[2].Paths, (std::vector<std::string>{dir.file("f1"), "/abs/f2", dir.file("f3")}));
    EXPECT_EQ(r.Commands[3].Kind, TEntryCommandKind::NewSite);
    EXPECT_EQ(r.Commands[4].Kind, TEntryCommandKind::Show);

    const TAppRequest plain = Parse({});
    EXPECT_TRUE(plain.Commands.empty());
    EXPECT_FALSE(plain.DllCall);
    EXPECT_TRUE(Parse({"--help"}).Help);
    EXPECT_TRUE(Parse({"-h"}).Help);
    // The old switches are whole arguments: a URL that contains one is just a URL.
    const TAppRequest url = Parse({"--add-url", "http://h/UPNOW/DLLCALL"});
    EXPECT_FALSE(url.UpNow);
    EXPECT_FALSE(url.DllCall);
}

TEST_F(AppEntryTest, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--add-url"}, "--add-url needs a URL"},
        {{"--add-url", ""}, "--add-url needs a URL"},
        {{"--referer", "http://r/"}, "--referer belongs right after --add-url"},
        {{"--show", "--referer", "http://r/"}, "--referer belongs right after --add-url"},
        {{"--add-url", "u", "--referer", "a", "--referer", "b"}, "--referer belongs right after"},
        {{"--add-url", "u", "--referer"}, "--referer needs a URL"},
        {{"--links", "2"}, "--links needs KIND and FILE"},
        {{"--links", "3", "f"}, "KIND is 2"},
        {{"--links", "x", "f"}, "KIND is 2"},
        {{"--upload"}, "--upload needs at least one PATH"},
        {{"--upload", "--show"}, "--upload needs at least one PATH"},
        {{"--upload", "/DLLCALL"}, "--upload needs at least one PATH"},
        {{"--registry"}, "--registry needs a file"},
        {{"--data"}, "--data needs a folder"},
        {{"--frobnicate"}, "unknown argument \"--frobnicate\""},
        {{"http://a/b"}, "unknown argument"},
    };
    // Each bad line must fail, and its error must contain the expected fragment, matched with
    // find. The cases show that --referer must come right after --add-url, only once, and that
    // /DLLCALL does not count as an --upload path.
    for (const Case& c : cases) {
        TAppRequest r;
        std::string error;
        EXPECT_FALSE(ParseAppArgs(c.args, "/", r, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    // What main() gets to print and return.
    TAppRequest r;
    int exitCode = -1;
    std::string text;
    const char* bad[] = {"tarvolin", "--links", "9", "f"};
    // ReadCommandLine returns false whenever main should stop. A usage error gives kEntryExitUsage
    // and text with the program name, the error and then the usage. --help, even after --show, and
    // --version give kEntryExitOk and just their text. A runnable line returns true with the
    // parsed request.
    EXPECT_FALSE(ReadCommandLine(4, bad, "/", r, exitCode, text));
    EXPECT_EQ(exitCode, kEntryExitUsage);
    EXPECT_EQ(text.rfind("tarvolin: --links KIND is 2", 0), 0u) << text;
    EXPECT_NE(text.find(AppUsage()), std::string::npos);
    const char* help[] = {"tarvolin", "--show", "--help"};
    EXPECT_FALSE(ReadCommandLine(3, help, "/", r, exitCode, text));
    EXPECT_EQ(exitCode, kEntryExitOk);
    EXPECT_EQ(text, AppUsage());
    const char* version[] = {"tarvolin", "--version"};
    EXPECT_FALSE(ReadCommandLine(2, version, "/", r, exitCode, text));
    EXPECT_EQ(exitCode, kEntryExitOk);
    EXPECT_EQ(text, std::string("tarvolin ") + kProgramVersion + "\n");
    const char* run[] = {"tarvolin", "--show"};
    EXPECT_TRUE(ReadCommandLine(2, run, "/", r, exitCode, text));
    EXPECT_EQ(r.Commands.size(), 1u);
}

// ---- the messages of a request ----

TEST_F(AppEntryTest, CommandsBecomeTheWindowsMessages) {
    // The links file uses CR separators, and its text becomes the message text unchanged.
    WriteFile(dir.file("links.txt"), "page\rhttp://a/1.swf\rone\r");
    WriteFile(dir.file("f1"), "x");
    ForceDirectories(dir.file("folder"));
    const TAppRequest r = Parse({"--add-url", "http://a/x", "--referer", "http://a/", "--links", "2", "links.txt",
                                 "--upload", "f1", "--new-site", "--upload", "folder", "--show",
                                 "--add-url", "ftp://b/y"});
    std::vector<TInstanceMessage> messages;
    std::string error;
    // Seven commands yield six messages. Add-url and links share a number but differ in kind (1
    // and 2), then the upload, new-site and show messages follow, and the last add-url comes in
    // command order.
    ASSERT_TRUE(PrepareEntryMessages(r, opt, messages, error)) << error;
    std::vector<std::string> got;
    for (const TInstanceMessage& m : messages) got.push_back(Describe(m));
    // Both uploads share the one list, and so one message where the first stood.
    EXPECT_EQ(got, (std::vector<std::string>{"74/1/http://a/x/http://a/", "74/2/page\rhttp://a/1.swf\rone\r/",
                                             "1286/0//", "1287/0//", "1288/0//", "74/1/ftp://b/y/"}));
    // The upload paths go to the registry drop list, not into the messages, as absolute paths in
    // command order.
    EXPECT_EQ(ReadDropList(db), (std::vector<std::string>{dir.file("f1"), dir.file("folder")}));
}

TEST_F(AppEntryTest, NewUploadListReplacesALongerOlderOne) {
    {
        TRegistry reg(db);
        // Seeds an older list of three entries; if entries past the new SUM were kept,
        // ReadDropList would report "<left over>".
        reg.OpenKey(kDropKey, true);
        reg.WriteInteger("SUM", 3);
        for (int i = 0; i < 3; ++i) reg.WriteString(std::to_string(i), "/old" + std::to_string(i));
    }
    WriteFile(dir.file("new"), "x");
    std::vector<TInstanceMessage> messages;
    std::string error;
    ASSERT_TRUE(PrepareEntryMessages(Parse({"--upload", "new"}), opt, messages, error)) << error;
    EXPECT_EQ(ReadDropList(db), (std::vector<std::string>{dir.file("new")}));
}

TEST_F(AppEntryTest, BadFilesRefuseTheWholeRequestAndWriteNothing) {
    // A links file of exactly kInstanceMaxText bytes is taken whole as the message text; one byte
    // more is refused below.
    WriteFile(dir.file("exact"), std::string(kInstanceMaxText, 'a'));
    WriteFile(dir.file("big"), std::string(kInstanceMaxText + 1, 'a'));
    WriteFile(dir.file("f"), "x");
    std::vector<TInstanceMessage> messages;
    std::string error;
    ASSERT_TRUE(PrepareEntryMessages(Parse({"--links", "2", "exact"}), opt, messages, error)) << error;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text.size(), kInstanceMaxText);

    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--upload", "f", "--links", "2", "big"}, "link list bigger than 4 MiB"},
        {{"--upload", "f", "--links", "2", "missing.txt"}, "cannot read"},
        {{"--upload", "f", "nothing-here"}, "no such file or folder"},
    };
    // Every case has a valid --upload before the failing part, yet the drop list must stay empty.
    // So the whole request is checked before anything is written.
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(PrepareEntryMessages(Parse(c.args), opt, messages, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(ReadDropList(db).empty()) << c.error;
    }
}

// ---- the handshake ----

TEST_F(AppEntryTest, HandshakeHandsOverOnlyWhenTheLiveInstanceSetsT1) {
    constexpr int32_t kOwn = 500, kOther = 400;
    struct Case {
        const char* what;
        int32_t winHandle;
        bool alive, answers, takesOver;
        TEntryDecision expected;
        bool handOverSent;
    } cases[] = {
        {"no instance yet", 0, true, true, true, TEntryDecision::BecomeInstance, false},
        {"our own ID left over", kOwn, true, true, true, TEntryDecision::BecomeInstance, false},
        {"dead instance", kOther, false, true, true, TEntryDecision::BecomeInstance, false},
        {"socket does not answer", kOther, true, false, true, TEntryDecision::BecomeInstance, false},
        {"answers without taking over", kOther, true, true, false, TEntryDecision::BecomeInstance, true},
        {"takes over", kOther, true, true, true, TEntryDecision::HandedOver, true},
    };
    // Each case stores a window handle and a stale T1 of 777. The hand-over is asked only of a
    // recorded ID that is not 0, not our own and alive. It counts as taken only when the answer
    // sets T1 to the other's ID. A silent instance records nothing because the fake refuses before
    // recording.
    for (const Case& c : cases) {
        opt.WriteInt(kKeyRoot, ioWinHandle, c.winHandle);
        opt.WriteInt(kKeyRoot, ioT1, 777);  // a value from an earlier handshake
        FakeInstance fake(opt);
        if (c.alive) fake.alive = {kOwn, kOther};
        fake.answers = c.answers;
        fake.takesOver = c.takesOver;
        EXPECT_EQ(InstanceHandshake(opt, fake.Ops(), kOwn), c.expected) << c.what;
        EXPECT_EQ(!fake.received.empty(), c.handOverSent) << c.what;
        // T1 must read 0 when the hand-over arrives, so the stale 777 cannot be mistaken for an
        // answer.
        if (c.handOverSent) {
            EXPECT_EQ(fake.received, std::vector<std::string>{"4045/0//"}) << c.what;
            EXPECT_EQ(fake.t1AtHandOver, std::vector<int32_t>{0}) << c.what << ": T1 cleared before asking";
        }
        if (c.expected == TEntryDecision::HandedOver) {
            EXPECT_EQ(opt.ReadInt(kKeyRoot, ioT1), kOther);
        }
    }
}

TEST_F(AppEntryTest, RunningInstanceGetsTheRequestElseTheNewWindowDoes) {
    constexpr int32_t kOwn = 500, kOther = 400;
    const TAppRequest request = Parse({"--add-url", "http://a/x", "--show"});
    opt.WriteInt(kKeyRoot, ioWinHandle, kOther);
    {
        FakeInstance fake(opt);
        fake.alive = {kOther};
        // The hand-over is followed by the request's own messages. Once the instance takes them
        // all, the new process exits with kEntryExitOk and keeps no messages.
        const TEntryOutcome out = RunProcessEntry(request, opt, fake.Ops(), kOwn);
        EXPECT_EQ(out.Action, TEntryOutcome::TAction::Exit);
        EXPECT_EQ(out.ExitCode, kEntryExitOk);
        EXPECT_TRUE(out.Messages.empty());
        EXPECT_EQ(fake.received, (std::vector<std::string>{"4045/0//", "74/1/http://a/x/", "1288/0//"}));
    }
    {
        FakeInstance fake(opt);
        fake.alive = {kOther};
        // failAt 2 refuses the third send, the show message 1288, after the hand-over and add-url
        // were taken; the error must name that number.
        fake.failAt = 2;  // the instance goes away after the first message
        const TEntryOutcome out = RunProcessEntry(request, opt, fake.Ops(), kOwn);
        EXPECT_EQ(out.Action, TEntryOutcome::TAction::Exit);
        EXPECT_EQ(out.ExitCode, kEntryExitFailed);
        EXPECT_NE(out.Error.find("1288"), std::string::npos) << out.Error;
    }
    {
        FakeInstance fake(opt);  // nobody alive
        // With no live instance, the request's messages come back for the new window to handle,
        // without any hand-over.
        const TEntryOutcome out = RunProcessEntry(request, opt, fake.Ops(), kOwn);
        EXPECT_EQ(out.Action, TEntryOutcome::TAction::RunWindow);
        ASSERT_EQ(out.Messages.size(), 2u);
        EXPECT_EQ(Describe(out.Messages[0]), "74/1/http://a/x/");
        EXPECT_EQ(Describe(out.Messages[1]), "1288/0//");
    }
    {
        FakeInstance fake(opt);
        fake.alive = {kOther};
        // The missing upload path fails while the messages are prepared, before any send, so the
        // live instance receives nothing, not even the hand-over.
        const TEntryOutcome out = RunProcessEntry(Parse({"--upload", "missing"}), opt, fake.Ops(), kOwn);
        EXPECT_EQ(out.Action, TEntryOutcome::TAction::Exit);
        EXPECT_EQ(out.ExitCode, kEntryExitFailed);
        EXPECT_TRUE(fake.received.empty()) << "a refused request does not disturb the instance";
    }
}

TEST_F(AppEntryTest, FirstInstanceWritesItsIdAndTakesOverWithIt) {
    // WriteInstanceStart records the ID as WinHandle. HandleHandOver then sets T1 to the given ID
    // and returns it.
    WriteInstanceStart(opt, 4321);
    EXPECT_EQ(opt.ReadInt(kKeyRoot, ioWinHandle), 4321);
    opt.WriteInt(kKeyRoot, ioT1, 0);
    EXPECT_EQ(HandleHandOver(opt, 4321), 4321);
    EXPECT_EQ(opt.ReadInt(kKeyRoot, ioT1), 4321);
}

// ---- two real processes ----

// The first instance, run as a child process of the test below: listens on its
// socket, records every message and ends after "--show" (1288).
TEST(AppEntryFirstInstanceChild, Serve) {
    const char* db = std::getenv("TQ_FIRST_INSTANCE_REGISTRY");
    const char* record = std::getenv("TQ_FIRST_INSTANCE_RECORD");
    // Only the two-process test sets these variables, so in a normal run this test is skipped.
    if (db == nullptr || record == nullptr) GTEST_SKIP() << "runs only as the child of the two-process test";
    TQNoption opt(db);
    const int32_t pid = getpid();
    TInstanceServer server;
    std::string error;
    // It listens before publishing its PID with WriteInstanceStart, so once the parent sees
    // WinHandle the socket already accepts.
    ASSERT_TRUE(server.Listen(InstanceSocketPath(pid), &error)) << error;
    WriteInstanceStart(opt, pid);
    std::ofstream out(record);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{server.Fd(), POLLIN, 0};
        // Polling in 100 ms rounds lets the 20-second deadline be checked. Each request is written
        // and flushed before its answer, so the parent can read the record once the child exits.
        // The hand-over gets HandleHandOver's answer, and every other message gets 1.
        if (poll(&p, 1, 100) <= 0) continue;
        auto request = server.AcceptOne();
        if (!request) continue;
        const TInstanceMessage& m = request->Message();
        out << Describe(m) << "\n" << std::flush;
        request->Answer(m.Number == kMsgHandOver ? HandleHandOver(opt, pid) : 1);
        // Returning after the show message ends the child with exit status 0, which the parent
        // checks.
        if (m.Number == kMsgRestore) return;
    }
    FAIL() << "no --show arrived";
}

TEST_F(AppEntryTest, SecondProcessHandsItsRequestToTheFirstOverTheRealSocket) {
    const std::string record = dir.file("record.txt");
    // /proc/self/exe reruns this test binary, filtered to the child test. The environment hands it
    // the same registry, a record file and the same runtime folder, so both sides find the same
    // socket path.
    ChildProcess first({"/proc/self/exe", "--gtest_filter=AppEntryFirstInstanceChild.Serve"},
                       {"TQ_FIRST_INSTANCE_REGISTRY=" + db, "TQ_FIRST_INSTANCE_RECORD=" + record,
                        "XDG_RUNTIME_DIR=" + dir.path()},
                       dir.file("child.out"), dir.file("child.err"));
    const pid_t firstPid = first.pid();
    // The child writes WinHandle once it listens.
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Polls the shared registry for up to ten seconds until the child's PID appears; on failure
    // the assertion prints the child's output.
    while (opt.ReadInt(kKeyRoot, ioWinHandle) != firstPid && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(opt.ReadInt(kKeyRoot, ioWinHandle), firstPid) << ReadFile(dir.file("child.out"));

    // SystemInstanceOps talks over the real socket. The record must show the hand-over, then the
    // add-url with its referer, then show, and T1 must end up holding the child's PID.
    const TEntryOutcome out = RunProcessEntry(Parse({"--add-url", "http://a/x", "--referer", "http://r/", "--show"}),
                                              opt, SystemInstanceOps(), getpid());
    EXPECT_EQ(out.Action, TEntryOutcome::TAction::Exit);
    EXPECT_EQ(out.ExitCode, kEntryExitOk) << out.Error;
    EXPECT_EQ(first.wait(10s), 0) << ReadFile(dir.file("child.out"));
    EXPECT_EQ(ReadFile(record), "4045/0//\n74/1/http://a/x/http://r/\n1288/0//\n");
    EXPECT_EQ(opt.ReadInt(kKeyRoot, ioT1), firstPid);

    // Its process is gone now: the next start becomes the instance.
    const TEntryOutcome next = RunProcessEntry(Parse({"--show"}), opt, SystemInstanceOps(), getpid());
    // The one show command comes back as a kMsgRestore message for the new window.
    EXPECT_EQ(next.Action, TEntryOutcome::TAction::RunWindow);
    ASSERT_EQ(next.Messages.size(), 1u);
    EXPECT_EQ(next.Messages[0].Number, kMsgRestore);
}

TEST_F(AppEntryTest, LiveProcessWithoutASocketIsNoInstance) {
    // A process that now has the recorded ID but is not ours to talk to.
    ChildProcess other({"/bin/sleep", "30"});
    // sleep is alive under the recorded ID but has no instance socket. The handshake must fall
    // back to becoming the instance within two seconds instead of waiting on it.
    opt.WriteInt(kKeyRoot, ioWinHandle, other.pid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InstanceHandshake(opt, SystemInstanceOps(), getpid()), TEntryDecision::BecomeInstance);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

} // namespace tq::test
