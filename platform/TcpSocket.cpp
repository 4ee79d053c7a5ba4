/*
 * Implements a non-blocking TCP socket driven by an event loop, with name lookup, optional SOCKS
 * 4/4A/5 proxying, listening, queued sending and TLS layered over the same fd. Connect starts a
 * lookup, which runs on a detached helper thread unless every part is numeric, and the result is
 * posted back to the loop. StartConnect then tries the resolved addresses in order, optionally
 * through a SOCKS negotiation, until ConnectDone. UpdateWatch derives the epoll mask from state_,
 * tlsPhase_, the queue and the TLS flags, and OnEvents dispatches readiness by state. Handlers run
 * through Raise, which reports whether the socket survived, and every posted task or timer
 * captures alive_ so it does nothing once the socket is destroyed.
 */
#include "platform/TcpSocket.h"

#include "platform/Socks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace tq {

namespace {

// A queued tail of at most this size is merged into the last chunk, and only while that chunk
// stays within kChunkLimit, so many small sends become few iovecs.
constexpr size_t kCoalesceLimit = 16 * 1024;   // small sends are appended to the last chunk
constexpr size_t kChunkLimit = 64 * 1024;
// Upper bound on iovecs per sendmsg in FlushPlain; a longer queue takes further passes of its
// loop.
constexpr int kMaxIov = 64;
constexpr int kTlsHeldEof = INT_MIN;          // tlsHeld_: the peer's close_notify

// True when inet_pton accepts host as an IPv4 or IPv6 literal; StartLookup uses it to skip the
// helper thread, and Listen uses it to refuse names.
bool IsNumericHost(const std::string& host)
{
    in_addr a4;
    in6_addr a6;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Non-empty and ASCII digits only; an empty string is not digits, so ResolvePort handles it
// separately.
bool IsDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port is a decimal number up to 65535 or a TCP service name.
int ResolvePort(const std::string& port, uint16_t* out)
{
    // The length check comes first, so stoul sees at most five digits and cannot overflow; e.g.
    // "08080" yields 8080, while "123456" fails on its six characters before any conversion.
    if (IsDigits(port)) {
        if (port.size() > 5 || std::stoul(port) > 65535)
            return kErrServiceNotFound;
        *out = uint16_t(std::stoul(port));
        return 0;
    }
    if (port.empty())
        return kErrServiceNotFound;
    // The reentrant lookup with a caller-supplied buffer lets helper threads run this
    // concurrently.
    servent se;
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(port.c_str(), "tcp", &se, buf, sizeof buf, &found) != 0 || !found)
        return kErrServiceNotFound;
    *out = ntohs(uint16_t(found->s_port));
    return 0;
}

// Maps a getaddrinfo code into this module's error space: unknown names become kErrHostNotFound,
// EAI_SYSTEM becomes the errno saved right after the call, and anything else becomes
// kErrDnsFailed.
int MapGaiError(int rc, int savedErrno)
{
    switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return kErrHostNotFound;
    case EAI_SERVICE:
        return kErrServiceNotFound;
    case EAI_SYSTEM:
        // A zero saved errno falls back to a generic lookup failure.
        return savedErrno ? savedErrno : kErrDnsFailed;
    default:
        return kErrDnsFailed;
    }
}

// Writes the port into whichever family-specific struct the storage holds; other families are left
// untouched.
void SetPort(sockaddr_storage& ss, uint16_t port)
{
    if (ss.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(ss).sin_port = htons(port);
    else if (ss.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(ss).sin6_port = htons(port);
}

// Length to pass to bind or connect; anything that is not IPv6 is treated as IPv4.
socklen_t AddrLen(const sockaddr_storage& ss)
{
    return ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Blocking; IPv4 addresses first, since the servers we meet mostly listen there only.
int ResolveHost(const std::string& host, uint16_t port, int family, std::vector<sockaddr_storage>* out)
{
    // Appends to out rather than replacing it. An empty host is reported as not found without
    // calling getaddrinfo.
    if (host.empty())
        return kErrHostNotFound;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // errno is cleared so an EAI_SYSTEM result is paired only with the errno of this call.
    errno = 0;
    // Only the host is resolved, with a null service; the port is written into each address
    // afterwards by SetPort.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0)
        return MapGaiError(rc, errno);
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // Other families are skipped, so the list can end up empty even when getaddrinfo
        // succeeded, which is then reported as host not found.
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
        SetPort(ss, port);
        out->push_back(ss);
    }
    freeaddrinfo(res);
    // stable_partition moves IPv4 entries ahead of IPv6 ones while keeping the resolver's order
    // inside each group; e.g. [v6a, v4a, v6b, v4b] becomes [v4a, v4b, v6a, v6b].
    std::stable_partition(out->begin(), out->end(), [](const sockaddr_storage& s) { return s.ss_family == AF_INET; });
    return out->empty() ? kErrHostNotFound : 0;
}

// Numeric text of the address, or an empty string for any other family.
std::string AddrText(const sockaddr_storage& ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, buf, sizeof buf);
    return buf;
}

int AddrPort(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    return 0;
}

} // namespace

// Text for an error code: the module's own codes, SOCKS 5 replies counted down from
// kErrSocks5ReplyBase, TLS codes through TlsErrorText, positive values as errno text, and anything
// else as "Unknown error N".
std::string SocketErrorText(int error)
{
    switch (error) {
    case 0: return "No error";
    case kErrHostNotFound: return "Host not found";
    case kErrServiceNotFound: return "Unknown port or service name";
    case kErrDnsFailed: return "Name lookup failed";
    case kErrSocksProtocol: return "SOCKS server sent an invalid reply";
    case kErrSocksClosed: return "SOCKS server closed the connection";
    case kErrSocksNoMethod: return "SOCKS server accepts none of the offered authentication methods";
    case kErrSocksAuthFailed: return "SOCKS authentication failed";
    case kErrSocksBadRequest: return "SOCKS request cannot be expressed (name too long or no IPv4 address)";
    case kErrSocksTimeout: return "SOCKS server did not answer in time";
    case kErrSocks4Rejected: return "SOCKS request rejected or failed";
    case kErrSocks4NoIdentd: return "SOCKS request rejected: no identd on the client";
    case kErrSocks4IdentMismatch: return "SOCKS request rejected: identd user mismatch";
    case kErrSocks4Other: return "SOCKS request failed";
    // SOCKS 5 reply code r is stored as kErrSocks5ReplyBase - r; e.g. reply 5 (connection refused)
    // is kErrSocks5ReplyBase - 5.
    case kErrSocks5ReplyBase - 1: return "SOCKS: general server failure";
    case kErrSocks5ReplyBase - 2: return "SOCKS: connection not allowed by ruleset";
    case kErrSocks5ReplyBase - 3: return "SOCKS: network unreachable";
    case kErrSocks5ReplyBase - 4: return "SOCKS: host unreachable";
    case kErrSocks5ReplyBase - 5: return "SOCKS: connection refused";
    case kErrSocks5ReplyBase - 6: return "SOCKS: TTL expired";
    case kErrSocks5ReplyBase - 7: return "SOCKS: command not supported";
    case kErrSocks5ReplyBase - 8: return "SOCKS: address type not supported";
    case kErrSocks5ReplyBase - 9: return "SOCKS: unknown failure";
    default: break;
    }
    if (IsTlsError(error))
        return TlsErrorText(error);
    if (error > 0) {
        char buf[256];
        // This form of strerror_r returns a pointer to the text, which may or may not be buf; the
        // returned string copies it before buf goes out of scope.
        return strerror_r(error, buf, sizeof buf);
    }
    return "Unknown error " + std::to_string(error);
}

// Shared by the socket and its helper thread. Only the loop thread reads or writes
// `cancelled`: the result is posted there and dropped when the socket has gone on.
struct TTcpSocket::TLookup {
    bool cancelled = false;
};

// What RunLookup hands back: an error, or the addresses of the host or proxy, plus the SOCKS
// target's port and, for SOCKS 4, the target's IPv4 address.
struct TTcpSocket::TLookupResult {
    int error = 0;
    std::vector<sockaddr_storage> addrs;
    uint16_t targetPort = 0;
    // Network byte order, copied straight from sin_addr.s_addr.
    uint32_t targetIpv4 = 0;
};

struct TTcpSocket::TLookupRequest {
    // False for DnsLookup, which resolves a name without a port; true for Connect.
    bool forConnect = false;
    std::string host, port;           // what to reach (the SOCKS server when there is one)
    TSocksLevel socks = TSocksLevel::None;
    std::string targetHost, targetPort;
};

// alive_ is shared with every posted task and timer so each can tell whether the socket has been
// destroyed.
TTcpSocket::TTcpSocket(TEventLoop& loop)
    : loop_(loop), alive_(std::make_shared<bool>(true))
{
}

TTcpSocket::~TTcpSocket()
{
    *alive_ = false;
    CancelPending();
    CloseFd(false);
}

// Calls the handler stored in the member that event points to, if one is set. Returns false when
// the handler destroyed the socket; callers must check this before touching members. A missing
// handler counts as alive.
bool TTcpSocket::Raise(TEvent event, int error)
{
    if (!(this->*event))
        return true;
    auto alive = alive_;
    auto cb = this->*event;  // the handler may destroy the socket and with it the member
    cb(error);
    return *alive;
}

void TTcpSocket::PostEvent(TEvent event, int error)
{
    // The event fires later from the loop, never inside the caller's own call, and not at all if
    // the socket is destroyed first.
    loop_.Post([this, alive = alive_, event, error] {
        if (*alive)
            Raise(event, error);
    });
}

// Drops every in-flight connect step: the lookup (its result is ignored when it arrives), the
// SOCKS timer and negotiation, and the fallback timer. The fd and the send queue are left to the
// caller.
void TTcpSocket::CancelPending()
{
    if (lookup_) {
        lookup_->cancelled = true;
        lookup_.reset();
    }
    if (socksTimer_) {
        loop_.CancelTimer(socksTimer_);
        socksTimer_ = 0;
    }
    CancelFallbackTimer();
    socks_.reset();
    socksOut_.clear();
}

void TTcpSocket::CancelFallbackTimer()
{
    if (fallbackTimer_) {
        loop_.CancelTimer(fallbackTimer_);
        fallbackTimer_ = 0;
    }
}

// Only stored. It takes effect at the next Connect, where the proxy's host and port are resolved
// and connected to instead of the target's.
void TTcpSocket::SetSocks(TSocksLevel level, const std::string& host, const std::string& port,
                          const std::string& user, const std::string& password)
{
    socksLevel_ = level;
    socksHost_ = host;
    socksPort_ = port;
    socksUser_ = user;
    socksPassword_ = password;
}

// ---- name lookup ----

// Blocking: runs on the helper thread (or at once for numeric input).
void TTcpSocket::RunLookup(const TLookupRequest& rq, TLookupResult* out)
{
    // For a connect, both ports are resolved before any host, so a bad port fails without a DNS
    // query. The target host is resolved here only for SOCKS 4; 4A and 5 pass the name to the
    // proxy. The host resolved last is rq.host, with the port written into each address.
    uint16_t port = 0;
    if (rq.forConnect) {
        if ((out->error = ResolvePort(rq.port, &port)) != 0)
            return;
        if (rq.socks != TSocksLevel::None) {
            if ((out->error = ResolvePort(rq.targetPort, &out->targetPort)) != 0)
                return;
            if (rq.socks == TSocksLevel::Socks4) {
                // SOCKS 4 carries only an IPv4 address, so the target is looked up here.
                std::vector<sockaddr_storage> target;
                // IPv4 only; the first answer is used.
                if ((out->error = ResolveHost(rq.targetHost, 0, AF_INET, &target)) != 0)
                    return;
                out->targetIpv4 = reinterpret_cast<const sockaddr_in&>(target.front()).sin_addr.s_addr;
            }
        }
    }
    out->error = ResolveHost(rq.host, port, AF_UNSPEC, &out->addrs);
}

// With SOCKS, the proxy's name and port are what gets resolved and connected to, while host and
// port_ describe the target. The result comes back through deliver on the loop thread, which
// ignores it if this lookup was cancelled.
void TTcpSocket::StartLookup(bool forConnect, const std::string& host)
{
    TLookupRequest rq;
    rq.forConnect = forConnect;
    bool socks = forConnect && socksLevel_ != TSocksLevel::None;
    rq.host = socks ? socksHost_ : host;
    rq.port = socks ? socksPort_ : port_;
    if (socks) {
        rq.socks = socksLevel_;
        rq.targetHost = host;
        rq.targetPort = port_;
    }
    auto lookup = std::make_shared<TLookup>();
    lookup_ = lookup;
    // deliver holds its own TLookup, so the result of an older lookup checks that lookup's flag
    // rather than the current one.
    auto deliver = [this, lookup, forConnect](TLookupResult result) {
        if (lookup->cancelled)
            return;
        lookup_.reset();
        LookupDone(forConnect, result);
    };
    // Numeric addresses and ports need no helper thread; the result is posted all the same.
    bool numeric = IsNumericHost(rq.host) && (!forConnect || IsDigits(rq.port)) &&
                   (!socks || (IsDigits(rq.targetPort) && (rq.socks != TSocksLevel::Socks4 || IsNumericHost(host))));
    if (numeric) {
        TLookupResult result;
        RunLookup(rq, &result);
        // Posting rather than calling deliver keeps OnDnsLookupDone out of the Connect or
        // DnsLookup call itself.
        loop_.Post([deliver, result]() mutable { deliver(std::move(result)); });
        return;
    }
    // The detached thread owns copies of the request and of deliver. poster is the loop's handle
    // for posting from another thread, and deliver touches the socket only on the loop, after
    // checking cancelled.
    std::thread([rq, deliver, poster = loop_.Poster()]() mutable {
        TLookupResult result;
        RunLookup(rq, &result);
        poster->Post([deliver = std::move(deliver), result = std::move(result)]() mutable { deliver(std::move(result)); });
    }).detach();
}

// Resolves a name without connecting. OnDnsLookupDone reports the result, and the first address's
// text is kept in dnsResult_.
void TTcpSocket::DnsLookup(const std::string& host)
{
    if (state_ != TSocketState::Closed)
        throw TSocketException("socket is in use", EISCONN);
    state_ = TSocketState::DnsLookup;
    dnsResult_.clear();
    StartLookup(false, host);
}

// Covers both DnsLookup and the lookup phase of Connect, since both use the DnsLookup state. The
// socket returns to Closed and no event is raised.
void TTcpSocket::CancelDnsLookup()
{
    if (!lookup_)
        return;
    lookup_->cancelled = true;
    lookup_.reset();
    if (state_ == TSocketState::DnsLookup)
        state_ = TSocketState::Closed;
}

// Every lookup raises OnDnsLookupDone first. For a connect, the code then checks whether the
// handler closed or destroyed the socket before it installs the addresses and starts the first
// attempt. A lookup error fails the connect through OnSessionConnected.
void TTcpSocket::LookupDone(bool forConnect, TLookupResult& result)
{
    // On success addrs has at least one entry, because ResolveHost reports an empty list as an
    // error. After the IPv4-first ordering, this is the first IPv4 address if there is one.
    if (!result.error)
        dnsResult_ = AddrText(result.addrs.front());
    if (!forConnect) {
        // state_ is reset before the handler runs, so the handler may start a new lookup or
        // connect.
        state_ = TSocketState::Closed;
        lastError_ = result.error;
        Raise(&TTcpSocket::OnDnsLookupDone, result.error);
        return;
    }
    if (!Raise(&TTcpSocket::OnDnsLookupDone, result.error) || state_ != TSocketState::DnsLookup)
        return;  // the handler closed or destroyed the socket
    if (result.error) {
        FailConnect(result.error);
        return;
    }
    addrs_ = std::move(result.addrs);
    addrIndex_ = 0;
    targetPort_ = result.targetPort;
    targetIpv4_ = result.targetIpv4;
    StartConnect(0);
}

// ---- connect ----

void TTcpSocket::Connect(const std::string& host, const std::string& port, const std::string& localAddr)
{
    // Target host and port are kept for SOCKS, and lastError_ is reset. Data sent before the
    // connect completes is queued by QueueData and flushed in ConnectDone.
    if (state_ != TSocketState::Closed)
        throw TSocketException("socket is in use", EISCONN);
    host_ = host;
    port_ = port;
    localAddr_ = localAddr;
    lastError_ = 0;
    state_ = TSocketState::DnsLookup;
    StartLookup(true, host);
}

// Tries the addresses from addrIndex_ on; the first that starts connecting wins.
void TTcpSocket::StartConnect(int lastError)
{
    // lastError is the failure of the previous attempt; it is reported if no address remains. Each
    // address gets a fresh non-blocking socket, an optional bind to localAddr_, and a connect,
    // where EINPROGRESS counts as started. Example: with [v4a, v6a], if v4a's socket call fails,
    // v6a is tried, and if that fails too, v6a's error is reported.
    int error = lastError;
    for (; addrIndex_ < addrs_.size(); ++addrIndex_) {
        const sockaddr_storage& ss = addrs_[addrIndex_];
        int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (!localAddr_.empty()) {
            std::vector<sockaddr_storage> local;
            // The local address is resolved per attempt in the target's family, so a local address
            // of the other family makes that attempt fail and the next address is tried.
            int rc = ResolveHost(localAddr_, 0, ss.ss_family, &local);
            if (rc == 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local.front()), AddrLen(local.front())) < 0)
                rc = errno;
            if (rc != 0) {
                close(fd);
                error = rc;
                continue;
            }
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&ss), AddrLen(ss)) < 0 && errno != EINPROGRESS) {
            error = errno;
            close(fd);
            continue;
        }
        fd_ = fd;
        state_ = TSocketState::Connecting;
        UpdateWatch();  // completion (even an immediate one) shows as writable
        // An address that swallows the SYN would hold the connect until the caller's own
        // time-out: when another address waits, it gets its turn after a while.
        if (addrIndex_ + 1 < addrs_.size() && connectFallbackMs_ > 0) {
            // If the timer fires while the socket is still connecting, the pending fd is dropped
            // and the next address is tried, with ETIMEDOUT as the error to report if none
            // remains. It is cancelled through CancelFallbackTimer once the attempt completes or
            // fails.
            fallbackTimer_ = loop_.AddTimer(connectFallbackMs_, [this, alive = alive_] {
                if (!*alive)
                    return;
                fallbackTimer_ = 0;
                if (state_ != TSocketState::Connecting)
                    return;
                CloseFd(false);
                ++addrIndex_;
                StartConnect(ETIMEDOUT);
            });
        }
        return;
    }
    // A zero error here means no attempt was made at all, e.g. addrs_ was empty; it is reported as
    // ECONNREFUSED.
    FailConnect(error ? error : ECONNREFUSED);
}

// Ends any connect stage (lookup, TCP or SOCKS) with OnSessionConnected(error). Data queued by
// Send during the connect is discarded.
void TTcpSocket::FailConnect(int error)
{
    CancelPending();
    CloseFd(false);
    state_ = TSocketState::Closed;
    lastError_ = error;
    queue_.clear();
    queued_ = 0;
    Raise(&TTcpSocket::OnSessionConnected, error);
}

// Reached after TCP, or after SOCKS when a proxy is used. The read flags are reset before the
// watch is rebuilt, and queued data is flushed only if the handler left the socket connected.
void TTcpSocket::ConnectDone()
{
    if (socksTimer_) {
        loop_.CancelTimer(socksTimer_);
        socksTimer_ = 0;
    }
    socks_.reset();
    state_ = TSocketState::Connected;
    peerClosed_ = false;
    readError_ = 0;
    UpdateWatch();
    if (!Raise(&TTcpSocket::OnSessionConnected, 0))
        return;
    if (state_ == TSocketState::Connected && !queue_.empty())
        FlushQueue();
}

// ---- SOCKS ----

void TTcpSocket::SocksStart()
{
    // The negotiation gets the target name, port and SOCKS 4 address and builds the first message
    // to send. Start may already report failure, in which case no timer is set. Otherwise a single
    // timer bounds the whole negotiation with kErrSocksTimeout. If the first send fails,
    // FailConnect has already closed everything, so the watch is left alone.
    TSocksVersion v = socksLevel_ == TSocksLevel::Socks4 ? TSocksVersion::V4
                      : socksLevel_ == TSocksLevel::Socks4A ? TSocksVersion::V4A : TSocksVersion::V5;
    socks_ = std::make_unique<TSocksNegotiation>(v, host_, targetPort_, targetIpv4_, socksUser_, socksPassword_);
    socksOut_ = socks_->Start();
    if (socks_->State() == TSocksNegotiation::TState::Failed) {
        FailConnect(socks_->Error());
        return;
    }
    state_ = TSocketState::SocksNegotiating;
    socksTimer_ = loop_.AddTimer(socksTimeoutMs_, [this, alive = alive_] {
        if (!*alive)
            return;
        socksTimer_ = 0;
        FailConnect(kErrSocksTimeout);
    });
    if (SocksFlush())
        UpdateWatch();
}

// False when sending failed (the connect has then failed).
bool TTcpSocket::SocksFlush()
{
    // Partial sends trim socksOut_. EAGAIN leaves the rest for EPOLLOUT, which UpdateWatch
    // requests while socksOut_ is non-empty.
    while (!socksOut_.empty()) {
        ssize_t n = send(fd_, socksOut_.data(), socksOut_.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            FailConnect(errno);
            return false;
        }
        socksOut_.erase(0, size_t(n));
    }
    return true;
}

void TTcpSocket::SocksRead()
{
    // Exactly what the negotiation asks for, so nothing the target sends afterwards is taken.
    uint8_t buf[300];
    // Example: if the negotiation wants 10 bytes, only 10 are read, and the target's first bytes
    // stay in the kernel for the reader after ConnectDone.
    size_t want = std::min(socks_->Wanted(), sizeof buf);
    ssize_t n = recv(fd_, buf, want, 0);
    if (n < 0) {
        // EINTR returns as well; the fd stays readable and the next event retries.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        FailConnect(errno);
        return;
    }
    if (n == 0) {
        FailConnect(kErrSocksClosed);
        return;
    }
    size_t used = 0;
    std::string out;
    switch (socks_->Feed(buf, size_t(n), &used, &out)) {
    case TSocksNegotiation::TResult::Done:
        ConnectDone();
        return;
    case TSocksNegotiation::TResult::Failed:
        FailConnect(socks_->Error());
        return;
    case TSocksNegotiation::TResult::NeedMore:
        // Any reply the negotiation produced is appended and sent. UpdateWatch then asks for
        // EPOLLOUT only if part of it remains.
        socksOut_ += out;
        if (SocksFlush())
            UpdateWatch();
        return;
    }
}

// ---- events ----

void TTcpSocket::UpdateWatch()
{
    // Recomputes the epoll mask from the state and the TLS flags and applies only the change:
    // unwatch, watch or modify. Callers invoke it after changing state_, paused_, peerClosed_,
    // readError_, the queue, or any TLS flag that the mask depends on.
    if (fd_ < 0)
        return;
    constexpr uint32_t in = EPOLLIN, out = EPOLLOUT;
    uint32_t mask = 0;
    switch (state_) {
    case TSocketState::Connecting:
        // Connect completion, whether success or error, is reported as writable.
        mask = EPOLLOUT;
        break;
    case TSocketState::SocksNegotiating:
        mask = in | (socksOut_.empty() ? 0 : out);
        break;
    case TSocketState::Listening:
        mask = paused_ ? 0 : in;
        break;
    case TSocketState::Connected:
        if (tlsPhase_ == TTlsPhase::Handshaking) {
            mask = tlsWantWrite_ ? out : in;
        } else if (tlsPhase_ == TTlsPhase::PlainFlush) {
            mask = out;
        } else if (tlsPhase_ == TTlsPhase::Failed) {
            mask = 0;
        } else {
            // Reading stops while paused, after the end of the stream, or after a read error.
            // Writing is wanted only while data is queued.
            mask = (paused_ || peerClosed_ || readError_ ? 0 : in) | (queue_.empty() ? 0 : out);
            // OpenSSL may need the other direction first; an fd that is always writable
            // must then not be watched for writing.
            if (tlsWriteWantsRead_)
                mask = (mask & ~out) | in;
            if (tlsReadWantsWrite_)
                mask |= out;
        }
        break;
    // Closing watches output to drain the queue and, until the peer has closed, input so whatever
    // the peer sends can be swallowed.
    case TSocketState::Closing:
        if (tlsPhase_ == TTlsPhase::Handshaking)
            mask = tlsWantWrite_ ? out : in;
        else
            mask = out | (peerClosed_ ? 0 : in);
        break;
    default:
        break;
    }
    // With nothing wanted the fd leaves epoll altogether: a paused socket whose peer
    // reset would otherwise report EPOLLERR over and over.
    if (mask == 0) {
        if (watching_)
            loop_.UnwatchFd(fd_);
        watching_ = false;
    } else if (!watching_) {
        // The callback captures this without alive_. CloseFd unwatches before the fd closes, and
        // the destructor calls CloseFd.
        loop_.WatchFd(fd_, mask, [this](uint32_t revents) { OnEvents(revents); });
        watching_ = true;
    } else if (mask != watchMask_) {
        loop_.ModifyFd(fd_, mask);
    }
    watchMask_ = mask;
}

void TTcpSocket::OnEvents(uint32_t revents)
{
    switch (state_) {
    case TSocketState::Connecting: {
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR tells whether the non-blocking connect succeeded. A zero error without EPOLLOUT
        // waits for the next event.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err == 0 && !(revents & EPOLLOUT))
            return;
        // The attempt has finished either way, so the fallback timer must not cut it off.
        CancelFallbackTimer();
        if (err != 0) {
            // Another address of the name may answer.
            CloseFd(false);
            ++addrIndex_;
            StartConnect(err);
            return;
        }
        if (socksLevel_ != TSocksLevel::None)
            SocksStart();
        else
            ConnectDone();
        return;
    }
    case TSocketState::SocksNegotiating:
        // Pending output is written first. A failed write has already closed the socket.
        if ((revents & EPOLLOUT) && !SocksFlush())
            return;
        // Errors and hang-ups also go to SocksRead, where recv reports them.
        if (revents & (EPOLLIN | EPOLLERR | EPOLLHUP))
            SocksRead();
        else
            UpdateWatch();
        return;
    case TSocketState::Listening:
        if (!OnSessionAvailable) {
            // Nobody takes peers: refuse them rather than spin on a readable listener.
            int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                close(fd);
            return;
        }
        Raise(&TTcpSocket::OnSessionAvailable, 0);
        return;
    case TSocketState::Connected: {
        if (tlsPhase_ == TTlsPhase::Handshaking) {
            TlsHandshakeStep();
            return;
        }
        auto alive = alive_;
        constexpr uint32_t anyIn = EPOLLIN | EPOLLERR | EPOLLHUP, anyOut = EPOLLOUT | EPOLLERR | EPOLLHUP;
        // A TLS read that needed to write resumes once the fd is writable or has failed. The flag
        // is cleared and the watch rebuilt before the reader runs again.
        if (tlsReadWantsWrite_ && (revents & anyOut)) {
            tlsReadWantsWrite_ = false;
            UpdateWatch();
            if (!paused_) {
                HandleReadable();
                if (!*alive || state_ != TSocketState::Connected)
                    return;
            }
        }
        // Likewise, a TLS write that needed input retries the queue once input arrives.
        if (tlsWriteWantsRead_ && (revents & anyIn)) {
            tlsWriteWantsRead_ = false;
            FlushQueue();
            if (!*alive || state_ != TSocketState::Connected)
                return;
        }
        // Under TLS, EPOLLOUT may be watched for the read side only. The queue is then flushed
        // only if it holds data, because an empty flush would raise OnDataSent.
        if ((revents & EPOLLOUT) && (tlsPhase_ == TTlsPhase::None || !queue_.empty())) {
            FlushQueue();
            if (!*alive || state_ != TSocketState::Connected)
                return;
        }
        // The watchMask_ test skips input while paused or after the end or an error, even when
        // EPOLLERR or EPOLLHUP arrived. PlainFlush and Failed never read here.
        if ((revents & anyIn) && (watchMask_ & EPOLLIN) &&
            (tlsPhase_ == TTlsPhase::None || tlsPhase_ == TTlsPhase::Established))
            HandleReadable();
        return;
    }
    case TSocketState::Closing:
        if (tlsPhase_ == TTlsPhase::Handshaking) {
            // Close came with data queued during the handshake: finish it, send, close.
            TlsHandshakeStep();
            return;
        }
        // Only EPOLLIN is drained here. An EPOLLERR alone goes on to FlushQueue, where the write
        // reports it.
        if (revents & EPOLLIN) {
            // Input after Close is unwanted, but it is read so the peer never blocks on us.
            char buf[16384];
            ssize_t n;
            while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) {
            }
            // After the end of the stream, the UpdateWatch calls inside FlushQueue drop EPOLLIN.
            if (n == 0) {
                peerClosed_ = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                FinishClose(errno);
                return;
            }
        }
        FlushQueue();
        return;
    default:
        return;
    }
}

// With a reader set, raises OnDataAvailable and then, if the socket survived, checks for input
// that OpenSSL still holds. Without a reader, drains through Receive until it returns 0 or -1,
// which also arranges the close check on end or error.
void TTcpSocket::HandleReadable()
{
    if (OnDataAvailable) {
        if (Raise(&TTcpSocket::OnDataAvailable, 0))
            TlsCheckBuffered();
        return;
    }
    // Nobody reads: discard, so the end of the stream is still noticed.
    char buf[16384];
    while (Receive(buf, sizeof buf) > 0) {
    }
}

// Returns the bytes read, 0 at the end of the stream, or -1 with lastError_ set (EAGAIN when
// nothing is ready). The end and errors are sticky: later calls repeat them without touching the
// fd, and the first one posts the check that raises OnSessionClosed.
ssize_t TTcpSocket::Receive(void* buf, size_t len)
{
    if (fd_ < 0 || (state_ != TSocketState::Connected && state_ != TSocketState::Closing)) {
        lastError_ = ENOTCONN;
        return -1;
    }
    if (peerClosed_)
        return 0;
    if (readError_) {
        lastError_ = readError_;
        return -1;
    }
    if (tlsPhase_ != TTlsPhase::None)
        return TlsReceive(buf, len);
    for (;;) {
        ssize_t n = recv(fd_, buf, len, 0);
        if (n > 0)
            return n;
        if (n == 0) {
            // recv with a zero length also returns 0, so a zero-length read must not be taken for
            // the end of the stream.
            if (len == 0)
                return 0;
            peerClosed_ = true;
            UpdateWatch();
            PostCloseCheck();
            return 0;
        }
        if (errno == EINTR)
            continue;
        // EWOULDBLOCK is folded into EAGAIN so callers test a single value.
        lastError_ = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (lastError_ != EAGAIN) {
            readError_ = lastError_;
            UpdateWatch();
            PostCloseCheck();
        }
        return -1;
    }
}

// The end of the stream (or a fatal read error) was seen: OnSessionClosed follows,
// after the OnDataAvailable that is running now.
void TTcpSocket::PostCloseCheck()
{
    // At most one check is posted at a time. When it runs, it closes only a socket that is still
    // Connected; Closing and Closed sockets finish elsewhere.
    if (closeCheckPosted_)
        return;
    closeCheckPosted_ = true;
    loop_.Post([this, alive = alive_] {
        if (!*alive)
            return;
        closeCheckPosted_ = false;
        if (state_ == TSocketState::Connected && (peerClosed_ || readError_)) {
            if (tlsPhase_ == TTlsPhase::Established && !readError_)
                tls_->Shutdown();  // answer the peer's close_notify; best effort
            FinishClose(readError_);
        }
    });
}

// ---- sending ----

void TTcpSocket::Send(std::string_view data)
{
    // The data is copied only if part of it ends up queued. owned is empty, so QueueData never
    // moves from it.
    QueueData(std::string(), data);
}

// view looks at data's own characters, which lets QueueData take the whole string when most of it
// must wait.
void TTcpSocket::Send(std::string&& data)
{
    std::string_view view(data);
    QueueData(std::move(data), view);
}

// `owned` is either empty or the string that `view` looks at; it is moved into the queue
// instead of copied when what the kernel does not take at once is most of it.
void TTcpSocket::QueueData(std::string&& owned, std::string_view view)
{
    // Data sent during the lookup, connect or SOCKS stages is queued and flushed by ConnectDone.
    // On a closed or closing socket it is dropped with ENOTCONN. Otherwise the kernel or TLS gets
    // it at once when nothing is queued, and only what remains is queued.
    bool open = state_ == TSocketState::Connected || state_ == TSocketState::Connecting ||
                state_ == TSocketState::DnsLookup || state_ == TSocketState::SocksNegotiating;
    if (!open) {
        lastError_ = ENOTCONN;
        return;
    }
    if (view.empty())
        return;
    size_t sent = 0;
    // Direct writes happen only on an empty queue, which keeps bytes in order. They also wait
    // while a TLS write needs input, and during PlainFlush and the handshake.
    bool direct = state_ == TSocketState::Connected && queue_.empty() && !readError_ &&
                  (tlsPhase_ == TTlsPhase::None || (tlsPhase_ == TTlsPhase::Established && !tlsWriteWantsRead_));
    if (direct) {
        int error = 0;
        if (!WriteDirect(view, &sent, &error)) {
            // The read side reports the broken connection; the sender learns it here.
            lastError_ = error;
            PostEvent(&TTcpSocket::OnDataSent, error);
            return;
        }
        // A complete direct write still reports OnDataSent. It is posted once for any number of
        // such sends and raised only if the queue is still empty by then.
        if (sent == view.size()) {
            if (!sentPosted_) {
                sentPosted_ = true;
                loop_.Post([this, alive = alive_] {
                    if (!*alive)
                        return;
                    sentPosted_ = false;
                    if (queue_.empty() && (state_ == TSocketState::Connected))
                        Raise(&TTcpSocket::OnDataSent, 0);
                });
            }
            return;
        }
    }
    std::string_view rest = view.substr(sent);
    // Before a handshake the queued plaintext keeps to its own chunks, so nothing sent
    // after StartTls leaves unencrypted.
    if (!queue_.empty() && plainLeft_ == 0 && rest.size() <= kCoalesceLimit &&
        queue_.back().data.size() + rest.size() <= kChunkLimit) {
        // Example: the last chunk holds 50000 bytes and 1000 bytes remain; 51000 is at most 65536,
        // so they are appended. A 20000-byte tail exceeds kCoalesceLimit and gets a chunk of its
        // own.
        queue_.back().data.append(rest);
    } else if (!owned.empty() && rest.size() * 2 >= owned.size()) {
        // Moving pays off when at least half the string is unsent. For a 10000-byte string with
        // 4000 bytes sent, 6000 remain (6000 × 2 ≥ 10000), so the string is moved with off 4000.
        // With 6000 sent, the remaining 4000 are copied.
        queue_.push_back(TChunk{std::move(owned), sent});
    } else {
        queue_.push_back(TChunk{std::string(rest), 0});
    }
    // queued_ counts unsent bytes across all chunks; the flushers subtract what leaves.
    queued_ += rest.size();
    UpdateWatch();
}

// What the kernel (or TLS) takes at once from a Send on an empty queue; false on a failure.
bool TTcpSocket::WriteDirect(std::string_view view, size_t* sent, int* error)
{
    // Under TLS, sent is what OpenSSL accepted; WantWrite or WantRead leaves the rest to be
    // queued.
    if (tlsPhase_ == TTlsPhase::Established) {
        switch (tls_->Write(view.data(), view.size(), sent)) {
        case TTlsConnection::TIo::Done:
        case TTlsConnection::TIo::WantWrite:
            return true;  // a record begun stays with OpenSSL; its bytes head the queue
        case TTlsConnection::TIo::WantRead:
            // The queued rest waits for input, and UpdateWatch then watches input instead of
            // output.
            tlsWriteWantsRead_ = true;
            return true;
        default:
            *error = TakeTlsError();
            return false;
        }
    }
    for (;;) {
        ssize_t n = send(fd_, view.data(), view.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            *sent = size_t(n);
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        *error = errno;
        return false;
    }
}

// Plaintext from the queue in one sendmsg per pass; beforeTls: only the bytes queued
// before StartTls. True when the fd is full or the part is sent, false on a failure.
bool TTcpSocket::FlushPlain(bool beforeTls, int* error)
{
    // Gathers up to kMaxIov chunk remainders into one sendmsg, limited to plainLeft_ bytes before
    // TLS, then advances offsets and pops finished chunks. Example: chunks with 10 and 30 unsent
    // bytes and plainLeft_ 25 give iovecs of 10 and 15. If the kernel takes 20, the first chunk is
    // popped, the second's off becomes 10, and plainLeft_ becomes 5.
    while (!queue_.empty() && (!beforeTls || plainLeft_ > 0)) {
        iovec iov[kMaxIov];
        int cnt = 0;
        size_t room = beforeTls ? plainLeft_ : SIZE_MAX;
        // The loop stops when room reaches zero, so the last iovec may cover only part of a chunk.
        for (auto it = queue_.begin(); it != queue_.end() && cnt < kMaxIov && room > 0; ++it, ++cnt) {
            size_t len = std::min(it->data.size() - it->off, room);
            iov[cnt].iov_base = it->data.data() + it->off;
            iov[cnt].iov_len = len;
            room -= len;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(cnt);
        ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            *error = errno;
            return false;
        }
        size_t left = size_t(n);
        queued_ -= left;
        if (beforeTls)
            plainLeft_ -= left;
        while (left > 0) {
            TChunk& c = queue_.front();
            size_t take = std::min(left, c.data.size() - c.off);
            c.off += take;
            left -= take;
            if (c.off == c.data.size())
                queue_.pop_front();
        }
    }
    return true;
}

// Records from the queue, one chunk at a time. True when the fd is full or all is sent.
bool TTcpSocket::FlushTls(int* error)
{
    // Feeds chunks to OpenSSL one at a time. written counts what OpenSSL took even on WantWrite or
    // WantRead, and those bytes leave the queue before the outcome is examined.
    while (!queue_.empty()) {
        TChunk& c = queue_.front();
        size_t written = 0;
        TTlsConnection::TIo io = tls_->Write(c.data.data() + c.off, c.data.size() - c.off, &written);
        queued_ -= written;
        c.off += written;
        if (c.off == c.data.size())
            queue_.pop_front();
        switch (io) {
        case TTlsConnection::TIo::Done:
            continue;
        case TTlsConnection::TIo::WantWrite:
            return true;
        case TTlsConnection::TIo::WantRead:
            tlsWriteWantsRead_ = true;
            return true;
        default:
            *error = TakeTlsError();
            return false;
        }
    }
    return true;
}

// Drives the queue according to the TLS phase: plaintext, only the plaintext queued before a
// handshake, or TLS records; nothing is written during the handshake. On a write failure the queue
// is dropped, and OnDataSent (or OnSessionClosed when closing) reports it. Once the queue empties,
// a closing socket sends close_notify and finishes, and an open one raises OnDataSent(0).
void TTcpSocket::FlushQueue()
{
    int error = 0;
    bool ok = true;
    switch (tlsPhase_) {
    case TTlsPhase::None:
        ok = FlushPlain(false, &error);
        break;
    case TTlsPhase::PlainFlush:
        if (!FlushPlain(true, &error)) {
            TlsFail(error);
            return;
        }
        // The plaintext queued before StartTls is out, so the handshake starts; data queued after
        // StartTls waits for it.
        if (plainLeft_ == 0) {
            tlsPhase_ = TTlsPhase::Handshaking;
            TlsHandshakeStep();
        } else {
            UpdateWatch();
        }
        return;
    case TTlsPhase::Established:
        ok = FlushTls(&error);
        break;
    default:
        UpdateWatch();  // plaintext waits for the handshake
        return;
    }
    if (!ok) {
        lastError_ = error;
        queue_.clear();
        queued_ = 0;
        if (state_ == TSocketState::Closing) {
            FinishClose(error);
            return;
        }
        UpdateWatch();
        Raise(&TTcpSocket::OnDataSent, error);
        return;
    }
    if (!queue_.empty()) {
        UpdateWatch();
        return;
    }
    if (state_ == TSocketState::Closing) {
        if (!TlsCloseNotify()) {
            UpdateWatch();
            return;
        }
        FinishClose(0);
        return;
    }
    UpdateWatch();
    Raise(&TTcpSocket::OnDataSent, 0);
}

// ---- closing ----

void TTcpSocket::CloseFd(bool reset)
{
    // Unwatches and closes the fd and discards TLS state. A reset request, or lingering enabled
    // with zero seconds, makes the close abortive.
    if (fd_ < 0)
        return;
    if (watching_)
        loop_.UnwatchFd(fd_);
    watching_ = false;
    watchMask_ = 0;
    if (reset || (lingerOn_ && lingerSeconds_ == 0)) {
        // l_onoff 1 with l_linger 0 makes close send a reset instead of a FIN.
        linger lg{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else if (state_ == TSocketState::Connected || state_ == TSocketState::Closing) {
        // Unread input would make the kernel answer the close with a reset, and a reset
        // can destroy data the peer has not read yet.
        char buf[16384];
        // Capped at 64 reads so a peer that keeps sending cannot hold up the close; MSG_DONTWAIT
        // keeps each read non-blocking.
        for (int i = 0; i < 64 && recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
        }
    }
    ResetTls();
    close(fd_);
    fd_ = -1;
}

// Closes for failures and after a finished graceful close, raising OnSessionClosed synchronously.
// It acts once, since a Closed socket returns at once.
void TTcpSocket::FinishClose(int error)
{
    if (state_ == TSocketState::Closed)
        return;
    CancelPending();
    CloseFd(false);
    state_ = TSocketState::Closed;
    queue_.clear();
    queued_ = 0;
    if (error)
        lastError_ = error;
    Raise(&TTcpSocket::OnSessionClosed, error);
}

// Graceful close. With queued data, or under TLS a close_notify the fd cannot take yet, the socket
// enters Closing and finishes from OnEvents. Otherwise it closes now and posts OnSessionClosed.
// After a read error nothing is drained, because the connection has already failed.
void TTcpSocket::Close()
{
    switch (state_) {
    case TSocketState::Closed:
    case TSocketState::Closing:
        return;
    case TSocketState::Connected:
        if (tlsPhase_ != TTlsPhase::None && tlsPhase_ != TTlsPhase::Failed && !readError_) {
            // Queued data go first (through the handshake if it still runs), then
            // close_notify; a handshake with nothing to send is not worth finishing.
            if (!queue_.empty() || (tlsPhase_ == TTlsPhase::Established && !TlsCloseNotify())) {
                state_ = TSocketState::Closing;
                UpdateWatch();
                return;
            }
            break;
        }
        if (!queue_.empty() && !readError_) {
            state_ = TSocketState::Closing;
            UpdateWatch();
            return;
        }
        break;
    default:
        break;
    }
    CancelPending();
    CloseFd(false);
    state_ = TSocketState::Closed;
    queue_.clear();
    queued_ = 0;
    PostEvent(&TTcpSocket::OnSessionClosed, 0);
}

// Closes at once with a reset and drops any queue; OnSessionClosed is still posted from every
// state but Closed.
void TTcpSocket::Abort()
{
    if (state_ == TSocketState::Closed)
        return;
    CancelPending();
    CloseFd(true);
    state_ = TSocketState::Closed;
    queue_.clear();
    queued_ = 0;
    PostEvent(&TTcpSocket::OnSessionClosed, 0);
}

// Calls shutdown on the fd only; state_ and the watch do not change.
void TTcpSocket::Shutdown(int how)
{
    if (fd_ >= 0 && state_ != TSocketState::Listening)
        shutdown(fd_, how);
}

void TTcpSocket::SetLinger(bool on, int seconds)
{
    lingerOn_ = on;
    // Negative times are stored as 0, which CloseFd turns into a reset close when lingering is on.
    lingerSeconds_ = seconds < 0 ? 0 : seconds;
}

// ---- listening ----

void TTcpSocket::Listen(const std::string& addr, const std::string& port)
{
    if (state_ != TSocketState::Closed)
        throw TSocketException("socket is in use", EISCONN);
    uint16_t p = 0;
    int rc = ResolvePort(port, &p);
    std::vector<sockaddr_storage> addrs;
    if (rc == 0) {
        std::string host = addr.empty() ? "0.0.0.0" : addr;
        if (!IsNumericHost(host))
            rc = kErrHostNotFound;  // a listener binds to a local numeric address
        else
            rc = ResolveHost(host, p, AF_UNSPEC, &addrs);
    }
    if (rc != 0) {
        lastError_ = rc;
        throw TSocketException("cannot listen on " + addr + ":" + port + ": " + SocketErrorText(rc), rc);
    }
    const sockaddr_storage& ss = addrs.front();
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&ss), AddrLen(ss)) < 0 || listen(fd, SOMAXCONN) < 0) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        lastError_ = err;
        throw TSocketException("cannot listen on " + addr + ":" + port + ": " + SocketErrorText(err), err);
    }
    fd_ = fd;
    lastError_ = 0;
    state_ = TSocketState::Listening;
    UpdateWatch();
}

// Returns the next pending peer as a new Connected socket on the same loop, carrying the
// listener's linger settings. Returns null with lastError_ set (EAGAIN when nobody is waiting).
std::unique_ptr<TTcpSocket> TTcpSocket::Accept()
{
    if (state_ != TSocketState::Listening) {
        lastError_ = EINVAL;
        return nullptr;
    }
    int fd;
    do {
        fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError_ = errno == EWOULDBLOCK ? EAGAIN : errno;
        return nullptr;
    }
    auto s = std::make_unique<TTcpSocket>(loop_);
    s->lingerOn_ = lingerOn_;
    s->lingerSeconds_ = lingerSeconds_;
    s->Adopt(fd);
    return s;
}

// Takes an fd that is already connected; no OnSessionConnected is raised for it.
void TTcpSocket::Adopt(int fd)
{
    fd_ = fd;
    state_ = TSocketState::Connected;
    UpdateWatch();
}

// ---- pause, addresses ----

void TTcpSocket::Pause()
{
    paused_ = true;
    UpdateWatch();
}

// TlsCheckBuffered covers input that OpenSSL already holds and that the fd would not announce.
void TTcpSocket::Resume()
{
    paused_ = false;
    UpdateWatch();
    TlsCheckBuffered();
}

// This and the following address getters return an empty string or 0 when there is no fd or the
// system call fails.
std::string TTcpSocket::LocalAddr() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
        return "";
    return AddrText(ss);
}

int TTcpSocket::LocalPort() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
        return 0;
    return AddrPort(ss);
}

std::string TTcpSocket::PeerAddr() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
        return "";
    return AddrText(ss);
}

int TTcpSocket::PeerPort() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
        return 0;
    return AddrPort(ss);
}

int TTcpSocket::SendBufferSize() const
{
    int size = 0;
    socklen_t len = sizeof size;
    if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, &len) < 0)
        return -1;
    return size;
}

// ---- TLS ----

void TTcpSocket::StartTls(const TTlsStart& start)
{
    // Upgrades a connected socket; a client must name the server unless the context's trust is
    // insecure. If creation fails, the phase becomes Failed, reading and writing stop, and TlsFail
    // is posted so OnTlsStarted reports the error from the loop.
    if (state_ != TSocketState::Connected || fd_ < 0)
        throw TSocketException("StartTls needs a connected socket", ENOTCONN);
    if (tlsPhase_ != TTlsPhase::None)
        throw TSocketException("TLS is already started", EISCONN);
    if (!start.Context)
        throw TSocketException("StartTls without a TLS context", EINVAL);
    if (!start.Context->IsServer() && !start.Context->Trust().Insecure && start.ServerName.empty())
        throw TSocketException("StartTls without a server name to check", EINVAL);
    tlsDetail_.clear();
    // Another socket's TLS connection, if one was given, is passed to Create.
    const TTlsConnection* share = start.ShareSessionOf ? start.ShareSessionOf->tls_.get() : nullptr;
    int error = 0;
    std::string detail;
    tls_ = TTlsConnection::Create(start.Context, fd_, start.ServerName, start.Sessions, start.SessionKey, share,
                                  &error, &detail);
    if (!tls_) {
        tlsDetail_ = detail;
        tlsPhase_ = TTlsPhase::Failed;
        UpdateWatch();
        loop_.Post([this, alive = alive_, error] {
            if (*alive && state_ == TSocketState::Connected && tlsPhase_ == TTlsPhase::Failed)
                TlsFail(error);
        });
        return;
    }
    if (!queue_.empty()) {
        // Sent before StartTls, so meant to go out in plaintext (an "AUTH TLS" still queued).
        plainLeft_ = queued_;
        // plainLeft_ marks the boundary: only that many queued bytes go out before the handshake.
        // Sends made after this are queued beyond it, and coalescing stays off while plainLeft_ is
        // non-zero, so no chunk mixes the two sides.
        tlsPhase_ = TTlsPhase::PlainFlush;
        UpdateWatch();
        return;
    }
    tlsPhase_ = TTlsPhase::Handshaking;
    tlsWantWrite_ = true;  // the first flight goes out from the loop
    UpdateWatch();
}

// One non-blocking handshake step. WantRead and WantWrite choose the watch direction through
// tlsWantWrite_; any other result fails with the TLS error, or kErrTlsHandshake when there is
// none.
void TTcpSocket::TlsHandshakeStep()
{
    switch (tls_->Handshake()) {
    case TTlsConnection::TIo::Done:
        TlsEstablishedStep();
        return;
    case TTlsConnection::TIo::WantRead:
        tlsWantWrite_ = false;
        UpdateWatch();
        return;
    case TTlsConnection::TIo::WantWrite:
        tlsWantWrite_ = true;
        UpdateWatch();
        return;
    default:
        TlsFail(tls_->Error() ? tls_->Error() : kErrTlsHandshake);
        return;
    }
}

// A closing socket skips OnTlsStarted and goes straight to sending its queue and close_notify.
// Otherwise OnTlsStarted(0) runs first and the queue is flushed next, with each step stopping if
// the handler closed, destroyed or changed the socket.
void TTcpSocket::TlsEstablishedStep()
{
    tlsPhase_ = TTlsPhase::Established;
    tlsWantWrite_ = false;
    UpdateWatch();
    if (state_ == TSocketState::Closing) {
        FlushQueue();
        return;
    }
    if (!Raise(&TTcpSocket::OnTlsStarted, 0) || state_ != TSocketState::Connected || tlsPhase_ != TTlsPhase::Established)
        return;
    if (!queue_.empty()) {
        auto alive = alive_;
        FlushQueue();
        if (!*alive || state_ != TSocketState::Connected || tlsPhase_ != TTlsPhase::Established)
            return;
    }
    // Application data that came with the server's last handshake flight sit in OpenSSL.
    TlsCheckBuffered();
}

// The failed TLS operation's code (a protocol error when OpenSSL gave none); its detail
// is kept for TlsErrorDetail.
int TTcpSocket::TakeTlsError()
{
    tlsDetail_ = tls_->Detail();
    return tls_->Error() ? tls_->Error() : kErrTlsProtocol;
}

// The handshake (or the plaintext before it) failed: the socket closes. After Close the
// user waits for OnSessionClosed, otherwise OnTlsStarted says it.
void TTcpSocket::TlsFail(int error)
{
    // The fd closes and the queue is dropped on both paths.
    if (tls_)
        tlsDetail_ = tls_->Detail();
    if (state_ == TSocketState::Closing) {
        FinishClose(error);
        return;
    }
    CancelPending();
    CloseFd(false);
    state_ = TSocketState::Closed;
    queue_.clear();
    queued_ = 0;
    lastError_ = error;
    Raise(&TTcpSocket::OnTlsStarted, error);
}

// OpenSSL may hold input that the fd no longer announces (records read ahead, or the rest
// of a record the reader took only part of): announce it from the loop.
void TTcpSocket::TlsCheckBuffered()
{
    // wanted is evaluated both now and when the posted task runs, because a pause, close or end of
    // stream may come in between. At most one task is posted at a time.
    auto wanted = [this] {
        return tlsPhase_ == TTlsPhase::Established && state_ == TSocketState::Connected && !paused_ &&
               !peerClosed_ && !readError_ && (tlsHeld_ != 0 || tls_->HasBuffered());
    };
    if (tlsPendingPosted_ || !wanted())
        return;
    tlsPendingPosted_ = true;
    loop_.Post([this, alive = alive_, wanted] {
        if (!*alive)
            return;
        tlsPendingPosted_ = false;
        if (wanted())
            HandleReadable();
    });
}

// Data comes before the end. If OpenSSL returns bytes together with close_notify or a failure, the
// bytes are returned now and the end is held in tlsHeld_ for the next call. Example: Read gives
// 100 bytes and Closed, so this returns 100, and the next call returns 0 and sets peerClosed_.
ssize_t TTcpSocket::TlsReceive(void* buf, size_t len)
{
    if (tlsPhase_ != TTlsPhase::Established) {
        lastError_ = EAGAIN;
        return -1;
    }
    if (tlsHeld_ != 0) {
        int end = tlsHeld_;
        tlsHeld_ = 0;
        return TlsEnd(end);
    }
    // Checked after the held end, so a zero-length read can still deliver it.
    if (len == 0)
        return 0;
    size_t got = 0;
    int end = 0;
    switch (tls_->Read(buf, len, &got)) {
    case TTlsConnection::TIo::Done:
    // With no bytes and no end, the call returns -1 with EAGAIN below.
    case TTlsConnection::TIo::WantRead:
        break;
    case TTlsConnection::TIo::WantWrite:
        // The read resumes from OnEvents once the fd is writable.
        tlsReadWantsWrite_ = true;
        UpdateWatch();
        break;
    case TTlsConnection::TIo::Closed:
        end = kTlsHeldEof;
        break;
    case TTlsConnection::TIo::Failed:
        end = TakeTlsError();
        break;
    }
    if (got > 0) {
        tlsHeld_ = end;  // the end comes with the next call, after these bytes
        return ssize_t(got);
    }
    if (end != 0)
        return TlsEnd(end);
    lastError_ = EAGAIN;
    return -1;
}

// The stream ended: like recv's 0 for close_notify, like a read error otherwise.
ssize_t TTcpSocket::TlsEnd(int end)
{
    // In both cases PostCloseCheck arranges OnSessionClosed, which carries the error for a
    // failure.
    if (end == kTlsHeldEof) {
        peerClosed_ = true;
        UpdateWatch();
        PostCloseCheck();
        return 0;
    }
    lastError_ = readError_ = end;
    UpdateWatch();
    PostCloseCheck();
    return -1;
}

// close_notify, once the queue is empty; false while the fd cannot take it (the caller
// watches for writing). Anything but a full fd counts as done: the close goes on.
bool TTcpSocket::TlsCloseNotify()
{
    // Nothing is sent after a read error or outside Established; both count as done.
    if (tlsPhase_ != TTlsPhase::Established || readError_)
        return true;
    if (tls_->Shutdown() == TTlsConnection::TIo::WantWrite) {
        tlsWantWrite_ = true;
        return false;
    }
    tlsWantWrite_ = false;
    return true;
}

// Returns every TLS field to its plain, no-TLS value; CloseFd calls it, so a reused socket starts
// without TLS.
void TTcpSocket::ResetTls()
{
    tls_.reset();
    tlsPhase_ = TTlsPhase::None;
    plainLeft_ = 0;
    tlsWantWrite_ = tlsReadWantsWrite_ = tlsWriteWantsRead_ = false;
    tlsHeld_ = 0;
}

bool TTcpSocket::TlsEstablished() const { return tlsPhase_ == TTlsPhase::Established; }
std::string TTcpSocket::TlsVersion() const { return tls_ ? tls_->Version() : ""; }
std::string TTcpSocket::TlsCipher() const { return tls_ ? tls_->Cipher() : ""; }
bool TTcpSocket::TlsSessionReused() const { return tls_ && tls_->SessionReused(); }
std::string TTcpSocket::TlsServerNameSeen() const { return tls_ ? tls_->ServerNameSeen() : ""; }

// Appends the detail text of the last TLS failure, for TLS errors only.
std::string TTcpSocket::ErrorText(int error) const
{
    std::string text = SocketErrorText(error);
    if (IsTlsError(error) && !tlsDetail_.empty())
        text += ": " + tlsDetail_;
    return text;
}

} // namespace tq
