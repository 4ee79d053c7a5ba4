// The browser extension in a real browser: Debian's Chromium, headless, with the
// extension unpacked and the helper's host manifest in a profile of the test's own,
// opens a page from nginx; the extension's "使用云棹下载" handler is called on the
// page's link (tests/e2e/chromium_handover.py drives the browser over the DevTools
// protocol), and the running window receives the URL with the page as its referer.

#include "platform/DesktopEntries.h"
#include "tests/e2e/DesktopFixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

class ChromiumExtensionTest : public DesktopTest {
protected:
    static std::string HostPath() {
        return (fs::path(TQ_TARVOLIN_PATH).parent_path() / "tarvolin-native-host").string();
    }

    // The extension as a user loads it: the shared files and Chromium's manifest.
    std::string UnpackExtension() const {
        const std::string dir = root_.file("extension");
        fs::copy(std::string(TQ_SOURCE_DIR) + "/browser/common", dir, fs::copy_options::recursive);
        fs::copy_file(std::string(TQ_SOURCE_DIR) + "/browser/chromium/manifest.json", dir + "/manifest.json");
        return dir;
    }

    // A profile whose host manifest is the one an installation writes, naming the built
    // helper: the browser reads user-level hosts from the profile's folder.
    std::string NewProfile() const {
        const std::string profile = root_.file("chromium-profile");
        fs::create_directories(profile + "/NativeMessagingHosts");
        const std::string installed =
            ReadFile(std::string(TQ_BINARY_DIR) + "/share/native-messaging/chromium/org.tarvolin.host.json");
        std::string manifest = installed;
        const size_t at = manifest.find("\"path\": \"");
        const size_t end = at == std::string::npos ? at : manifest.find('"', at + 9);
        if (end != std::string::npos) manifest.replace(at + 9, end - at - 9, HostPath());
        WriteFile(profile + "/NativeMessagingHosts/org.tarvolin.host.json", manifest);
        return profile;
    }

    // The environment the browser passes on to the helper, and the helper to tarvolin:
    // everything inside the test's folder.
    std::vector<std::string> BrowserEnv() const {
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
                "TARVOLIN_PROGRAM=" + std::string(TQ_TARVOLIN_PATH),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_.file("no-session-bus"),
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_.file("no-system-bus"),
                "http_proxy=", "https_proxy=", "ftp_proxy=", "all_proxy=", "no_proxy=127.0.0.1",
                "HTTP_PROXY=", "HTTPS_PROXY=", "FTP_PROXY=", "ALL_PROXY=",
                "LANG=C.UTF-8"};
    }
};

TEST_F(ChromiumExtensionTest, LinkOfAPageReachesTheWindowWithThePageAsReferer) {
    const char* path = std::getenv("PATH");
    const std::string chromium = FindOnPath("chromium", path ? path : "");
    if (chromium.empty())
        GTEST_SKIP() << "Chromium is not installed (apt install chromium): the extension was not tried in a browser";
    const std::string bytes = PatternBytes(200 * 1024, 31);
    const std::string url = Serve("files/handed.bin", bytes);
    const std::string page = Serve("pages/links.html",
                                   "<!doctype html><html><head><meta charset=\"utf-8\"><title>Links</title></head>"
                                   "<body><a id=\"file\" href=\"/files/handed.bin\">the file</a></body></html>");
    ASSERT_TRUE(StartProgram());
    const std::string extension = UnpackExtension();
    const std::string profile = NewProfile();
    const std::string log = root_.file("chromium.log");

    std::string out;
    int rc = -1;
    const std::set<std::string> before = WindowIds();
    std::thread browser([&] {
        rc = RunProgram({"python3", std::string(TQ_SOURCE_DIR) + "/tests/e2e/chromium_handover.py", "--chromium",
                         chromium, "--extension", extension, "--profile", profile, "--page", page, "--link", "file",
                         "--log", log, "--timeout", "60"},
                        &out, "", false, BrowserEnv());
    });
    // The hand-over ends once the window has taken the URL: its job dialog is answered.
    const std::optional<XWindow> dialog = WaitForWindow("下载", before);
    const bool accepted = dialog && Keys(*dialog, {"Return"});
    browser.join();
    ASSERT_TRUE(dialog) << "no job dialog opened; the browser said: " << out << "\n" << ReadFile(log).substr(0, 4000);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(rc, 0) << out;

    // Chromium loaded the extension without a word about its manifest or its scripts,
    // under the ID the installed host manifest lets in.
    EXPECT_NE(out.find("\"manifest\": []"), std::string::npos) << out;
    EXPECT_NE(out.find("\"runtime\": []"), std::string::npos) << out;
    EXPECT_NE(out.find("\"link\": \"" + url + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"handedOver\": true"), std::string::npos) << out;

    ASSERT_TRUE(WaitForDownload("handed.bin", bytes.size()));
    // The page went with the URL: every request of the download named it as referer.
    int requests = 0;
    std::istringstream lines(CombinedLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("/files/handed.bin") == std::string::npos) continue;
        ++requests;
        EXPECT_NE(line.find("\"" + page + "\""), std::string::npos) << line;
    }
    EXPECT_GT(requests, 0) << CombinedLog();
    Shot("chromium-hand-over");

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"dialog\tjob"});
}

} // namespace
} // namespace tq::test
