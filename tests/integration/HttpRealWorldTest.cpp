// HTTP as real servers speak it: chunked bodies (and broken ones), servers that show
// ranges only when asked for one, file names from Content-Disposition, 307/308,
// Retry-After and fragments. Against fault_httpd.py for the broken and odd cases, nginx
// (chunked responses, add_header) and python3's http.server (HTTP/1.0, no ranges).

#include "download/HttpProtqn.h"
#include "download/QNCliDrive.h"
#include "tests/integration/CliDriveJob.h"
#include "tests/integration/CliDriveLogs.h"
#include "tests/integration/HttpTestClient.h"
#include "tests/support/HttpServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace tq;
using namespace tq::test;

namespace {

// As JSON text: the escapes are the server's to read.
constexpr const char* kChunked = R"(HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n)";

std::string Cases()
{
    const std::string te = std::string(kChunked);
    return R"J({
  "/ch-early": [{"length": 5000, "chunked": 1000, "send": 2500}],
  "/ch-nothex": [{"raw": ")J" + te + R"J(\r\n4\r\nabcd\r\nzz\r\nmore\r\n0\r\n\r\n"}],
  "/ch-long": [{"raw": ")J" + te + R"J(\r\n4\r\nabcdEXTRA\r\n0\r\n\r\n"}],
  "/ch-raw": [{"raw": ")J" + te + R"J(Content-Length: 2\r\n\r\nA;x=\"1;2\"\r\n0123456789\r\n5 \r\nabcde\r\n0\r\nX-Trailer: 1\r\nX-More: 2\r\n\r\n"}],
  "/ch-open": [{"length": 3000, "chunked": 1000, "end": "stall", "stall_seconds": 30}],
  "/len-open": [{"status": "HTTP/1.1 200 OK", "length": 3000, "end": "stall", "stall_seconds": 30}],
  "/dl-chunked": [{"length": 100000, "chunked": 7000, "headers": ["Accept-Ranges: bytes"], "end": "stall", "stall_seconds": 30}],
  "/dl-stale": [{"length": 20000, "chunked": 5000, "send": 12000}, {"length": 8000, "chunked": 3000}],
  "/r206": [{"ranges": true, "length": 300000}],
  "/r11": [{"ranges": "1.1", "length": 300000}],
  "/cd?id=1": [{"ranges": true, "length": 50000, "headers": ["Content-Disposition: attachment; filename=\"report.pdf\""]}],
  "/cd?id=2": [{"ranges": true, "length": 50000, "headers": ["Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.txt; filename=\"x.txt\""]}],
  "/cd?id=3": [{"ranges": true, "length": 50000, "headers": ["Content-Disposition: attachment; filename=\"../../evil.bin\""]}],
  "/cd?id=4": [{"ranges": true, "length": 50000, "headers": ["Content-Disposition: attachment; filename=\"taken.bin\""]}],
  "/cd?id=5": [{"ranges": true, "length": 50000, "headers": ["Content-Disposition: attachment; filename=\"..\""]}],
  "/cd?id=6": [{"ranges": true, "length": 50000, "headers": ["Content-Disposition: attachment; filename=\"/tmp/abs.bin\""]}],
  "/ra-sec": [{"status": "HTTP/1.0 503 Busy", "headers": ["Retry-After: 4"], "body": "busy"},
              {"ranges": true, "length": 10000}],
  "/ra-date": [{"status": "HTTP/1.0 503 Busy", "headers": ["Retry-After: {date+5}"], "body": "busy"},
               {"ranges": true, "length": 10000}],
  "/p301": [{"status": "HTTP/1.1 301 Moved", "headers": ["Location: /post-here"], "length": 0}],
  "/p303": [{"status": "HTTP/1.1 303 See Other", "headers": ["Location: post-here"], "length": 0}],
  "/p307": [{"status": "HTTP/1.1 307 Temporary Redirect", "headers": ["Location: /post-here"], "length": 0}],
  "/p308": [{"status": "HTTP/1.1 308 Permanent Redirect", "headers": ["Location: //127.0.0.1:{port}/post-here"], "length": 0}],
  "/post-here": [{"length": 10}],
  "/frag.bin": [{"ranges": true, "length": 20000}],
  "/kept-dies": [{"status": "HTTP/1.1 200 OK", "length": 100}]
})J";
}

class HttpRealWorld : public ::testing::Test {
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
    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    }
    // The request heads for a target, in order.
    static std::vector<std::string> RequestsFor(const std::string& target)
    {
        std::vector<std::string> r;
        for (const auto& head : server_->Requests())
            if (head.find(" " + target + " HTTP/") != std::string::npos)
                r.push_back(head);
        return r;
    }
    static FaultHttpd* server_;
};
FaultHttpd* HttpRealWorld::server_ = nullptr;

// Sizes and extensions are skipped, the data go on as they are, and the body ends at
// its last chunk (and trailers) even while the server keeps the connection open. A
// broken framing ends the request as a short body with only the real data delivered.
TEST_F(HttpRealWorld, ChunkedBodies)
{
    struct Case { const char* path; int error; std::string body; };
    const Case cases[] = {
        {"/ch-raw", 0, "0123456789abcde"},             // Content-Length beside chunks is ignored
        {"/ch-open", 0, FaultPattern(0, 3000)},        // complete at the last chunk
        {"/len-open", 0, FaultPattern(0, 3000)},       // complete at Content-Length
        {"/ch-early", httperrBodyTruncated, FaultPattern(0, 2481)},  // closed inside the third chunk
        {"/ch-nothex", httperrBodyTruncated, "abcd"},
        {"/ch-long", httperrBodyTruncated, "abcd"},    // "EXTRA" never delivered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestClient t;
        t.Target(server_->Port(), c.path);
        ASSERT_TRUE(t.Run(httpGET, std::chrono::seconds(5))) << "waited for the server to close";
        EXPECT_EQ(t.out.error, c.error) << t.out.reason;
        EXPECT_TRUE(t.out.body == c.body) << t.out.body.size();
        EXPECT_EQ(t.cli.ContentLength(), c.path == std::string("/len-open") ? 3000 : -1);
        EXPECT_EQ(t.cli.State(), httpReady);
    }
}

// An HTTP/1.1 answer without "Connection: close" leaves the connection kept; the server
// closes it anyway. The next request finds it dead (at once or after sending on it) and
// goes out once more on a new connection: no error, no retry delay.
TEST_F(HttpRealWorld, KeptConnectionThatTheServerClosedIsReplaced)
{
    HttpTestClient t;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        t.Target(server_->Port(), "/kept-dies");
        ASSERT_TRUE(t.Run(httpGET, std::chrono::seconds(10)));
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        EXPECT_EQ(t.out.status, 200);
        EXPECT_TRUE(t.out.body == FaultPattern(0, 100));
    }
    EXPECT_GE(RequestsFor("/kept-dies").size(), 3u);
}

// A chunked answer has no length: one connection, whatever Accept-Ranges says, and the
// job completes at the last chunk (the server keeps the connection open after it).
TEST_F(HttpRealWorld, ChunkedJobRunsOnOneConnection)
{
    DriveJob d(Url("/dl-chunked"), "f.bin", 8);
    d.Run(true, {}, std::chrono::seconds(20));
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_EQ(d.peak, 1);
    EXPECT_EQ(d.job.FileSize, 100000);
    EXPECT_TRUE(d.Saved() == FaultPattern(0, 100000));
    EXPECT_TRUE(Logged(d.logs, "无法取得续传标志"));
    const auto reqs = RequestsFor("/dl-chunked");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].ends_with("\r\nRange: bytes=0-")) << reqs[0];  // the last line
}

// A chunked body cut short or with broken framing fails like a short body; the partial
// file never holds more than the real data, and a later attempt that brings less data
// leaves no tail of the earlier one.
TEST_F(HttpRealWorld, BrokenChunksFailAsShortBody)
{
    struct Case { const char* path; std::string real; size_t most; };
    const Case cases[] = {
        {"/ch-early", FaultPattern(0, 5000), 2481},
        {"/ch-nothex", "abcd", 4},
        {"/ch-long", "abcd", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DriveJob d(Url(c.path), "f.bin", 4);
        d.job.MaxRetries = 2;
        d.job.StopOnMaxRetries = 1;
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Failed, 1);
        EXPECT_EQ(d.job.Completed, 0);
        EXPECT_TRUE(Logged(d.logs, "发生错误 Socket Error=" + std::to_string(httperrBodyTruncated)));
        EXPECT_FALSE(std::filesystem::exists(d.dir.file("save/f.bin")));
        const std::string partial = d.dir.file("save/f.bin.zl!");
        if (std::filesystem::exists(partial)) {
            const std::string got = ReadFile(partial);
            EXPECT_LE(got.size(), c.most);
            EXPECT_TRUE(got == c.real.substr(0, got.size()));
        }
    }

    DriveJob d(Url("/dl-stale"), "f.bin", 4);
    d.Run(true, {}, std::chrono::seconds(20));
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_EQ(d.job.FailureCount, 1);
    EXPECT_EQ(d.job.FileSize, 8000);
    EXPECT_TRUE(d.Saved() == FaultPattern(0, 8000)) << d.Saved().size();
}

// The first request asks "bytes=0-": a server that answers ranges only with a 206, or
// only to HTTP/1.1 requests, and never says Accept-Ranges, is split too.
TEST_F(HttpRealWorld, RangesShownOnlyWhenAskedAreUsed)
{
    for (const char* path : {"/r206", "/r11"}) {
        SCOPED_TRACE(path);
        DriveJob d(Url(path), "f.bin", 8);
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Completed, 1);
        EXPECT_EQ(d.peak, 8);
        EXPECT_TRUE(d.Saved() == FaultPattern(0, 300000));
        EXPECT_FALSE(Logged(d.logs, "无法取得续传标志"));
        const auto reqs = RequestsFor(path);
        ASSERT_GE(reqs.size(), 8u);
        EXPECT_EQ(reqs[0].rfind(std::string("GET ") + path + " HTTP/1.1\r\n", 0), 0u) << reqs[0];
        EXPECT_TRUE(reqs[0].ends_with("\r\nRange: bytes=0-")) << reqs[0];  // the last line
    }
}

TEST(HttpRealWorldPython, HttpServerWithoutRangesGetsOneConnection)
{
    PythonHttpd server;
    const std::string content = FaultPattern(7, 777777);
    server.AddFile("files/big.bin", content);
    ASSERT_TRUE(server.Start()) << server.Why();
    DriveJob d("http://127.0.0.1:" + std::to_string(server.Port()) + "/files/big.bin", "big.bin", 8);
    d.Run(true, {}, std::chrono::seconds(30));
    EXPECT_EQ(d.job.Completed, 1) << server.Log();
    EXPECT_EQ(d.peak, 1);
    EXPECT_TRUE(Logged(d.logs, "无法取得续传标志"));
    EXPECT_TRUE(d.Saved() == content);
}

// The name a server gives goes through the one sanitising function into the save folder;
// a name already taken there is never replaced.
TEST_F(HttpRealWorld, ServerNamesStayInsideTheSaveFolder)
{
    struct Case { const char* path; int useServerName; const char* name; };
    const Case cases[] = {
        {"/cd?id=1", 1, "report.pdf"},
        {"/cd?id=2", 1, "报告.txt"},
        {"/cd?id=3", 1, "evil.bin"},
        {"/cd?id=4", 1, "taken1.bin"},
        {"/cd?id=5", 1, "index.htm"},  // ".." names nothing: the job's name stays
        {"/cd?id=6", 1, "abs.bin"},
        {"/cd?id=1", 0, "index.htm"},  // the user's name wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.useServerName));
        DriveJob d(Url(c.path), "index.htm", 3);
        d.job.UseServerName = c.useServerName;
        WriteFile(d.dir.file("save/taken.bin"), "old");
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Completed, 1);
        EXPECT_EQ(d.job.FileName, c.name);
        EXPECT_TRUE(d.Saved() == FaultPattern(0, 50000));
        EXPECT_EQ(ReadFile(d.dir.file("save/taken.bin")), "old");
        std::vector<std::string> saved;
        for (const auto& e : std::filesystem::recursive_directory_iterator(d.dir.path()))
            if (e.is_regular_file() && e.path().parent_path() != d.dir.file("store"))
                saved.push_back(e.path().string());
        std::sort(saved.begin(), saved.end());
        std::vector<std::string> expected = {d.dir.file("save/" + std::string(c.name)), d.dir.file("save/taken.bin")};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(saved, expected);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/abs.bin"));
}

TEST(HttpRealWorldNginx, ChunkedAnswersNamedByTheServer)
{
    Nginx nginx;
    const std::string content = FaultPattern(3, 600000);
    nginx.AddFile("chunked/data.bin", content);
    nginx.AddFile("empty.bin", "");
    const std::string named = "      add_header Content-Disposition 'attachment; filename=\"from-nginx.bin\"';\n";
    ASSERT_TRUE(nginx.Start(Nginx::ChunkedLocation("/chunked/", named) +
                            "    location = /dl/ {\n"
                            "      add_header Content-Disposition \"attachment; filename*=UTF-8''slash%20name.bin\";\n"
                            "      try_files /chunked/data.bin =404;\n"
                            "    }\n"))
        << nginx.Why();
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());

    struct Case { std::string url, jobName, name, content; int peak; };
    const Case cases[] = {
        {base + "/chunked/data.bin?v=2#frag", "data.bin", "from-nginx.bin", content, 1},
        {base + "/dl/", "index.htm", "slash name.bin", content, 8},  // not chunked here: split
        {base + "/empty.bin", "empty.bin", "empty.bin", "", 1},       // "bytes=0-" of nothing: 416
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DriveJob d(c.url, c.jobName, 8);
        d.Run(true, {}, std::chrono::seconds(30));
        EXPECT_EQ(d.job.Completed, 1) << nginx.ErrorLog();
        EXPECT_EQ(d.job.FileName, c.name);
        EXPECT_EQ(d.peak, c.peak);
        EXPECT_TRUE(d.Saved() == c.content) << d.Saved().size();
    }
    const std::string log = nginx.AccessLog();
    EXPECT_EQ(log.find("frag"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /chunked/data.bin bytes=0- 200"), std::string::npos) << log;
}

TEST(HttpRealWorldRetry, RetryAfterStaysWithinTheLimits)
{
    struct Case { int32_t delay; int64_t seconds; int32_t periods; };
    const Case cases[] = {
        {0, 4, 4},        // 4.8 s: no earlier than asked
        {0, 5, 5},
        {0, 1, 1},
        {3, 1, 3},        // never shorter than the job's own delay
        {0, 0, 0},
        {2, -1, 2},
        {0, 100000, kMaxRetryWaitPeriods},
        {0, INT64_MAX, kMaxRetryWaitPeriods},
        {150, 10, 150},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RetryWaitPeriods(c.delay, c.seconds), c.periods) << c.delay << " " << c.seconds;
}

// A 503 with Retry-After (seconds or an HTTP-date) waits that long before the retry,
// though the job's own delay is 0.
TEST_F(HttpRealWorld, RetryAfterIsHonoured)
{
    for (const char* path : {"/ra-sec", "/ra-date"}) {
        SCOPED_TRACE(path);
        DriveJob d(Url(path), "f.bin", 2);
        const auto start = std::chrono::steady_clock::now();
        d.Run(true, {}, std::chrono::seconds(30));
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(d.job.Completed, 1);
        EXPECT_EQ(d.job.FailureCount, 1);
        EXPECT_GE(waited, 3.5);
        EXPECT_LT(waited, 15.0);
        EXPECT_TRUE(Logged(d.logs, "秒钟后重试"));
        EXPECT_TRUE(d.Saved() == FaultPattern(0, 10000));
    }
}

// 301, 302 and 303 fetch the new place with GET; 307 and 308 repeat the POST with its
// body. Relative and scheme-relative Locations resolve against the request.
TEST_F(HttpRealWorld, RedirectsKeepTheMethodOnlyFor307And308)
{
    struct Case { const char* path; const char* method; };
    const Case cases[] = {{"/p301", "GET"}, {"/p303", "GET"}, {"/p307", "POST"}, {"/p308", "POST"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestClient t;
        t.Target(server_->Port(), c.path);
        t.cli.SendStream = std::string("a=1");
        ASSERT_TRUE(t.Run(httpPOST));
        EXPECT_EQ(t.out.error, 0) << t.out.reason;
        EXPECT_EQ(t.out.status, 200);
        EXPECT_EQ(t.out.body.size(), 10u);
        EXPECT_EQ(t.cli.Location(), Url("/post-here"));
        const auto reqs = server_->Requests();
        ASSERT_GE(reqs.size(), 2u);
        const std::string& follow = reqs.back();
        EXPECT_EQ(follow.rfind(std::string(c.method) + " /post-here HTTP/1.1\r\n", 0), 0u) << follow;
        EXPECT_EQ(follow.find("Content-Length: 3") != std::string::npos, std::string(c.method) == "POST");
    }
}

// "#part" reaches neither the server nor the file name, for the client and for a job.
TEST_F(HttpRealWorld, FragmentIsNeverSent)
{
    HttpTestClient t;
    t.Target(server_->Port(), "/frag.bin#part");
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.out.error, 0) << t.out.reason;
    EXPECT_EQ(t.cli.DocName(), "frag.bin");

    DriveJob d(Url("/frag.bin#part"), "frag.bin", 3);
    d.Run(true, {}, std::chrono::seconds(20));
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_TRUE(d.Saved() == FaultPattern(0, 20000));
    for (const auto& head : server_->Requests())
        EXPECT_EQ(head.substr(0, head.find("\r\n")).find('#'), std::string::npos) << head;
}

} // namespace
