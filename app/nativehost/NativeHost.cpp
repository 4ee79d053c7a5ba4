#include "app/nativehost/NativeHost.h"

#include "app/nativehost/NativeJson.h"
#include "app/nativehost/NativeRequest.h"
#include "platform/InstanceChannel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tq {

namespace {

using Clock = std::chrono::steady_clock;

// What of tarvolin's output is kept for the reply and the browser's log.
constexpr size_t kKeptOutput = 4096;
// The longest line of it quoted in a reply.
constexpr size_t kQuotedLine = 300;

// Reads n bytes; false when the input ends or fails first (got says how many came).
bool ReadFull(int fd, char* buf, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = read(fd, buf + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteFull(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool IsPrivateFolderOfOurs(const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Writes text to a new file of its own in dir (mkostemp: mode 0600, a name nobody can
// have prepared). Returns its path, or "" with *error.
std::string WriteLinksFile(const std::string& dir, const std::string& text, std::string& error) {
    if (dir.empty()) {
        error = "no private folder for the link list";
        return {};
    }
    std::string path = dir + "/tarvolin-links-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create the link list in " + dir + ": " + std::strerror(errno);
        return {};
    }
    const bool written = WriteFull(fd, text.data(), text.size());
    const int savedErrno = errno;
    if (close(fd) != 0 || !written) {
        error = "cannot write the link list: " + std::string(std::strerror(written ? errno : savedErrno));
        unlink(path.c_str());
        return {};
    }
    return path;
}

struct TRunOutcome {
    enum class TEnd { Failed, Exited, Signalled, Running } End = TEnd::Failed;
    int Code = 0;        // Exited: the exit status; Signalled: the signal
    std::string Output;  // what it printed on standard error (the start of it)
    std::string Error;   // Failed: why (not started, or its end not seen)
};

void KeepOutput(std::string& kept, const char* data, size_t n) {
    if (kept.size() < kKeptOutput) kept.append(data, std::min(n, kKeptOutput - kept.size()));
}

// Reads what the pipe holds now; false at its end.
bool DrainPipe(int fd, std::string& kept) {
    char buf[4096];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            KeepOutput(kept, buf, static_cast<size_t>(r));
        } else if (r == 0) {
            return false;
        } else {
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
}

// True when the tarvolin started at `started` has become the window: it listens on the
// instance socket named after it (made after it read its command line and link list).
// A file left there by an earlier process of the same ID is older.
bool ListensAsWindow(const std::string& socket, const timespec& started) {
    struct stat st {};
    if (socket.empty() || lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // File times come from a coarser clock: a second's slack.
    return st.st_ctim.tv_sec >= started.tv_sec - 1;
}

// Starts args in a session of its own, with standard input and output on /dev/null
// and its standard error into a pipe read here, and waits for its end for at most wait
// or until it has become the window.
TRunOutcome RunHandOver(const std::vector<std::string>& args, std::chrono::milliseconds wait) {
    TRunOutcome out;
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        out.Error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // Whatever else the browser left open stays with the host.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A session of its own: a browser that ends the host's process group does not end
    // the window this tarvolin may become.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    timespec started {};
    clock_gettime(CLOCK_REALTIME, &started);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        out.Error = "cannot start " + args[0] + ": " + std::strerror(rc);
        return out;
    }

    const std::string windowSocket = InstanceSocketPath(static_cast<int32_t>(pid));
    const int readFd = pipeFds[0];
    fcntl(readFd, F_SETFL, O_NONBLOCK);
    bool pipeOpen = true;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pipeOpen) DrainPipe(readFd, out.Output);
            if (WIFSIGNALED(status)) {
                out.End = TRunOutcome::TEnd::Signalled;
                out.Code = WTERMSIG(status);
            } else {
                out.End = TRunOutcome::TEnd::Exited;
                out.Code = WEXITSTATUS(status);
            }
            break;
        }
        if (r < 0 && errno != EINTR) {
            out.Error = std::string("cannot wait for tarvolin: ") + std::strerror(errno);
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline || ListensAsWindow(windowSocket, started)) {
            out.End = TRunOutcome::TEnd::Running;
            break;
        }
        // The pipe's end usually comes with the process's: poll it, and look at the
        // process at least every 20 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int ms = static_cast<int>(std::clamp<long long>(left, 1, 20));
        pollfd p{readFd, POLLIN, 0};
        if (poll(&p, pipeOpen ? 1 : 0, ms) > 0 && pipeOpen) pipeOpen = DrainPipe(readFd, out.Output);
    }
    // A tarvolin that runs on writes into a closed pipe from now on; SIGPIPE is ignored
    // in it as in the host (main), so that costs it nothing.
    close(readFd);
    return out;
}

// The first non-blank line of text, trimmed and cut to kQuotedLine bytes.
std::string FirstLine(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t a = start, b = end;
        while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
        while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
        if (a < b) return text.substr(a, std::min(b - a, kQuotedLine));
        start = end + 1;
    }
    return {};
}

std::string RunReply(const TRunOutcome& run) {
    switch (run.End) {
    case TRunOutcome::TEnd::Failed:
        return ErrorReply(run.Error);
    case TRunOutcome::TEnd::Running:
        return OkReply();
    case TRunOutcome::TEnd::Signalled:
        return ErrorReply("tarvolin ended by signal " + std::to_string(run.Code));
    case TRunOutcome::TEnd::Exited:
        break;
    }
    if (run.Code == 0) return OkReply();
    std::string error = "tarvolin ended with exit code " + std::to_string(run.Code);
    const std::string line = FirstLine(run.Output);
    if (!line.empty()) error += ": " + line;
    return ErrorReply(error);
}

} // namespace

std::string HostProgramPath() {
    if (const char* p = std::getenv("TARVOLIN_PROGRAM"); p != nullptr && *p != '\0') return p;
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    const std::string self(buf, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "tarvolin";
}

std::string PrivateTempDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string dir = WithoutTrailingSlashes(runtime);
        if (IsPrivateFolderOfOurs(dir)) return dir;
    }
    struct stat st {};
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp != nullptr && tmp[0] == '/' && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode))
                                 ? WithoutTrailingSlashes(tmp) : std::string("/tmp");
    const std::string dir = base + "/tarvolin-" + std::to_string(geteuid());
    // Under a shared folder only one we made ourselves, closed to others, will do: a
    // folder somebody else prepared could let them read or swap the list.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolderOfOurs(dir) ? dir : std::string();
}

TFrameRead ReadNativeMessage(int fd, std::string& message) {
    message.clear();
    char head[4];
    size_t got = 0;
    if (!ReadFull(fd, head, sizeof head, got)) return got == 0 ? TFrameRead::End : TFrameRead::Broken;
    uint32_t length = 0;
    std::memcpy(&length, head, sizeof length);
    if (length > kNativeMaxMessage) {
        // Skipped to its end, so the next message is read from its start.
        char buf[64 * 1024];
        for (uint64_t left = length; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof buf));
            if (!ReadFull(fd, buf, n, got)) return TFrameRead::Broken;
            left -= n;
        }
        return TFrameRead::TooBig;
    }
    message.resize(length);
    if (!ReadFull(fd, message.data(), length, got)) return TFrameRead::Broken;
    return TFrameRead::Message;
}

bool WriteNativeMessage(int fd, std::string_view json) {
    const std::string frame = FrameNativeMessage(json);
    return WriteFull(fd, frame.data(), frame.size());
}

std::string HandleNativeMessage(std::string_view message, const THostConfig& config) {
    TJsonValue json;
    std::string error;
    if (!ParseJson(message, json, error)) return ErrorReply("malformed message: " + error);
    THostRequest request;
    if (!DecodeHostRequest(json, request, error)) return ErrorReply(error);
    if (config.Program.empty() || config.Program[0] != '/')
        return ErrorReply("the path of tarvolin is not absolute: " + config.Program);
    if (request.Kind == THostRequestKind::Ping) {
        if (access(config.Program.c_str(), X_OK) != 0) return ErrorReply("no tarvolin at " + config.Program);
        return "{\"ok\":true,\"program\":" + JsonQuote(config.Program) + "}";
    }
    THandOverPlan plan;
    if (!PlanHandOver(request, config.Program, plan, error)) return ErrorReply(error);
    std::string linksFile;
    if (request.Kind == THostRequestKind::Links) {
        linksFile = WriteLinksFile(config.TempDir.empty() ? PrivateTempDir() : config.TempDir, plan.LinksText, error);
        if (linksFile.empty()) return ErrorReply(error);
        plan.Args[plan.LinksFileArg] = linksFile;
    }
    const TRunOutcome run = RunHandOver(plan.Args, config.HandOverWait);
    if (!linksFile.empty()) unlink(linksFile.c_str());
    // The browser shows a native host's standard error in its log.
    if (!run.Output.empty()) WriteFull(2, run.Output.data(), run.Output.size());
    return RunReply(run);
}

int RunNativeHost(int in, int out, const THostConfig& config) {
    for (;;) {
        std::string message, reply;
        switch (ReadNativeMessage(in, message)) {
        case TFrameRead::End:
            return 0;
        case TFrameRead::Broken:
            return 1;
        case TFrameRead::TooBig:
            reply = ErrorReply("the message is bigger than " + std::to_string(kNativeMaxMessage >> 20) + " MiB");
            break;
        case TFrameRead::Message:
            reply = HandleNativeMessage(message, config);
            break;
        }
        if (!WriteNativeMessage(out, reply)) return 1;
        // Hand-overs still running when their wait ended are reaped once they end.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

} // namespace tq
