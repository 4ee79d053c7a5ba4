#pragma once
// Non-blocking TCP socket delivering its events on its loop's thread: name lookup on a
// helper thread, connect (optionally through SOCKS 4, 4A or 5), a send queue, reads
// straight into the caller's buffer, listen and accept, pause and resume, and TLS
// started on a connected socket (StartTls), after which the same calls carry plaintext.
//
// Events are never raised from inside the call that caused them (Connect, Close,
// Abort and Send post theirs), so a handler may destroy the socket once it returns,
// and may also destroy it inside its own handler.

#include "platform/EventLoop.h"
#include "platform/TlsContext.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace tq {

class TSocksNegotiation;

enum class TSocketState { Closed, DnsLookup, Connecting, SocksNegotiating, Connected, Listening, Closing };
enum class TSocksLevel { None, Socks4, Socks4A, Socks5 };

// Error codes of the socket layer that are not errno values.
constexpr int kErrHostNotFound = -10;       // the host name does not resolve
constexpr int kErrServiceNotFound = -11;    // the port is neither a number nor a known service
constexpr int kErrDnsFailed = -12;          // the lookup failed for another reason
constexpr int kErrSocksProtocol = -20;      // the SOCKS server answered something unreadable
constexpr int kErrSocksClosed = -21;        // the SOCKS server closed during negotiation
constexpr int kErrSocksNoMethod = -22;      // SOCKS 5: no offered authentication method accepted
constexpr int kErrSocksAuthFailed = -23;    // SOCKS 5: user / password refused
constexpr int kErrSocksBadRequest = -24;    // user, password or host too long for the protocol, or no IPv4 address (SOCKS 4)
constexpr int kErrSocksTimeout = -25;       // the SOCKS server did not answer in time
constexpr int kErrSocks4Rejected = -91;     // SOCKS 4 reply 91: rejected or failed
constexpr int kErrSocks4NoIdentd = -92;     // SOCKS 4 reply 92
constexpr int kErrSocks4IdentMismatch = -93;// SOCKS 4 reply 93
constexpr int kErrSocks4Other = -94;        // SOCKS 4: any other reply code
constexpr int kErrSocks5ReplyBase = -50;    // SOCKS 5 reply code r (1..8, else 9) gives -50 - r
// TLS (texts: TlsErrorText; IsFinalTlsError tells the refusals apart that a retry cannot
// cure). Network failures during TLS stay errno values.
constexpr int kErrTlsHandshake = -60;       // handshake failed in a way that may pass: the peer closed, an internal error
constexpr int kErrTlsCertExpired = -61;     // a certificate of the chain has expired
constexpr int kErrTlsCertNotYetValid = -62; // a certificate of the chain is not yet valid
constexpr int kErrTlsCertUntrusted = -63;   // unknown issuer, self-signed or untrusted root
constexpr int kErrTlsCertHostMismatch = -64;// the certificate names neither the host nor the IP address
constexpr int kErrTlsCertInvalid = -65;     // any other failure of the certificate check
constexpr int kErrTlsProtocol = -66;        // a broken or forged record after the handshake
constexpr int kErrTlsTruncated = -67;       // the peer closed without close_notify
constexpr int kErrTlsSetup = -68;           // the TLS connection could not be set up (library failure, bad name)
constexpr int kErrTlsRefused = -69;         // handshake refused for good: no protocol version or cipher in common,
                                            // a fatal alert of the peer, a peer that does not speak TLS

// A readable text for an errno value or one of the codes above.
std::string SocketErrorText(int error);

// Thrown for misuse (Connect on an open socket) and by Listen when it cannot listen.
class TSocketException : public std::runtime_error {
public:
    TSocketException(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
    int Error() const { return error_; }
private:
    int error_;
};

class TTcpSocket;

// How StartTls begins: the context decides client or server side.
struct TTlsStart {
    std::shared_ptr<TTlsContext> Context;
    // Client: the name sent as SNI (not for IP literals) and checked against the
    // certificate (DNS names, or IP literals against its IP addresses). Required unless
    // the context is insecure.
    std::string ServerName;
    // Client: the session is resumed from and stored into Sessions under SessionKey.
    std::shared_ptr<TTlsSessionCache> Sessions;
    std::string SessionKey;
    // Client: resume this socket's session instead (an FTP data connection resumes the
    // control connection's session, which servers may require): the two share one pool
    // of sessions (the other socket's Sessions, or a pool of its own), so every data
    // connection finds a session even where each TLS 1.3 ticket serves one connection.
    // Wins over Sessions and SessionKey. Read at StartTls only.
    const TTcpSocket* ShareSessionOf = nullptr;
};

class TTcpSocket {
public:
    explicit TTcpSocket(TEventLoop& loop);
    ~TTcpSocket();  // closes without raising events
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Events; error 0 = success, otherwise an errno value or one of the codes above.
    // OnSessionConnected(error != 0) ends a connect that failed (no OnSessionClosed follows).
    // Otherwise a socket leaves every open state (lookup, connecting, SOCKS, connected,
    // listening) with exactly one OnSessionClosed, after the last OnDataAvailable: error 0
    // for Close, Abort or an orderly close by the peer, the errno of a broken connection.
    // CancelDnsLookup and the destructor raise nothing.
    std::function<void(int error)> OnDnsLookupDone, OnSessionConnected, OnDataAvailable,
                                   OnDataSent, OnSessionClosed, OnSessionAvailable /*listening: a peer waits*/;
    // OnTlsStarted(0): the handshake is done and the certificate passed its checks.
    // OnTlsStarted(error != 0): it failed; the socket is closed and no OnSessionClosed
    // follows (Close or Abort during the handshake give OnSessionClosed instead).
    std::function<void(int error)> OnTlsStarted;

    // Name lookup runs on a helper thread (getaddrinfo); port is numeric or a service
    // name. OnDnsLookupDone comes first, then OnSessionConnected.
    void Connect(const std::string& host, const std::string& port, const std::string& localAddr = "");
    // Lookup alone: OnDnsLookupDone(error), then DnsResult() holds the numeric address.
    void DnsLookup(const std::string& host);
    void CancelDnsLookup();  // no event follows
    std::string DnsResult() const { return dnsResult_; }

    // Applies to the next Connect: host/port is the SOCKS server, the Connect target is
    // reached through it. TSocksLevel::None turns SOCKS off.
    void SetSocks(TSocksLevel level, const std::string& host, const std::string& port,
                  const std::string& user = "", const std::string& password = "");
    // A SOCKS server that does not finish the negotiation in this time fails the connect
    // with kErrSocksTimeout (default 30 s).
    void SetSocksTimeout(uint32_t ms) { socksTimeoutMs_ = ms; }
    // A name with several addresses (localhost: ::1 and 127.0.0.1) tries them in turn: the
    // next when one refuses, or when one has not answered the connect in this time
    // (default 5 s; 0: only a refusal moves on). The last address waits for the caller.
    void SetConnectFallback(uint32_t ms) { connectFallbackMs_ = ms; }

    // Port "0": any free port. Throws TSocketException when it cannot listen.
    void Listen(const std::string& addr, const std::string& port);
    // In OnSessionAvailable; the new socket is Connected on the same loop. nullptr when
    // no peer waits (LastError()).
    std::unique_ptr<TTcpSocket> Accept();

    // Queued; OnDataSent(0) when the queue has drained (OnDataSent(error) when sending
    // failed). What the kernel takes at once is never copied.
    void Send(std::string_view data);
    void Send(std::string&& data);
    void Send(const char* text) { Send(std::string_view(text)); }
    size_t SendQueueSize() const { return queued_; }

    // >0: bytes read; 0: the peer closed; -1: would block (LastError()==EAGAIN) or error (LastError()).
    ssize_t Receive(void* buf, size_t len);

    void Close();   // graceful: sends what is queued, then closes; OnSessionClosed once, posted
    void Abort();   // immediate close (reset); OnSessionClosed once, posted
    void Shutdown(int how = SHUT_RDWR);  // shutdown(2); the close is then seen as usual
    // Linger on with 0 seconds makes Close reset the connection after the queue has gone.
    // A positive time-out is kept for the caller to read but never blocks the loop: the
    // kernel finishes sending in the background.
    void SetLinger(bool on, int seconds);

    void Pause();   // stop OnDataAvailable notifications
    void Resume();  // restart them (raised at once when data wait)

    // TLS on a Connected socket (after the TCP connect, a proxy's CONNECT, SOCKS, or a
    // plaintext "AUTH TLS"): what Send queued before goes out in plaintext first, then
    // the handshake runs; OnTlsStarted is posted, never raised inside. Throws
    // TSocketException on misuse (not connected, started twice, no context, no server
    // name for a verifying client).
    // After OnTlsStarted(0) the calls above work as before, on plaintext: Send queues
    // plaintext (what Send queued during the handshake follows it); Receive returns
    // decrypted bytes and OnDataAvailable is raised also for bytes OpenSSL already holds;
    // the peer's close_notify reads as the end of the stream (0). A stream that ends
    // without close_notify is an error, not an end: Receive returns -1 with LastError()
    // kErrTlsTruncated and OnSessionClosed(kErrTlsTruncated) follows; a caller that has
    // all it expected (a Content-Length body) may ignore it. Close sends the queue, then
    // close_notify, then closes; Abort and the destructor send no close_notify, so the
    // peer can tell an interrupted stream from a finished one. Shutdown(2) bypasses TLS.
    void StartTls(const TTlsStart& start);
    bool TlsStarted() const { return tlsPhase_ != TTlsPhase::None; }  // StartTls was called, still open
    bool TlsEstablished() const;                             // the handshake has completed
    std::string TlsVersion() const;                          // "TLSv1.3", "" without TLS
    std::string TlsCipher() const;
    bool TlsSessionReused() const;
    std::string TlsServerNameSeen() const;                   // server side: the client's SNI
    // OpenSSL's own words for the last TLS failure (verify text, certificate depth and
    // subject, alert), "" when none.
    const std::string& TlsErrorDetail() const { return tlsDetail_; }
    // SocketErrorText(error), with TlsErrorDetail() added for TLS codes: the log line.
    std::string ErrorText(int error) const;

    TSocketState State() const { return state_; }
    std::string LocalAddr() const;
    int LocalPort() const;
    std::string PeerAddr() const;
    int PeerPort() const;
    int LastError() const { return lastError_; }
    int SendBufferSize() const;  // SO_SNDBUF, -1 when not open
    TEventLoop& Loop() const { return loop_; }

private:
    struct TLookup;
    struct TLookupResult;
    struct TLookupRequest;
    static void RunLookup(const TLookupRequest& rq, TLookupResult* out);
    struct TChunk {
        std::string data;
        size_t off = 0;
    };
    using TEvent = std::function<void(int)> TTcpSocket::*;

    void StartLookup(bool forConnect, const std::string& host);
    void LookupDone(bool forConnect, TLookupResult& result);
    void StartConnect(int lastError);
    void CancelFallbackTimer();
    void ConnectDone();
    void SocksStart();
    void SocksRead();
    bool SocksFlush();
    void OnEvents(uint32_t revents);
    void HandleReadable();
    void FlushQueue();
    void UpdateWatch();
    void FinishClose(int error);
    void FailConnect(int error);
    bool Raise(TEvent event, int error);  // false when the handler destroyed the socket
    void PostEvent(TEvent event, int error);
    void PostCloseCheck();
    void CloseFd(bool reset);
    void CancelPending();
    void Adopt(int fd);
    void QueueData(std::string&& owned, std::string_view view);
    bool WriteDirect(std::string_view view, size_t* sent, int* error);
    bool FlushPlain(bool beforeTls, int* error);
    bool FlushTls(int* error);
    void TlsHandshakeStep();
    int TakeTlsError();
    void TlsFail(int error);
    void TlsEstablishedStep();
    void TlsCheckBuffered();
    ssize_t TlsReceive(void* buf, size_t len);
    ssize_t TlsEnd(int end);
    bool TlsCloseNotify();
    void ResetTls();

    TEventLoop& loop_;
    std::shared_ptr<bool> alive_;
    int fd_ = -1;
    TSocketState state_ = TSocketState::Closed;
    int lastError_ = 0;
    bool paused_ = false;
    bool watching_ = false;
    uint32_t watchMask_ = 0;
    bool lingerOn_ = false;
    int lingerSeconds_ = 0;
    bool peerClosed_ = false;       // Receive saw the end of the stream
    int readError_ = 0;             // Receive saw a fatal error
    bool closeCheckPosted_ = false;
    bool sentPosted_ = false;

    std::deque<TChunk> queue_;
    size_t queued_ = 0;

    std::shared_ptr<TLookup> lookup_;
    std::string dnsResult_;
    std::string host_, port_, localAddr_;
    std::vector<sockaddr_storage> addrs_;
    size_t addrIndex_ = 0;
    TimerId fallbackTimer_ = 0;
    uint32_t connectFallbackMs_ = 5000;

    TSocksLevel socksLevel_ = TSocksLevel::None;
    std::string socksHost_, socksPort_, socksUser_, socksPassword_;
    uint16_t targetPort_ = 0;
    uint32_t targetIpv4_ = 0;
    std::unique_ptr<TSocksNegotiation> socks_;
    std::string socksOut_;
    TimerId socksTimer_ = 0;
    uint32_t socksTimeoutMs_ = 30000;

    // TLS. Phases: the plaintext queued before StartTls goes first (PlainFlush), then the
    // handshake, then records.
    enum class TTlsPhase { None, PlainFlush, Handshaking, Established, Failed /*set-up failed, event posted*/ };
    std::unique_ptr<TTlsConnection> tls_;
    TTlsPhase tlsPhase_ = TTlsPhase::None;
    size_t plainLeft_ = 0;             // PlainFlush: queued bytes that go out unencrypted
    bool tlsWantWrite_ = false;        // the handshake or close_notify waits for the fd to take bytes
    bool tlsReadWantsWrite_ = false;   // a read can go on once the fd takes bytes
    bool tlsWriteWantsRead_ = false;   // the queue can go on once the fd has bytes
    bool tlsPendingPosted_ = false;
    int tlsHeld_ = 0;                  // an end or error met after data, for the next Receive
    std::string tlsDetail_;
};

} // namespace tq
