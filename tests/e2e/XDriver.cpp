/*
 * Runs each xdotool request as a child program under timeout, with the display's variables, and
 * counts only exit code 0 as success. Windows searches for visible windows whose class instance
 * name matches the program exactly, then asks each one for its title and its shell-style geometry,
 * which ShellValue parses. Keys and Type give the window the focus with --sync before acting, and
 * Click first moves the pointer inside the window.
 */
#include "tests/e2e/XDriver.h"

#include "tests/support/TestSupport.h"

#include <sstream>

namespace tq::test {

namespace {

// xdotool waits for the focus to arrive; a window that vanished meanwhile must not hang
// the test.
constexpr const char* kXdotoolTimeout = "15";

// Reads NAME=value from xdotool's --shell output; prefixing a newline lets the first line match
// and anchors the name at a line start, and the minus one maps back into text. For "X=3\nY=5\n"
// and Y the key is found at 4, the value starts at 4+3-1=6, and the result is 5. A missing name
// gives 0.
int ShellValue(const std::string& text, const std::string& name) {
    const std::string key = "\n" + name + "=";
    const size_t at = ("\n" + text).find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size() - 1);
}

} // namespace

XDriver::XDriver(std::vector<std::string> env, std::string shotProgram)
    : env_(std::move(env)), shotProgram_(std::move(shotProgram)) {}

// The output is handed back even when xdotool fails or times out.
bool XDriver::Xdotool(std::vector<std::string> args, std::string* output) const {
    args.insert(args.begin(), {"timeout", kXdotoolTimeout, "xdotool"});
    std::string out;
    const int rc = RunProgram(args, &out, "", false, env_);
    if (output) *output = std::move(out);
    return rc == 0;
}

std::vector<XWindow> XDriver::Windows(const std::string& program) const {
    std::vector<XWindow> windows;
    std::string ids;
    // Exit code 1 means no window matched.
    Xdotool({"search", "--onlyvisible", "--classname", "^" + program + "$"}, &ids);
    std::istringstream lines(ids);
    // The search prints one window ID per line; blank lines are skipped.
    for (std::string id; std::getline(lines, id);) {
        if (id.empty()) continue;
        XWindow w;
        w.Id = id;
        std::string geometry;
        // A window that closed between the search and these questions is skipped.
        if (!Xdotool({"getwindowname", id}, &w.Title) || !Xdotool({"getwindowgeometry", "--shell", id}, &geometry))
            continue;
        while (!w.Title.empty() && w.Title.back() == '\n') w.Title.pop_back();
        // Fields missing from the geometry stay 0.
        w.X = ShellValue(geometry, "X");
        w.Y = ShellValue(geometry, "Y");
        w.Width = ShellValue(geometry, "WIDTH");
        w.Height = ShellValue(geometry, "HEIGHT");
        windows.push_back(std::move(w));
    }
    return windows;
}

bool XDriver::Keys(const std::string& window, const std::vector<std::string>& keys) const {
    // --sync waits until the focus has arrived before any key goes, and the keys are 40 ms apart.
    std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", "40"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Xdotool(args);
}

bool XDriver::Type(const std::string& window, const std::string& text) const {
    return Xdotool({"windowfocus", "--sync", window, "type", "--delay", "5", text});
}

bool XDriver::Click(const std::string& window, int x, int y) const {
    // The coordinates are relative to the window; --sync waits for the pointer to get there before
    // button 1 is clicked.
    return Xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

bool XDriver::Screenshot(const std::string& pngPath, int maxWidth) const {
    std::string out;
    return RunProgram({shotProgram_, pngPath, std::to_string(maxWidth)}, &out, "", true, env_) == 0;
}

} // namespace tq::test
