// tarvolin: the desktop program. A second start hands its request (a URL, a page's
// links, files to upload, ...) to the running instance and ends without a window; the
// first start becomes the instance, opens the window and handles its own request once
// the window is up.

#include "config/TQnOption.h"
#include "platform/Desktop.h"
#include "platform/InstanceChannel.h"
#include "ui/AppEntry.h"
#include "ui/qt/DesktopPalette.h"
#include "ui/qt/GuardedApplication.h"
#include "ui/qt/Icons.h"
#include "ui/qt/InstanceListener.h"
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalFd = -1;

extern "C" void OnEndSignal(int) {
    const char byte = 1;
    if (gSignalFd >= 0) [[maybe_unused]] ssize_t n = ::write(gSignalFd, &byte, 1);
}

std::string CurrentDir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string ProgramPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int Run(int argc, char** argv) {
    using namespace tq;
    TAppRequest request;
    int exitCode = kEntryExitOk;
    std::string text;
    if (!ReadCommandLine(argc, argv, CurrentDir(), request, exitCode, text)) {
        std::fputs(text.c_str(), exitCode == kEntryExitOk ? stdout : stderr);
        return exitCode;
    }
    std::unique_ptr<TQNoption> options = request.RegistryPath.empty()
                                             ? std::make_unique<TQNoption>()
                                             : std::make_unique<TQNoption>(request.RegistryPath);
    const int32_t pid = static_cast<int32_t>(::getpid());
    // The handshake needs no display: a hand-over from a terminal or a browser's helper
    // works without one.
    TEntryOutcome outcome = RunProcessEntry(request, *options, SystemInstanceOps(), pid);
    if (outcome.Action == TEntryOutcome::TAction::Exit) {
        if (!outcome.Error.empty()) std::fprintf(stderr, "tarvolin: %s\n", outcome.Error.c_str());
        return outcome.ExitCode;
    }

    // The end of the session or a kill request means an orderly shutdown without
    // questions, from the first moment on: the handler only writes a byte that the
    // window reads once its event loop runs.
    int signalFds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalFds) == 0) {
        gSignalFd = signalFds[1];
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    }

    TGuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvolin"));
    QApplication::setApplicationDisplayName(QStringLiteral("云棹"));
    QApplication::setDesktopFileName(QStringLiteral("tarvolin"));
    QApplication::setWindowIcon(AppIcon());
    // The window hides in the tray and the drop window floats alone: the program ends
    // by its own close, not when the last window goes.
    QApplication::setQuitOnLastWindowClosed(false);
    // The interface is Chinese whatever the desktop's language: Qt's own dialogs (file
    // pickers, standard buttons) too, where its translations are installed.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    // The desktop's dark or light preference; TARVOLIN_COLOR_SCHEME=dark|light overrides it.
    TDesktopPalette palette(QDBusConnection::sessionBus());
    if (const char* scheme = std::getenv("TARVOLIN_COLOR_SCHEME"))
        TDesktopPalette::Apply(std::string(scheme) == "dark" ? 1 : 2);

    TInstanceListener listener;
    std::string listenError;
    if (!listener.Listen(InstanceSocketPath(pid), &listenError))
        std::fprintf(stderr, "tarvolin: %s\n", listenError.c_str());
    WriteInstanceStart(*options, pid);

    TLinuxDesktop desktop;
    TMainWindow window(*options, desktop);
    TMainStart start;
    start.DataDir = request.DataDir;
    start.DllCall = request.DllCall;
    start.UpNow = request.UpNow;
    start.Pid = pid;
    start.ProgramPath = ProgramPath();
    app.OnFailure = [&window](const std::string& what) { window.Controller().ReportFailure(what); };
    try {
        if (!window.Create(start)) {
            std::fprintf(stderr, "tarvolin: cannot create the working folder\n");
            return kEntryExitFailed;
        }
        window.show();
        if (!window.FirstShow()) return kEntryExitFailed;
    } catch (const std::exception& e) {
        window.Controller().ReportFailure(e.what());
        return kEntryExitFailed;
    }

    listener.SetHandler([&window](const TInstanceMessage& m) { return window.Controller().HandleMessage(m); });
    for (const TInstanceMessage& m : outcome.Messages) listener.Post(m);

    // A request to end that came while the window was being made waits in the socket.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalFds[0] >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalFds[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&window, fd = signalFds[0]] {
            char buf[16];
            [[maybe_unused]] ssize_t n = ::read(fd, buf, sizeof buf);
            window.Controller().SessionEnd();
        });
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
        window.Controller().SessionEnd();
    });
    return app.exec();
}

} // namespace

// What the program cannot write (a full disk, a registry on one) ends it with its cause
// before the window is up; after that the window says it and goes on.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvolin: %s\n", e.what());
    }
    return tq::kEntryExitFailed;
}
