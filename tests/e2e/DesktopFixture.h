#pragma once
// The fixture of the end-to-end scenarios: the real tarvolin on a virtual X display of
// its own, talking to nginx on 127.0.0.1, driven through xdotool as a user would drive
// it, and checked through what stays outside the window: files on disk, the trace of
// every question and message it showed (TARVOLIN_UI_TRACE), nginx's access logs and
// tarvolin-cli's view of the store.
//
// Everything the program touches lives in one temporary folder: HOME (downloads go to
// $HOME/Downloads), XDG_CONFIG_HOME, XDG_DATA_HOME (the trash), XDG_RUNTIME_DIR (the
// instance socket), the registry file and the working folder. No message bus is
// reachable, so nothing reaches the desktop of the machine running the tests.
//
// Waits poll with a deadline (30 s, reached only on failure). On failure the trace, the
// program's standard error and a screenshot are kept in the test's output.
//
// TQ_E2E_TARVOLIN, when set, names another build of tarvolin to run the scenarios with.

#include "tests/e2e/XDriver.h"
#include "tests/e2e/VirtualDisplay.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tq::test {

// One job of `tarvolin-cli list`.
struct CliJob {
    int32_t ID = 0;
    std::string State;  // "running", "stopped", "completed", ...
    int64_t Size = 0;
    int64_t Done = 0;
    std::string Name;
};

// One category of `tarvolin-cli list`, in the tree's order.
struct CliCategory {
    int32_t ID = 0;
    std::string Caption;
    int Depth = 0;
    std::vector<CliJob> Jobs;
};

// Reads the output of `tarvolin-cli list`.
std::vector<CliCategory> ParseCliList(const std::string& text);

class DesktopTest : public ::testing::Test {
protected:
    // nginx sends under /files/ at full speed, under /slow/ at kSlowRate and under
    // /slower/ at kSlowerRate per connection, so a pause or a close meets a download in
    // flight, until SpeedUp().
    static constexpr const char* kSlowRate = "64k";
    static constexpr const char* kSlowerRate = "24k";
    static constexpr std::chrono::milliseconds kTimeout{30000};

    void SetUp() override;
    void TearDown() override;

    // ---- the server ----
    // Puts bytes at path (e.g. "slow/image.iso") below nginx's root; returns its URL.
    std::string Serve(const std::string& path, const std::string& bytes);
    std::string Url(const std::string& path) const;
    // From the next request on, /slow/ and /slower/ send at full speed too: what is
    // left after a pause or a restart need not crawl.
    void SpeedUp();
    // The access log's lines: method, path, Range header ("-" when none), status, bytes.
    std::vector<std::string> AccessLines() const;
    // The same requests in nginx's "combined" form (with the Referer header).
    std::string CombinedLog() const;

    // ---- the program ----
    // Starts the first instance and waits for its main window.
    ::testing::AssertionResult StartProgram();
    // The main window as it is now.
    std::optional<XWindow> MainWindow() const;
    // Every shown window that looks like a main window (one, unless a second one opened).
    std::vector<XWindow> MainWindows() const;
    // A second `tarvolin` with the same registry and working folder and these arguments.
    ChildProcess StartSecond(const std::vector<std::string>& args);
    // "退出" by its shortcut (Ctrl+Q); questions are the caller's.
    ::testing::AssertionResult PressQuit();
    // Waits for the first instance to end; its exit code, or -1 after the time-out.
    int WaitProgramExit();
    bool ProgramRunning() { return program_.running(); }

    // ---- windows and keys ----
    std::set<std::string> WindowIds() const;
    // A visible window of the program titled title (Qt adds " — 云棹" to a title that
    // is not the program's name), other than those in except.
    std::optional<XWindow> FindWindow(const std::string& title, const std::set<std::string>& except = {}) const;
    std::optional<XWindow> WaitForWindow(const std::string& title, const std::set<std::string>& except = {});
    bool WaitWindowGone(const std::string& id);
    ::testing::AssertionResult Keys(const XWindow& window, const std::vector<std::string>& keys);
    ::testing::AssertionResult KeysToMain(const std::vector<std::string>& keys);
    ::testing::AssertionResult TypeText(const XWindow& window, const std::string& text);
    // The category tree and the job list take the keyboard after a click on a free part
    // of them (below the tree's nodes, below the list's rows): the click changes neither
    // the shown category nor leaves a row under the pointer.
    ::testing::AssertionResult FocusClassTree();
    ::testing::AssertionResult FocusJobList();
    // Gives the tree the keyboard and presses keys there ("Home", "Down", "End").
    ::testing::AssertionResult ShowCategoryByKeys(const std::vector<std::string>& keys);
    // Shows the running category and selects its row-th job (0-based) by keyboard.
    ::testing::AssertionResult SelectRunningJob(int row);
    // Adds a URL as a second instance hands it over (the job dialog opens in this
    // instance) and accepts the dialog with its default button.
    ::testing::AssertionResult AddUrlBySecondInstance(const std::string& url);

    // ---- what the user was asked ----
    // The trace's lines, "kind<TAB>text".
    std::vector<std::string> Trace() const;
    size_t TraceCount(const std::string& line) const;
    bool WaitForTrace(const std::string& line, size_t count = 1);

    // ---- results ----
    std::string Downloads() const { return home_ + "/Downloads"; }
    std::string TrashFiles() const { return xdgData_ + "/Trash/files"; }
    // Names of the partial files ("*.zl!") in the download folder.
    std::vector<std::string> PartialFiles() const;
    // Waits until Downloads()/name holds size bytes and no partial file is left.
    ::testing::AssertionResult WaitForDownload(const std::string& name, size_t size);
    // Bytes of a partial file that hold data (it is sparse until written).
    int64_t PartialBytesWritten() const;
    // `tarvolin-cli list` of the program's store (read-only, safe while it runs).
    std::string CliList() const;
    std::vector<CliCategory> CliCategories() const { return ParseCliList(CliList()); }
    // Polls the list until check accepts it.
    bool WaitForCli(const std::function<bool(const std::vector<CliCategory>&)>& check);
    static const CliCategory* Category(const std::vector<CliCategory>& list, int32_t id);
    // Saves the screen as e2e-shots/NAME.png in the build folder; returns the path.
    std::string Shot(const std::string& name);

    // Polls pred every 50 ms until it holds or the time-out passes.
    static bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kTimeout);
    // Polls until value() stays the same for quiet (a stopped download, a finished log).
    static bool WaitSteady(const std::function<std::string()>& value, std::chrono::milliseconds quiet);

    TempDir root_;
    std::string home_, config_, xdgData_, runtime_, dataDir_, registry_, trace_;
    Nginx nginx_;
    VirtualDisplay display_;
    std::unique_ptr<XDriver> x_;

private:
    std::vector<std::string> ProgramEnv() const;
    std::string StderrText() const;

    ChildProcess program_;
    int starts_ = 0;
    std::vector<std::string> stderrFiles_;
};

} // namespace tq::test
