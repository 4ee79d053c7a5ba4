#pragma once
// The one QApplication of the widget tests (offscreen platform, set by ctest), made
// on first use on the test thread.

#include <QApplication>

namespace tq::test {

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "tarvolin-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace tq::test
