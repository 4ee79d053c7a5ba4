// What a failed attempt says and whether the job tries again, against the fault
// server and pyftpdlib: failures a retry cannot mend (4xx, a reply that is not HTTP,
// a wrong FTP password) end the job at once with the cause as its last error line;
// those that may pass (5xx, 408, 429, a refused connection, a dead proxy) are retried
// with the cause logged each time. Also what is left on disk: no empty partial file
// after a failure, a folder the user may not write to said as such, and the saved
// file's permissions under the umask.

#include "download/BlockMap.h"
#include "download/JobFiles.h"
#include "foundation/PathUtils.h"
#include "tests/integration/CliDriveJob.h"
#include "tests/integration/CliDriveLogs.h"
#include "tests/support/FtpServers.h"
#include "tests/support/HttpServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tq;
using namespace tq::test;

namespace {

constexpr int kLen = 20000;

std::string Cases()
{
    return R"({
  "/e400": [{"status": "HTTP/1.1 400 Bad Request", "body": "no"}],
  "/e401": [{"status": "HTTP/1.1 401 Unauthorized", "headers": ["WWW-Authenticate: Basic realm=\"x\""], "body": "no"}],
  "/e403": [{"status": "HTTP/1.1 403 Forbidden \u001b[31mred\u001b[0m", "body": "no"}],
  "/badlen": [{"raw": "HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n0123456789"}],
  "/junk": [{"raw": "SSH-2.0-OpenSSH_9.2\r\n\r\n"}],
  "/e500": [{"status": "HTTP/1.1 500 Internal Server Error", "body": "oops"},
            {"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 20000}],
  "/e408": [{"status": "HTTP/1.1 408 Request Timeout", "body": "slow"},
            {"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 20000}],
  "/e429": [{"status": "HTTP/1.1 429 Too Many Requests", "body": "wait"},
            {"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 20000}],
  "/shrunk": [{"status": "HTTP/1.1 416 Range Not Satisfiable", "headers": ["Content-Range: bytes */8000"], "length": 0}],
  "/empty": [{"status": "HTTP/1.1 416 Range Not Satisfiable", "headers": ["Content-Range: bytes */0"], "length": 0}],
  "/quirk416": [{"status": "HTTP/1.1 416 Range Not Satisfiable", "length": 0}, {"length": 3000}],
  "/few": [{"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 200000, "pause": 1},
           {"status": "HTTP/1.1 403 Too many connections", "body": "no"},
           {"status": "HTTP/1.1 403 Too many connections", "body": "no"},
           {"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 200000}],
  "/ok": [{"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": 20000}]
})";
}

// The text of the job's last error line (kind ")"), without mark and time.
std::string LastErrorLine(const std::vector<std::vector<std::string>>& logs)
{
    std::string last;
    for (const auto& log : logs)
        for (const auto& line : log)
            if (!line.empty() && line[0] == ')')
                last = line.substr(line.find(" : ") + 3);
    return last;
}

bool AnyControlChar(const std::vector<std::vector<std::string>>& logs)
{
    for (const auto& log : logs)
        for (const auto& line : log)
            for (char c : line)
                if (static_cast<unsigned char>(c) < 0x20)
                    return true;
    return false;
}

class CliDriveCause : public ::testing::Test {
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

    // Limits that would keep a job retrying for minutes: only the verdict on the cause
    // can end it quickly. The partial file exists empty, as the manager creates it.
    void Prepare(const std::string& url)
    {
        job_ = TDLMangeData{};
        drive_.Prepare(url, "f.bin", 2);
        job_.RetryDelay = 1;
        job_.MaxNoData = 99;
        job_.StopOnMaxNoData = 1;
        job_.MaxRetries = 99;
        job_.StopOnMaxRetries = 1;
        std::filesystem::remove(dir_.file("save/f.bin"));
        WriteFile(dir_.file("save/f.bin.zl!"), "");
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    }

    static size_t Requests(const std::string& path)
    {
        size_t n = 0;
        for (const auto& r : server_->Requests())
            n += r.rfind("GET " + path + " ", 0) == 0;
        return n;
    }

    static FaultHttpd* server_;
    DriveJob drive_;
    TempDir& dir_ = drive_.dir;
    TDLMangeData& job_ = drive_.job;
};
FaultHttpd* CliDriveCause::server_ = nullptr;

TEST_F(CliDriveCause, WhatRetryingCannotMendFailsAtOnceWithItsCause)
{
    struct Case {
        const char* path;
        const char* cause;  // in the last error line
    };
    const Case cases[] = {
        {"/e400", "HTTP/1.1 400 Bad Request"},
        {"/e401", "HTTP/1.1 401 Unauthorized"},
        {"/e403", "HTTP/1.1 403 Forbidden ?[31mred?[0m"},  // the escape is not passed on
        {"/badlen", "bad Content-Length: 12x"},
        {"/junk", "not an HTTP reply: SSH-2.0-OpenSSH_9.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Prepare(Url(c.path));
        const auto started = std::chrono::steady_clock::now();
        drive_.Run(true, {}, std::chrono::seconds(20));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_EQ(job_.Failed, 1);
        EXPECT_EQ(job_.FailureCount, 1);
        EXPECT_EQ(Requests(c.path), 1u);
        const std::string last = LastErrorLine(drive_.logs);
        EXPECT_NE(last.find("重试无法解决"), std::string::npos) << last;
        EXPECT_NE(last.find(c.cause), std::string::npos) << last;
        EXPECT_FALSE(AnyControlChar(drive_.logs));
        // Nothing came: no empty partial file is left, and the next start is a fresh one.
        EXPECT_FALSE(EntryExists(dir_.file("save/f.bin.zl!")));
        EXPECT_EQ(job_.FreshStart, 1);
    }
}

// A host no look-up can resolve fails the job at once, whatever the protocol (the job
// dialog takes such URLs as they are typed).
TEST_F(CliDriveCause, UnusableHostFailsAtOnce)
{
    for (const char* url : {"http://[zz::1]:8080/f.bin", "ftp://[zz::1]/f.bin", "ftp://[::1/f.bin"}) {
        SCOPED_TRACE(url);
        DriveJob d(url, "f.bin", 2);
        const auto started = std::chrono::steady_clock::now();
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_EQ(d.job.Failed, 1);
        const std::string last = LastErrorLine(d.logs);
        EXPECT_NE(last.find("重试无法解决"), std::string::npos) << last;
        EXPECT_NE(last.find("bad host"), std::string::npos) << last;
    }
}

TEST_F(CliDriveCause, WhatMayPassIsRetriedWithTheCauseLogged)
{
    struct Case {
        const char* path;
        const char* cause;
    };
    const Case cases[] = {
        {"/e500", "发生错误 Socket Error=500: HTTP/1.1 500 Internal Server Error"},
        {"/e408", "发生错误 Socket Error=408: HTTP/1.1 408 Request Timeout"},
        {"/e429", "发生错误 Socket Error=429: HTTP/1.1 429 Too Many Requests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Prepare(Url(c.path));
        drive_.Run(true, {}, std::chrono::seconds(30));
        EXPECT_EQ(job_.Completed, 1);
        EXPECT_EQ(job_.FailureCount, 1);
        EXPECT_TRUE(Logged(drive_.logs, c.cause)) << LastErrorLine(drive_.logs);
        EXPECT_TRUE(Logged(drive_.logs, "1秒钟后重试"));
        EXPECT_TRUE(ReadFile(dir_.file("save/f.bin")) == FaultPattern(0, kLen));
    }
}

// A server that refuses the extra connections (403) while the first one works: those
// give up, their blocks go to the first, and the job completes.
TEST_F(CliDriveCause, RefusedExtraConnectionsGiveUpAloneWhileOthersWork)
{
    Prepare(Url("/few"));
    drive_.job.MaxConnections = 3;
    drive_.Run(true, {}, std::chrono::seconds(30));
    EXPECT_EQ(job_.Completed, 1);
    EXPECT_EQ(job_.Failed, 0);
    EXPECT_TRUE(Logged(drive_.logs, "此连接不再重试: HTTP/1.1 403 Too many connections"));
    EXPECT_TRUE(ReadFile(dir_.file("save/f.bin")) == FaultPattern(0, 200000));
}

// Nothing listens, at the server's address or at the proxy's: every attempt says so,
// and the limit's line names the last cause.
TEST_F(CliDriveCause, RefusedConnectionsAndDeadProxiesAreRetriedSayingWhy)
{
    const int dead = FreeTcpPort();
    for (bool viaProxy : {false, true}) {
        SCOPED_TRACE(viaProxy ? "proxy" : "direct");
        Prepare(viaProxy ? Url("/ok") : "http://127.0.0.1:" + std::to_string(dead) + "/ok");
        job_.RetryDelay = 0;
        job_.MaxNoData = 3;
        drive_.settings.HttpProxy = viaProxy ? MakeProxy(1, dead) : nullptr;
        job_.UseProxy = viaProxy ? 1 : 0;
        drive_.Run(true, {}, std::chrono::seconds(30));
        EXPECT_EQ(job_.Failed, 1);
        EXPECT_EQ(job_.FailureCount, 3);
        EXPECT_TRUE(Logged(drive_.logs, viaProxy ? "正在连接代理服务器 127.0.0.1" : "正在连接服务器 127.0.0.1"));
        EXPECT_TRUE(Logged(drive_.logs, "Socket Error=111: can't connect: Connection refused"));
        const std::string last = LastErrorLine(drive_.logs);
        EXPECT_NE(last.find("大于最大无数据读取次数3 (最后的错误: can't connect: Connection refused"),
                  std::string::npos) << last;
        EXPECT_FALSE(EntryExists(dir_.file("save/f.bin.zl!")));
    }
    drive_.settings.HttpProxy = nullptr;
}

// A resumed range past the server's end: the file there is shorter now. The job fails
// at once and starts from nothing the next time; its old partial data stay until then.
TEST_F(CliDriveCause, RangeNotSatisfiableOnResumeMeansTheFileChanged)
{
    Prepare(Url("/shrunk"));
    job_.Initialized = 1;
    job_.FileSize = kLen;
    job_.DoneSize = 2 * kBlockSize;
    std::string map(size_t(BlockCountOf(kLen)), char(kBlockFree));
    map[0] = map[1] = char(kBlockDone);
    WriteFile(dir_.file("store/1.blk"), map);
    WriteFile(dir_.file("save/f.bin.zl!"), std::string(size_t(kLen), 'x'));
    drive_.Run(false, {}, std::chrono::seconds(20));
    EXPECT_EQ(job_.Failed, 1);
    EXPECT_EQ(Requests("/shrunk"), 1u);
    EXPECT_TRUE(Logged(drive_.logs, "HTTP/1.1 416 Range Not Satisfiable"));
    EXPECT_EQ(LastErrorLine(drive_.logs), "错误:服务器文件长度改变!!!!!");
    EXPECT_EQ(job_.FreshStart, 1);
    EXPECT_TRUE(EntryExists(dir_.file("save/f.bin.zl!")));
}

// "bytes=0-" unsatisfiable on a fresh start: an empty document (the client reads
// "*/0" as one), or a server that will not serve ranges of this one; that one is asked
// again without a range. Neither counts as a failure.
TEST_F(CliDriveCause, RangeNotSatisfiableOnAFreshStartAsksTheWholeDocument)
{
    struct Case {
        const char* path;
        size_t requests;
        size_t length;
    };
    for (const Case& c : {Case{"/empty", 1, 0}, Case{"/quirk416", 2, 3000}}) {
        SCOPED_TRACE(c.path);
        Prepare(Url(c.path));
        drive_.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(job_.Completed, 1);
        EXPECT_EQ(job_.FailureCount, 0);
        EXPECT_EQ(Requests(c.path), c.requests);
        EXPECT_TRUE(ReadFile(dir_.file("save/f.bin")) == FaultPattern(0, c.length));
    }
}

// The saved file gets what a new file gets under the user's umask, although the
// manager made the partial file private.
TEST_F(CliDriveCause, SavedFileFollowsTheUmask)
{
    for (mode_t mask : {mode_t(022), mode_t(027)}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        Prepare(Url("/ok"));
        ::chmod(dir_.file("save/f.bin.zl!").c_str(), 0600);
        drive_.Run(true, {}, std::chrono::seconds(20));
        ::umask(old);
        ASSERT_EQ(job_.Completed, 1);
        struct stat st {};
        ASSERT_EQ(::stat(dir_.file("save/f.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// A save folder the user may not write to is reported as that, not as a lack of space.
// (Run as root, the job's thread works under another file-system user, to which the
// folder's permissions apply.)
TEST_F(CliDriveCause, UnwritableSaveFolderIsSaidAsSuch)
{
    Prepare(Url("/ok"));
    std::filesystem::remove(dir_.file("save/f.bin.zl!"));
    ASSERT_EQ(::chmod(dir_.file("save").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    QNCliDrive drive(job_, dir_.file("store"));
    ASSERT_TRUE(drive.OpenJob(2, true));
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);  // the worker thread inherits it
    drive.StartThread();
    if (root)
        ::setfsuid(0);
    ASSERT_TRUE(drive.WaitEnded(std::chrono::seconds(20)));
    ::chmod(dir_.file("save").c_str(), 0755);
    const auto logs = drive.CopyConnLogs();
    EXPECT_EQ(job_.Failed, 1);
    const std::string last = LastErrorLine(logs);
    EXPECT_NE(last.find("没有写入权限"), std::string::npos) << last;
    EXPECT_NE(last.find(dir_.file("save")), std::string::npos) << last;
    EXPECT_FALSE(Logged(logs, kDiskSpaceText));
}

// A wrong password gets 530 at every try: the job ends after the first, saying so.
TEST(CliDriveFtpCause, WrongPasswordFailsAtOnce)
{
    TempDir work;
    auto server = StartPyftpdlib(work.path());
    if (!server)
        GTEST_SKIP() << "pyftpdlib is not available";
    WriteFile(server->FilesDir + "/a.bin", PatternBytes(5000, 3));
    DriveJob d("ftp://127.0.0.1:" + std::to_string(server->Port) + server->RemoteDir + "/a.bin", "a.bin", 2);
    d.job.UserName = server->User;
    d.job.Password = server->Password + "-wrong";
    d.job.RetryDelay = 1;
    d.job.MaxNoData = 99;
    d.job.StopOnMaxNoData = 1;
    WriteFile(d.dir.file("save/a.bin.zl!"), "");
    const auto started = std::chrono::steady_clock::now();
    d.Run(true, {}, std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(d.job.Failed, 1);
    EXPECT_EQ(d.job.FailureCount, 1);
    const std::string last = LastErrorLine(d.logs);
    EXPECT_NE(last.find("重试无法解决: 530"), std::string::npos) << last;
    EXPECT_FALSE(EntryExists(d.dir.file("save/a.bin.zl!")));
}

} // namespace
