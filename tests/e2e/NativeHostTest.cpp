// The browser hand-over end to end: tarvolin-native-host, started as a browser starts
// it (messages framed on standard input), hands a clicked link and then a page's links
// to the window, where Return in its dialogs starts the downloads.

#include "tests/e2e/DesktopFixture.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// The window a host started (not the fixture's child): its process ID from the name of
// the socket it listens on in the runtime folder, 0 when none listens.
pid_t WindowListeningIn(const std::string& runtime) {
    for (const auto& e : fs::directory_iterator(runtime)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("tarvolin-", 0) == 0 && name.size() > 14 && name.compare(name.size() - 5, 5, ".sock") == 0)
            return static_cast<pid_t>(std::atol(name.c_str() + 9));
    }
    return 0;
}

std::string Frame(const std::string& json) {
    const auto length = static_cast<uint32_t>(json.size());
    std::string frame(4, '\0');
    std::memcpy(frame.data(), &length, 4);
    return frame + json;
}

class BrowserHandOverTest : public DesktopTest {
protected:
    // The host is built beside tarvolin; it runs the program the scenarios run.
    static std::string HostPath() {
        return (fs::path(TQ_TARVOLIN_PATH).parent_path() / "tarvolin-native-host").string();
    }
    static std::string TarvolinPath() {
        if (const char* p = std::getenv("TQ_E2E_TARVOLIN"); p && *p) return p;
        return TQ_TARVOLIN_PATH;
    }

    // What a browser's environment gives the host, within this test's folder: the
    // program's own (the fixture's), since a tarvolin the host starts may become the
    // window.
    std::vector<std::string> HostEnv() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {"ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "strict_string_checks=0",
                "DISPLAY=" + display_.Name(),
                "QT_QPA_PLATFORM=xcb",
                "WAYLAND_DISPLAY=",
                "HOME=" + home_,
                "XDG_CONFIG_HOME=" + config_,
                "XDG_DATA_HOME=" + xdgData_,
                "XDG_CACHE_HOME=" + root_.file("cache"),
                "XDG_RUNTIME_DIR=" + runtime_,
                "TARVOLIN_REGISTRY=" + registry_,
                "TARVOLIN_UI_TRACE=" + trace_,
                "TARVOLIN_PROGRAM=" + TarvolinPath(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_.file("no-session-bus"),
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_.file("no-system-bus"),
                "http_proxy=", "https_proxy=", "ftp_proxy=", "all_proxy=",
                "HTTP_PROXY=", "HTTPS_PROXY=", "FTP_PROXY=", "ALL_PROXY=",
                "LANG=C.UTF-8"};
    }


    // Runs the host with one message while the dialogs it opens in the window, titled
    // as in dialogs, are accepted in turn with Return; the host's reply and exit code
    // come back.
    ::testing::AssertionResult HandOver(const std::string& message, const std::vector<std::string>& dialogs,
                                        std::string& reply, int& exitCode) {
        std::set<std::string> before = WindowIds();
        std::thread host([&] { exitCode = RunProgram({HostPath()}, &reply, Frame(message), false, HostEnv()); });
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        for (const std::string& title : dialogs) {
            const std::optional<XWindow> dialog = WaitForWindow(title, before);
            if (!dialog) {
                result = ::testing::AssertionFailure() << "no dialog \"" << title << "\" opened";
                break;
            }
            if (!Keys(*dialog, {"Return"})) {
                result = ::testing::AssertionFailure() << "Return did not reach \"" << title << "\"";
                break;
            }
            before.insert(dialog->Id);
        }
        // Without its dialogs the host still ends: it replies once its wait is over.
        host.join();
        if (!result) result << "; the host replied " << reply;
        return result;
    }

    std::vector<std::string> LinkLists() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(runtime_))
            if (e.path().filename().string().rfind("tarvolin-links-", 0) == 0) names.push_back(e.path());
        return names;
    }
};

TEST_F(BrowserHandOverTest, HostAddsJobsToTheRunningWindow) {
    const std::string clicked = PatternBytes(300 * 1024, 21);
    const std::string listed = PatternBytes(200 * 1024, 22);
    const std::string clickedUrl = Serve("files/clicked.bin", clicked);
    const std::string listedUrl = Serve("files/listed.bin", listed);
    const std::string page = Url("downloads.html");
    ASSERT_TRUE(StartProgram());

    // "使用云棹下载" on a link: its URL and the page as the referer.
    std::string reply;
    int rc = -1;
    ASSERT_TRUE(HandOver(R"({"type":"url","url":")" + clickedUrl + R"(","referer":")" + page + R"(#list"})", {"下载"},
                         reply, rc));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply, Frame(R"({"ok":true})"));
    ASSERT_TRUE(WaitForDownload("clicked.bin", clicked.size()));
    // The referer as browsers send it: without the fragment.
    EXPECT_NE(CombinedLog().find("\"" + page + "\""), std::string::npos) << "the referer did not reach the server\n"
                                                                         << CombinedLog();

    // "使用云棹下载全部链接": the page's links, of which one is a download, are offered
    // in the link picker; the one ticked goes on to the job dialog.
    ASSERT_TRUE(HandOver(R"({"type":"links","kind":2,"title":"Downloads","links":[)"
                         R"({"url":")" + listedUrl + R"(","text":"The listed file"},)"
                         R"j({"url":"javascript:void(0)","text":"Menu"}]})j",
                         {"选择URL", "下载"}, reply, rc));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply, Frame(R"({"ok":true})"));
    ASSERT_TRUE(WaitForDownload("listed.bin", listed.size()));
    EXPECT_TRUE(LinkLists().empty()) << "the link list was left in the runtime folder";
    Shot("browser-hand-over");

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"dialog\tjob", "dialog\tlinks", "dialog\tjob"}));
}

// The first click of the day: no window runs. The tarvolin the host starts becomes the
// window, the host replies as soon as it listens and ends, and the window lives on
// with the job dialog.
TEST_F(BrowserHandOverTest, HostStartsTheWindowWhenNoneRuns) {
    const std::string bytes = PatternBytes(256 * 1024, 23);
    const std::string url = Serve("files/first.bin", bytes);
    // However the test ends, the window it left behind goes with it.
    struct Closer {
        std::string Runtime;
        ~Closer() {
            if (const pid_t pid = WindowListeningIn(Runtime); pid > 0) kill(pid, SIGKILL);
        }
    } closer{runtime_};

    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    const int rc = RunProgram({HostPath()}, &reply, Frame(R"({"type":"url","url":")" + url + R"("})"), false, HostEnv());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply, Frame(R"({"ok":true})"));
    EXPECT_LT(took, std::chrono::seconds(10)) << "the host waited for the window instead of replying once it listened";
    const pid_t window = WindowListeningIn(runtime_);
    ASSERT_GT(window, 0) << "no window listens";

    const std::optional<XWindow> dialog = WaitForWindow("下载");
    ASSERT_TRUE(dialog) << "the window shows no job dialog";
    ASSERT_TRUE(Keys(*dialog, {"Return"}));
    ASSERT_TRUE(WaitForDownload("first.bin", bytes.size()));
    Shot("browser-hand-over-first-start");

    ASSERT_TRUE(PressQuit());
    EXPECT_TRUE(WaitUntil([&] { return kill(window, 0) != 0; })) << "the window did not end";
    EXPECT_EQ(Trace(), std::vector<std::string>{"dialog\tjob"});
}

} // namespace
} // namespace tq::test
