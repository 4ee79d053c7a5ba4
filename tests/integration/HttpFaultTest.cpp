// THttpCli and its connection base against fault_httpd.py: each case is a row of the
// server's table and a row of expectations here.

#include "download/HttpProtqn.h"
#include "tests/integration/HttpTestClient.h"
#include "tests/support/HttpServers.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

using namespace tq;
using namespace tq::test;

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Cases()
{
    const std::string ok15k = "X-Long: " + std::string(15000, 'a');
    const std::string long20k = "X-Long: " + std::string(20000, 'b');
    return R"({
  "/plain": [{"length": 70000}],
  "/ranged": [{"length": 10000, "ranges": true}],
  "/nolen": [{"length": 5000, "no_length": true}],
  "/trunc": [{"length": 5000, "send": 3000}],
  "/reset": [{"length": 3000000, "send": 1000000, "end": "reset"}],
  "/stall": [{"length": 5000, "send": 1000, "end": "stall", "stall_seconds": 30}],
  "/wrongstart": [{"length": 10000, "ranges": true, "shift": -500}],
  "/wrongend": [{"length": 10000, "ranges": true, "shift_end": 500}],
  "/norange206": [{"length": 10000, "ranges": true, "no_content_range": true}],
  "/unasked206": [{"raw": "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 10\r\n\r\n0123456789"}],
  "/flaky": [{"status": "HTTP/1.0 503 Service Unavailable", "body": "busy"}, {"length": 3000}],
  "/empty": [{"length": 0}],
  "/noranges": [{"length": 4000, "headers": ["Accept-Ranges: none"]}],
  "/long-ok": [{"length": 100, "headers": [)" + Quote(ok15k) + R"(]}],
  "/long-bad": [{"length": 100, "headers": [)" + Quote(long20k) + R"(]}],
  "/long-stall": [{"raw": "HTTP/1.0 200 OK\r\nX-Endless: )" + std::string(20000, 'c') + R"(", "end": "stall", "stall_seconds": 30}],
  "/badlen": [{"raw": "HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n0123456789"}],
  "/hugelen": [{"raw": "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n0123"}],
  "/big": [{"raw": "HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\n0123"}],
  "/badrange": [{"raw": "HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-5/100\r\nContent-Length: 1\r\n\r\nx"}],
  "/chunked": [{"length": 70000, "chunked": 3000, "chunk_ext": ";n=\"a;b\"", "trailers": ["X-Sum: 1"]}],
  "/gzipped": [{"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"}],
  "/junk": [{"raw": "SSH-2.0-OpenSSH\r\n\r\n"}],
  "/html": [{"raw": "<HTML><body>old</body></HTML>\r\nmore"}],
  "/missing": [{"status": "HTTP/1.0 404 Not Found", "body": "<p>gone</p>"}],
  "/gone": [{"status": "HTTP/1.0 410 Gone", "length": 0}],
  "/to-https": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: https://127.0.0.1:1/x"], "length": 0}],
  "/to-ftp": [{"status": "HTTP/1.0 301 Moved", "headers": ["Location: FTP://127.0.0.1/pub/x"], "length": 0}],
  "/to-upper": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: HTTP://127.0.0.1:{port}/plain"], "length": 0}],
  "/to-rel": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: ../plain"], "length": 0}],
  "/to-other-host": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: http://localhost:{port}/landed"], "length": 0}],
  "/to-other-host-user": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: http://neo:matrix@localhost:{port}/landed"], "length": 0}],
  "/to-same-host": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: /landed"], "length": 0}],
  "/loop": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: /loop"], "length": 0}],
  "/bad-location": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: http://h:99999/x"], "length": 0}],
  "/landed": [{"length": 10}],
  "/page": [{"length": 10, "headers": ["Content-Type: Text/HTML"]}],
  "/setup.exe": [{"length": 10, "headers": ["Content-Type: text/html"]}],
  "/file.zip": [{"length": 10, "headers": ["Content-Type: text/html"]}],
  "/a b/c": [{"length": 10}],
  "/a%20b/c": [{"length": 10}],
  "CONNECT tunnel-ok:80": [{"raw": "HTTP/1.0 200 Connection established\r\nProxy-Agent: fault\r\nX-Junk: should-not-reach-the-file\r\n\r\n", "tunnel": true}],
  "CONNECT tunnel-no:80": [{"raw": "HTTP/1.0 403 Forbidden, not 200 OK\r\n\r\n"}]
})";
}

class HttpFault : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new FaultHttpd(Cases(), TQ_SOURCE_DIR "/tests/servers/fault_httpd.py");
        if (!server_->Start())
            FAIL() << server_->Why();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    int Port() const { return server_->Port(); }
    // The request heads that asked for a path, in order.
    std::vector<std::string> RequestsFor(const std::string& path) const
    {
        std::vector<std::string> r;
        for (const auto& head : server_->Requests())
            if (head.find(" " + path + " HTTP/") != std::string::npos)
                r.push_back(head);
        return r;
    }
    static FaultHttpd* server_;
};
FaultHttpd* HttpFault::server_ = nullptr;

TEST_F(HttpFault, Responses)
{
    struct Case {
        const char* path;
        const char* rangeBegin;
        int error;
        int status;
        size_t bodyStart, bodyLen;  // body = FaultPattern(bodyStart, bodyLen)
        int docBegins;
        int64_t contentLength;
    };
    const Case cases[] = {
        {"/plain", "", 0, 200, 0, 70000, 1, 70000},
        {"/ranged", "1000", 0, 206, 1000, 9000, 1, 9000},
        {"/nolen", "", 0, 200, 0, 5000, 1, -1},                        // body until the close
        {"/trunc", "", httperrBodyTruncated, 200, 0, 3000, 1, 5000},   // closed early: a failure
        {"/wrongstart", "1000", httperrWrongRange, 206, 0, 0, 0, 9500}, // never written at 1000
        {"/norange206", "1000", httperrWrongRange, 206, 0, 0, 0, 9000}, // which bytes are they?
        {"/unasked206", "", httperrWrongRange, 206, 0, 0, 0, 10},       // a part, not the file
        {"/empty", "", 0, 200, 0, 0, 1, 0},
        {"/noranges", "", 0, 200, 0, 4000, 1, 4000},
        {"/long-ok", "", 0, 200, 0, 100, 1, 100},
        {"/long-bad", "", httperrLineTooLong, 200, 0, 0, 0, -1},
        {"/long-stall", "", httperrLineTooLong, 200, 0, 0, 0, -1},  // no line end needed to give up
        {"/badlen", "", httperrBadResponse, 200, 0, 0, 0, -1},
        {"/hugelen", "", httperrBadResponse, 200, 0, 0, 0, -1},
        {"/badrange", "", httperrBadResponse, 206, 0, 0, 0, -1},
        {"/chunked", "", 0, 200, 0, 70000, 1, -1},                     // no length: chunks
        {"/gzipped", "", httperrBadResponse, 200, 0, 0, 0, -1},        // never written coded
        {"/junk", "", httperrBadResponse, 0, 0, 0, 0, -1},
        {"/loop", "", httperrBadRedirect, 302, 0, 0, 0, 0},
        {"/bad-location", "", httperrBadRedirect, 302, 0, 0, 0, 0},
        {"/to-https", "", ECONNREFUSED, 404, 0, 0, 0, -1},  // followed: nothing listens there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestClient t;
        t.Target(Port(), c.path);
        t.cli.ContentRangeBegin = c.rangeBegin;
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.out.error, c.error) << t.out.reason;
        EXPECT_EQ(t.out.status, c.status);
        EXPECT_EQ(t.out.rqType, httpGET);
        EXPECT_EQ(t.out.body.size(), c.bodyLen);
        EXPECT_TRUE(t.out.body == FaultPattern(c.bodyStart, c.bodyLen));
        EXPECT_EQ(t.out.docBegins, c.docBegins);
        EXPECT_EQ(t.cli.ContentLength(), c.contentLength);
        EXPECT_EQ(t.cli.State(), httpReady);
    }
}

TEST_F(HttpFault, SixtyFourBitLengthAndHeaderFacts)
{
    HttpTestClient t;
    t.cli.SetClient(kQNClientHttp, &t.cli);
    bool done = false;
    int error = -1;
    t.cli.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest rq, int e, bool) {
        EXPECT_EQ(rq, ftpRestGetAsync);
        done = true;
        error = e;
    };
    t.Target(Port(), "/big");
    t.cli.StartRequest();
    ASSERT_TRUE(t.loop.PumpUntil([&] { return done; }, std::chrono::seconds(20)));
    EXPECT_EQ(t.cli.OS_FileLength(), 5000000000LL);
    EXPECT_EQ(error, httperrBodyTruncated);

    HttpTestClient n;
    n.Target(Port(), "/noranges");
    ASSERT_TRUE(n.Run());
    EXPECT_EQ(n.cli.AcceptRanges(), "none");

    for (auto [path, docName] : {std::pair{"/page", "page.htm"}, {"/setup.exe", "setup.htm"}, {"/file.zip", "file.zip"}}) {
        HttpTestClient d;
        d.Target(Port(), path);
        ASSERT_TRUE(d.Run());
        EXPECT_EQ(d.cli.DocName(), docName);
    }

    HttpTestClient h;
    h.Target(Port(), "/html");
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.out.error, 0);
    EXPECT_EQ(h.out.body, "<HTML><body>old</body></HTML>more");
    EXPECT_EQ(h.cli.ContentType(), "text/html");
}

TEST_F(HttpFault, ResetAndStall)
{
    HttpTestClient r;
    r.Target(Port(), "/reset");
    ASSERT_TRUE(r.Run());
    EXPECT_NE(r.out.error, 0);
    EXPECT_LT(r.out.body.size(), 3000000u);
    EXPECT_TRUE(r.out.body == FaultPattern(0, r.out.body.size()));

    // A stalled server is left by aborting; the completion still comes, once.
    HttpTestClient s;
    s.Target(Port(), "/stall");
    s.cli.GetASync();
    ASSERT_TRUE(s.loop.PumpUntil([&] { return s.out.body.size() == 1000; }, std::chrono::seconds(20)));
    EXPECT_FALSE(s.loop.PumpUntil([&] { return s.out.completed; }, std::chrono::milliseconds(300)));
    int dones = 0;
    s.cli.OnRequestDone = [&](THttpCli* c, THttpRequest, int e) {
        ++dones;
        s.out.completed = true;
        s.out.error = e;
        s.out.status = c->StatusCode();
    };
    s.cli.Abort();
    EXPECT_FALSE(s.out.completed);  // posted, not raised inside Abort
    ASSERT_TRUE(s.Wait());
    s.loop.PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(dones, 1);
    EXPECT_EQ(s.out.error, httperrAborted);
    EXPECT_EQ(s.out.status, 404);
    EXPECT_EQ(s.cli.ReasonPhrase(), "Connection aborted on request");
}

TEST_F(HttpFault, ServiceUnavailableThenSuccessOnTheSameClient)
{
    HttpTestClient t;
    t.Target(Port(), "/flaky");
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.status, 503);
    EXPECT_EQ(t.out.error, 0);
    t.out = HttpOutcome{};
    t.cli.GetASync();
    EXPECT_THROW(t.cli.GetASync(), EHttpException) << "one request at a time";
    ASSERT_TRUE(t.Wait());
    EXPECT_EQ(t.out.status, 200);
    EXPECT_TRUE(t.out.body == FaultPattern(0, 3000));
}

TEST_F(HttpFault, RequestHead)
{
    HttpTestClient t;
    t.Target(Port(), "/a b/c");
    t.cli.ContentRangeBegin = "1000";
    t.cli.Reference = "http://127.0.0.1/ref";
    t.cli.TargetUser = "user";
    t.cli.TargetPass = "pw";
    ASSERT_TRUE(t.Run());
    auto reqs = RequestsFor("/a%20b/c");
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& head = reqs[0];
    EXPECT_EQ(head.rfind("GET /a%20b/c HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(Port()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nRange: bytes=1000-"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nReferer: http://127.0.0.1/ref\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAuthorization: Basic dXNlcjpwdw=="), std::string::npos) << head;
    EXPECT_EQ(t.cli.ContentRangeBegin, "") << "cleared once sent";

    // HEAD: the header only, and the connection base passes no completion on.
    HttpTestClient h;
    h.cli.SetClient(kQNClientHttp, &h.cli);
    bool baseDone = false;
    h.cli.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest, int, bool) { baseDone = true; };
    h.cli.OnRequestDone = [&](THttpCli*, THttpRequest rq, int e) {
        h.out.completed = true;
        h.out.rqType = rq;
        h.out.error = e;
    };
    h.Target(Port(), "/plain");
    h.cli.HeadASync();
    ASSERT_TRUE(h.Wait());
    EXPECT_EQ(h.out.rqType, httpHEAD);
    EXPECT_EQ(h.out.error, 0);
    EXPECT_EQ(h.cli.ContentLength(), 70000);
    EXPECT_EQ(h.cli.RcvdCount(), 0);
    EXPECT_FALSE(baseDone);
}

// If-Range goes with a ranged request only, and the 206 must be the range asked, to
// its end.
TEST_F(HttpFault, IfRangeAndTheRangesEnd)
{
    HttpTestClient t;
    t.Target(Port(), "/ranged");
    t.cli.IfRange = "\"v1\"";
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.status, 200);
    t.cli.ContentRangeBegin = "1000";
    t.cli.ContentRangeEnd = "1999";
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.status, 206);
    EXPECT_EQ(t.out.error, 0) << t.out.reason;
    EXPECT_TRUE(t.out.body == FaultPattern(1000, 1000));
    auto reqs = RequestsFor("/ranged");
    ASSERT_GE(reqs.size(), 2u);
    const std::string& whole = reqs[reqs.size() - 2];
    const std::string& ranged = reqs.back();
    EXPECT_EQ(whole.find("If-Range"), std::string::npos) << whole;
    EXPECT_NE(ranged.find("\r\nRange: bytes=1000-1999\r\nIf-Range: \"v1\""), std::string::npos) << ranged;

    HttpTestClient w;
    w.Target(Port(), "/wrongend");
    w.cli.ContentRangeBegin = "1000";
    w.cli.ContentRangeEnd = "1999";
    ASSERT_TRUE(w.Run());
    EXPECT_EQ(w.out.error, httperrWrongRange);
    EXPECT_EQ(w.out.reason, "the range ends at 2499, not at 1999");
    EXPECT_TRUE(w.out.body.empty());
}

TEST_F(HttpFault, PostWithCookieAndDate)
{
    HttpTestClient t;
    t.cli.SetClient(kQNClientHttp, &t.cli);
    bool baseDone = false;
    t.cli.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest, int, bool) { baseDone = true; };
    t.cli.OnRequestDone = [&](THttpCli*, THttpRequest rq, int e) {
        t.out.completed = true;
        t.out.rqType = rq;
        t.out.error = e;
    };
    EXPECT_THROW(t.cli.PostASync(), EHttpException);
    t.Target(Port(), "/landed");
    t.cli.SendStream = std::string("a=1&b=2");
    t.cli.Cookie = "k=v";
    t.cli.ModifiedSince = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    t.cli.PostASync();
    ASSERT_TRUE(t.Wait());
    EXPECT_EQ(t.out.rqType, httpPOST);
    EXPECT_EQ(t.out.error, 0);
    EXPECT_FALSE(baseDone) << "only a GET is a transfer";
    auto reqs = RequestsFor("/landed");
    ASSERT_FALSE(reqs.empty());
    const std::string& head = reqs.back();
    EXPECT_EQ(head.rfind("POST /landed HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: 7\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nCookie: k=v"), std::string::npos);
    EXPECT_NE(head.find("\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos) << head;
}

TEST_F(HttpFault, LineBreaksNeverReachTheRequest)
{
    struct Case { const char* what; std::string path, referer; };
    const Case cases[] = {
        {"path", std::string("/landed\r\nX-Injected: 1"), ""},
        {"path NUL", std::string("/landed\0x", 9), ""},
        {"referer", "/landed", "http://x/\r\nX-Injected: 1"},
    };
    size_t before = server_->Requests().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestClient t;
        t.Target(Port(), c.path);
        t.cli.Reference = c.referer;
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.out.error, httperrUnsafeRequest);
    }
    EXPECT_EQ(server_->Requests().size(), before);
}

TEST_F(HttpFault, Redirects)
{
    struct Case { const char* path; int error; int status; size_t bodyLen; const char* location; };
    const std::string port = std::to_string(Port());
    const Case cases[] = {
        {"/to-upper", 0, 200, 70000, "http://127.0.0.1:{port}/plain"},
        {"/to-rel", 0, 200, 70000, "http://127.0.0.1:{port}/plain"},
        {"/to-ftp", httperrBadRedirect, 301, 0, "FTP://127.0.0.1/pub/x"},
        {"/to-https", ECONNREFUSED, 404, 0, "https://127.0.0.1:1/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestClient t;
        t.Target(Port(), c.path);
        ASSERT_TRUE(t.Run());
        std::string loc = c.location;
        if (size_t p = loc.find("{port}"); p != std::string::npos)
            loc.replace(p, 6, port);
        EXPECT_EQ(t.out.error, c.error) << t.out.reason;
        EXPECT_EQ(t.out.status, c.status);
        EXPECT_EQ(t.out.body.size(), c.bodyLen);
        EXPECT_EQ(t.cli.Location(), loc);
    }
}

TEST_F(HttpFault, CredentialsStayWithTheirServer)
{
    struct Case { const char* path; const char* expectAuth; };
    const Case cases[] = {
        {"/to-same-host", "Authorization: Basic dXNlcjpwdw=="},  // user:pw
        {"/to-other-host", nullptr},
        {"/to-other-host-user", "Authorization: Basic bmVvOm1hdHJpeA=="},  // neo:matrix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        size_t before = RequestsFor("/landed").size();
        HttpTestClient t;
        t.Target(Port(), c.path);
        t.cli.TargetUser = "user";
        t.cli.TargetPass = "pw";
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        EXPECT_EQ(t.out.locationChanges, 2);
        auto landed = RequestsFor("/landed");
        ASSERT_EQ(landed.size(), before + 1);
        if (c.expectAuth)
            EXPECT_NE(landed.back().find(c.expectAuth), std::string::npos) << landed.back();
        else
            EXPECT_EQ(landed.back().find("Authorization"), std::string::npos) << landed.back();
    }
}

TEST_F(HttpFault, UserHeadersReplaceTheClientsOwnAndStayWithTheirHost)
{
    auto count = [](const std::string& head, const std::string& name) {
        size_t n = 0;
        for (size_t pos = head.find("\r\n" + name + ":"); pos != std::string::npos;
             pos = head.find("\r\n" + name + ":", pos + 1))
            ++n;
        return n;
    };
    {
        HttpTestClient t;
        t.Target(Port(), "/landed");
        t.cli.Agent = "Agent/1";
        t.cli.Reference = "http://127.0.0.1/ref";
        t.cli.Cookie = "k=v";
        t.cli.ExtraHeaders = {{"accept", "text/x"}, {"X-Test", "1"}, {"Referer", "http://given/"},
                              {"Host", "evil"}, {"Range", "bytes=5-"}, {"X-Bad", "a\r\nX-Injected: 1"}};
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        const std::string head = RequestsFor("/landed").back() + "\r\n";
        EXPECT_EQ(count(head, "Accept") + count(head, "accept"), 1u) << head;
        EXPECT_NE(head.find("\r\naccept: text/x\r\n"), std::string::npos) << head;
        EXPECT_EQ(count(head, "Referer"), 1u) << head;
        EXPECT_NE(head.find("\r\nReferer: http://given/\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nX-Test: 1\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: Agent/1\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nCookie: k=v\r\n"), std::string::npos) << head;
        EXPECT_EQ(count(head, "Host"), 1u) << head;
        EXPECT_EQ(head.find("evil"), std::string::npos) << head;
        EXPECT_EQ(count(head, "Range"), 0u) << head;
        EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
    }
    struct Case { const char* path; bool userHeaders; };
    for (const Case& c : {Case{"/to-same-host", true}, Case{"/to-other-host", false}}) {
        SCOPED_TRACE(c.path);
        HttpTestClient t;
        t.Target(Port(), c.path);
        t.cli.Agent = "Agent/1";
        t.cli.Cookie = "k=v";
        t.cli.ExtraHeaders = {{"X-Test", "1"}, {"User-Agent", "Given/2"}};
        ASSERT_TRUE(t.Run());
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        const std::string first = RequestsFor(c.path).back() + "\r\n";
        EXPECT_NE(first.find("\r\nX-Test: 1\r\n"), std::string::npos) << first;
        EXPECT_NE(first.find("\r\nUser-Agent: Given/2\r\n"), std::string::npos) << first;
        EXPECT_EQ(first.find("Agent/1"), std::string::npos) << first;
        const std::string landed = RequestsFor("/landed").back() + "\r\n";
        EXPECT_EQ(landed.find("\r\nX-Test: 1\r\n") != std::string::npos, c.userHeaders) << landed;
        EXPECT_EQ(landed.find("\r\nCookie: k=v\r\n") != std::string::npos, c.userHeaders) << landed;
        // The agent goes everywhere: the given one, else the client's own.
        EXPECT_NE(landed.find(c.userHeaders ? "\r\nUser-Agent: Given/2\r\n" : "\r\nUser-Agent: Agent/1\r\n"),
                  std::string::npos)
            << landed;
    }
}

TEST_F(HttpFault, TunnelThroughConnectProxy)
{
    HttpTestClient t;
    t.Target(80, "/plain", "tunnel-ok");
    t.cli.TargetPort = "";
    t.cli.Proxy = "127.0.0.1";
    t.cli.ProxyPort = std::to_string(Port());
    t.cli.UseQNExProxyMode = true;
    t.cli.ProxyUsername = "proxyuser";
    t.cli.ProxyPassword = "proxypw";
    size_t before = server_->Requests().size();
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.error, 0) << t.out.reason;
    EXPECT_EQ(t.out.status, 200);
    EXPECT_TRUE(t.out.body == FaultPattern(0, 70000)) << "the proxy's header lines are not the document";
    auto reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before],
              "CONNECT tunnel-ok:80 HTTP/1.1\r\nHost: tunnel-ok:80\r\nProxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cHc=");
    EXPECT_EQ(reqs[before + 1].rfind("GET /plain HTTP/1.1\r\n", 0), 0u) << reqs[before + 1];
    EXPECT_EQ(reqs[before + 1].find("Proxy-Authorization"), std::string::npos);

    // A refusal that merely mentions 200 is still a refusal.
    HttpTestClient r;
    r.Target(80, "/plain", "tunnel-no");
    r.cli.TargetPort = "";
    r.cli.Proxy = "127.0.0.1";
    r.cli.ProxyPort = std::to_string(Port());
    r.cli.UseQNExProxyMode = true;
    ASSERT_TRUE(r.Run());
    EXPECT_EQ(r.out.error, httperrTunnelRefused);
    EXPECT_EQ(r.out.status, 403);
    EXPECT_TRUE(r.out.body.empty());
}

TEST_F(HttpFault, GetProxyGetsTheAbsolutePath)
{
    HttpTestClient t;
    t.Target(8080, "/plain", "far.example");
    t.cli.Proxy = "http://127.0.0.1:" + std::to_string(Port());
    t.cli.ProxyUsername = "pu";
    t.cli.ProxyPassword = "pp";
    size_t before = server_->Requests().size();
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.error, 0) << t.out.reason;
    auto reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs[before].rfind("GET http://far.example:8080/plain HTTP/1.1\r\n", 0), 0u) << reqs[before];
    EXPECT_NE(reqs[before].find("\r\nHost: far.example:8080\r\n"), std::string::npos);
    EXPECT_NE(reqs[before].find("\r\nProxy-Authorization: Basic cHU6cHA="), std::string::npos);
}

TEST_F(HttpFault, ConnectionBaseEvents)
{
    struct Case { const char* path; const char* rangeBegin; bool docBegin; uint8_t stopReason; bool notFound; int64_t fileLength; };
    const Case cases[] = {
        {"/missing", "", false, kStopHttpStatus, true, 11},
        {"/gone", "", false, 0, true, 0},
        {"/ranged", "1000", true, 0, false, 10000},
        {"/nolen", "", true, 0, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestClient t;
        t.cli.SetClient(kQNClientHttp, &t.cli);
        int docBegins = 0, done = 0, error = -1;
        std::string data;
        t.cli.OSQN_OnDocBegin = [&](TQNComponent*) { ++docBegins; };
        t.cli.OSQN_OnDocData = [&](TQNComponent*, const char* b, int32_t n) { data.append(b, size_t(n)); };
        t.cli.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest, int e, bool) {
            ++done;
            error = e;
        };
        t.Target(Port(), c.path);
        t.cli.OS_RangeBegin(c.rangeBegin);
        t.cli.StartRequest();
        EXPECT_NE(t.cli.FConnectTick.load(), 0u);
        ASSERT_TRUE(t.loop.PumpUntil([&] { return done > 0; }, std::chrono::seconds(20)));
        EXPECT_EQ(docBegins > 0, c.docBegin);
        if (!c.docBegin) {
            EXPECT_TRUE(data.empty()) << "an error page is not the document";
        }
        EXPECT_EQ(t.cli.StopReason, c.stopReason);
        EXPECT_EQ(t.cli.OS_NotFound(), c.notFound);
        EXPECT_EQ(t.cli.OS_FileLength(), c.fileLength);
        EXPECT_EQ(t.cli.OS_State(), QNCliReady);
        EXPECT_EQ(error, 0);
        if (c.docBegin) {
            EXPECT_EQ(t.cli.FConnectTick.load(), 0u);
            EXPECT_NE(t.cli.FLastDataTick.load(), 0u);
            EXPECT_EQ(t.cli.FGotData, 1);
        }
    }
}

TEST_F(HttpFault, ClientMayBeFreedInsideItsEvents)
{
    // The owner frees a connection from its handlers; nothing may touch it afterwards.
    for (int at = 0; at < 3; ++at) {
        SCOPED_TRACE(at);
        TEventLoop loop;
        auto cli = std::make_unique<THttpCli>(loop);
        bool freed = false;
        auto free = [&](THttpCli*) { cli.reset(); freed = true; };
        if (at == 0)
            cli->OnHeaderData = free;
        else if (at == 1)
            cli->OnDocData = [&](THttpCli* c, const char*, int32_t) { free(c); };
        else
            cli->OnRequestDone = [&](THttpCli* c, THttpRequest, int) { free(c); };
        cli->TargetHost = "127.0.0.1";
        cli->TargetPort = std::to_string(Port());
        cli->TargetPath = "/plain";
        cli->GetASync();
        ASSERT_TRUE(loop.PumpUntil([&] { return freed; }, std::chrono::seconds(20)));
        loop.PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }
}

TEST_F(HttpFault, FailedConnectIsNotNotFound)
{
    HttpTestClient t;
    t.cli.SetClient(kQNClientHttp, &t.cli);
    int done = 0, error = 0;
    t.cli.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest, int e, bool) { ++done; error = e; };
    t.Target(FreeTcpPort(), "/x");
    t.cli.StartRequest();
    ASSERT_TRUE(t.loop.PumpUntil([&] { return done > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(error, ECONNREFUSED);
    EXPECT_EQ(t.cli.Os_stateCode(), 404);
    EXPECT_FALSE(t.cli.OS_NotFound());
}

TEST_F(HttpFault, FailedDiskWriteEndsTheRequest)
{
    HttpTestClient t;
    t.cli.SetClient(kQNClientHttp, &t.cli);
    int done = 0, error = 0, writes = 0;
    std::vector<std::string> shown;
    t.cli.onDisplayMess = [&](TQNComponent*, const std::string& m, TDisplayMessTypeDef) { shown.push_back(m); };
    t.cli.OSQN_OnDocData = [&](TQNComponent*, const char*, int32_t) {
        ++writes;
        throw std::runtime_error("disk full");
    };
    t.cli.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest, int e, bool) { ++done; error = e; };
    t.Target(Port(), "/plain");
    t.cli.StartRequest();
    ASSERT_TRUE(t.loop.PumpUntil([&] { return done > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(writes, 1);
    EXPECT_NE(error, 0);
    EXPECT_EQ(t.cli.StopReason, kStopDiskWrite);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Disk Write Drror!");
}

} // namespace
