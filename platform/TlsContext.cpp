#include "platform/TlsContext.h"

#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <deque>
#include <cerrno>
#include <climits>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq {

namespace {

// OpenSSL reads ahead into a buffer of this size: one recv takes several records (up to
// 16 KiB each), so a large download costs few system calls. Each connection keeps one
// such buffer; larger ones measured no faster, 1 MiB slower (cache misses).
constexpr long kReadBufferLen = 64 * 1024;

std::string StripBrackets(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// OpenSSL's words for the oldest error of this thread's queue, which is then emptied.
std::string TakeOpenSslError()
{
    unsigned long e = ERR_get_error();
    std::string text;
    if (e != 0) {
        const char* reason = ERR_reason_error_string(e);
        text = reason ? reason : "error " + std::to_string(ERR_GET_REASON(e));
    }
    ERR_clear_error();
    return text;
}

// A handshake that failed with this OpenSSL reason fails again on every retry, unless
// the reason says the peer or the path had a passing trouble.
bool HandshakeFailureIsFinal(int reason)
{
    switch (reason) {
    case SSL_R_TLSV1_ALERT_INTERNAL_ERROR:
    case SSL_R_TLSV1_ALERT_USER_CANCELLED:
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return false;
    default:
        return reason != 0;
    }
}

int CertErrorCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return kErrTlsCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return kErrTlsCertNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return kErrTlsCertUntrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return kErrTlsCertHostMismatch;
    default:
        return kErrTlsCertInvalid;
    }
}

std::string NameText(const X509_NAME* name)
{
    if (!name)
        return "";
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return "";
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", len > 0 ? size_t(len) : 0);
    BIO_free(bio);
    return text;
}

void ApplyCommonSettings(SSL_CTX* ctx)
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, 0);
    // The send queue hands out what is left of a chunk, which may have moved and grown.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferLen);
}

std::atomic<uint64_t> gNextContextId{1};

// The socket BIO of OpenSSL writes with write(2), which raises SIGPIPE on a connection the
// peer has reset; this one uses send with MSG_NOSIGNAL, as the plain socket does.
int FdOf(BIO* b)
{
    return int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
}

int FdBioWrite(BIO* b, const char* data, int len)
{
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = send(FdOf(b), data, size_t(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(b);
    return int(n);
}

int FdBioRead(BIO* b, char* buf, int len)
{
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = recv(FdOf(b), buf, size_t(len), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(b);
    return int(n);
}

long FdBioCtrl(BIO*, int cmd, long, void*)
{
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int FdBioCreate(BIO* b)
{
    BIO_set_init(b, 1);
    return 1;
}

const BIO_METHOD* FdBioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "tq socket");
        BIO_meth_set_write(m, FdBioWrite);
        BIO_meth_set_read(m, FdBioRead);
        BIO_meth_set_ctrl(m, FdBioCtrl);
        BIO_meth_set_create(m, FdBioCreate);
        return m;
    }();
    return method;
}

} // namespace

// OpenSSL's callbacks, friends of TTlsConnection.
struct TTlsCallbacks {
    static TTlsConnection* Of(SSL* ssl) { return ssl ? static_cast<TTlsConnection*>(SSL_get_app_data(ssl)) : nullptr; }

    // Keeps the first failure's place in the chain for the error text; the verdict itself
    // stays OpenSSL's (SSL_VERIFY_PEER fails the handshake, SSL_VERIFY_NONE goes on).
    static int Verify(int ok, X509_STORE_CTX* store)
    {
        if (ok)
            return ok;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        TTlsConnection* c = Of(ssl);
        if (c && c->verifyDetail_.empty()) {
            const X509* cert = X509_STORE_CTX_get_current_cert(store);
            c->verifyDetail_ = "certificate at depth " + std::to_string(X509_STORE_CTX_get_error_depth(store));
            if (cert)
                c->verifyDetail_ += ", subject " + NameText(X509_get_subject_name(cert));
        }
        return ok;
    }

    // TLS 1.2 sessions come with the handshake, TLS 1.3 ones with the tickets the server
    // sends after it (seen while reading).
    static int NewSession(SSL* ssl, SSL_SESSION* session)
    {
        TTlsConnection* c = Of(ssl);
        if (!c)
            return 0;
        c->NewSession(session);
        return 1;  // the reference is ours now
    }
};

// ---- context ----

std::shared_ptr<TTlsContext> TTlsContext::Create(const TTlsTrust& trust, std::string* error)
{
    ERR_clear_error();
    std::shared_ptr<TTlsContext> c(new TTlsContext());
    c->id_ = gNextContextId++;
    c->trust_ = trust;
    c->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!c->ctx_) {
        if (error)
            *error = "cannot create a TLS context: " + TakeOpenSslError();
        return nullptr;
    }
    ApplyCommonSettings(c->ctx_);
    SSL_CTX_set_verify(c->ctx_, trust.Insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, &TTlsCallbacks::Verify);
    if (!trust.CaFile.empty()) {
        if (access(trust.CaFile.c_str(), R_OK) != 0) {
            int err = errno;
            if (error)
                *error = "cannot load the CA file " + trust.CaFile + ": " + std::strerror(err);
            return nullptr;
        }
        if (SSL_CTX_load_verify_locations(c->ctx_, trust.CaFile.c_str(), nullptr) != 1) {
            if (error)
                *error = "cannot load the CA file " + trust.CaFile + ": " + TakeOpenSslError();
            return nullptr;
        }
    } else if (!trust.Insecure) {
        SSL_CTX_set_default_verify_paths(c->ctx_);
        ERR_clear_error();  // a missing system folder only means fewer trusted roots
    }
    // Sessions live in TTlsSessionCache and in the connections, not in OpenSSL's store.
    SSL_CTX_set_session_cache_mode(c->ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(c->ctx_, &TTlsCallbacks::NewSession);
    return c;
}

std::shared_ptr<TTlsContext> TTlsContext::CreateServer(const std::string& certFile, const std::string& keyFile,
                                                       std::string* error)
{
    ERR_clear_error();
    std::shared_ptr<TTlsContext> c(new TTlsContext());
    c->id_ = gNextContextId++;
    c->server_ = true;
    c->ctx_ = SSL_CTX_new(TLS_server_method());
    if (!c->ctx_) {
        if (error)
            *error = "cannot create a TLS context: " + TakeOpenSslError();
        return nullptr;
    }
    ApplyCommonSettings(c->ctx_);
    if (SSL_CTX_use_certificate_chain_file(c->ctx_, certFile.c_str()) != 1) {
        if (error)
            *error = "cannot load the certificate " + certFile + ": " + TakeOpenSslError();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(c->ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(c->ctx_) != 1) {
        if (error)
            *error = "cannot load the key " + keyFile + ": " + TakeOpenSslError();
        return nullptr;
    }
    static const unsigned char kSessionContext[] = "tarvolin";
    SSL_CTX_set_session_id_context(c->ctx_, kSessionContext, sizeof kSessionContext - 1);
    return c;
}

TTlsContext::~TTlsContext()
{
    SSL_CTX_free(ctx_);
}

void TTlsContext::SetVersions(TTlsVersion min, TTlsVersion max)
{
    auto v = [](TTlsVersion x) { return x == TTlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION; };
    SSL_CTX_set_min_proto_version(ctx_, v(min));
    SSL_CTX_set_max_proto_version(ctx_, v(max));
}

bool TTlsContext::SetCiphers(const std::string& tls12List, const std::string& tls13Suites)
{
    bool ok = true;
    if (!tls12List.empty())
        ok = SSL_CTX_set_cipher_list(ctx_, tls12List.c_str()) == 1 && ok;
    if (!tls13Suites.empty())
        ok = SSL_CTX_set_ciphersuites(ctx_, tls13Suites.c_str()) == 1 && ok;
    ERR_clear_error();
    return ok;
}

// ---- session cache ----

TTlsSessionCache::~TTlsSessionCache()
{
    Clear();
}

bool TTlsSessionCache::Has(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    return it != entries_.end() && !it->second.empty();
}

void TTlsSessionCache::Remove(const std::string& key)
{
    std::deque<TEntry> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = entries_.find(key);
        if (it == entries_.end())
            return;
        gone.swap(it->second);
        entries_.erase(it);
    }
    for (TEntry& e : gone)
        SSL_SESSION_free(e.session);
}

void TTlsSessionCache::Clear()
{
    std::map<std::string, std::deque<TEntry>> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        gone.swap(entries_);
    }
    for (auto& [key, list] : gone)
        for (TEntry& e : list)
            SSL_SESSION_free(e.session);
}

// OpenSSL's client uses a TLS 1.3 session (one ticket) for one resumption only, so those
// are taken out; a TLS 1.2 session serves any number of connections and stays.
ssl_session_st* TTlsSessionCache::Get(const std::string& key, const TTlsContext& context)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    std::deque<TEntry>& list = it->second;
    for (auto e = list.begin(); e != list.end();) {
        if (!SSL_SESSION_is_resumable(e->session)) {
            // Spent, or marked bad by OpenSSL after a fatal error on its connection.
            SSL_SESSION_free(e->session);
            e = list.erase(e);
            continue;
        }
        if (e->contextId != context.Id()) {
            ++e;
            continue;
        }
        SSL_SESSION* s = e->session;
        if (SSL_SESSION_get_protocol_version(s) >= TLS1_3_VERSION)
            list.erase(e);  // the cache's reference goes to the caller
        else
            SSL_SESSION_up_ref(s);
        return s;
    }
    return nullptr;
}

void TTlsSessionCache::Put(const std::string& key, const TTlsContext& context, ssl_session_st* session)
{
    if (!session || !SSL_SESSION_is_resumable(session))
        return;
    SSL_SESSION_up_ref(session);
    SSL_SESSION* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::deque<TEntry>& list = entries_[key];
        list.push_front(TEntry{session, context.Id()});  // the newest is offered first
        if (list.size() > kPerKey) {
            dropped = list.back().session;
            list.pop_back();
        }
    }
    SSL_SESSION_free(dropped);
}

// ---- errors ----

std::string TlsErrorText(int error)
{
    switch (error) {
    case kErrTlsHandshake: return "TLS handshake failed";
    case kErrTlsRefused:
        return "The server refused the TLS handshake (no protocol version or cipher in common, or it does not speak TLS)";
    case kErrTlsCertExpired: return "The server's certificate has expired";
    case kErrTlsCertNotYetValid: return "The server's certificate is not yet valid";
    case kErrTlsCertUntrusted: return "The server's certificate is not trusted (unknown issuer or self-signed)";
    case kErrTlsCertHostMismatch: return "The server's certificate does not match the host name";
    case kErrTlsCertInvalid: return "The server's certificate failed verification";
    case kErrTlsProtocol: return "TLS protocol error";
    case kErrTlsTruncated: return "The TLS connection ended without close_notify (the data may be truncated)";
    case kErrTlsSetup: return "The TLS connection could not be set up";
    default: return "";
    }
}

bool IsCertificateError(int error)
{
    switch (error) {
    case kErrTlsCertExpired:
    case kErrTlsCertNotYetValid:
    case kErrTlsCertUntrusted:
    case kErrTlsCertHostMismatch:
    case kErrTlsCertInvalid:
        return true;
    default:
        return false;
    }
}

bool IsFinalTlsError(int error)
{
    return IsCertificateError(error) || error == kErrTlsRefused;
}

bool IsTlsError(int error)
{
    return !TlsErrorText(error).empty();
}

bool IsIpLiteral(const std::string& host)
{
    std::string h = StripBrackets(host);
    in_addr a4;
    in6_addr a6;
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// ---- connection ----

std::unique_ptr<TTlsConnection> TTlsConnection::Create(std::shared_ptr<TTlsContext> context, int fd,
                                                       const std::string& serverName,
                                                       std::shared_ptr<TTlsSessionCache> sessions,
                                                       const std::string& sessionKey, const TTlsConnection* shareFrom,
                                                       int* error, std::string* detail)
{
    ERR_clear_error();
    std::unique_ptr<TTlsConnection> c(new TTlsConnection());
    c->ssl_ = SSL_new(context->Native());
    BIO* bio = c->ssl_ ? BIO_new(FdBioMethod()) : nullptr;
    if (!bio) {
        *error = kErrTlsSetup;
        *detail = TakeOpenSslError();
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
    SSL_set_bio(c->ssl_, bio, bio);  // one reference, taken by the SSL
    SSL_set_app_data(c->ssl_, c.get());
    c->context_ = std::move(context);
    if (c->context_->IsServer()) {
        SSL_set_accept_state(c->ssl_);
        return c;
    }
    SSL_set_connect_state(c->ssl_);
    c->serverName_ = StripBrackets(serverName);
    // "example.com." names the same host; certificates and SNI carry it without the dot.
    if (c->serverName_.size() > 1 && c->serverName_.back() == '.' && !IsIpLiteral(c->serverName_))
        c->serverName_.pop_back();
    if (shareFrom && shareFrom->sessions_) {
        // One pool for the control connection and its data connections: each takes a
        // session from it, and the tickets every one of them receives go back into it.
        c->sessions_ = shareFrom->sessions_;
        c->sessionKey_ = shareFrom->sessionKey_;
    } else if (sessions && !sessionKey.empty()) {
        c->sessions_ = std::move(sessions);
        c->sessionKey_ = sessionKey;
    } else {
        c->sessions_ = std::make_shared<TTlsSessionCache>();  // for ShareSessionOf
        c->sessionKey_ = "own";
    }
    if (!c->serverName_.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl_);
        bool ok;
        if (IsIpLiteral(c->serverName_)) {
            // IP literals are not sent as SNI; the certificate must carry the address.
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, c->serverName_.c_str()) == 1;
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set_tlsext_host_name(c->ssl_, c->serverName_.c_str()) == 1 &&
                 X509_VERIFY_PARAM_set1_host(param, c->serverName_.c_str(), 0) == 1;
        }
        if (!ok) {
            *error = kErrTlsSetup;
            *detail = "invalid server name \"" + c->serverName_ + "\": " + TakeOpenSslError();
            return nullptr;
        }
    }
    if (SSL_SESSION* offer = c->sessions_->Get(c->sessionKey_, *c->context_)) {
        SSL_set_session(c->ssl_, offer);  // takes its own reference
        SSL_SESSION_free(offer);
    }
    ERR_clear_error();
    return c;
}

TTlsConnection::~TTlsConnection()
{
    // OpenSSL would mark the session bad when freed without close_notify, as TLS 1.0
    // demanded; since TLS 1.1 only a broken connection spoils it (Abort and stopped
    // downloads are common and must not cost the job its session).
    if (ssl_ && handshakeDone_ && !IsTlsError(error_))
        SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(ssl_);
}

void TTlsConnection::NewSession(ssl_session_st* session)
{
    if (sessions_)
        sessions_->Put(sessionKey_, *context_, session);
    SSL_SESSION_free(session);
}

// A resumed session skips the certificate check; make sure what it was made with still
// holds for this name (the caller's key might have mixed up hosts).
bool TTlsConnection::CheckResumedPeer()
{
    if (context_->IsServer() || context_->Trust().Insecure || !SSL_session_reused(ssl_))
        return true;
    long v = SSL_get_verify_result(ssl_);
    X509* cert = SSL_get0_peer_certificate(ssl_);
    int code = 0;
    if (v != X509_V_OK) {
        code = CertErrorCode(v);
        detail_ = X509_verify_cert_error_string(v);
    } else if (!cert) {
        code = kErrTlsCertInvalid;
        detail_ = "the resumed session holds no certificate";
    } else if (!serverName_.empty()) {
        bool match = IsIpLiteral(serverName_)
                         ? X509_check_ip_asc(cert, serverName_.c_str(), 0) == 1
                         : X509_check_host(cert, serverName_.c_str(), 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
        if (!match) {
            code = kErrTlsCertHostMismatch;
            detail_ = "the resumed session's certificate does not name " + serverName_;
        }
    }
    if (code == 0)
        return true;
    error_ = code;
    if (sessions_ && !sessionKey_.empty())
        sessions_->Remove(sessionKey_);
    return false;
}

TTlsConnection::TIo TTlsConnection::Fail(int ret, int savedErrno, bool handshake)
{
    int e = SSL_get_error(ssl_, ret);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        ERR_clear_error();
        return TIo::WantRead;
    case SSL_ERROR_WANT_WRITE:
        ERR_clear_error();
        return TIo::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        if (!handshake)
            return TIo::Closed;
        error_ = kErrTlsHandshake;
        detail_ = "the peer closed the TLS connection during the handshake";
        return TIo::Failed;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            if (savedErrno != 0) {
                error_ = savedErrno;  // a network failure stays an errno value
                detail_.clear();
            } else {
                error_ = handshake ? kErrTlsHandshake : kErrTlsTruncated;
                detail_ = handshake ? "the peer closed the connection during the handshake"
                                    : "the peer closed the connection without close_notify";
            }
            return TIo::Failed;
        }
        [[fallthrough]];
    case SSL_ERROR_SSL: {
        unsigned long err = ERR_peek_error();
        int reason = ERR_GET_REASON(err);
        if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            error_ = handshake ? kErrTlsHandshake : kErrTlsTruncated;
            detail_ = handshake ? "the peer closed the connection during the handshake"
                                : "the peer closed the connection without close_notify";
            return TIo::Failed;
        }
        long v = SSL_get_verify_result(ssl_);
        if (handshake && v != X509_V_OK && reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            ERR_clear_error();
            error_ = CertErrorCode(v);
            detail_ = X509_verify_cert_error_string(v);
            if (!verifyDetail_.empty())
                detail_ += " (" + verifyDetail_ + ")";
            return TIo::Failed;
        }
        // No common version or cipher, an alert, a server that is no TLS server: the
        // same again on every try.
        error_ = !handshake ? kErrTlsProtocol : HandshakeFailureIsFinal(reason) ? kErrTlsRefused : kErrTlsHandshake;
        detail_ = TakeOpenSslError();
        if (detail_.empty())
            detail_ = "TLS library error " + std::to_string(e);
        return TIo::Failed;
    }
    default:
        ERR_clear_error();
        error_ = handshake ? kErrTlsHandshake : kErrTlsProtocol;
        detail_ = "TLS library error " + std::to_string(e);
        return TIo::Failed;
    }
}

TTlsConnection::TIo TTlsConnection::Handshake()
{
    ERR_clear_error();
    errno = 0;
    int r = SSL_do_handshake(ssl_);
    int saved = errno;
    if (r == 1) {
        handshakeDone_ = true;
        return CheckResumedPeer() ? TIo::Done : TIo::Failed;
    }
    return Fail(r, saved, true);
}

TTlsConnection::TIo TTlsConnection::Read(void* buf, size_t len, size_t* got)
{
    *got = 0;
    readWantsFd_ = false;
    auto* p = static_cast<char*>(buf);
    ERR_clear_error();  // a successful read adds nothing to the queue
    while (*got < len) {
        errno = 0;
        size_t n = 0;
        int r = SSL_read_ex(ssl_, p + *got, len - *got, &n);
        int saved = errno;
        if (r == 1) {
            *got += n;
            continue;
        }
        TIo io = Fail(r, saved, false);
        readWantsFd_ = io == TIo::WantRead;
        return io;
    }
    return TIo::Done;
}

TTlsConnection::TIo TTlsConnection::Write(const void* data, size_t len, size_t* written)
{
    *written = 0;
    auto* p = static_cast<const char*>(data);
    ERR_clear_error();
    while (*written < len) {
        errno = 0;
        size_t n = 0;
        int r = SSL_write_ex(ssl_, p + *written, len - *written, &n);
        int saved = errno;
        if (r == 1) {
            *written += n;
            continue;
        }
        return Fail(r, saved, false);
    }
    return TIo::Done;
}

TTlsConnection::TIo TTlsConnection::Shutdown()
{
    if (shutdownSent_ || !handshakeDone_ || error_ != 0)
        return TIo::Done;  // after a fatal error OpenSSL must not write any more
    ERR_clear_error();
    errno = 0;
    int r = SSL_shutdown(ssl_);
    int saved = errno;
    if (r >= 0) {
        shutdownSent_ = true;
        return TIo::Done;
    }
    TIo io = Fail(r, saved, false);
    return io == TIo::Closed ? TIo::Done : io;
}

bool TTlsConnection::HasBuffered() const
{
    return SSL_pending(ssl_) > 0 || (!readWantsFd_ && SSL_has_pending(ssl_));
}

bool TTlsConnection::SessionReused() const
{
    return SSL_session_reused(ssl_) == 1;
}

std::string TTlsConnection::Version() const
{
    return handshakeDone_ ? SSL_get_version(ssl_) : "";
}

std::string TTlsConnection::Cipher() const
{
    const SSL_CIPHER* c = SSL_get_current_cipher(ssl_);
    return c ? SSL_CIPHER_get_name(c) : "";
}

std::string TTlsConnection::ServerNameSeen() const
{
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

} // namespace tq
