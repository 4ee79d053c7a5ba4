// THttpCli over TLS: against nginx with a certificate of the test CA (a whole file and a
// range, session reuse through a shared cache), against small servers on the test's loop
// (a tunnel whose far end speaks TLS, a body of unknown length cut off without
// close_notify, a plain server on an https:// URL), and a redirect from https:// to
// http:// that must leave the credentials behind.

#include "download/HttpProtqn.h"
#include "tests/integration/HttpTestClient.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestCa.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace tq;
using namespace tq::test;

namespace {

using TCert = TestCa::TCert;

std::shared_ptr<TTlsContext> TrustingTestCa()
{
    std::string error;
    auto ctx = TTlsContext::Create(TTlsTrust{TestCa::Shared().CaFile(), false}, &error);
    EXPECT_TRUE(ctx) << error;
    return ctx;
}

// Servers on the test's loop, one request per connection. Each accepted connection
// optionally answers a CONNECT in plaintext first (the server then stands for a proxy
// and the far end of its tunnel at once), starts TLS with the certificate, reads one
// request head and sends `reply`; then it closes with close_notify, or only shuts the
// TCP stream (an end the client cannot tell from a cut).
class TlsHttpd {
public:
    struct Options {
        std::string reply;
        bool closeNotify = true;
        bool answerConnect = false;
    };
    struct Peer {
        std::unique_ptr<TTcpSocket> socket;
        std::string plain;    // before TLS
        std::string request;  // decrypted
        bool answered = false;
    };

    TlsHttpd(TEventLoop& loop, Options options) : listener_(loop), options_(std::move(options))
    {
        std::string error;
        const TestCa& ca = TestCa::Shared();
        context_ = TTlsContext::CreateServer(ca.CertFile(TCert::Server), ca.KeyFile(TCert::Server), &error);
        EXPECT_TRUE(context_) << error;
        listener_.OnSessionAvailable = [this](int) { Accept(); };
        listener_.Listen("127.0.0.1", "0");
    }
    int Port() const { return listener_.LocalPort(); }
    std::vector<std::unique_ptr<Peer>> peers;

private:
    void Accept()
    {
        auto peer = std::make_unique<Peer>();
        peer->socket = listener_.Accept();
        ASSERT_TRUE(peer->socket);
        Peer* p = peer.get();
        TTcpSocket* s = p->socket.get();
        s->OnDataAvailable = [this, p, s](int) {
            char buf[64 * 1024];
            ssize_t n;
            while ((n = s->Receive(buf, sizeof buf)) > 0)
                (s->TlsStarted() ? p->request : p->plain).append(buf, size_t(n));
            if (!s->TlsStarted() && p->plain.find("\r\n\r\n") != std::string::npos) {
                s->Send("HTTP/1.0 200 Connection established\r\n\r\n");
                StartTls(*s);
            } else if (s->TlsStarted() && !p->answered && p->request.find("\r\n\r\n") != std::string::npos) {
                p->answered = true;
                s->Send(options_.reply);
                if (options_.closeNotify)
                    s->Close();
            }
        };
        s->OnDataSent = [this, p, s](int) {
            if (p->answered && !options_.closeNotify)
                s->Shutdown(SHUT_WR);
        };
        if (!options_.answerConnect)
            StartTls(*s);
        peers.push_back(std::move(peer));
    }
    void StartTls(TTcpSocket& s) { s.StartTls(TTlsStart{context_, "", nullptr, "", nullptr}); }

    TTcpSocket listener_;
    Options options_;
    std::shared_ptr<TTlsContext> context_;
};

// A plain TCP server that records every byte and answers like an HTTP server.
class PlainRecorder {
public:
    explicit PlainRecorder(TEventLoop& loop) : listener_(loop)
    {
        listener_.OnSessionAvailable = [this](int) {
            auto s = listener_.Accept();
            ASSERT_TRUE(s);
            TTcpSocket* raw = s.get();
            raw->OnDataAvailable = [this, raw](int) {
                char buf[4096];
                ssize_t n;
                while ((n = raw->Receive(buf, sizeof buf)) > 0)
                    received.append(buf, size_t(n));
                if (!answered && !received.empty()) {
                    answered = true;
                    raw->Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nplain");
                    raw->Close();
                }
            };
            peers_.push_back(std::move(s));
        };
        listener_.Listen("127.0.0.1", "0");
    }
    int Port() const { return listener_.LocalPort(); }
    std::string received;
    bool answered = false;

private:
    TTcpSocket listener_;
    std::vector<std::unique_ptr<TTcpSocket>> peers_;
};

// nginx writes a request's log line once the answer is out, a moment after the client
// may have it.
std::string LogOnceItHas(const std::function<std::string()>& read, const std::string& text)
{
    std::string log = read();
    for (int n = 0; n < 100 && log.find(text) == std::string::npos; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = read();
    }
    return log;
}

class HttpsClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!TestCa::Shared().Ok())
            return;
        file_ = new std::string(PatternBytes(2 * 1024 * 1024 + 333, 41));
        plain_ = new Nginx();
        plain_->AddFile("landed.bin", "landed");
        if (!plain_->Start(""))
            FAIL() << plain_->Why();
        tls_ = new Nginx();
        tls_->UseTls(TestCa::Shared().CertFile(TCert::Server), TestCa::Shared().KeyFile(TCert::Server));
        tls_->AddFile("files/data.bin", *file_);
        const std::string lines =
            "    location = /to-plain { return 302 http://127.0.0.1:" + std::to_string(plain_->Port()) + "/landed.bin; }\n"
            "    location = /to-self { absolute_redirect off; return 302 /files/data.bin; }\n";
        if (!tls_->Start(lines))
            FAIL() << tls_->Why();
    }
    static void TearDownTestSuite()
    {
        delete tls_;
        delete plain_;
        delete file_;
        tls_ = plain_ = nullptr;
    }
    void SetUp() override
    {
        if (!TestCa::Shared().Ok())
            GTEST_SKIP() << TestCa::Shared().Why();
    }
    void Https(HttpTestClient& t, int port, const std::string& path, const std::string& host = "localhost")
    {
        t.Target(port, path, host);
        t.cli.TargetScheme = "https";
        t.cli.Tls = TrustingTestCa();
    }

    static Nginx* tls_;
    static Nginx* plain_;
    static std::string* file_;
};
Nginx* HttpsClient::tls_ = nullptr;
Nginx* HttpsClient::plain_ = nullptr;
std::string* HttpsClient::file_ = nullptr;

TEST_F(HttpsClient, WholeFileAndRangeAreByteExactAndSessionsResume)
{
    // Sessions go only to connections of the context that made them.
    auto context = TrustingTestCa();
    auto sessions = std::make_shared<TTlsSessionCache>();
    struct Case { const char* begin; int status; size_t start; };
    const Case cases[] = {{"", 200, 0}, {"1000000", 206, 1000000}, {"5", 206, 5}};
    int reused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        HttpTestClient t;
        Https(t, tls_->Port(), "/files/data.bin");
        t.cli.Tls = context;
        t.cli.TlsSessions = sessions;
        t.cli.ContentRangeBegin = c.begin;
        int tlsDone = -1;
        t.cli.OnTlsDone = [&](THttpCli* h, int e) {
            tlsDone = e;
            // Nothing of the request has gone out yet.
            EXPECT_TRUE(h->LastRequest().empty());
            reused += h->CtrlSocket()->TlsSessionReused() ? 1 : 0;
        };
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(tlsDone, 0);
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        EXPECT_EQ(t.out.status, c.status);
        EXPECT_TRUE(t.out.body == file_->substr(c.start)) << t.out.body.size();
        EXPECT_EQ(t.cli.Scheme(), "https");
        // The request line is the path alone; the Host header names the port, which is not 443.
        EXPECT_NE(t.cli.LastRequest().find("GET /files/data.bin HTTP/1.1\r\n"), std::string::npos);
        EXPECT_NE(t.cli.LastRequest().find("\r\nHost: localhost:" + std::to_string(tls_->Port()) + "\r\n"),
                  std::string::npos) << t.cli.LastRequest();
        EXPECT_TRUE(sessions->Has("localhost:" + std::to_string(tls_->Port())));
    }
    EXPECT_GE(reused, 1);
}

// A CONNECT proxy (GET proxy settings too: https:// never goes through a GET proxy) whose
// tunnel ends at a TLS server: the proxy sees only the CONNECT, the request goes inside
// TLS, and a Host header for port 443 names no port.
TEST_F(HttpsClient, ThroughAProxyOnlyTheTunnelIsAskedInClear)
{
    for (bool connectMode : {true, false}) {
        SCOPED_TRACE(connectMode ? "CONNECT proxy" : "GET proxy");
        HttpTestClient t;
        TlsHttpd server(t.loop, {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, true});
        Https(t, 443, "/secret.bin");
        t.cli.Proxy = "127.0.0.1";
        t.cli.ProxyPort = std::to_string(server.Port());
        t.cli.UseQNExProxyMode = connectMode;
        t.cli.TargetUser = "alice";
        t.cli.TargetPass = "s3cret";
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        EXPECT_EQ(t.out.body, "abc");
        ASSERT_EQ(server.peers.size(), 1u);
        const auto& peer = *server.peers[0];
        EXPECT_EQ(peer.plain, "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n");
        EXPECT_EQ(peer.request.rfind("GET /secret.bin HTTP/1.1\r\n", 0), 0u) << peer.request;
        EXPECT_NE(peer.request.find("\r\nHost: localhost\r\n"), std::string::npos) << peer.request;
        EXPECT_NE(peer.request.find("\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
    }
}

// Without a length only close_notify marks the end: a stream cut without it may have
// lost its tail and must not pass for the whole document.
TEST_F(HttpsClient, BodyOfUnknownLengthNeedsCloseNotify)
{
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'x');
    for (bool closeNotify : {true, false}) {
        SCOPED_TRACE(closeNotify ? "close_notify" : "cut");
        HttpTestClient t;
        TlsHttpd server(t.loop, {reply, closeNotify, false});
        Https(t, server.Port(), "/nolen", "127.0.0.1");
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.cli.ContentLength(), -1);
        EXPECT_EQ(t.out.body.size(), 100000u);
        EXPECT_EQ(t.out.error, closeNotify ? 0 : kErrTlsTruncated) << t.out.reason;
        // Said in words, not with the status line's "OK".
        if (!closeNotify) {
            EXPECT_EQ(t.out.reason, "the connection ended after 100000 bytes: " + SocketErrorText(kErrTlsTruncated));
        }
    }
}

// No fallback to plaintext: the server gets the client's handshake and nothing else,
// least of all the credentials. A server that speaks no TLS refuses for good.
TEST_F(HttpsClient, PlainServerOnAnHttpsUrlFailsTheHandshake)
{
    HttpTestClient t;
    PlainRecorder server(t.loop);
    Https(t, server.Port(), "/file.bin", "127.0.0.1");
    t.cli.TargetUser = "alice";
    t.cli.TargetPass = "s3cret";
    int tlsDone = 1;
    t.cli.OnTlsDone = [&](THttpCli*, int e) { tlsDone = e; };
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.error, kErrTlsRefused) << t.out.reason;
    EXPECT_EQ(tlsDone, kErrTlsRefused);
    EXPECT_NE(t.out.reason.find("handshake"), std::string::npos) << t.out.reason;
    EXPECT_TRUE(t.out.body.empty());
    EXPECT_TRUE(t.cli.LastRequest().empty());
    ASSERT_FALSE(server.received.empty());
    EXPECT_EQ(server.received[0], '\x16');  // a TLS handshake record
    EXPECT_EQ(server.received.find("GET"), std::string::npos);
    EXPECT_EQ(server.received.find("YWxpY2U6czNjcmV0"), std::string::npos);
}

TEST_F(HttpsClient, RedirectFromHttpsToHttpLeavesTheCredentialsBehind)
{
    HttpTestClient t;
    Https(t, tls_->Port(), "/to-plain");
    t.cli.TargetUser = "alice";
    t.cli.TargetPass = "s3cret";
    std::string trace;
    t.cli.OnTrace = [&](THttpCli*, const std::string& text) { trace += text; };
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.error, 0) << t.out.reason;
    EXPECT_EQ(t.out.body, "landed");
    EXPECT_EQ(t.cli.Scheme(), "http");
    EXPECT_EQ(t.cli.Location(), "http://127.0.0.1:" + std::to_string(plain_->Port()) + "/landed.bin");
    EXPECT_NE(trace.find("credentials are not sent"), std::string::npos) << trace;
    EXPECT_EQ(t.cli.LastRequest().find("Authorization"), std::string::npos) << t.cli.LastRequest();
    const std::string plainLog = LogOnceItHas([] { return plain_->AuthLog(); }, "/landed.bin ");
    EXPECT_NE(plainLog.find("/landed.bin -\n"), std::string::npos) << plainLog;
    const std::string tlsLog = LogOnceItHas([] { return tls_->AuthLog(); }, "/to-plain ");
    EXPECT_NE(tlsLog.find("/to-plain Basic YWxpY2U6czNjcmV0\n"), std::string::npos) << tlsLog;

    // Within https:// they stay with their server.
    HttpTestClient same;
    Https(same, tls_->Port(), "/to-self");
    same.cli.TargetUser = "alice";
    same.cli.TargetPass = "s3cret";
    ASSERT_TRUE(same.Run());
    EXPECT_EQ(same.out.error, 0) << same.out.reason;
    EXPECT_EQ(same.out.body.size(), file_->size());
    EXPECT_NE(same.cli.LastRequest().find("Authorization: Basic YWxpY2U6czNjcmV0"), std::string::npos);
}

} // namespace
