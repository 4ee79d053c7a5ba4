/*
 * Turns the command line into a TAppRequest and its commands into TInstanceMessage values. It then
 * settles, through the settings store, whether this process hands them to a running instance or
 * becomes the instance itself. RunProcessEntry runs the steps in order. PrepareEntryMessages comes
 * first, so an unreadable file or a missing path ends the start before any instance is contacted.
 * Then come the handshake over WinHandle and T1, and delivery in order through TInstanceOps.
 * SystemInstanceOps fills TInstanceOps with a signal-0 check and the instance socket, and other
 * callers can pass their own functions.
 */
#include "ui/AppEntry.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/Version.h"
#include "platform/Registry.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tq {

namespace {

// A running instance answers the hand-over once its window is free; it may be busy
// with a dialog, so only the delivery is timed.
constexpr std::chrono::milliseconds kDeliverTimeout{5000};

// The match ignores case, so "/upnow" also counts. --upload stops collecting paths at these
// switches.
bool IsOldSwitch(const std::string& arg) {
    const std::string up = UpperCase(arg);
    return up == "/DLLCALL" || up == "/UPNOW";
}

// For example, "a/../b/" against cwd "/w" normalises to "/w/b/" and then loses its trailing slash
// to give "/w/b". A lone "/" keeps its slash.
std::string Absolute(const std::string& path, const std::string& cwd) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Reads at most limit bytes; false when the file cannot be read or is longer.
bool ReadCapped(const std::string& path, size_t limit, std::string& text, bool& tooBig) {
    tooBig = false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    text.clear();
    char buf[64 * 1024];
    // Reads in 64 KiB chunks and stops as soon as the text passes limit, so an oversized file is
    // not read whole. A text of exactly limit bytes is accepted.
    while (f) {
        f.read(buf, sizeof buf);
        text.append(buf, static_cast<size_t>(f.gcount()));
        if (text.size() > limit) {
            tooBig = true;
            return false;
        }
    }
    // The stream has failed when the loop ends. eof tells a clean end from a read error, and a
    // read error gives false with tooBig still false.
    return f.eof();
}

void WriteDropFileList(const TQNoption& options, const std::vector<std::string>& paths) {
    TRegistry reg(options.RegistryPath());
    RegistryTransaction tx(reg);
    const std::string key = std::string(kKeyTarvolin) + kKeyDropFile;
    // Values of a longer earlier list would otherwise stay behind "SUM".
    reg.DeleteKey(key);
    reg.OpenKey(key, true);
    reg.WriteInteger("SUM", static_cast<int32_t>(paths.size()));
    // The values are named by index ("0", "1", ...) beside the count "SUM".
    for (size_t i = 0; i < paths.size(); ++i) reg.WriteString(std::to_string(i), paths[i]);
    reg.CloseKey();
    tx.Commit();
}

} // namespace

std::string AppUsage() {
    return "usage: tarvolin [--registry FILE] [--data DIR] [COMMAND...] [/DLLCALL] [/UPNOW]\n"
           "\n"
           "Hands the commands to the running 云棹, or starts it and runs them there.\n"
           "\n"
           "commands:\n"
           "  --add-url URL [--referer R]  download one URL\n"
           "  --links KIND FILE            choose among the links of a page; FILE holds them,\n"
           "                               KIND 2 offers all, 4 only \".SWF\" ones\n"
           "  --upload PATH...             upload files and folders with the FTP client\n"
           "  --new-site                   open the site manager's new-site wizard\n"
           "  --show                       show the window\n"
           "\n"
           "options:\n"
           "  --registry FILE              the settings database\n"
           "  --data DIR                   the working directory\n"
           "  -h, --help                   show this text\n"
           "  --version                    show the version\n";
}

std::string AppVersionText() {
    return std::string("tarvolin ") + kProgramVersion + "\n";
}

bool ParseAppArgs(const std::vector<std::string>& args, const std::string& cwd,
                  TAppRequest& request, std::string& error) {
    // The reset keeps fields of an earlier request from carrying over.
    request = TAppRequest{};
    const size_t n = args.size();
    // True when count more arguments follow index i. For args "--data", "d" (n 2) at i 0 with
    // count 1, 0+1 < 2 holds. Otherwise it sets the error.
    auto needs = [&](size_t i, size_t count, const char* what) {
        if (i + count < n) return true;
        error = args[i] + " needs " + what;
        return false;
    };
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = args[i];
        // Only the two old switches are matched regardless of case; the long options must be
        // written exactly.
        const std::string up = UpperCase(a);
        if (up == "/DLLCALL") {
            request.DllCall = true;
        } else if (up == "/UPNOW") {
            request.UpNow = true;
        } else if (a == "-h" || a == "--help") {
            request.Help = true;
        } else if (a == "--version") {
            request.Version = true;
        } else if (a == "--registry" || a == "--data") {
            // A repeated --registry or --data keeps the last value.
            if (!needs(i, 1, a == "--registry" ? "a file" : "a folder")) return false;
            (a == "--registry" ? request.RegistryPath : request.DataDir) = args[++i];
        } else if (a == "--add-url") {
            if (!needs(i, 1, "a URL")) return false;
            TEntryCommand c;
            c.Kind = TEntryCommandKind::AddUrl;
            c.Url = args[++i];
            if (c.Url.empty()) {
                error = "--add-url needs a URL";
                return false;
            }
            request.Commands.push_back(std::move(c));
        } else if (a == "--referer") {
            if (!needs(i, 1, "a URL")) return false;
            // The referer attaches to the last command so far, which must be an AddUrl without a
            // referer. Arguments that add no command, such as --data, may stand between.
            if (request.Commands.empty() || request.Commands.back().Kind != TEntryCommandKind::AddUrl ||
                !request.Commands.back().Referer.empty()) {
                error = "--referer belongs right after --add-url URL";
                return false;
            }
            request.Commands.back().Referer = args[++i];
        } else if (a == "--links") {
            if (!needs(i, 2, "KIND and FILE")) return false;
            TEntryCommand c;
            c.Kind = TEntryCommandKind::Links;
            const std::string& kind = args[i + 1];
            if (kind != "2" && kind != "4") {
                error = "--links KIND is 2 (all links) or 4 (only .SWF links), not \"" + kind + "\"";
                return false;
            }
            // LinkKind becomes the message kind the window receives for this command.
            c.LinkKind = kind == "2" ? kCopyDataLinks : kCopyDataSwfLinks;
            c.File = args[i + 2];
            if (c.File.empty()) {
                error = "--links needs KIND and FILE";
                return false;
            }
            c.File = Absolute(c.File, cwd);
            // This leaves i on FILE, and the loop's ++i moves past it.
            i += 2;
            request.Commands.push_back(std::move(c));
        } else if (a == "--upload") {
            TEntryCommand c;
            c.Kind = TEntryCommandKind::Upload;
            // Takes each following argument up to one that starts with "--" or is an old switch.
            // So "--upload a b --show" gives two paths and then parses --show, and a single-dash
            // name such as "-x" counts as a path.
            while (i + 1 < n && args[i + 1].rfind("--", 0) != 0 && !IsOldSwitch(args[i + 1])) {
                if (args[i + 1].empty()) {
                    error = "--upload: empty path";
                    return false;
                }
                c.Paths.push_back(Absolute(args[++i], cwd));
            }
            if (c.Paths.empty()) {
                error = "--upload needs at least one PATH";
                return false;
            }
            request.Commands.push_back(std::move(c));
        } else if (a == "--new-site" || a == "--show") {
            TEntryCommand c;
            c.Kind = a == "--new-site" ? TEntryCommandKind::NewSite : TEntryCommandKind::Show;
            request.Commands.push_back(std::move(c));
        } else {
            error = "unknown argument \"" + a + "\"";
            return false;
        }
    }
    return true;
}

bool ReadCommandLine(int argc, const char* const* argv, const std::string& cwd,
                     TAppRequest& request, int& exitCode, std::string& text) {
    std::vector<std::string> args;
    // argv[0], the program name, is skipped.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::string error;
    if (!ParseAppArgs(args, cwd, request, error)) {
        exitCode = kEntryExitUsage;
        text = "tarvolin: " + error + "\n" + AppUsage();
        return false;
    }
    // Help wins when both are given.
    if (request.Help || request.Version) {
        exitCode = kEntryExitOk;
        text = request.Help ? AppUsage() : AppVersionText();
        return false;
    }
    return true;
}

bool PrepareEntryMessages(const TAppRequest& request, const TQNoption& options,
                          std::vector<TInstanceMessage>& messages, std::string& error) {
    messages.clear();
    std::vector<std::string> uploads;
    bool uploadQueued = false;
    for (const TEntryCommand& c : request.Commands) {
        TInstanceMessage m;
        switch (c.Kind) {
        case TEntryCommandKind::AddUrl:
            // The check runs before anything is sent, so an oversized URL or referer ends the
            // start with an error.
            if (c.Url.size() > kInstanceMaxText || c.Referer.size() > kInstanceMaxExtra) {
                error = "URL or referer too long";
                return false;
            }
            m.Number = kMsgCopyData;
            m.Kind = kCopyDataUrl;
            m.Text = c.Url;
            m.Extra = c.Referer;
            break;
        case TEntryCommandKind::Links: {
            bool tooBig = false;
            if (!ReadCapped(c.File, kInstanceMaxText, m.Text, tooBig)) {
                // kInstanceMaxText >> 20 gives the limit in whole MiB for the message.
                error = tooBig ? "link list bigger than " + std::to_string(kInstanceMaxText >> 20) +
                                     " MiB: " + c.File
                               : "cannot read " + c.File;
                return false;
            }
            m.Number = kMsgCopyData;
            m.Kind = c.LinkKind;
            break;
        }
        case TEntryCommandKind::Upload:
            // Every path is checked, and the list is written only after the loop, so a failing
            // command leaves the settings unchanged.
            for (const std::string& p : c.Paths) {
                if (!EntryExists(p)) {
                    error = "no such file or folder: " + p;
                    return false;
                }
                uploads.push_back(p);
            }
            // The window reads one list, so every upload of the line goes in one message.
            if (uploadQueued) continue;
            // The single upload message sits at the first --upload's place. For example, "--upload
            // a --show --upload b" yields the upload message, then the restore message, with both
            // a and b in the list.
            uploadQueued = true;
            m.Number = kMsgUploadFiles;
            break;
        case TEntryCommandKind::NewSite:
            m.Number = kMsgNewSite;
            break;
        case TEntryCommandKind::Show:
            m.Number = kMsgRestore;
            break;
        }
        messages.push_back(std::move(m));
    }
    if (!uploads.empty()) {
        try {
            WriteDropFileList(options, uploads);
        } catch (const std::exception& e) {
            error = std::string("cannot write the upload list: ") + e.what();
            // No messages are returned with a failure.
            messages.clear();
            return false;
        }
    }
    return true;
}

TInstanceOps SystemInstanceOps() {
    TInstanceOps ops;
    // pid > 0 keeps kill away from process groups, which 0 and negative IDs name. Signal 0 only
    // tests that the process exists and can be signalled.
    ops.IsAlive = [](int32_t pid) { return pid > 0 && kill(pid, 0) == 0; };
    ops.Send = [](int32_t pid, const TInstanceMessage& message, int32_t& answer) {
        const std::string path = InstanceSocketPath(pid);
        // An empty socket path counts as not delivered.
        return !path.empty() && SendInstanceMessage(path, message, answer, kDeliverTimeout);
    };
    return ops;
}

namespace {

TEntryDecision Handshake(const TQNoption& options, const TInstanceOps& ops, int32_t ownPid,
                         int32_t& instancePid) {
    // instancePid goes back to the caller, which sends the command messages to that process.
    instancePid = options.ReadInt(kKeyRoot, ioWinHandle);
    // Our own ID there is a leftover of an earlier process that had it.
    if (instancePid <= 0 || instancePid == ownPid || !ops.IsAlive || !ops.IsAlive(instancePid))
        return TEntryDecision::BecomeInstance;
    // T1 is cleared before sending, so a value left from an earlier hand-over cannot read as a
    // takeover. The instance sets T1 while it handles the message.
    options.WriteInt(kKeyRoot, ioT1, 0);
    TInstanceMessage handOver;
    handOver.Number = kMsgHandOver;
    int32_t answer = 0;
    if (!ops.Send || !ops.Send(instancePid, handOver, answer)) return TEntryDecision::BecomeInstance;
    // The answer is not used; only T1 decides.
    return options.ReadInt(kKeyRoot, ioT1) != 0 ? TEntryDecision::HandedOver
                                                : TEntryDecision::BecomeInstance;
}

} // namespace

// Makes the same decision that RunProcessEntry makes, with the instance's PID discarded.
TEntryDecision InstanceHandshake(const TQNoption& options, const TInstanceOps& ops, int32_t ownPid) {
    int32_t pid = 0;
    return Handshake(options, ops, ownPid, pid);
}

TEntryOutcome RunProcessEntry(const TAppRequest& request, const TQNoption& options,
                              const TInstanceOps& ops, int32_t ownPid) {
    TEntryOutcome out;
    try {
        std::vector<TInstanceMessage> messages;
        // Preparing first means a bad request fails without sending anything to a running
        // instance.
        if (!PrepareEntryMessages(request, options, messages, out.Error)) {
            out.ExitCode = kEntryExitFailed;
            return out;
        }
        int32_t pid = 0;
        if (Handshake(options, ops, ownPid, pid) == TEntryDecision::BecomeInstance) {
            // This process becomes the instance, so its own window gets the prepared messages.
            out.Action = TEntryOutcome::TAction::RunWindow;
            out.Messages = std::move(messages);
            return out;
        }
        // Delivery stops at the first refused message; the earlier messages have already been
        // delivered.
        for (const TInstanceMessage& m : messages) {
            int32_t answer = 0;
            if (!ops.Send(pid, m, answer)) {
                out.ExitCode = kEntryExitFailed;
                out.Error = "the running instance did not take message " + std::to_string(m.Number);
                return out;
            }
        }
    } catch (const std::exception& e) {
        // The reset keeps messages collected before the exception from being returned with the
        // failure.
        out = TEntryOutcome{};
        out.ExitCode = kEntryExitFailed;
        out.Error = std::string("settings: ") + e.what();
    }
    // A hand-over in which every message was taken ends here with Action Exit and exit code
    // kEntryExitOk.
    return out;
}

void WriteInstanceStart(const TQNoption& options, int32_t ownPid) {
    // Later starts find this process through this value.
    options.WriteInt(kKeyRoot, ioWinHandle, ownPid);
}

int32_t HandleHandOver(const TQNoption& options, int32_t ownPid) {
    // T1 is written before returning, so the waiting handshake reads a non-zero value as soon as
    // its Send returns; a running process's ID is above 0.
    options.WriteInt(kKeyRoot, ioT1, ownPid);
    return ownPid;
}

} // namespace tq
