#pragma once
// The one QApplication of the widget tests, made on first use on the test thread: the
// program's own application class. The widgets draw offscreen unless a platform is
// named (QT_QPA_PLATFORM=xcb to watch them).

#include "ui/qt/GuardedApplication.h"

namespace tq::test {

inline QApplication& QtApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tarvolin-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new TGuardedApplication(argc, argv);
    return *app;
}

} // namespace tq::test
