#pragma once
// An X display of its own for one test: Xvfb on the first free display number (it picks
// the number itself, so tests run side by side), stopped when the object goes.

#include "tests/support/TestSupport.h"

#include <string>

namespace tq::test {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts a screen of width x height at 24 bits and waits until it takes clients.
    bool Start(int width, int height);
    // ":N" for DISPLAY.
    const std::string& Name() const { return name_; }
    const std::string& Why() const { return why_; }

private:
    TempDir dir_;
    ChildProcess process_;
    std::string name_;
    std::string why_;
};

} // namespace tq::test
