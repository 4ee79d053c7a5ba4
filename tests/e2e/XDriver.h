#pragma once
// Drives a program on an X display as a user does, through xdotool: finds its windows by
// title, gives one the keyboard focus, presses keys, types text, clicks, and saves the
// screen as a picture (tq_e2e_shot).
//
// No window manager runs on the test's display, so nothing hands out the focus by
// itself: every key press first gives the focus to the window it is meant for.

#include <string>
#include <vector>

namespace tq::test {

// A visible top-level window.
struct XWindow {
    std::string Id;
    std::string Title;  // as the program set it (UTF-8)
    int X = 0, Y = 0, Width = 0, Height = 0;
};

class XDriver {
public:
    // env: the variables of the display ("DISPLAY=:N", ...) for xdotool and the
    // screenshot helper at shotProgram.
    XDriver(std::vector<std::string> env, std::string shotProgram);

    // The visible top-level windows of a program, by its X class instance name.
    std::vector<XWindow> Windows(const std::string& program) const;
    // Focuses the window, then presses each key combination in turn ("ctrl+n",
    // "Return", "alt+d", "Down").
    bool Keys(const std::string& window, const std::vector<std::string>& keys) const;
    // Focuses the window and types ASCII text.
    bool Type(const std::string& window, const std::string& text) const;
    // A left click at (x, y) inside the window.
    bool Click(const std::string& window, int x, int y) const;
    // The whole screen as a PNG of at most maxWidth pixels across.
    bool Screenshot(const std::string& pngPath, int maxWidth = 1280) const;

private:
    bool Xdotool(std::vector<std::string> args, std::string* output = nullptr) const;

    std::vector<std::string> env_;
    std::string shotProgram_;
};

} // namespace tq::test
