#pragma once
// The program's entry before any window exists: the command line, the messages it
// hands to the window, and the single-instance handshake with a running instance.
//
//   tarvolin [--registry FILE] [--data DIR] [COMMAND...] [/DLLCALL] [/UPNOW]
//
// A second start hands its request to the running instance and ends; the first one
// becomes the instance and handles its own request once its window is up. The
// handshake runs over the root values WinHandle (the running instance's process ID),
// T1 (set by the instance when it takes over) and the instance's message socket.
//
// Order at the first instance's start: listen on InstanceSocketPath(own PID) first,
// then WriteInstanceStart, so a second process that finds WinHandle also finds the
// socket.

#include "config/TQnOption.h"
#include "platform/InstanceChannel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tq {

constexpr int kEntryExitOk = 0;
constexpr int kEntryExitFailed = 1;
constexpr int kEntryExitUsage = 2;

enum class TEntryCommandKind { AddUrl, Links, Upload, NewSite, Show };

// One command of the line, in the order given.
struct TEntryCommand {
    TEntryCommandKind Kind = TEntryCommandKind::Show;
    std::string Url;                // AddUrl
    std::string Referer;            // AddUrl, may be empty
    int32_t LinkKind = 0;           // Links: kCopyDataLinks or kCopyDataSwfLinks
    std::string File;               // Links: the file holding the page's link list
    std::vector<std::string> Paths; // Upload: absolute paths
};

struct TAppRequest {
    bool Help = false;
    bool Version = false;          // --version: print the version and end
    bool DllCall = false;          // "/DLLCALL": started by the browser integration
    bool UpNow = false;            // "/UPNOW": start the one-key site synchronisation
    std::string RegistryPath;      // --registry: the settings database (tests)
    std::string DataDir;           // --data: the working directory (tests)
    std::vector<TEntryCommand> Commands;
};

// The usage text of --help and of usage errors.
std::string AppUsage();
// The line --version prints: "tarvolin " and the version.
std::string AppVersionText();

// Parses the arguments after the program name. Relative upload paths are made
// absolute against cwd (the caller's working directory at start). False with a
// one-line *error on a usage error (exit code kEntryExitUsage).
bool ParseAppArgs(const std::vector<std::string>& args, const std::string& cwd,
                  TAppRequest& request, std::string& error);

// The command line as main() meets it. True: go on with request. False: end now with
// exitCode and print text: the usage after --help or the version after --version (exit
// 0, standard output), or
// "tarvolin: " + the error and the usage after a usage error (exit 2, standard error).
bool ReadCommandLine(int argc, const char* const* argv, const std::string& cwd,
                     TAppRequest& request, int& exitCode, std::string& text);

// Turns the commands into the window's messages: reads the link files (at most
// kInstanceMaxText bytes each) and writes every upload path as the \DropFile list
// ("SUM" and "0".."SUM-1", replacing an older list); all uploads of the line become one
// list and one message 1286. False with *error when a file cannot be read, is too big
// or an upload path does not exist; nothing is written then.
bool PrepareEntryMessages(const TAppRequest& request, const TQNoption& options,
                          std::vector<TInstanceMessage>& messages, std::string& error);

// How the handshake reaches another instance. The system's: the process exists and
// is ours (signal 0); messages go over InstanceSocketPath(pid).
struct TInstanceOps {
    std::function<bool(int32_t pid)> IsAlive;
    // Delivers one message and waits until the instance has handled it.
    std::function<bool(int32_t pid, const TInstanceMessage& message, int32_t& answer)> Send;
};
TInstanceOps SystemInstanceOps();

enum class TEntryDecision { BecomeInstance, HandedOver };

// The handshake: when WinHandle names a live instance other than ownPid, T1 := 0, send
// 4045 and wait until it is handled, read T1 again; non-zero means the instance has
// taken over. Anything else (no instance, a dead process, no answer, T1 still 0)
// means this process becomes the instance.
TEntryDecision InstanceHandshake(const TQNoption& options, const TInstanceOps& ops, int32_t ownPid);

struct TEntryOutcome {
    enum class TAction { RunWindow, Exit } Action = TAction::Exit;
    int ExitCode = kEntryExitOk;
    std::string Error;                       // for a failed exit, one line
    std::vector<TInstanceMessage> Messages;  // RunWindow: for the own window, after its first show
};

// Prepares the messages, runs the handshake and, when handed over, delivers the
// messages to the running instance in order. A message it does not take ends the
// process with kEntryExitFailed.
TEntryOutcome RunProcessEntry(const TAppRequest& request, const TQNoption& options,
                              const TInstanceOps& ops, int32_t ownPid);

// The running instance's side: at start WinHandle := own PID; on 4045 T1 := own PID
// (non-zero), which the returned answer repeats. Restoring the window is the caller's.
void WriteInstanceStart(const TQNoption& options, int32_t ownPid);
int32_t HandleHandOver(const TQNoption& options, int32_t ownPid);

} // namespace tq
