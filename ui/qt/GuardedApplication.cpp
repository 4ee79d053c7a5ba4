/*
 * Overrides notify so that an exception escaping any event handler is caught, written to standard
 * error and passed to OnFailure, and notify returns false. failing_ stops a nested failure from
 * calling OnFailure again while it runs.
 */
#include "ui/qt/GuardedApplication.h"

#include <cstdio>
#include <exception>

namespace tq {

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unknown error");
    }
    return false;
}

void TGuardedApplication::Fail(const std::string& what) {
    std::fprintf(stderr, "tarvolin: %s\n", what.c_str());
    if (!OnFailure || failing_) return;
    failing_ = true;
    OnFailure(what);
    failing_ = false;
}

} // namespace tq
