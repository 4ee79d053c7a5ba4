#include "download/HttpProtqn.h"

#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tq {

namespace {

// Body data are read in large pieces straight into this buffer and handed on from it.
constexpr size_t kReadPiece = 512 * 1024;
// Reads per readiness event before the loop gets a turn for other sockets.
constexpr int kReadsPerEvent = 64;
// The whole header, all lines together.
constexpr size_t kMaxHeaderBytes = 1024 * 1024;
constexpr int kMaxRedirects = 10;

const char* MethodName(THttpRequest rq)
{
    switch (rq) {
    case httpPOST: return "POST";
    case httpHEAD: return "HEAD";
    default: return "GET";
    }
}

std::string HttpDate(std::time_t t)
{
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3s, %2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d GMT", kDays + 3 * tm.tm_wday,
                  tm.tm_mday, kMonths + 3 * tm.tm_mon, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && LowerCase(s.substr(0, prefix.size())) == LowerCase(prefix);
}

} // namespace

THttpCli::THttpCli(TEventLoop& loop) : loop_(loop), readBuf_(kReadPiece) {}

THttpCli::~THttpCli()
{
    life_->alive = false;
}

void THttpCli::GetASync() { DoRequest(httpGET); }
void THttpCli::PostASync() { DoRequest(httpPOST); }
void THttpCli::HeadASync() { DoRequest(httpHEAD); }

void THttpCli::SetState(THttpState s)
{
    if (state_ == s)
        return;
    state_ = s;
    if (OnStateChange) {
        auto cb = OnStateChange;
        cb(this);
    }
}

void THttpCli::ResetResponse()
{
    statusCode_ = 0;
    statusFromServer_ = false;
    reasonPhrase_.clear();
    statusLine_.clear();
    contentLength_ = -1;
    contentRange_ = TContentRange{};
    contentType_.clear();
    rcvdHeader_.clear();
    wwwAuthenticate_.clear();
    locationChanged_ = false;
    docBegun_ = false;
    redirect_.reset();
    requestDoneError_ = 0;
    headerLines_ = bodyChunks_ = 0;
    rcvdCount_ = 0;
    bodyLeft_ = -1;
    persistent_ = false;
    messageEnded_ = false;
    overrun_ = false;
    headerBytes_ = 0;
    retryAfter_ = -1;
    dispositionName_.clear();
    etag_.clear();
    lastModified_.clear();
    date_.clear();
    chunked_ = false;
    chunkState_ = TChunk::Size;
    chunkLeft_ = 0;
    chunkLine_.clear();
    trailerBytes_ = 0;
    inBuf_.clear();
}

// The first text bound for the request that holds a line break or NUL, or empty.
std::string THttpCli::CheckRequestTexts() const
{
    const std::pair<const char*, const std::string*> texts[] = {
        {"host", &TargetHost}, {"port", &TargetPort}, {"path", &TargetPath}, {"scheme", &TargetScheme},
        {"Referer", &Reference}, {"User-Agent", &Agent}, {"Accept", &Accept}, {"From", &Sender},
        {"Cookie", &Cookie}, {"Content-Type", &ContentTypePost}, {"range", &ContentRangeBegin},
        {"range", &ContentRangeEnd}, {"If-Range", &IfRange}, {"proxy", &Proxy}, {"proxy port", &ProxyPort},
    };
    for (const auto& [name, text] : texts)
        if (HasLineBreakOrNul(*text))
            return name;
    return {};
}

void THttpCli::DoRequest(THttpRequest rq)
{
    if (state_ != httpReady || completionPending_)
        throw EHttpException("HTTP component is busy", httperrBusy);
    if (rq == httpPOST && !SendStream)
        throw EHttpException("HTTP component has nothing to post", httperrNoData);

    // Sockets replaced during the last request are gone by now: no event of theirs runs.
    retired_.clear();
    if (keptKey_.empty())
        socket_.reset();

    ++life_->serial;
    life_->ended = false;
    rqType_ = rq;
    redirects_ = 0;
    userHeadersOff_ = false;
    SetState(httpNotConnected);
    ResetResponse();
    location_ = URL;
    curHost_ = TargetHost;
    curPort_ = TargetPort;
    curPath_ = TargetPath;
    scheme_ = TargetScheme.empty() ? "http" : LowerCase(TargetScheme);
    if (!TargetUser.empty())
        Username = TargetUser;
    if (!TargetPass.empty())
        Password = TargetPass;
    username_ = Username;
    password_ = Password;
    rangeBegin_ = ContentRangeBegin;
    rangeEnd_ = ContentRangeEnd;
    ifRange_ = rangeBegin_.empty() && rangeEnd_.empty() ? std::string() : Trim(IfRange);

    if (std::string bad = CheckRequestTexts(); !bad.empty()) {
        Fail(httperrUnsafeRequest, 404, "request refused: line break or NUL in the " + bad);
        return;
    }
    // A host no lookup can resolve ("[::1" unclosed, "[zz::1]") would fail the same way
    // on every retry: refused here, once.
    if (!IsUsableHost(curHost_)) {
        Fail(httperrUnsafeRequest, 404, "request refused: bad host \"" + curHost_ + "\"");
        return;
    }
    StartConnect();
}

void THttpCli::StartConnect()
{
    std::string path = curPath_.empty() ? "/" : curPath_;
    // A fragment belongs to the reader of the document, never to the server (some answer
    // 400 to it).
    if (scheme_ != "ftp")
        path = path.substr(0, path.find('#'));
    if (path.empty())
        path = "/";
    docName_ = DocNameFromPath(path);
    const std::string defaultPort = DefaultHttpPort(scheme_);
    const std::string port = curPort_.empty() ? defaultPort : curPort_;
    hostHeader_ = UrlHost(curHost_);
    if (port != defaultPort)
        hostHeader_ += ":" + port;
    tunnelTarget_.clear();
    if (!Proxy.empty()) {
        TURLParts p = SplitURL(Proxy);
        connectHost_ = p.Host.empty() ? Proxy : p.Host;
        connectPort_ = p.Port.empty() ? ProxyPort : p.Port;
        // A GET proxy would see the request in clear: https:// always goes through a tunnel.
        if (UseQNExProxyMode || IsHttps()) {
            tunnelTarget_ = UrlHost(curHost_) + ":" + port;
            requestPath_ = EncodeRequestTarget(path);
        } else {
            requestPath_ = scheme_ + "://" + UrlHost(curHost_) + (curPort_.empty() ? "" : ":" + curPort_)
                           + EncodeRequestTarget(path);
        }
    } else {
        connectHost_ = curHost_;
        connectPort_ = port;
        requestPath_ = EncodeRequestTarget(path);
    }

    // The connection the last answer left open serves this request when it goes to the
    // same place the same way; a connect and a handshake are saved.
    const std::string key = ConnectionKey();
    const bool keep = socket_ && !keptKey_.empty() && keptKey_ == key
                      && socket_->State() == TSocketState::Connected;
    keptKey_.clear();
    reused_ = keep;
    if (keep) {
        BindSocket(*socket_);
        if (!Raise(OnTrace, std::string("沿用已建立的连接")))
            return;
        SetState(httpConnected);
        SetState(httpWaitingHeader);
        SendRequest();
        return;
    }
    if (socket_) {
        // Its events may still be on their way inside this call (the serial is new).
        socket_->Abort();
        retired_.push_back(std::move(socket_));
    }

    auto sock = std::make_unique<TTcpSocket>(loop_);
    BindSocket(*sock);
    if (!SocksServer.empty()) {
        std::string level = UpperCase(SocksLevel);
        TSocksLevel lv = level == "4" ? TSocksLevel::Socks4 : level == "4A" ? TSocksLevel::Socks4A
                                                                            : TSocksLevel::Socks5;
        sock->SetSocks(lv, SocksServer, SocksPort, SocksAuthentication ? SocksUsercode : "",
                       SocksAuthentication ? SocksPassword : "");
    }
    socket_ = std::move(sock);
    phase_ = TPhase::Connecting;
    SetState(httpDnsLookup);
    try {
        socket_->Connect(connectHost_, connectPort_, LocalAddr == "0.0.0.0" ? "" : LocalAddr);
    } catch (const TSocketException& e) {
        Fail(e.Error() ? e.Error() : EINVAL, 404, e.what());
    } catch (const std::exception& e) {
        Fail(EINVAL, 404, e.what());
    }
}

void THttpCli::BindSocket(TTcpSocket& sock)
{
    auto token = life_;
    uint64_t s = life_->serial;
    sock.OnDnsLookupDone = [this, token, s](int e) { if (Alive(token, s)) HandleDnsLookupDone(e); };
    sock.OnSessionConnected = [this, token, s](int e) { if (Alive(token, s)) HandleConnected(e); };
    sock.OnDataAvailable = [this, token, s](int) { if (Alive(token, s)) HandleDataAvailable(); };
    sock.OnSessionClosed = [this, token, s](int e) { if (Alive(token, s)) HandleClosed(e); };
}

std::string THttpCli::ConnectionKey() const
{
    std::string key = connectHost_ + '\n' + connectPort_ + '\n' + tunnelTarget_ + '\n' + LocalAddr;
    key += '\n' + ProxyUsername + '\n' + SocksServer + '\n' + SocksPort + '\n' + SocksLevel;
    key += '\n' + (SocksAuthentication ? SocksUsercode : std::string());
    if (IsHttps()) {
        // The certificate was checked for this name under this trust.
        key += "\nTLS\n" + LowerCase(curHost_) + '\n';
        key += std::to_string(reinterpret_cast<uintptr_t>(Tls.get()));
    }
    return key;
}

void THttpCli::LeaveConnection()
{
    // Events still on their way from the old connection belong to the old serial.
    ++life_->serial;
    if (socket_) {
        socket_->Abort();
        retired_.push_back(std::move(socket_));
    }
}

bool THttpCli::RetryOnFreshConnection()
{
    if (!reused_ || phase_ != TPhase::Status || headerLines_ != 0 || !inBuf_.empty())
        return false;
    reused_ = false;
    LeaveConnection();
    ResetResponse();
    SetState(httpNotConnected);
    StartConnect();
    return true;
}

void THttpCli::HandleDnsLookupDone(int error)
{
    if (error) {
        Fail(error, 404, "can't resolve hostname to IP address");
        return;
    }
    SetState(httpDnsLookupDone);
}

void THttpCli::HandleConnected(int error)
{
    if (error) {
        if (error <= kErrSocksProtocol && OnSocksError && !Raise(OnSocksError, error))
            return;
        Fail(error, 404, "can't connect: " + SocketErrorText(error) + " (Error #" + std::to_string(error) + ")");
        return;
    }
    SetState(httpConnected);
    if (!Raise(OnSessionConnected, 0))
        return;
    SetState(httpWaitingHeader);
    if (!tunnelTarget_.empty())
        SendTunnelRequest();
    else if (IsHttps())
        StartTlsPhase();
    else
        SendRequest();
}

void THttpCli::StartTlsPhase()
{
    phase_ = TPhase::TlsHandshake;
    if (!Tls) {
        std::string error;
        Tls = TTlsContext::Create(TTlsTrust{}, &error);
        if (!Tls) {
            Fail(kErrTlsSetup, 404, error);
            return;
        }
    }
    const std::string port = curPort_.empty() ? DefaultHttpPort(scheme_) : curPort_;
    TTlsStart start;
    start.Context = Tls;
    start.ServerName = curHost_;
    start.Sessions = TlsSessions;
    start.SessionKey = LowerCase(curHost_) + ":" + port;
    auto token = life_;
    uint64_t s = life_->serial;
    socket_->OnTlsStarted = [this, token, s](int e) { if (Alive(token, s)) HandleTlsStarted(e); };
    try {
        socket_->StartTls(start);
    } catch (const TSocketException& e) {
        Fail(kErrTlsSetup, 404, e.what());
    }
}

void THttpCli::HandleTlsStarted(int error)
{
    if (error) {
        // The socket is closed already; nothing of the request went out.
        const std::string text = socket_->ErrorText(error);
        if (!Raise(OnTlsDone, error))
            return;
        Fail(error, 404, "TLS: " + text);
        return;
    }
    if (!Raise(OnTlsDone, 0))
        return;
    SendRequest();
}

bool THttpCli::SendLine(std::string& out, std::string line)
{
    if (!Raise(OnCommand, line))
        return false;
    out += line;
    out += "\r\n";
    return true;
}

void THttpCli::SendTunnelRequest()
{
    std::string out;
    if (!SendLine(out, "CONNECT " + tunnelTarget_ + " HTTP/1.1") || !SendLine(out, "Host: " + tunnelTarget_))
        return;
    if (!ProxyUsername.empty()
        && !SendLine(out, "Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword)))
        return;
    if (!Raise(OnRequestHeaderEnd))
        return;
    out += "\r\n";
    lastRequest_ = out;
    phase_ = TPhase::TunnelStatus;
    socket_->Send(std::move(out));
}

void THttpCli::SendRequest()
{
    if (!Raise(OnRequestHeaderBegin))
        return;
    std::string out;
    const TRequestHeaders noHeaders;
    const TRequestHeaders& extra = userHeadersOff_ ? noHeaders : ExtraHeaders;
    // The client's own line, unless the user gave one of that name.
    auto own = [&](bool wanted, const char* name, const std::string& value) {
        return !wanted || FindRequestHeader(extra, name) || SendLine(out, name + (": " + value));
    };
    bool ok = SendLine(out, std::string(MethodName(rqType_)) + " " + requestPath_ + " HTTP/1.1");
    ok = ok && own(!Sender.empty(), "From", Sender);
    ok = ok && own(!Accept.empty(), "Accept", Accept);
    ok = ok && own(!Reference.empty(), "Referer", Reference);
    ok = ok && own(rqType_ == httpPOST && !ContentTypePost.empty(), "Content-Type", ContentTypePost);
    ok = ok && own(!Agent.empty(), "User-Agent", Agent);
    ok = ok && SendLine(out, "Host: " + hostHeader_);
    ok = ok && own(NoCache, "Pragma", "no-cache");
    ok = ok && (rqType_ != httpPOST || SendLine(out, "Content-Length: " + std::to_string(SendStream->size())));
    ok = ok && own(ModifiedSince != 0, "If-Modified-Since", ModifiedSince ? HttpDate(ModifiedSince) : "");
    ok = ok && own(!username_.empty(), "Authorization", "Basic " + Base64Encode(username_ + ":" + password_));
    // Inside a tunnel the proxy's credentials stay with the CONNECT.
    ok = ok && (Proxy.empty() || !tunnelTarget_.empty() || ProxyUsername.empty()
                || SendLine(out, "Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword)));
    ok = ok && own(!userHeadersOff_ && !Cookie.empty(), "Cookie", Cookie);
    ok = ok && ((rangeBegin_.empty() && rangeEnd_.empty())
                || SendLine(out, "Range: bytes=" + rangeBegin_ + "-" + rangeEnd_));
    ok = ok && (ifRange_.empty() || SendLine(out, "If-Range: " + ifRange_));
    // Checked where they were given; a header that would break the request or take a
    // line the client must write is never sent.
    for (const TRequestHeader& h : extra)
        ok = ok && (!IsHeaderName(h.Name) || !IsHeaderValueText(h.Value) || IsClientControlledHeader(h.Name)
                    || SendLine(out, h.Name + ": " + h.Value));
    if (!ok)
        return;
    ContentRangeBegin.clear();
    ContentRangeEnd.clear();
    acceptRanges_.clear();
    if (!Raise(OnRequestHeaderEnd))
        return;
    out += "\r\n";
    lastRequest_ = out;
    phase_ = TPhase::Status;
    socket_->Send(std::move(out));
    if (rqType_ == httpPOST) {
        if (!Raise(OnSendBegin))
            return;
        socket_->Send(std::string_view(*SendStream));
        if (!Raise(OnSendData, int64_t(SendStream->size())) || !Raise(OnSendEnd))
            return;
    }
}

// ---- receiving ----

void THttpCli::HandleDataAvailable()
{
    auto token = life_;
    uint64_t s = life_->serial;
    for (int round = 0; round < kReadsPerEvent; ++round) {
        if (ReadPaused && phase_ == TPhase::Body)
            return;
        const size_t want = ReadPiece > 0 ? std::min(ReadPiece, readBuf_.size()) : readBuf_.size();
        ssize_t n = socket_->Receive(readBuf_.data(), want);
        if (n <= 0)
            return;  // would block, or the close event follows
        if (phase_ == TPhase::Body) {
            if (!TakeBody(readBuf_.data(), size_t(n)))
                return;
            continue;
        }
        if (phase_ == TPhase::Connecting || phase_ == TPhase::TlsHandshake || phase_ == TPhase::Idle
            || phase_ == TPhase::Done)
            return;
        inBuf_.append(readBuf_.data(), size_t(n));
        DoLoop();
        if (!Alive(token, s))
            return;
    }
}

bool THttpCli::TakeLine(std::string& line)
{
    size_t lf = inBuf_.find('\n');
    size_t len = lf == std::string::npos ? inBuf_.size() : lf;
    if (len > 0 && lf != std::string::npos && inBuf_[len - 1] == '\r')
        --len;
    if (len > kHttpMaxLine + (lf == std::string::npos ? 1 : 0)) {
        Fail(httperrLineTooLong, -1, "HTTP line too long");
        return false;
    }
    if (lf == std::string::npos)
        return false;
    headerBytes_ += lf + 1;
    if (headerBytes_ > kMaxHeaderBytes) {
        Fail(httperrBadResponse, -1, "HTTP header too large");
        return false;
    }
    line.assign(inBuf_, 0, len);
    inBuf_.erase(0, lf + 1);
    return true;
}

void THttpCli::DoLoop()
{
    auto token = life_;
    uint64_t s = life_->serial;
    for (;;) {
        TStep step;
        switch (phase_) {
        case TPhase::TunnelStatus: step = DoTunnelStatus(); break;
        case TPhase::TunnelHeaders: step = DoTunnelHeaders(); break;
        case TPhase::Status: step = DoStatus(); break;
        case TPhase::Headers: step = DoHeaders(); break;
        case TPhase::Body: {
            // What came with the header is the first piece of the body.
            if (!inBuf_.empty()) {
                std::string rest;
                rest.swap(inBuf_);
                if (!TakeBody(rest.data(), rest.size()))
                    return;
            }
            // An error page ends with what arrived together with its header.
            if (statusCode_ >= 400)
                EndRequest(0);
            return;
        }
        default: return;
        }
        if (step != TStep::Continue || !Alive(token, s))
            return;
    }
}

THttpCli::TStep THttpCli::DoTunnelStatus()
{
    std::string line;
    if (!TakeLine(line))
        return life_->ended ? TStep::Stop : TStep::NeedInput;
    if (line.empty())
        return TStep::Continue;
    THttpStatusLine st;
    lastResponse_ = line;
    if (!ParseStatusLine(line, st)) {
        Fail(httperrTunnelRefused, 404, "bad reply from the proxy: " + line);
        return TStep::Stop;
    }
    if (st.Code / 100 != 2) {
        Fail(httperrTunnelRefused, st.Code, "the proxy refused the tunnel: " + st.Reason);
        return TStep::Stop;
    }
    if (!Raise(OnHeaderData))
        return TStep::Stop;
    phase_ = TPhase::TunnelHeaders;
    return TStep::Continue;
}

THttpCli::TStep THttpCli::DoTunnelHeaders()
{
    std::string line;
    if (!TakeLine(line))
        return life_->ended ? TStep::Stop : TStep::NeedInput;
    if (!line.empty())
        return TStep::Continue;  // the proxy's own fields are not the document's
    // The tunnel is open: what follows is the server's answer to the real request.
    headerBytes_ = 0;
    if (IsHttps()) {
        // The server speaks only after the client's first handshake message.
        if (!inBuf_.empty()) {
            Fail(httperrTunnelRefused, 404, "the proxy sent data before the TLS handshake");
            return TStep::Stop;
        }
        StartTlsPhase();
        return TStep::Stop;
    }
    SendRequest();
    return TStep::Continue;
}

THttpCli::TStep THttpCli::DoStatus()
{
    std::string line;
    if (!TakeLine(line))
        return life_->ended ? TStep::Stop : TStep::NeedInput;
    if (line.empty() && headerLines_ == 0)
        return TStep::Continue;
    THttpStatusLine st;
    if (!ParseStatusLine(line, st)) {
        if (headerLines_ == 0 && StartsWithNoCase(line, "<HTML>")) {
            // A server that answers with the page alone.
            if (contentType_.empty())
                contentType_ = "text/html";
            inBuf_.insert(0, line);
            BeginBody();
            return life_->ended ? TStep::Stop : TStep::Continue;
        }
        lastResponse_ = line;
        // Said with the first bytes of what came, so a user sees what answered instead.
        Fail(httperrBadResponse, -1, "not an HTTP reply: " + PrintableText(line.substr(0, 60)));
        return TStep::Stop;
    }
    statusCode_ = st.Code;
    statusFromServer_ = true;
    persistent_ = st.Major > 1 || (st.Major == 1 && st.Minor >= 1);
    reasonPhrase_ = st.Reason;
    statusLine_ = line;
    rcvdHeader_.push_back(line);
    lastResponse_ = line;
    if (headerLines_++ == 0 && !Raise(OnHeaderBegin))
        return TStep::Stop;
    if (!Raise(OnHeaderData))
        return TStep::Stop;
    phase_ = TPhase::Headers;
    return TStep::Continue;
}

THttpCli::TStep THttpCli::DoHeaders()
{
    std::string line;
    if (!TakeLine(line))
        return life_->ended ? TStep::Stop : TStep::NeedInput;
    if (line.empty())
        return DoHeaderEnd();
    return DoHeaderField(line);
}

THttpCli::TStep THttpCli::DoHeaderField(const std::string& line)
{
    rcvdHeader_.push_back(line);
    lastResponse_ = line;
    ++headerLines_;
    std::string name, value;
    if (line[0] != ' ' && line[0] != '\t' && SplitHeaderLine(line, name, value)) {
        if (name == "location") {
            TLocationTarget t = ResolveLocation(value, curHost_, curPort_, curPath_, scheme_);
            location_ = t.Kind == TLocationKind::Http ? t.URL : value;
            if (statusCode_ / 100 == 3) {
                locationChanged_ = true;
                redirect_ = std::move(t);
            }
        } else if (name == "content-length") {
            int64_t n = 0;
            if (!ParseHttpDecimal(value, n) || (contentLength_ >= 0 && contentLength_ != n)) {
                Fail(httperrBadResponse, -1, "bad Content-Length: " + value);
                return TStep::Stop;
            }
            contentLength_ = n;
        } else if (name == "content-range") {
            TContentRange r;
            if (!ParseContentRange(value, r)) {
                Fail(httperrBadResponse, -1, "bad Content-Range: " + value);
                return TStep::Stop;
            }
            contentRange_ = r;
            ContentRangeBegin = r.Begin >= 0 ? std::to_string(r.Begin) : std::string();
            ContentRangeEnd = r.End >= 0 ? std::to_string(r.End) : std::string();
        } else if (name == "connection") {
            const std::string v = LowerCase(value);
            if (v.find("close") != std::string::npos)
                persistent_ = false;
            else if (v.find("keep-alive") != std::string::npos)
                persistent_ = true;
        } else if (name == "accept-ranges") {
            acceptRanges_ = value;
        } else if (name == "content-type") {
            contentType_ = LowerCase(value);
        } else if (name == "www-authenticate") {
            wwwAuthenticate_.push_back(value);
        } else if (name == "transfer-encoding") {
            // Chunks are decoded; any other coding's bytes must never end up in the file.
            if (!ParseTransferEncoding(value, chunked_)) {
                Fail(httperrBadResponse, -1, "unsupported Transfer-Encoding: " + value);
                return TStep::Stop;
            }
        } else if (name == "retry-after") {
            int64_t seconds = 0;
            if (ParseRetryAfter(value, std::time(nullptr), seconds))
                retryAfter_ = seconds;
        } else if (name == "content-disposition") {
            dispositionName_ = ContentDispositionFileName(value);
        } else if (name == "etag") {
            etag_ = value;
        } else if (name == "last-modified") {
            lastModified_ = value;
        } else if (name == "date") {
            date_ = value;
        } else if (name == "set-cookie") {
            bool accept = true;
            if (!Raise(OnCookie, value, accept))
                return TStep::Stop;
        }
    }
    return Raise(OnHeaderData) ? TStep::Continue : TStep::Stop;
}

THttpCli::TStep THttpCli::DoHeaderEnd()
{
    if (statusCode_ / 100 == 1) {
        // An interim answer: the real status line follows.
        phase_ = TPhase::Status;
        headerLines_ = 0;
        rcvdHeader_.clear();
        return TStep::Continue;
    }
    if (locationChanged_) {
        if (!Raise(OnHeaderEnd))
            return TStep::Stop;
        headerLines_ = 0;
        bodyChunks_ = 0;
        if (!Raise(OnLocationChange))
            return TStep::Stop;  // the owner aborted: it decides where to go
        FollowRedirect();
        return TStep::Stop;
    }
    // A chunked body has no length, whatever Content-Length says.
    if (chunked_)
        contentLength_ = -1;
    if (statusCode_ == 416 && rangeBegin_ == "0" && rangeEnd_.empty() && contentRange_.Total == 0) {
        // "bytes=0-" of an empty document cannot be satisfied: the document is empty.
        statusCode_ = 200;
        contentLength_ = 0;
        chunked_ = false;
    }
    if (statusCode_ == 206) {
        // Bytes of another range written where this one belongs would corrupt the file.
        const std::string wrong = WrongRangeText(rangeBegin_, rangeEnd_, contentRange_);
        if (!wrong.empty()) {
            Fail(httperrWrongRange, -1, wrong);
            return TStep::Stop;
        }
    }
    bool noBody = rqType_ == httpHEAD || statusCode_ == 204 || statusCode_ == 304 || contentLength_ == 0;
    if (noBody) {
        if (!Raise(OnHeaderEnd))
            return TStep::Stop;
        // An empty document still begins (and ends), so its length gets evaluated.
        if (rqType_ != httpHEAD && statusCode_ < 300) {
            docBegun_ = true;
            if (!Raise(OnDocBegin))
                return TStep::Stop;
        }
        messageEnded_ = true;
        EndRequest(0);
        return TStep::Stop;
    }
    // A page saved under a program's name or under no extension gets ".htm".
    if (contentType_ == "text/html") {
        size_t dot = docName_.rfind('.');
        if (dot == std::string::npos)
            docName_ += ".htm";
        else if (LowerCase(docName_.substr(dot)) == ".exe")
            docName_.replace(dot, std::string::npos, ".htm");
    }
    BeginBody();
    return life_->ended ? TStep::Stop : TStep::Continue;
}

void THttpCli::BeginBody()
{
    phase_ = TPhase::Body;
    bodyLeft_ = contentLength_;
    SetState(httpWaitingBody);
    Raise(OnHeaderEnd);
}

bool THttpCli::DeliverBody(const char* data, size_t len)
{
    // Bytes past the announced length are not part of the document (nor of a next answer:
    // no request was sent for one).
    if (bodyLeft_ >= 0 && int64_t(len) > bodyLeft_) {
        len = size_t(bodyLeft_);
        overrun_ = true;
    }
    if (len == 0) {
        if (bodyLeft_ == 0)
            EndRequest(0);
        return !life_->ended;
    }
    if (!docBegun_) {
        docBegun_ = true;
        if (!Raise(OnDocBegin))
            return false;
    }
    ++bodyChunks_;
    rcvdCount_ += int64_t(len);
    if (bodyLeft_ > 0)
        bodyLeft_ -= int64_t(len);
    // Before the piece is handed on: a receiver that stops at its last byte ends a whole
    // answer, not a cut one.
    if (bodyLeft_ == 0 && !chunked_)
        messageEnded_ = true;
    if (RcvdStream)
        RcvdStream->append(data, len);
    if (!Raise(OnDocData, data, int32_t(len)))
        return false;
    if (bodyLeft_ == 0) {
        EndRequest(0);
        return false;
    }
    return true;
}

// Chunked transfer coding. Data bytes go on straight from the read buffer; only the
// size lines, the CRLF after each chunk and the trailers are collected. A size line
// that is not hex, or data where the CRLF after a chunk belongs (a chunk longer than
// announced), ends the request as a short body before any byte of it is delivered.
bool THttpCli::DeliverChunked(const char* data, size_t len)
{
    while (len > 0) {
        if (chunkState_ == TChunk::Data) {
            const size_t n = size_t(std::min<int64_t>(chunkLeft_, int64_t(len)));
            if (!DeliverBody(data, n))
                return false;
            data += n;
            len -= n;
            chunkLeft_ -= int64_t(n);
            if (chunkLeft_ == 0)
                chunkState_ = TChunk::DataEnd;
            continue;
        }
        if (chunkState_ == TChunk::Done)
            return false;
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', len));
        const size_t take = lf ? size_t(lf - data) : len;
        chunkLine_.append(data, take);
        if (chunkLine_.size() > kHttpMaxLine) {
            Fail(httperrBodyTruncated, -1, "chunked body: line too long");
            return false;
        }
        if (!lf)
            return true;
        data += take + 1;
        len -= take + 1;
        std::string line;
        line.swap(chunkLine_);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        switch (chunkState_) {
        case TChunk::DataEnd:
            if (!line.empty()) {
                Fail(httperrBodyTruncated, -1, "chunked body: a chunk longer than its size");
                return false;
            }
            chunkState_ = TChunk::Size;
            break;
        case TChunk::Size:
            if (!ParseChunkSize(line, chunkLeft_)) {
                Fail(httperrBodyTruncated, -1, "chunked body: bad chunk size");
                return false;
            }
            chunkState_ = chunkLeft_ == 0 ? TChunk::Trailer : TChunk::Data;
            break;
        case TChunk::Trailer:
            trailerBytes_ += line.size() + 2;
            if (trailerBytes_ > kMaxHeaderBytes) {
                Fail(httperrBodyTruncated, -1, "chunked body: trailers too large");
                return false;
            }
            if (line.empty()) {
                // The last chunk and its trailers: the document is complete.
                chunkState_ = TChunk::Done;
                messageEnded_ = true;
                overrun_ = overrun_ || len > 0;
                EndRequest(0);
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

void THttpCli::HandleClosed(int error)
{
    switch (phase_) {
    case TPhase::Body:
        if (!error && (bodyLeft_ > 0 || (chunked_ && chunkState_ != TChunk::Done)))
            error = httperrBodyTruncated;
        if (error) {
            // The status line's reason ("OK") says nothing about why the body ended.
            reasonPhrase_ = BodyEndText(rcvdCount_, contentLength_, chunked_,
                                        error == httperrBodyTruncated ? std::string() : SocketErrorText(error));
        }
        EndRequest(error);
        return;
    case TPhase::Status:
    case TPhase::Headers:
        if (RetryOnFreshConnection())
            return;
        if (phase_ == TPhase::Headers && !Raise(OnHeaderEnd))
            return;
        if (locationChanged_) {
            if (!Raise(OnLocationChange))
                return;
            FollowRedirect();
            return;
        }
        // A server that closes early may answer the next time: not a malformed reply.
        Fail(error ? error : httperrNoResponse, -1,
             statusCode_ ? "connection closed inside the header" : "connection closed without a response");
        return;
    case TPhase::TunnelStatus:
    case TPhase::TunnelHeaders:
        Fail(error ? error : httperrTunnelRefused, 404, "the proxy closed the connection");
        return;
    case TPhase::TlsHandshake:
        Fail(error ? error : kErrTlsHandshake, 404, "connection closed during the TLS handshake");
        return;
    default:
        Fail(error ? error : ECONNRESET, 404, "connection closed");
        return;
    }
}

void THttpCli::FollowRedirect()
{
    const TLocationTarget t = *redirect_;
    if (t.Kind != TLocationKind::Http) {
        Fail(httperrBadRedirect, -1,
             t.Kind == TLocationKind::Invalid ? "bad redirect location" : "redirect not followed: " + t.URL);
        return;
    }
    if (++redirects_ > kMaxRedirects) {
        Fail(httperrBadRedirect, -1, "too many redirects");
        return;
    }
    const std::string oldPort = curPort_.empty() ? DefaultHttpPort(scheme_) : curPort_;
    // Credentials belong to the server they were given for (its host and port), and never
    // leave TLS for clear text, not even those the new URL carries: they came over TLS.
    const TCredentialCarry carry = CarryCredentials(scheme_, curHost_, t.Scheme, t.Host);
    if (carry == TCredentialCarry::LeavesTls) {
        const bool had = !username_.empty() || !t.User.empty();
        username_.clear();
        password_.clear();
        if (had && !Raise(OnTrace, std::string("redirect from https:// to " + t.Scheme
                                               + "://: the credentials are not sent")))
            return;
    } else if (!t.User.empty()) {
        username_ = t.User;
        password_ = t.Pass;
    } else if (carry == TCredentialCarry::OtherHost || t.Port != oldPort) {
        username_.clear();
        password_.clear();
    }
    // The user's cookie and headers are for the host they were given for, and not for
    // clear text after TLS (they may carry a session).
    userHeadersOff_ = userHeadersOff_ || carry != TCredentialCarry::Keep;
    curHost_ = t.Host;
    curPort_ = t.Port;
    curPath_ = t.Path;
    scheme_ = t.Scheme;
    // 307 and 308 repeat the request as it was; the others fetch the new place.
    if (rqType_ == httpPOST && statusCode_ != 307 && statusCode_ != 308)
        rqType_ = httpGET;

    LeaveConnection();
    ResetResponse();
    location_ = t.URL;
    SetState(httpNotConnected);
    if (!Raise(OnLocationChange))
        return;
    StartConnect();
}

void THttpCli::Fail(int error, int status, const std::string& reason)
{
    if (life_->ended)
        return;
    if (status >= 0) {
        statusCode_ = status;
        statusFromServer_ = false;
    }
    reasonPhrase_ = reason;
    requestDoneError_ = error;
    EndRequest(error, false);
}

void THttpCli::EndRequest(int error, bool raiseDocEnd)
{
    if (life_->ended)
        return;
    life_->ended = true;
    if (error && !requestDoneError_)
        requestDoneError_ = error;
    phase_ = TPhase::Done;
    // A whole answer on a connection the server keeps, with nothing after it: kept for the
    // next request (its input is read and dropped meanwhile, so a close is noticed). An
    // abort at the answer's last byte (a receiver that has what it wanted) still keeps it.
    if ((!error || error == httperrAborted) && messageEnded_ && persistent_ && !overrun_ && inBuf_.empty() && socket_
        && socket_->State() == TSocketState::Connected) {
        keptKey_ = ConnectionKey();
        socket_->OnDataAvailable = nullptr;
        socket_->OnSessionClosed = nullptr;
    } else if (socket_ && socket_->State() != TSocketState::Closed) {
        if (socket_->State() == TSocketState::Connected && !error)
            socket_->Close();
        else
            socket_->Abort();
    }
    PostCompletion();
    if (raiseDocEnd && docBegun_ && OnDocEnd) {
        auto cb = OnDocEnd;
        cb(this);
    }
}

void THttpCli::PostCompletion()
{
    completionPending_ = true;
    loop_.Post([this, token = life_] {
        if (!token->alive)
            return;
        completionPending_ = false;
        SetState(httpReady);
        if (!token->alive || !OnRequestDone)
            return;
        auto cb = OnRequestDone;
        cb(this, rqType_, requestDoneError_);
    });
}

void THttpCli::Abort()
{
    if (life_->ended) {
        // Nothing runs; a connection left open is simply closed.
        if (!completionPending_ && socket_ && socket_->State() != TSocketState::Closed) {
            socket_->Abort();
            keptKey_.clear();
        }
        return;
    }
    SetState(httpAborting);
    Fail(httperrAborted, 404, "Connection aborted on request");
}

} // namespace tq
