#pragma once
// The application object of the desktop program. An exception that an event handler
// lets out (a store file or the registry that cannot be written: a full disk) would end
// the program; here it is handed to OnFailure, which tells the user, and the program
// goes on.

#include <QApplication>

#include <functional>
#include <string>

namespace tq {

class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Receives what failed, in words. A failure while it runs (its message box runs the
    // event loop) is only written to standard error.
    std::function<void(const std::string& what)> OnFailure;

private:
    void Fail(const std::string& what);
    bool failing_ = false;
};

} // namespace tq
