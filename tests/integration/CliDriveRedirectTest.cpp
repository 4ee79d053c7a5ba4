// The job driver following redirects of its first request: a chain saved under the
// server's name (also in the job's INI file), a loop and an unsupported scheme that
// fail the job, a hostile name that stays a plain name in the save folder, and a
// redirect from HTTP to an ftp:// URL on vsftpd.

#include "foundation/IniFile.h"
#include "tests/integration/CliDriveJob.h"
#include "tests/integration/CliDriveLogs.h"
#include "tests/support/FtpServers.h"
#include "tests/support/HttpServers.h"

using namespace tq;
using namespace tq::test;

namespace {

// Body length of every scripted download below, so FaultPattern(0, kLen) is the exact content each
// completed job must save.
constexpr int kLen = 100000;

std::string Cases()
{
    return R"({
  "/r1": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: /r2"]}],
  "/r2": [{"status": "HTTP/1.0 301 Moved", "headers": ["Location: http://127.0.0.1:{port}/r3"]}],
  "/r3": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: /dl/server-name.bin?x=1"]}],
  "/dl/server-name.bin?x=1": [{"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 100000}],
  "/loop": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: /loop"]}],
  "/gopher": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: gopher://127.0.0.1/x"]}],
  "/evil": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: /dl/..%2F..%2Fevil.bin"]}],
  "/dl/..%2F..%2Fevil.bin": [{"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 100000}],
  "/away": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: http://localhost:{port}/dl/away.bin"]}],
  "/dl/away.bin": [{"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 100000}]
})";
}

class CliDriveRedirect : public ::testing::Test {
protected:
    // One server serves every test of the suite. Its request log therefore grows across tests,
    // which is why several tests count requests relative to a "before" value.
    static void SetUpTestSuite()
    {
        server_ = new FaultHttpd(Cases(), TQ_SOURCE_DIR "/tests/servers/fault_httpd.py");
        if (!server_->Start())
            FAIL() << server_->Why();
    }
    static void TearDownTestSuite() { delete server_; }

    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    }
    // Counts request lines starting with "GET <target> ". The trailing space keeps "/r1" from also
    // matching "/r10" or "/r1?..." targets.
    static size_t Requests(const std::string& target)
    {
        size_t n = 0;
        for (const auto& r : server_->Requests())
            n += r.rfind("GET " + target + " ", 0) == 0 ? 1 : 0;
        return n;
    }

    static FaultHttpd* server_;
};
FaultHttpd* CliDriveRedirect::server_ = nullptr;

TEST_F(CliDriveRedirect, ChainCompletesUnderServerName)
{
    DriveJob d(Url("/r1"), "job.bin", 3);
    // An empty partial file under the job's first name; once the server's name is taken it must no
    // longer exist (checked below).
    WriteFile(d.dir.file("save/job.bin.zl!"), "");
    d.Run();
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_EQ(d.job.NamesChanged, 1);
    EXPECT_EQ(d.job.FileName, "server-name.bin");
    EXPECT_EQ(d.job.TempFileName, "server-name.bin.zl!");
    EXPECT_TRUE(d.Saved() == FaultPattern(0, kLen));
    EXPECT_TRUE(Logged(d.logs, "重定向到" + Url("/r3")));
    EXPECT_TRUE(Logged(d.logs, "GET /r1 HTTP/1.1"));
    EXPECT_TRUE(Logged(d.logs, "Location: /r2"));
    // The later connections ask the final URL at once.
    EXPECT_EQ(Requests("/r1"), 1u);
    EXPECT_GE(Requests("/dl/server-name.bin?x=1"), 2u);
    // Nothing of the old names is left behind; the store knows the new ones.
    EXPECT_FALSE(std::filesystem::exists(d.dir.file("save/job.bin.zl!")));
    // The job's INI file in the store; "TempFIleName" is the key exactly as the store writes it.
    const std::string ini = ExdFileName(d.dir.file("store"), d.job.ExdNumber);
    EXPECT_EQ(IniReadText("Data", "SaveFileName", "", false, ini), "server-name.bin");
    EXPECT_EQ(IniReadText("Data", "TempFIleName", "", false, ini), "server-name.bin.zl!");
}

// The job's own headers go with every request to its host, over every connection;
// after a redirect to another host only the user agent goes on.
TEST_F(CliDriveRedirect, UserHeadersStayWithTheJobsHost)
{
    auto heads = [](const std::string& target) {
        std::vector<std::string> out;
        for (const auto& r : server_->Requests())
            if (r.rfind("GET " + target + " ", 0) == 0)
                out.push_back(r + "\r\n");  // every line as sent, the last one too
        return out;
    };
    struct Row { const char* path; const char* landed; bool userHeaders; };
    for (const Row& r : {Row{"/r1", "/dl/server-name.bin?x=1", true}, Row{"/away", "/dl/away.bin", false}}) {
        SCOPED_TRACE(r.path);
        // Requests to the landing path from earlier tests or rows are dropped by this count before
        // the checks.
        const size_t before = heads(r.landed).size();
        DriveJob d(Url(r.path), "job.bin", 3);
        d.settings.HttpAgent = "Mine/1";
        d.settings.HttpCookie = "a=b; c=d";
        d.settings.HttpHeaders = {{"X-Test", "1"}, {"Accept", "text/x"}};
        d.Run();
        EXPECT_EQ(d.job.Completed, 1);
        EXPECT_FALSE(Logged(d.logs, "a=b")) << "a cookie is not written to the log";
        auto carries = [](const std::string& head, const char* line) {
            // Requiring CRLF before and after matches whole header lines only, so "Accept: text/x"
            // cannot match "Accept: text/xml".
            return head.find(std::string("\r\n") + line + "\r\n") != std::string::npos;
        };
        // The first request goes to the job's own host.
        ASSERT_FALSE(heads(r.path).empty());
        // The latest request for the path is the one made by this row's job.
        const std::string first = heads(r.path).back();
        EXPECT_TRUE(carries(first, "User-Agent: Mine/1")) << first;
        EXPECT_TRUE(carries(first, "Cookie: a=b; c=d")) << first;
        EXPECT_TRUE(carries(first, "X-Test: 1")) << first;
        EXPECT_TRUE(carries(first, "Accept: text/x")) << first;
        std::vector<std::string> landed = heads(r.landed);
        landed.erase(landed.begin(), landed.begin() + std::ptrdiff_t(before));
        ASSERT_GE(landed.size(), 2u) << "several connections";
        for (const std::string& head : landed) {
            EXPECT_TRUE(carries(head, "User-Agent: Mine/1")) << head;
            EXPECT_EQ(carries(head, "Cookie: a=b; c=d"), r.userHeaders) << head;
            EXPECT_EQ(carries(head, "X-Test: 1"), r.userHeaders) << head;
            EXPECT_EQ(carries(head, "Accept: text/x"), r.userHeaders) << head;
            // The first and last "Accept:" being at the same position means the header appears at
            // most once: the user's Accept takes the place of any default instead of being added
            // beside it.
            EXPECT_EQ(head.find("Accept:") == head.rfind("Accept:"), true) << "never twice\n" << head;
        }
    }
}

TEST_F(CliDriveRedirect, NoServerNameKeepsTheJobsName)
{
    DriveJob d(Url("/r3"), "job.bin", 2);
    d.job.UseServerName = 0;
    d.Run();
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_EQ(d.job.FileName, "job.bin");
    EXPECT_TRUE(d.Saved() == FaultPattern(0, kLen));
}

// Without a limit both would ask the server again and again; each says what it met.
TEST_F(CliDriveRedirect, LoopAndUnsupportedSchemeFailTheJob)
{
    // /loop expects the first request plus one per followed redirect; the expected text assumes
    // kMaxJobRedirects is 10. /gopher expects a single request, because the scheme is refused
    // before anything further is sent.
    const struct {
        const char* path;
        size_t requests;
        std::string said;
    } cases[] = {{"/loop", 1 + kMaxJobRedirects, "重定向循环: 已经跟随了 10 次重定向, 第 11 次 (302) 又要到 http://"},
                 {"/gopher", 1, "发生错误无法支持的文件重定向302: gopher://"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t before = Requests(c.path);
        DriveJob d(Url(c.path), "job.bin", 2);
        // A shorter limit, since both jobs must end in failure quickly.
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Failed, 1);
        EXPECT_EQ(d.job.Completed, 0);
        EXPECT_TRUE(Logged(d.logs, c.said)) << DriveJob::LastLines(d.logs, 3);
        EXPECT_EQ(Requests(c.path) - before, c.requests);
    }
}

// The Location holds percent-encoded "../" segments. The job's name must contain no '/', and every
// file whose name contains "evil" must sit directly in the save folder.
TEST_F(CliDriveRedirect, HostileServerNameStaysInsideSaveFolder)
{
    DriveJob d(Url("/evil"), "job.bin", 2);
    d.Run();
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_EQ(d.job.FileName.find('/'), std::string::npos);
    EXPECT_TRUE(d.Saved() == FaultPattern(0, kLen));
    size_t outside = 0;
    // Walks the whole temporary folder, store included, so a file written anywhere outside the
    // save folder is counted.
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.dir.path()))
        if (e.path().filename().string().find("evil") != std::string::npos)
            outside += e.path().parent_path() == d.dir.file("save") ? 0 : 1;
    EXPECT_EQ(outside, 0u);
}

// Uses its own HTTP server, because its Location must carry the port of the vsftpd started here.
TEST(CliDriveRedirectFtp, HttpRedirectToFtpSwitchesProtocol)
{
    TempDir work;
    std::unique_ptr<TFtpServer> ftp = StartVsftpd(work.path());
    if (!ftp)
        GTEST_SKIP() << "vsftpd is not available";
    // 300007 bytes, an odd size, so the last block is not a round multiple.
    const std::string content = PatternBytes(300000 + 7, 31);
    WriteFile(ftp->FilesDir + "/moved.bin", content);
    const std::string target =
        "ftp://127.0.0.1:" + std::to_string(ftp->Port) + ftp->RemoteDir + "/moved.bin";
    const std::string cases =
        R"({"/to-ftp": [{"status": "HTTP/1.0 302 Found", "headers": ["Location: )" + target + R"("]}]})";
    FaultHttpd server(cases, TQ_SOURCE_DIR "/tests/servers/fault_httpd.py");
    ASSERT_TRUE(server.Start()) << server.Why();

    DriveJob d("http://127.0.0.1:" + std::to_string(server.Port()) + "/to-ftp", "job.bin", 3);
    d.Run();
    EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
    EXPECT_EQ(d.job.Protocol, 1);
    EXPECT_EQ(d.job.FileName, "moved.bin");
    EXPECT_TRUE(Logged(d.logs, "重定向到" + target));
    EXPECT_TRUE(d.Saved() == content);
}

} // namespace
