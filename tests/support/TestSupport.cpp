/*
 * Implements the helpers declared in TestSupport.h on top of POSIX calls and the Linux /proc file
 * system. TempDir and the file helpers manage scratch data, and FreeTcpPort and WaitForPort probe
 * loopback ports. WaitForOwnListener goes further: it matches the inodes of listening sockets from
 * /proc/net/tcp(6) against the open descriptors of the server's process tree. ChildProcess and
 * RunProgram both start programs through Spawn, which calls posix_spawnp with the current
 * environment plus overrides. ChildProcess leaves the child running with redirected files and
 * reaps it in stop; RunProgram pipes input and output and waits for the exit.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// environ is the process environment that EnvWith copies; POSIX has the program declare it itself.
extern char** environ;

namespace tq::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's with a unique
    // suffix and creates the folder with owner-only permissions.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tq-test-XXXXXX";
    // mkdtemp writes into its argument, so it gets a mutable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port at bind, and getsockname reads back which one.
    // Closing the socket frees the port again, so another process can take it before the caller
    // binds it.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Each attempt uses a fresh socket and attempts repeat every 20 ms. A success shows only that
    // something accepts on the port, not which process it is.
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// Inodes of the sockets in the listening state (0A) on a TCP port, from the kernel's
// table of IPv4 or IPv6 sockets.
std::vector<std::string> ListeningInodes(int port, bool ipv6) {
    // Each row is split on whitespace into its first ten columns. The local column is hex
    // address:hex port, so the port is parsed in base 16 from after the last colon; IPv6 addresses
    // in this file have no colons. For example, ...:1F90 gives port 8080. Rows that fail to parse
    // are skipped, and state 0A selects listening sockets.
    std::vector<std::string> inodes;
    std::ifstream f(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(f, line);   // the heading
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
            continue;
        const size_t colon = local.rfind(':');
        if (state == "0A" && colon != std::string::npos &&
            std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
            inodes.push_back(inode);
    }
    return inodes;
}

pid_t ParentOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    // The last ')' ends the command name, which may itself contain parentheses or blanks; the
    // state letter and the parent PID follow it. A missing or unreadable stat file gives 0.
    const size_t close = stat.rfind(')');   // the command name may hold anything
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    in >> state >> parent;
    return parent;
}

bool InTreeOf(pid_t pid, pid_t root) {
    // Walks up at most 32 parent links and stops at PID 1 or at 0, which is ParentOf's answer when
    // a process vanished, so a broken chain cannot loop forever. A process counts as in the tree
    // when it is root or an ancestor within that depth is.
    for (int depth = 0; depth < 32 && pid > 1; ++depth, pid = ParentOf(pid))
        if (pid == root) return true;
    return false;
}

bool TreeHoldsSocket(pid_t root, const std::vector<std::string>& inodes) {
    std::error_code ec;
    // Scans the numeric /proc entries, keeps the processes descended from root, and looks for a
    // descriptor whose link target is socket:[inode] for one of the listening inodes. Opening a
    // process's fd folder or reading a link reports through error_code, so an unreadable process
    // is passed over.
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!InTreeOf(pid_t(std::stol(name)), root)) continue;
        std::error_code fdEc;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc)) {
            std::error_code linkEc;
            const std::string target = std::filesystem::read_symlink(fd.path(), linkEc).string();
            for (const std::string& inode : inodes)
                if (target == "socket:[" + inode + "]") return true;
        }
    }
    return false;
}

} // namespace

bool WaitForOwnListener(ChildProcess& server, int port, std::chrono::milliseconds timeout, bool ipv6) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Stops early once the server has ended; running() also reaps it. Each round re-reads the
    // socket table, because the listener appears only after the server binds. Matching by inode
    // and process tree means another test's listener on the same port is not taken for this
    // server.
    while (std::chrono::steady_clock::now() < end && server.running()) {
        const std::vector<std::string> inodes = ListeningInodes(port, ipv6);
        if (!inodes.empty() && TreeHoldsSocket(server.pid(), inodes)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // trunc replaces earlier content. The stream check after write throws if either opening or
    // writing failed.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file as binary; a file that cannot be opened yields an empty string, not an
    // error.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string PatternBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The seed times an odd 64-bit multiplier gives the starting state; the +1 keeps seed 0 from
    // giving state 0, where xorshift would stay zero. Each byte comes from one xorshift step,
    // taking bits 24 to 31 of the state, so the same n and seed always give the same bytes.
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

namespace {

// The pointers point into v's strings, so v must stay alive and unchanged while the result is
// used. The trailing nullptr ends the array, as exec-style calls require.
std::vector<char*> CStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> EnvWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    // Before adding an override NAME=value, every inherited entry that starts with the same NAME=
    // is erased, so the override replaces the old value instead of duplicating it.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& x : extra) {
        const auto eq = x.find('=');
        std::erase_if(env, [&](const std::string& s) { return s.compare(0, eq + 1, x, 0, eq + 1) == 0; });
        env.push_back(x);
    }
    return env;
}

pid_t Spawn(const std::vector<std::string>& argvIn, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
    // argv is copied because CStrings needs mutable strings. posix_spawnp searches PATH for
    // argv[0] and returns an error number instead of setting errno.
    std::vector<std::string> argv = argvIn;
    std::vector<std::string> env = EnvWith(extraEnv);
    auto cargv = CStrings(argv);
    auto cenv = CStrings(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], actions, nullptr, cargv.data(), cenv.data());
    if (rc != 0) throw std::runtime_error("cannot start " + argvIn[0] + ": " + std::strerror(rc));
    return pid;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                           const std::string& stdoutFile, const std::string& stderrFile) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child reads standard input from /dev/null. Standard output and error go to the named
    // files, which are created or truncated, or to /dev/null when a name is empty.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, stderrFile.empty() ? "/dev/null" : stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The file actions are destroyed on both paths; when spawning fails, pid_ stays -1 and the
    // exception propagates.
    try {
        pid_ = Spawn(argv, extraEnv, &fa);
    } catch (...) {
        posix_spawn_file_actions_destroy(&fa);
        throw;
    }
    posix_spawn_file_actions_destroy(&fa);
}

ChildProcess::~ChildProcess() { stop(); }

// The moved-from object gets pid -1, so its destructor's stop() does nothing and the child is
// stopped only once.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // Any child this object already owns is stopped and reaped before it takes over the
        // other's.
        stop();
        pid_ = o.pid_;
        status_ = o.status_;
        o.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    // With WNOHANG, waitpid returns at once. It returns pid_ when the child has ended: the status
    // is saved and pid_ cleared, so the child is reaped once. It returns 0 while the child runs,
    // and -1 on error, which also counts as not running but leaves pid_ as it is.
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = st;
        pid_ = -1;
        return false;
    }
    return r == 0;
}

void ChildProcess::kill(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        // Checks running() every 5 ms. If the child was never reaped here, status_ is still -1,
        // which also gives -1. A normal exit gives its exit code; death by a signal gives 128 +
        // the signal number, so SIGTERM (15) gives 143.
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status_ == -1) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    kill(SIGTERM);
    // Gives the child one second to end after SIGTERM, then sends SIGKILL and allows up to five
    // seconds to reap it. pid_ is cleared either way, so later calls do nothing.
    if (wait(std::chrono::seconds(1)) == -1 && pid_ > 0) {
        kill(SIGKILL);
        wait(std::chrono::seconds(5));
    }
    pid_ = -1;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, const std::string& stdinText,
               bool mergeStderr, const std::vector<std::string>& extraEnv) {
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except those dup2'ed onto 0, 1 and, with
    // mergeStderr, 2. An inherited write end of the input pipe would keep the child's standard
    // input from ever reaching end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (mergeStderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    pid_t pid = -1;
    try {
        pid = Spawn(argv, extraEnv, &fa);
    } catch (...) {
        posix_spawn_file_actions_destroy(&fa);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        throw;
    }
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends: read on out[0] returns 0 only after every write end is
    // closed, which happens when the child exits.
    close(in[0]);
    close(out[1]);
    // Feed and drain together so neither side blocks on a full pipe.
    size_t sent = 0;
    int inFd = in[1];
    // With nothing to feed, standard input is closed at once, so the child sees end of input
    // immediately.
    if (stdinText.empty()) {
        close(inFd);
        inFd = -1;
    }
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // Blocks with no time-out until output is readable or input writable; EINTR just loops
        // again. When inFd is -1, only the output pipe is polled.
        if (poll(p, inFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (inFd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = write(inFd, stdinText.data() + sent, stdinText.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            // A failed write, such as when the child closed its input, or the last byte sent
            // closes the pipe so the child sees end of input; output is still drained.
            if (w < 0 || sent == stdinText.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t r = read(out[0], buf, sizeof buf);
            // 0 means every write end is closed, normally because the child exited; an error also
            // ends the loop. Output arrives in reads of up to 64 KiB.
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]);
    int st = 0;
    // Reaps the child, calling waitpid again when a signal interrupts it. The status decodes as in
    // ChildProcess::wait, with 128 + signal for a killed child.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = std::move(got);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace tq::test
