#include "tests/e2e/VirtualDisplay.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace tq::test {

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

VirtualDisplay::~VirtualDisplay() { process_.stop(); }

bool VirtualDisplay::Start(int width, int height) {
    if (access(kXvfb, X_OK) != 0) {
        why_ = "Xvfb is not installed (package xvfb)";
        return false;
    }
    const std::string numberFile = dir_.file("display");
    // -displayfd: the server chooses a free number and writes it once it accepts
    // clients. -noreset: the program and xdotool come and go without resetting it.
    process_ = ChildProcess({kXvfb, "-displayfd", "1", "-screen", "0",
                             std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                             "-noreset"},
                            {}, numberFile, dir_.file("xvfb.log"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = ReadFile(numberFile);
        if (!text.empty() && text.back() == '\n') {
            name_ = ":" + text.substr(0, text.size() - 1);
            return true;
        }
        if (!process_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why_ = "Xvfb did not start: " + ReadFile(dir_.file("xvfb.log"));
    process_.stop();
    return false;
}

} // namespace tq::test
