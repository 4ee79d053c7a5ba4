#pragma once
// TLS (OpenSSL 3) for the socket layer: the shared context that holds the trust settings,
// a cache of sessions so the connections of one job resume each other, and the TLS
// connection object that TTcpSocket drives on its fd. Code above platform/ sees only
// TTlsTrust, TTlsContext, TTlsSessionCache and the error helpers; OpenSSL's headers stay
// in TlsContext.cpp (the ssl_*_st names below are OpenSSL's own struct tags, declared
// here only as incomplete types).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct ssl_ctx_st;      // SSL_CTX
struct ssl_st;          // SSL
struct ssl_session_st;  // SSL_SESSION

namespace tq {

// What a client trusts: the system's CA store (CaFile empty), or the certificates in
// CaFile only. Insecure skips every check of the server's certificate (chain, dates,
// name); the callers log a warning on every such connection.
struct TTlsTrust {
    std::string CaFile;
    bool Insecure = false;
};

enum class TTlsVersion { Tls12, Tls13 };

// One SSL_CTX, shared by many sockets on many threads. Settings are fixed once created,
// except SetVersions, which belongs before the first connection.
class TTlsContext {
public:
    // A client context: TLS 1.2 minimum, 1.3 allowed, verification on unless Insecure.
    // nullptr (and *error says why) when the CA file cannot be loaded.
    static std::shared_ptr<TTlsContext> Create(const TTlsTrust& trust, std::string* error = nullptr);
    // A server context (accepted sockets) from a PEM certificate chain, leaf first, and
    // its private key; nullptr (and *error) when either cannot be loaded or they do not match.
    static std::shared_ptr<TTlsContext> CreateServer(const std::string& certFile, const std::string& keyFile,
                                                     std::string* error = nullptr);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Narrows the protocol versions (tests, benchmarks). Call before the first connection.
    void SetVersions(TTlsVersion min, TTlsVersion max);
    // Restricts the TLS 1.2 cipher list and the TLS 1.3 cipher suites (OpenSSL's names);
    // false when none of them is known. Call before the first connection.
    bool SetCiphers(const std::string& tls12List, const std::string& tls13Suites);

    bool IsServer() const { return server_; }
    const TTlsTrust& Trust() const { return trust_; }
    ssl_ctx_st* Native() const { return ctx_; }
    // Unique for the life of the program (an address could be reused by a later context).
    uint64_t Id() const { return id_; }

private:
    TTlsContext() = default;
    ssl_ctx_st* ctx_ = nullptr;
    uint64_t id_ = 0;
    bool server_ = false;
    TTlsTrust trust_;
};

// Sessions by a key the caller chooses ("host:port"), so that the connections of one
// job resume each other's session. Thread-safe; holds its own references. A session is
// only handed to a connection whose context is the one that made it, so a session of an
// insecure context never skips the checks of a verifying one. Under a key it keeps the
// newest few sessions: a TLS 1.2 session serves many connections, a TLS 1.3 one (a ticket)
// serves one and is taken out; every connection stores the tickets it receives.
class TTlsSessionCache {
public:
    TTlsSessionCache() = default;
    ~TTlsSessionCache();
    TTlsSessionCache(const TTlsSessionCache&) = delete;
    TTlsSessionCache& operator=(const TTlsSessionCache&) = delete;

    bool Has(const std::string& key) const;
    void Remove(const std::string& key);
    void Clear();

    // Socket layer: Get returns a new reference (the caller frees it) or nullptr; Put
    // takes its own reference and replaces what the key held.
    ssl_session_st* Get(const std::string& key, const TTlsContext& context);
    void Put(const std::string& key, const TTlsContext& context, ssl_session_st* session);

private:
    struct TEntry {
        ssl_session_st* session = nullptr;
        uint64_t contextId = 0;
    };
    static constexpr size_t kPerKey = 8;
    mutable std::mutex mu_;
    std::map<std::string, std::deque<TEntry>> entries_;
};

// A readable English text for one of the kErrTls... codes of TcpSocket.h; empty for any
// other code.
std::string TlsErrorText(int error);
// The certificate was refused (expired, not yet valid, untrusted, wrong host, other
// check): trying again will fail the same way, unlike a network failure.
bool IsCertificateError(int error);
// A refused certificate or a handshake refused for good (kErrTlsRefused): a retry meets
// the same server settings and fails the same way.
bool IsFinalTlsError(int error);
// Any of the kErrTls... codes.
bool IsTlsError(int error);
// True for an IPv4 or IPv6 literal (brackets allowed): no SNI, the name is checked
// against the certificate's IP addresses.
bool IsIpLiteral(const std::string& host);

// One TLS connection over a connected non-blocking fd, used by TTcpSocket on its loop's
// thread. Results say what the fd must become ready for before the call is repeated.
class TTlsConnection {
public:
    enum class TIo { Done, WantRead, WantWrite, Closed /*close_notify*/, Failed };

    // serverName: SNI and the name the certificate must carry (client side only).
    // Sessions are resumed from and stored into sessions under sessionKey, or into the
    // pool of shareFrom (another client connection) when given: then the connections
    // share one pool. Without either the connection keeps a pool of its own, for others
    // to share. On failure nullptr, *error set and *detail says why.
    static std::unique_ptr<TTlsConnection> Create(std::shared_ptr<TTlsContext> context, int fd,
                                                  const std::string& serverName,
                                                  std::shared_ptr<TTlsSessionCache> sessions,
                                                  const std::string& sessionKey, const TTlsConnection* shareFrom,
                                                  int* error, std::string* detail);
    ~TTlsConnection();
    TTlsConnection(const TTlsConnection&) = delete;
    TTlsConnection& operator=(const TTlsConnection&) = delete;

    TIo Handshake();
    // Reads decrypted bytes until len is filled or the fd has no more; *got may be > 0
    // with any result, the result then describes what stopped the reading.
    TIo Read(void* buf, size_t len, size_t* got);
    // Encrypts and writes records until all is written or the fd is full; a write that
    // returned WantWrite must be repeated with the same bytes (more may follow them).
    TIo Write(const void* data, size_t len, size_t* written);
    // Sends close_notify (once; Done also when it was sent before).
    TIo Shutdown();

    // Decrypted or undecrypted input that OpenSSL holds and the fd will not announce.
    bool HasBuffered() const;
    // After Failed: an errno value or a kErrTls... code, and OpenSSL's own words.
    int Error() const { return error_; }
    const std::string& Detail() const { return detail_; }

    bool HandshakeDone() const { return handshakeDone_; }
    bool SessionReused() const;
    std::string Version() const;     // "TLSv1.3"
    std::string Cipher() const;      // "TLS_AES_256_GCM_SHA384"
    std::string ServerNameSeen() const;  // server side: the SNI the client sent

private:
    TTlsConnection() = default;
    friend struct TTlsCallbacks;
    TIo Fail(int ret, int savedErrno, bool handshake);
    void NewSession(ssl_session_st* session);  // takes the reference
    bool CheckResumedPeer();

    ssl_st* ssl_ = nullptr;
    std::shared_ptr<TTlsContext> context_;
    std::shared_ptr<TTlsSessionCache> sessions_;
    std::string sessionKey_;
    std::string serverName_;
    bool handshakeDone_ = false;
    bool readWantsFd_ = false;  // the last read stopped because the fd had nothing
    bool shutdownSent_ = false;
    int error_ = 0;
    std::string detail_;
    std::string verifyDetail_;  // the first certificate failure: depth and subject
};

} // namespace tq
