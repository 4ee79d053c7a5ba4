// tarvolin-native-host: hands what the browser extension sends to tarvolin (see
// NativeHost.h). The browser passes the calling extension's origin or manifest as
// arguments; who may call is settled by the host manifests, so they are not read.

#include "app/nativehost/NativeHost.h"

#include <csignal>
#include <unistd.h>

int main() {
    // A reply to a browser that has gone fails as a write instead of ending the host
    // unseen. tarvolin inherits the ignored signal, so a window started from here lives
    // on when the pipe it was given for its output has no reader any more.
    std::signal(SIGPIPE, SIG_IGN);
    // A browser may start its helpers with SIGCHLD ignored: the host could not learn how
    // tarvolin ended, and tarvolin, which inherits it, could not wait for its own children.
    std::signal(SIGCHLD, SIG_DFL);
    tq::THostConfig config;
    config.Program = tq::HostProgramPath();
    return tq::RunNativeHost(STDIN_FILENO, STDOUT_FILENO, config);
}
