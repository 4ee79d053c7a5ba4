/*
 * Runs the real program and its tools against a private test setup and reads back what they did.
 * SetUp creates folders under one temporary root, starts the virtual display and the X driver, and
 * starts nginx with throttled locations. The program and the CLI both get the environment from
 * ProgramEnv, so they share HOME, the XDG folders, the registry and the data folder. Windows are
 * found by class and title through XDriver, and every wait polls through WaitUntil. TearDown
 * prints diagnostics on failure and then always stops the first instance.
 */
#include "tests/e2e/DesktopFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace tq::test {

namespace fs = std::filesystem;

namespace {

// The window class passed to XDriver, so only this program's windows are listed.
constexpr const char* kProgramClass = "tarvolin";
constexpr const char* kAppName = "云棹";
// Qt writes the program's name after a window's own title: "下载 — 云棹".
constexpr const char* kTitleJoint = " \xE2\x80\x94 ";

// An empty variable counts as unset and falls back to the compiled-in path.
std::string ProgramPath() {
    // Another build of the program (a sanitised one, say) can be tried with the same
    // scenarios.
    if (const char* p = std::getenv("TQ_E2E_TARVOLIN"); p && *p) return p;
    return TQ_TARVOLIN_PATH;
}

bool TitleMatches(const std::string& actual, const std::string& wanted) {
    // Exact title, or title plus the joint at the start: "下载" matches "下载 — 云棹" but not "下载中".
    return actual == wanted || actual.rfind(wanted + kTitleJoint, 0) == 0;
}

// Empty lines are dropped, so a trailing newline adds no empty element and blank output gives an
// empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Needs a running test, because current_test_info is read without a null check; it is used only
// from TearDown to name the failure screenshot, e.g. "DesktopTest.FirstStart…-failure".
std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

} // namespace

namespace {

// "  [ID] caption[ (running)]  save: ..." -> depth, ID, caption.
bool ParseCategoryLine(const std::string& line, CliCategory& c) {
    // Depth comes from indentation at two blanks per level: "  [10010] 我的软件  save: …" gives open
    // 2, depth 1 and ID 10010. Job lines have no '[' after their blanks, so they fail here.
    const size_t open = line.find_first_not_of(' ');
    if (open == std::string::npos || line[open] != '[') return false;
    const size_t close = line.find("] ", open);
    const size_t save = line.find("  save: ", open);
    // The "] " must come before "  save: ", otherwise a bracket inside a caption could be taken as
    // the ID's end.
    if (close == std::string::npos || save == std::string::npos || close > save) return false;
    try {
        // A non-numeric ID makes stoi throw, and the line is then simply not a category.
        c.ID = std::stoi(line.substr(open + 1, close - open - 1));
    } catch (const std::exception&) {
        return false;
    }
    c.Depth = static_cast<int>(open / 2);
    c.Caption = line.substr(close + 2, save - close - 2);
    const std::string running = " (running)";
    // The " (running)" suffix is cut off so a caption compares the same whether or not the
    // category is active.
    if (c.Caption.size() >= running.size() && c.Caption.compare(c.Caption.size() - running.size(), running.size(), running) == 0)
        c.Caption.resize(c.Caption.size() - running.size());
    return true;
}

// "    ID  state  size N  done N  name  url  percent" (fields split by two blanks).
bool ParseJobLine(const std::string& line, CliJob& j) {
    // Fields are split at double blanks, so single blanks stay inside a field: "    7  running
    // size 100  done 40  a b.bin  url" gives "7", "running", "size 100", "done 40", "a b.bin",
    // "url".
    std::vector<std::string> fields;
    size_t i = line.find_first_not_of(' ');
    while (i != std::string::npos && i < line.size()) {
        const size_t sep = line.find("  ", i);
        fields.push_back(line.substr(i, sep == std::string::npos ? std::string::npos : sep - i));
        // Runs of more than two blanks are skipped by find_first_not_of, and trailing blanks end
        // the loop because npos is returned.
        i = sep == std::string::npos ? sep : line.find_first_not_of(' ', sep);
    }
    // At least five fields with the size and done prefixes in place; fields after the name are
    // ignored.
    if (fields.size() < 5 || fields[2].rfind("size ", 0) != 0 || fields[3].rfind("done ", 0) != 0) return false;
    try {
        j.ID = std::stoi(fields[0]);
        j.Size = std::stoll(fields[2].substr(5));
        j.Done = std::stoll(fields[3].substr(5));
    } catch (const std::exception&) {
        return false;
    }
    j.State = fields[1];
    j.Name = fields[4];
    return true;
}

} // namespace

// The category parse is tried first, and each job goes to the most recent category whatever its
// depth. A job line before any category is dropped. c and j are fresh for each line, so a
// half-filled j from a failed parse is never reused.
std::vector<CliCategory> ParseCliList(const std::string& text) {
    std::vector<CliCategory> list;
    for (const std::string& line : Lines(text)) {
        CliCategory c;
        CliJob j;
        if (ParseCategoryLine(line, c)) list.push_back(std::move(c));
        else if (!list.empty() && ParseJobLine(line, j)) list.back().Jobs.push_back(std::move(j));
    }
    return list;
}

// ---- set-up ----

void DesktopTest::SetUp() {
    // Every path sits under root_. dataDir_ and registry_ are only named here, not created.
    home_ = root_.file("home");
    config_ = root_.file("config");
    xdgData_ = root_.file("share");
    runtime_ = root_.file("runtime");
    dataDir_ = root_.file("tarvolin");
    registry_ = root_.file("registry.db");
    trace_ = root_.file("trace.txt");
    for (const std::string& d : {home_, config_, xdgData_, runtime_}) fs::create_directories(d);
    // XDG_RUNTIME_DIR is expected to be usable by its owner only, hence the owner-only mode.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);

    // The display must be up before XDriver and ProgramEnv, which read its name. FAIL leaves SetUp
    // early; x_ may then stay null, which Shot checks.
    if (!display_.Start(1280, 800)) FAIL() << display_.Why();
    x_ = std::make_unique<XDriver>(ProgramEnv(), TQ_E2E_SHOT_PATH);

    const std::string logs = nginx_.Dir() + "/logs";
    // nginx tests the marker file on each request; once SpeedUp creates it, limit_rate 0 lifts the
    // throttle without a reload.
    const std::string fast = "if (-f " + nginx_.Dir() + "/fast) { set $limit_rate 0; }";
    // Two logs of the same requests: one with the Range header, one with the Referer.
    const std::string lines = "    access_log " + logs + "/access.log ranges;\n"
                              "    access_log " + logs + "/combined.log combined;\n"
                              "    location /slow/ { limit_rate " + kSlowRate + "; " + fast + " }\n"
                              "    location /slower/ { limit_rate " + kSlowerRate + "; " + fast + " }\n";
    if (!nginx_.Start(lines)) FAIL() << nginx_.Why();
}

void DesktopTest::TearDown() {
    // Output is printed only for failed tests: a screenshot path, the trace, every stderr file and
    // the access log.
    if (HasFailure()) {
        const std::string shot = Shot(TestName() + "-failure");
        std::printf("---- screenshot at failure: %s\n", shot.c_str());
        std::printf("---- trace (%s):\n", trace_.c_str());
        for (const std::string& line : Trace()) std::printf("%s\n", line.c_str());
        std::printf("---- tarvolin standard error:\n%s\n", StderrText().c_str());
        std::printf("---- nginx access log:\n%s\n", nginx_.AccessLog().c_str());
    }
    // SIGTERM: the program's orderly end without questions.
    program_.stop();
}

std::vector<std::string> DesktopTest::ProgramEnv() const {
    // In a sanitised build: libxkbcommon-x11 hands strndup a counted name without a
    // terminating NUL, which the strict string check takes for an overflow although
    // strndup reads no further than its count.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The user's options are kept and joined with ':': "detect_leaks=0" becomes
    // "detect_leaks=0:strict_string_checks=0", and unset or empty gives the added option alone.
    const std::string asanOptions =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "strict_string_checks=0";
    // An xcb platform and an empty WAYLAND_DISPLAY keep Qt on the virtual X display.
    return {
        "ASAN_OPTIONS=" + asanOptions,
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
        // No bus: no notifications and no sleep inhibitor of the machine's desktop.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_.file("no-session-bus"),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_.file("no-system-bus"),
        // Every request goes straight to 127.0.0.1.
        "http_proxy=", "https_proxy=", "ftp_proxy=", "all_proxy=",
        "HTTP_PROXY=", "HTTPS_PROXY=", "FTP_PROXY=", "ALL_PROXY=",
        "LANG=C.UTF-8",
    };
}

// ---- the server ----

std::string DesktopTest::Serve(const std::string& path, const std::string& bytes) {
    nginx_.AddFile(path, bytes);
    return Url(path);
}

std::string DesktopTest::Url(const std::string& path) const {
    // The port is read from nginx on each call, and path is given without its leading slash.
    return "http://127.0.0.1:" + std::to_string(nginx_.Port()) + "/" + path;
}

// Only the file's existence matters to the if block in SetUp; its content is empty.
void DesktopTest::SpeedUp() { WriteFile(nginx_.Dir() + "/fast", ""); }

std::vector<std::string> DesktopTest::AccessLines() const { return Lines(nginx_.AccessLog()); }

// This is the second log configured in SetUp.
std::string DesktopTest::CombinedLog() const { return ReadFile(nginx_.Dir() + "/logs/combined.log"); }

// ---- the program ----

::testing::AssertionResult DesktopTest::StartProgram() {
    // Each start gets its own numbered stderr file, so a restart keeps the earlier run's output
    // for StderrText.
    const std::string err = root_.file("tarvolin-" + std::to_string(++starts_) + ".err");
    stderrFiles_.push_back(err);
    program_ = ChildProcess({ProgramPath(), "--registry", registry_, "--data", dataDir_}, ProgramEnv(),
                            root_.file("tarvolin.out"), err);
    bool died = false;
    // Each poll checks the process first, so a crash at start ends the wait at once instead of
    // after kTimeout.
    const bool up = WaitUntil([&] {
        died = !program_.running();
        return died || MainWindow().has_value();
    });
    // died is tested as well as up because a dead process also makes the predicate true.
    if (up && !died) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (died ? "tarvolin ended at start" : "no main window appeared");
}

std::optional<XWindow> DesktopTest::MainWindow() const {
    std::vector<XWindow> mains = MainWindows();
    if (mains.empty()) return std::nullopt;
    return mains.front();
}

std::vector<XWindow> DesktopTest::MainWindows() const {
    std::vector<XWindow> mains;
    // The drop window and message boxes share the caption; the main window is the big one.
    for (const XWindow& w : x_->Windows(kProgramClass))
        if (w.Title.rfind(kAppName, 0) == 0 && w.Width >= 400 && w.Height >= 300) mains.push_back(w);
    return mains;
}

ChildProcess DesktopTest::StartSecond(const std::vector<std::string>& args) {
    // The caller's arguments come after the shared registry and data options.
    std::vector<std::string> argv = {ProgramPath(), "--registry", registry_, "--data", dataDir_};
    argv.insert(argv.end(), args.begin(), args.end());
    // Numbered by the list's size, so names stay distinct from the first instance's numbered
    // files.
    const std::string err = root_.file("second-" + std::to_string(stderrFiles_.size()) + ".err");
    stderrFiles_.push_back(err);
    return ChildProcess(argv, ProgramEnv(), "", err);
}

::testing::AssertionResult DesktopTest::PressQuit() { return KeysToMain({"ctrl+q"}); }

int DesktopTest::WaitProgramExit() { return program_.wait(kTimeout); }

std::string DesktopTest::StderrText() const {
    std::string text;
    for (const std::string& f : stderrFiles_) {
        const std::string part = ReadFile(f);
        // Empty files are skipped, and each part is headed by its file name.
        if (!part.empty()) text += "[" + fs::path(f).filename().string() + "]\n" + part;
    }
    return text;
}

// ---- windows and keys ----

std::set<std::string> DesktopTest::WindowIds() const {
    std::set<std::string> ids;
    // Used as a "before" snapshot so that later waits pick only windows opened after an action.
    for (const XWindow& w : x_->Windows(kProgramClass)) ids.insert(w.Id);
    return ids;
}

std::optional<XWindow> DesktopTest::FindWindow(const std::string& title, const std::set<std::string>& except) const {
    // The first match in XDriver's order wins, and ids in except are skipped even if their title
    // matches.
    for (const XWindow& w : x_->Windows(kProgramClass))
        if (TitleMatches(w.Title, title) && !except.count(w.Id)) return w;
    return std::nullopt;
}

std::optional<XWindow> DesktopTest::WaitForWindow(const std::string& title, const std::set<std::string>& except) {
    std::optional<XWindow> found;
    // The wait's result is ignored: on time-out found stays empty.
    WaitUntil([&] {
        found = FindWindow(title, except);
        return found.has_value();
    });
    return found;
}

bool DesktopTest::WaitWindowGone(const std::string& id) {
    return WaitUntil([&] { return !WindowIds().count(id); });
}

::testing::AssertionResult DesktopTest::Keys(const XWindow& window, const std::vector<std::string>& keys) {
    if (x_->Keys(window.Id, keys)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdotool could not press keys in \"" << window.Title << "\"";
}

::testing::AssertionResult DesktopTest::KeysToMain(const std::vector<std::string>& keys) {
    const std::optional<XWindow> main = MainWindow();
    if (!main) return ::testing::AssertionFailure() << "the main window is not shown";
    return Keys(*main, keys);
}

::testing::AssertionResult DesktopTest::TypeText(const XWindow& window, const std::string& text) {
    if (x_->Type(window.Id, text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdotool could not type into \"" << window.Title << "\"";
}

::testing::AssertionResult DesktopTest::FocusClassTree() {
    const std::optional<XWindow> main = MainWindow();
    if (!main) return ::testing::AssertionFailure() << "the main window is not shown";
    // The tree fills the left edge from below the toolbar to the status bar; its six
    // nodes take the top of it.
    if (!x_->Click(main->Id, 40, main->Height * 3 / 4))
        return ::testing::AssertionFailure() << "xdotool could not click the category tree";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopTest::FocusJobList() {
    const std::optional<XWindow> main = MainWindow();
    if (!main) return ::testing::AssertionFailure() << "the main window is not shown";
    // The list takes the upper part of the right side; a few rows leave its middle free.
    if (!x_->Click(main->Id, main->Width * 3 / 5, main->Height * 2 / 5))
        return ::testing::AssertionFailure() << "xdotool could not click the job list";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopTest::ShowCategoryByKeys(const std::vector<std::string>& keys) {
    if (auto r = FocusClassTree(); !r) return r;
    return KeysToMain(keys);
}

::testing::AssertionResult DesktopTest::SelectRunningJob(int row) {
    // Home in the tree selects its first node, the running category. In the list, Home then row
    // Downs: row 2 sends Home, Down, Down.
    if (auto r = ShowCategoryByKeys({"Home"}); !r) return r;
    if (auto r = FocusJobList(); !r) return r;
    std::vector<std::string> keys = {"Home"};
    for (int i = 0; i < row; ++i) keys.push_back("Down");
    return KeysToMain(keys);
}

::testing::AssertionResult DesktopTest::AddUrlBySecondInstance(const std::string& url) {
    // The snapshot makes the dialog found the new one rather than an older window of the same
    // title.
    const std::set<std::string> before = WindowIds();
    ChildProcess second = StartSecond({"--add-url", url});
    const std::optional<XWindow> dialog = WaitForWindow("下载", before);
    if (!dialog) return ::testing::AssertionFailure() << "no job dialog for " << url;
    if (auto r = Keys(*dialog, {"Return"}); !r) return r;
    if (!WaitWindowGone(dialog->Id)) return ::testing::AssertionFailure() << "the job dialog stayed open";
    // The second instance is awaited only after the dialog closes, and a non-zero exit fails the
    // step.
    const int rc = second.wait(kTimeout);
    if (rc != 0) return ::testing::AssertionFailure() << "the second tarvolin ended with " << rc;
    return ::testing::AssertionSuccess();
}

// ---- the trace ----

std::vector<std::string> DesktopTest::Trace() const { return Lines(ReadFile(trace_)); }

size_t DesktopTest::TraceCount(const std::string& line) const {
    size_t n = 0;
    // Whole lines are compared exactly, and repeated lines are all counted.
    for (const std::string& l : Trace()) n += l == line;
    return n;
}

bool DesktopTest::WaitForTrace(const std::string& line, size_t count) {
    return WaitUntil([&] { return TraceCount(line) >= count; });
}

// ---- results ----

std::vector<std::string> DesktopTest::PartialFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload yields nothing when Downloads does not exist yet, instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(Downloads(), ec)) {
        const std::string name = e.path().filename().string();
        // A name longer than four ending in ".zl!"; a file named exactly ".zl!" is left out.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zl!") == 0) names.push_back(name);
    }
    return names;
}

int64_t DesktopTest::PartialBytesWritten() const {
    int64_t bytes = 0;
    for (const std::string& name : PartialFiles()) {
        struct stat st {};
        // st_blocks counts 512-byte units actually allocated, so holes in a sparse file are left
        // out: a 4 MiB file with 800 KiB written reports about 800 KiB, rounded to filesystem
        // blocks.
        if (stat((Downloads() + "/" + name).c_str(), &st) == 0) bytes += static_cast<int64_t>(st.st_blocks) * 512;
    }
    return bytes;
}

::testing::AssertionResult DesktopTest::WaitForDownload(const std::string& name, size_t size) {
    const std::string path = Downloads() + "/" + name;
    const bool done = WaitUntil([&] {
        std::error_code ec;
        // On error file_size returns the largest uintmax_t, which never equals size. No partial
        // file left means the download has finished.
        return fs::file_size(path, ec) == size && !ec && PartialFiles().empty();
    });
    if (done) return ::testing::AssertionSuccess();
    std::error_code ec;
    // Measured again after the wait so the message shows the last state.
    const uintmax_t have = fs::file_size(path, ec);
    return ::testing::AssertionFailure() << name << " did not complete: "
                                         << (ec ? std::string("no such file") : std::to_string(have) + " of " +
                                                                                   std::to_string(size) + " bytes")
                                         << ", " << PartialFiles().size() << " partial file(s) left";
}

std::string DesktopTest::CliList() const {
    std::string out;
    // Same environment and store paths as the program, so the CLI reads the same registry and
    // data.
    RunProgram({TQ_CLI_PATH, "--registry", registry_, "--data", dataDir_, "list"}, &out, "", false, ProgramEnv());
    return out;
}

bool DesktopTest::WaitForCli(const std::function<bool(const std::vector<CliCategory>&)>& check) {
    // Each poll runs the CLI again, up to every 50 ms.
    return WaitUntil([&] { return check(CliCategories()); });
}

const CliCategory* DesktopTest::Category(const std::vector<CliCategory>& list, int32_t id) {
    // Points into list, so it is valid only while the caller keeps that vector; nullptr when no
    // category has that id.
    for (const CliCategory& c : list)
        if (c.ID == id) return &c;
    return nullptr;
}

std::string DesktopTest::Shot(const std::string& name) {
    // A picture for people: the window gets a moment to paint what the last key did
    // (a selection fills the detail pane once the key's event is over).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::create_directories(TQ_E2E_SHOTS_DIR);
    const std::string path = std::string(TQ_E2E_SHOTS_DIR) + "/" + name + ".png";
    // With x_ null, as after a failed SetUp, a marker text is returned instead of a path so
    // TearDown still prints something.
    if (!x_ || !x_->Screenshot(path)) return "(no screenshot: " + path + ")";
    return path;
}

// ---- waiting ----

bool DesktopTest::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // pred runs at least once even with a zero time-out, and the 50 ms sleep can overrun the
    // deadline by up to one period.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Each change restarts the quiet window: with 1500 ms quiet and a last change at 0.3 s, this
// returns near 1.8 s. A value that never settles within kTimeout gives false.
bool DesktopTest::WaitSteady(const std::function<std::string()>& value, std::chrono::milliseconds quiet) {
    std::string last = value();
    auto since = std::chrono::steady_clock::now();
    return WaitUntil([&] {
        std::string now = value();
        if (now != last) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
            return false;
        }
        return std::chrono::steady_clock::now() - since >= quiet;
    });
}

} // namespace tq::test
