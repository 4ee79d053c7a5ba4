#pragma once
// tarvolin-native-host: the browser's native-messaging host. A browser starts it for
// the extension and writes messages to its standard input; it answers each on its
// standard output (both framed as FrameNativeMessage does) and ends when its input ends.
//
// A url or links request runs `tarvolin --add-url ...` or `tarvolin --links ...` (with
// an argument vector, never a shell), which hands the request to the running window or
// becomes the window itself. The host waits for that tarvolin to end and replies with
// its outcome, a failed tarvolin's first line on standard error as the error. It stops
// waiting, and replies ok, once that tarvolin listens on the instance socket named after
// it (it has become the window and lives as long as the window), or after HandOverWait
// (it waits for the running window to handle the request while the user answers the
// job dialog): either way the request has arrived. tarvolin runs in a session of its
// own, with standard input and output on /dev/null and standard error in a pipe of the
// host's: neither the browser's end of the host nor anything tarvolin prints can touch
// the window or the message channel.
//
// A page's links go to tarvolin in a file of their own: created 0600 in PrivateTempDir,
// removed once the host stops waiting (tarvolin reads it before anything else).

#include <chrono>
#include <string>
#include <string_view>

namespace tq {

struct THostConfig {
    std::string Program;  // the tarvolin to run (HostProgramPath)
    std::string TempDir;  // the folder for link lists; "" for PrivateTempDir() when needed
    std::chrono::milliseconds HandOverWait{15000};
};

// $TARVOLIN_PROGRAM when set (tests), else the tarvolin beside this program.
std::string HostProgramPath();

// $XDG_RUNTIME_DIR when it is a folder of ours closed to others; else "tarvolin-" +
// uid under $TMPDIR (or /tmp), created 0700; "" when that is not a real folder of
// ours closed to others.
std::string PrivateTempDir();

enum class TFrameRead {
    Message,  // *message holds one message
    End,      // the input ended between messages: the browser is done
    TooBig,   // a message over kNativeMaxMessage, skipped to its end
    Broken,   // the input ended inside a message
};
// Reads one framed message from fd (blocking).
TFrameRead ReadNativeMessage(int fd, std::string& message);
// Writes one framed message to fd; false when fd is gone.
bool WriteNativeMessage(int fd, std::string_view json);

// Handles one message (its JSON text) and returns the reply's JSON.
std::string HandleNativeMessage(std::string_view message, const THostConfig& config);

// Reads and answers messages from in on out until in ends. Returns the exit status:
// 0 when the input ended between messages, 1 when it broke off or out is gone.
int RunNativeHost(int in, int out, const THostConfig& config);

} // namespace tq
