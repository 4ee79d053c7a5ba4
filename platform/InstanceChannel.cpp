/*
 * Implements a one-message-per-connection exchange between processes of the same user over a
 * Unix-domain stream socket. The Encode and Parse functions build and check the little-endian
 * frames. The server binds a socket in the folder chosen by InstanceSocketDir, then AcceptOne
 * takes one client, reads its frame within a deadline and sends the receipt. A TInstanceRequest
 * then owns that connection until the answer goes out. SendInstanceMessage is the client: it
 * connects, writes the frame, and waits first for the receipt and then for the answer, with every
 * socket non-blocking and every wait done through poll.
 */
#include "platform/InstanceChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tq {

namespace {

// Four-byte tags that open the message, receipt and answer frames; for a reply, the tag alone
// tells a receipt from an answer.
constexpr char kMagicMessage[4] = {'T', 'Q', 'I', '1'};
constexpr char kMagicReceipt[4] = {'T', 'Q', 'I', 'R'};
constexpr char kMagicAnswer[4] = {'T', 'Q', 'I', 'A'};

using Clock = std::chrono::steady_clock;

// Appends v little-endian, lowest byte first: 0x01020304 gives the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reverses PutU32 by taking p[3] first and shifting it up, so 04 03 02 01 gives 0x01020304; four
// bytes must be readable at p.
uint32_t GetU32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path must keep room for the terminating zero (addr was zeroed), so a path of exactly
    // sizeof sun_path bytes is refused, as is an empty one.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// The other end runs under our own user.
bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Any failure to read the peer's credentials counts as a stranger.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    // Compares with the effective uid, the same uid that the socket folder's owner is checked
    // against.
    return cred.uid == geteuid();
}

// Waits for events on fd until the deadline (none: no limit). False on time-out or error.
bool WaitFor(int fd, short events, const Clock::time_point* deadline) {
    for (;;) {
        int ms = -1;
        if (deadline != nullptr) {
            // The remaining time is rounded down to whole milliseconds, so less than 1 ms left
            // already counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            // poll takes an int, so each call waits at most one hour and the loop works out again
            // what is left after each wake-up.
            ms = static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
        }
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r > 0) return true;  // errors and hang-ups show in the next read or write
        // EINTR loops and recomputes the time left; any other poll error fails.
        if (r < 0 && errno != EINTR) return false;
        // poll with -1 never returns 0, so this continue is only a guard; with a deadline, a
        // time-out loops back to the deadline check.
        if (r == 0 && deadline == nullptr) continue;
    }
}

bool WriteAll(int fd, const std::string& data, const Clock::time_point& deadline) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket buffer waits for room until the deadline; after a partial send the
            // loop simply goes on from done.
            if (!WaitFor(fd, POLLOUT, &deadline)) return false;
        } else {
            // A zero return or any other error ends the write as a failure.
            return false;
        }
    }
    return true;
}

// Reads exactly one reply frame, never a byte more.
bool ReadReply(int fd, const Clock::time_point* deadline, TReplyKind& kind, int32_t& value) {
    // Asks for no more than the bytes still missing, so an answer that follows the receipt stays
    // in the socket for the next call.
    char buf[kInstanceReplySize];
    size_t have = 0;
    while (have < sizeof buf) {
        const ssize_t n = recv(fd, buf + have, sizeof buf - have, 0);
        if (n > 0) {
            have += static_cast<size_t>(n);
        } else if (n == 0) {
            // The peer closed before sending a whole reply, which is how a TInstanceRequest
            // dropped without Answer shows on this side.
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A null deadline makes WaitFor wait without limit.
            if (!WaitFor(fd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    // An unknown tag parses as Bad and fails here; checking the kind is left to the caller.
    return ParseInstanceReply(buf, sizeof buf, kind, value) == TWireResult::Done;
}

bool IsFolderOfOurs(const std::string& dir, bool privateOnly) {
    struct stat st {};
    // lstat, not stat, so a symbolic link to a folder is never accepted.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    // privateOnly also requires that no group or other permission bits are set: 0700 passes, 0755
    // fails.
    return !privateOnly || (st.st_mode & 077) == 0;
}

} // namespace

std::string EncodeInstanceMessage(const TInstanceMessage& message) {
    // Oversized parts give an empty string, which is never a valid frame, so callers test for
    // empty.
    if (message.Text.size() > kInstanceMaxText || message.Extra.size() > kInstanceMaxExtra) return {};
    std::string out;
    out.reserve(kInstanceHeaderSize + message.Text.size() + message.Extra.size());
    out.append(kMagicMessage, 4);
    // The header fields follow the tag at offsets 4, 8, 12 and 16, where ParseInstanceMessage
    // reads them.
    PutU32(out, static_cast<uint32_t>(message.Number));
    PutU32(out, static_cast<uint32_t>(message.Kind));
    PutU32(out, static_cast<uint32_t>(message.Text.size()));
    PutU32(out, static_cast<uint32_t>(message.Extra.size()));
    out += message.Text;
    out += message.Extra;
    return out;
}

TWireResult ParseInstanceMessage(const char* data, size_t len, TInstanceMessage& message,
                                 size_t* used) {
    if (len == 0) return TWireResult::NeedMore;
    // The magic is checked as soon as its bytes are there, so a stranger is turned
    // away without waiting for a header it will never send.
    if (std::memcmp(data, kMagicMessage, std::min<size_t>(len, 4)) != 0) return TWireResult::Bad;
    // A message with empty text and extra is exactly this header, 20 bytes.
    if (len < kInstanceHeaderSize) return TWireResult::NeedMore;
    const uint32_t textLen = GetU32(data + 12);
    const uint32_t extraLen = GetU32(data + 16);
    // The lengths are checked before total is formed, so a forged length can neither overflow the
    // sum nor make the reader buffer more than 4 MiB plus 64 KiB for the frame.
    if (textLen > kInstanceMaxText || extraLen > kInstanceMaxExtra) return TWireResult::Bad;
    const size_t total = kInstanceHeaderSize + textLen + extraLen;
    // A partial frame returns NeedMore without touching message, so the caller can retry as its
    // buffer grows.
    if (len < total) return TWireResult::NeedMore;
    message.Number = static_cast<int32_t>(GetU32(data + 4));
    message.Kind = static_cast<int32_t>(GetU32(data + 8));
    message.Text.assign(data + kInstanceHeaderSize, textLen);
    message.Extra.assign(data + kInstanceHeaderSize + textLen, extraLen);
    // Bytes after total are not examined.
    if (used != nullptr) *used = total;
    return TWireResult::Done;
}

std::string EncodeInstanceReply(TReplyKind kind, int32_t value) {
    // Any kind other than Receipt gets the answer tag.
    std::string out(kind == TReplyKind::Receipt ? kMagicReceipt : kMagicAnswer, 4);
    PutU32(out, static_cast<uint32_t>(value));
    return out;
}

TWireResult ParseInstanceReply(const char* data, size_t len, TReplyKind& kind, int32_t& value) {
    if (len == 0) return TWireResult::NeedMore;
    const size_t head = std::min<size_t>(len, 4);
    // Both tags are compared only over the bytes present so far, so a prefix that both tags share
    // gives NeedMore until more arrive.
    const bool receipt = std::memcmp(data, kMagicReceipt, head) == 0;
    const bool answer = std::memcmp(data, kMagicAnswer, head) == 0;
    if (!receipt && !answer) return TWireResult::Bad;
    if (len < kInstanceReplySize) return TWireResult::NeedMore;
    // With all 8 bytes present the full tags were compared, so exactly one of receipt and answer
    // is true here.
    kind = receipt ? TReplyKind::Receipt : TReplyKind::Answer;
    value = static_cast<int32_t>(GetU32(data + 4));
    return TWireResult::Done;
}

std::string InstanceSocketDir() {
    // Only an absolute XDG_RUNTIME_DIR is tried, and only when it is a real folder owned by us;
    // its permission bits are not checked.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string dir = runtime;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (IsFolderOfOurs(dir, false)) return dir;
    }
    struct stat st {};
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute and names an existing folder (stat follows links
    // here); otherwise /tmp.
    std::string base = (tmp != nullptr && tmp[0] == '/' && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode))
                           ? std::string(tmp) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string dir = base + "/tarvolin-" + std::to_string(geteuid());
    // A folder somebody else prepared under the shared temporary folder could let them
    // replace our socket; only one we made for ourselves, closed to others, is used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Because EEXIST is let through, ownership and mode are checked for existing folders too; one
    // owned by another user or open to others gives "".
    return IsFolderOfOurs(dir, true) ? dir : std::string();
}

std::string InstanceSocketPath(int32_t pid) {
    // A pid of zero or below has no socket.
    if (pid <= 0) return {};
    const std::string dir = InstanceSocketDir();
    if (dir.empty()) return {};
    // The name is the folder, the fixed prefix, the pid and ".sock"; pid 1234 ends in
    // "-1234.sock".
    return dir + "/tarvolin-" + std::to_string(pid) + ".sock";
}

// ---- TInstanceRequest ----

TInstanceRequest::TInstanceRequest(int fd, TInstanceMessage message)
    : fd_(fd), message_(std::move(message)) {}

TInstanceRequest::~TInstanceRequest() {
    // A request dropped without Answer is closed here, and the waiting client's ReadReply sees end
    // of stream and fails.
    if (fd_ >= 0) close(fd_);
}

bool TInstanceRequest::Answer(int32_t answer) {
    if (fd_ < 0) return false;
    const std::string frame = EncodeInstanceReply(TReplyKind::Answer, answer);
    // The client reads nothing else, so eight bytes always fit its receive buffer.
    const ssize_t n = send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The connection closes whether or not the send worked, so only the first Answer can succeed
    // and later calls return false.
    close(fd_);
    fd_ = -1;
    // A short or failed send, such as when the client has gone, reports false.
    return n == static_cast<ssize_t>(frame.size());
}

// ---- TInstanceServer ----

TInstanceServer::~TInstanceServer() { Close(); }

void TInstanceServer::Close() {
    // Closing twice, or before any Listen, does nothing.
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    struct stat st {};
    // Unlinks the path only if it still names the same socket file that Listen bound (same device
    // and inode), so a successor that replaced it keeps its socket.
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
    path_.clear();
}

bool TInstanceServer::Listen(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why, int fd) {
        if (fd >= 0) close(fd);
        if (error != nullptr) *error = why;
        return false;
    };
    // Listening again first gives up any earlier socket and its file.
    Close();
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) return fail("socket path empty or too long: " + path, -1);
    // Non-blocking, so AcceptOne returns at once when no client waits.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno), -1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Only an address already in use is looked into; any other bind error fails.
        if (errno != EADDRINUSE) return fail(std::string("bind: ") + std::strerror(errno), fd);
        struct stat st {};
        // lstat, so a symbolic link or a regular file at the path is never unlinked.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return fail("not a socket: " + path, fd);
        // A left-over socket refuses connections; a live one accepts (or is busy).
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Only ECONNREFUSED from the probe means nobody listens; a successful connect, EAGAIN from
        // a full backlog, or a failed probe socket all count as a live instance.
        const bool refused = probe >= 0 &&
                             connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                             errno == ECONNREFUSED;
        if (probe >= 0) close(probe);
        if (!refused) return fail("another instance listens at " + path, fd);
        // Removes the stale file and binds again; a failure now is reported as a bind error.
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return fail(std::string("bind: ") + std::strerror(errno), fd);
    }
    // Up to 16 clients may queue; beyond that a client's connect gets EAGAIN, which
    // SendInstanceMessage retries.
    if (listen(fd, 16) != 0) {
        const int e = errno;
        // The bound file is removed here because Close would not know of it.
        unlink(path.c_str());
        return fail(std::string("listen: ") + std::strerror(e), fd);
    }
    struct stat st {};
    // Device and inode of the file just bound are recorded for Close's check.
    if (lstat(path.c_str(), &st) != 0) return fail("socket file vanished: " + path, fd);
    fd_ = fd;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

std::unique_ptr<TInstanceRequest> TInstanceServer::AcceptOne(std::chrono::milliseconds readTimeout) {
    if (fd_ < 0) return nullptr;
    int c;
    do {
        // The accepted socket is non-blocking, so every read below can be bounded by the deadline.
        c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (c < 0 && errno == EINTR);
    // No client waiting (EAGAIN), or any other error, gives null.
    if (c < 0) return nullptr;
    auto drop = [c]() -> std::unique_ptr<TInstanceRequest> {
        close(c);
        return nullptr;
    };
    // A connection from another user is closed before any byte is read.
    if (!PeerIsUs(c)) return drop();

    // One deadline covers the whole message rather than each read, so a client sending bytes
    // slowly cannot hold the server longer than readTimeout.
    const auto deadline = Clock::now() + readTimeout;
    std::string buf;
    TInstanceMessage message;
    size_t used = 0;
    char chunk[64 * 1024];
    for (;;) {
        // The buffer is parsed before each read, and a partial frame costs O(1), so the loop stops
        // as soon as one frame is complete.
        const TWireResult r = ParseInstanceMessage(buf.data(), buf.size(), message, &used);
        if (r == TWireResult::Done) break;
        if (r == TWireResult::Bad) return drop();
        const ssize_t n = recv(c, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            // End of stream before a whole frame drops the client.
            return drop();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(c, POLLIN, &deadline)) return drop();
        } else {
            return drop();
        }
    }
    const std::string receipt = EncodeInstanceReply(TReplyKind::Receipt, 0);
    // The 8-byte receipt goes out without blocking; if one send cannot take it all, the client is
    // dropped instead of waited on.
    if (send(c, receipt.data(), receipt.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(receipt.size()))
        return drop();
    // The request takes over descriptor c, and the client now waits for Answer.
    return std::make_unique<TInstanceRequest>(c, std::move(message));
}

// ---- client ----

bool SendInstanceMessage(const std::string& path, const TInstanceMessage& message,
                         int32_t& answer, std::chrono::milliseconds deliverTimeout,
                         std::chrono::milliseconds handledTimeout) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) return false;
    const std::string frame = EncodeInstanceMessage(message);
    // Oversized parts make the encoder return empty, which fails here before any connection is
    // made.
    if (frame.empty()) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Closes fd on every return path below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    const auto deliverBy = Clock::now() + deliverTimeout;
    // Any connect error other than EINTR or EAGAIN, such as no server at the path, fails at once;
    // EAGAIN is retried every 10 ms until deliverBy.
    while (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        // A full backlog: the instance is busy accepting; try again shortly.
        if (errno != EAGAIN || Clock::now() >= deliverBy) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The server's user is checked too, so another user's socket at the path receives nothing.
    if (!PeerIsUs(fd)) return false;
    if (!WriteAll(fd, frame, deliverBy)) return false;

    TReplyKind kind;
    int32_t value = 0;
    // The receipt must arrive by deliverBy, the deadline shared with connecting and sending; an
    // answer arriving first counts as failure.
    if (!ReadReply(fd, &deliverBy, kind, value) || kind != TReplyKind::Receipt) return false;
    // The time allowed for handling starts at the receipt, not at the call.
    const auto handledBy = Clock::now() + handledTimeout;
    // Any negative handledTimeout, not only kInstanceWaitForever, means no limit.
    const bool forever = handledTimeout.count() < 0;
    if (!ReadReply(fd, forever ? nullptr : &handledBy, kind, value) || kind != TReplyKind::Answer)
        return false;
    answer = value;
    return true;
}

} // namespace tq
