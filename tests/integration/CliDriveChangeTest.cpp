// The job driver when the server's file changes: nginx with the file replaced while the
// job runs (a range asked with If-Range gets the whole new file: the run starts over)
// and between two runs (the resume is refused, the next start fetches the new file); the
// scripted FTP server with a file longer and shorter than SIZE said and an MDTM that
// changed between runs; vsftpd with a file replaced between runs.

#include "download/JobValidator.h"
#include "foundation/IniFile.h"
#include "tests/integration/CliDriveJob.h"
#include "tests/integration/CliDriveLogs.h"
#include "tests/support/FtpServers.h"
#include "tests/support/HttpServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace tq;
using namespace tq::test;

namespace {

namespace fs = std::filesystem;

// Writes bytes beside path and renames them over it, as a site updates a file; the new
// file's time is ageSeconds in the past (nginx's ETag is made of the time and the size).
void PutServerFile(const std::string& path, const std::string& bytes, int ageSeconds)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path + ".new", bytes);
    fs::last_write_time(path + ".new", fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    fs::rename(path + ".new", path);
}

// The job keeps what it learns in its INI file, as a job of the store does.
void GiveIniFile(DriveJob& d)
{
    d.job.ExdNumber = 1;
    IniWriteInt(kExdSection, "RUNDATACANUSE", 0, ExdFileName(d.dir.file("store"), 1));
}

// Waits until the run has this many blocks done; false when it ended first.
bool WaitForDoneBlocks(QNCliDrive& drive, int blocks)
{
    for (int n = 0; n < 4000 && !drive.Ended(); ++n) {
        auto map = drive.CopyBlockMap();
        if (std::count(map.begin(), map.end(), kBlockDone) >= blocks)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class CliDriveChangeNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nginx_ = new Nginx();
        // The first connection (its request asks "bytes=0-") is faster than the others:
        // it ends its range while they still run and takes over part of one, a request
        // made after the test replaced the file.
        const std::string lines =
            "    location /mid/ { limit_rate 256k; if ($http_range ~ \"^bytes=0-\") { set $limit_rate 1m; } }\n"
            "    location /slow/ { limit_rate 600k; }\n";
        if (!nginx_->Start(lines))
            FAIL() << nginx_->Why();
    }
    static void TearDownTestSuite() { delete nginx_; }

    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(nginx_->Port()) + path;
    }

    static Nginx* nginx_;
};
Nginx* CliDriveChangeNginx::nginx_ = nullptr;

TEST_F(CliDriveChangeNginx, FileReplacedWhileTheJobRunsIsFetchedAgainNeverMixed)
{
    const std::string before = PatternBytes(1536 * 1024, 31), after = PatternBytes(1536 * 1024, 32);
    const std::string path = nginx_->Root() + "/mid/f.bin";
    PutServerFile(path, before, 3600);
    DriveJob d(Url("/mid/f.bin"), "f.bin", 3);
    d.job.Port = nginx_->Port();
    bool replaced = false;
    d.Run(true, [&](QNCliDrive& drive) {
        // The first connection's data arrived and the others run: the site puts up the
        // new version of the same length.
        if (WaitForDoneBlocks(drive, 16)) {
            PutServerFile(path, after, 0);
            replaced = true;
        }
    });
    ASSERT_TRUE(replaced);
    EXPECT_EQ(d.job.Completed, 1) << DriveJob::LastLines(d.logs, 10);
    EXPECT_TRUE(d.Saved() == after) << (d.Saved() == before ? "the old version" : "a mix of both versions");
    EXPECT_TRUE(Logged(d.logs, std::string(kFileChangedText) + ", 从头重新下载: ETag "));
    EXPECT_EQ(d.job.DoneSize, int64_t(after.size()));
}

TEST_F(CliDriveChangeNginx, FileReplacedBetweenRunsIsNotResumedButFetchedAgain)
{
    const std::string before = PatternBytes(3 * 1024 * 1024 + 5, 33), after = PatternBytes(before.size(), 34);
    const std::string path = nginx_->Root() + "/slow/g.bin";
    PutServerFile(path, before, 3600);
    DriveJob d(Url("/slow/g.bin"), "g.bin", 3);
    d.job.Port = nginx_->Port();
    GiveIniFile(d);
    d.Run(true, [](QNCliDrive& drive) {
        WaitForDoneBlocks(drive, 100);
        drive.StopAll();
    });
    ASSERT_EQ(d.job.Completed, 0);
    const TFileValidator kept = ReadJobValidator(ReadExdSection(d.dir.file("store"), 1));
    EXPECT_TRUE(IsStrongETag(kept.IfRange)) << "nginx's ETag goes with the job: " << kept.IfRange;

    PutServerFile(path, after, 0);
    d.Run(false);
    EXPECT_EQ(d.job.Failed, 1);
    EXPECT_EQ(d.job.Completed, 0);
    EXPECT_EQ(d.job.FreshStart, 1);
    EXPECT_TRUE(Logged(d.logs, std::string("错误:") + kFileChangedText + ", 下次开始时从头下载: ETag "));
    EXPECT_FALSE(fs::exists(d.dir.file("save/g.bin")));

    d.Run(d.job.FreshStart != 0);
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_TRUE(d.Saved() == after);
}

// ---- FTP ----

std::string Text(char c, size_t n) { return std::string(n, c); }

// One session of the scripted server, logged in, up to the file's size and time.
std::string Session(int64_t size, const char* mdtm)
{
    return R"({"do":[{"send":"220 fake\r\n"}]},
      {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
      {"expect":"PASS","do":[{"send":"230 ok\r\n"}]},
      {"expect":"FEAT","do":[{"send":"211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n"}]},
      {"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
      {"expect":"REST 300","do":[{"send":"350 ok\r\n"}]},
      {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},
      {"expect":"SIZE f.bin","do":[{"send":"213 )" + std::to_string(size) + R"(\r\n"}]},
      {"expect":"MDTM f.bin","do":[{"send":"213 )" + mdtm + R"(\r\n"}]})";
}

// A retrieve from offset that sends data; epsv: the session's first data connection
// (EPSV is refused once, then PASV serves).
std::string Retrieve(int64_t offset, const std::string& data, bool epsv)
{
    return std::string(epsv ? R"(,{"expect":"EPSV","do":[{"send":"502 no\r\n"}]})" : "") +
           R"(,{"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]},
      {"expect":"REST )" + std::to_string(offset) + R"(","do":[{"send":"350 ok\r\n"}]},
      {"expect":"RETR f.bin","do":[{"accept":true},{"send":"150 here\r\n"},{"data":")" + data + R"("},
        {"data_close":true},{"send":"226 done\r\n"}]})";
}

class CliDriveChangeFtp : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& sessions)
    {
        std::string script = "{\"sessions\": [";
        for (size_t i = 0; i < sessions.size(); ++i)
            script += (i ? ",{\"steps\": [" : "{\"steps\": [") + sessions[i] + "]}";
        server_ = StartFakeFtpd(work_.path(), script + "]}");
        ASSERT_TRUE(server_);
        drive_.Prepare("ftp://127.0.0.1:" + std::to_string(server_->Port) + "/f.bin", "f.bin", 1);
        drive_.job.UserName = "user";
        drive_.job.Password = "pass";
        drive_.job.MaxRetries = 5;  // a job that loops on the same failure ends after these
        drive_.job.StopOnMaxRetries = 1;
        GiveIniFile(drive_);
    }
    std::string ServerLog() const { return ReadFile(server_->LogFile); }

    TempDir work_;
    std::unique_ptr<TFtpServer> server_;
    DriveJob drive_;
    TDLMangeData& job_ = drive_.job;
};

// 100 bytes by SIZE, 200 by RETR: the file grew. Saving 100 of them as the file would
// keep neither version.
TEST_F(CliDriveChangeFtp, RetrieveLongerThanSizeStartsOver)
{
    ASSERT_NO_FATAL_FAILURE(Start({Session(100, "20240101000000") + Retrieve(0, Text('a', 200), true),
                                   Session(200, "20240101000100") + Retrieve(0, Text('b', 200), true)}));
    drive_.Run(true, {}, std::chrono::seconds(30));
    EXPECT_EQ(job_.Completed, 1) << DriveJob::LastLines(drive_.logs, 12) << ServerLog();
    EXPECT_EQ(drive_.Saved(), Text('b', 200));
    EXPECT_TRUE(Logged(drive_.logs, std::string(kFileChangedText) + ", 从头重新下载: 服务器发送的数据超过了文件的长度 100 字节"));
    EXPECT_EQ(ReadJobValidator(ReadExdSection(drive_.dir.file("store"), 1)).FtpTime, 1704067260);
}

// 200 bytes by SIZE, and twice a transfer that ends cleanly after 100: fetched again
// once (a counted failure that says why), then taken as a changed file, not retried on
// and on.
TEST_F(CliDriveChangeFtp, RetrieveShorterThanSizeIsFetchedAgainThenStartsOver)
{
    ASSERT_NO_FATAL_FAILURE(Start({Session(200, "20240101000000") + Retrieve(0, Text('a', 100), true) +
                                       Retrieve(0, Text('a', 100), false),
                                   Session(100, "20240101000000") + Retrieve(0, Text('a', 100), true)}));
    drive_.Run(true, {}, std::chrono::seconds(30));
    EXPECT_EQ(job_.Completed, 1) << DriveJob::LastLines(drive_.logs, 12) << ServerLog();
    EXPECT_EQ(drive_.Saved(), Text('a', 100));
    EXPECT_EQ(job_.FailureCount, 1);
    EXPECT_TRUE(Logged(drive_.logs, "发生错误: 数据在此段结束之前就结束了: 收到 100 字节, 此段共 200 字节 (226 done)"));
    EXPECT_FALSE(Logged(drive_.logs, "Socket Error=226"));
    EXPECT_TRUE(Logged(drive_.logs, std::string(kFileChangedText) + ", 从头重新下载: 文件在第 100 字节处结束"));
}

// A job stopped with one block of three done; the server's MDTM differs at the resume.
TEST_F(CliDriveChangeFtp, ChangedMdtmOnResumeIsNotResumed)
{
    ASSERT_NO_FATAL_FAILURE(Start({Session(10000, "20240202000000"),
                                   Session(10000, "20240202000000") + Retrieve(0, Text('n', 10000), true)}));
    job_.Initialized = 1;
    job_.FileSize = 10000;
    std::string map(3, char(kBlockFree));
    map[0] = char(kBlockDone);
    WriteFile(drive_.dir.file("store/1.blk"), map);
    WriteFile(drive_.dir.file("save/f.bin.zl!"), Text('o', 10000));
    TFileValidator kept;
    kept.FtpTime = 1704067200;  // 2024-01-01 00:00:00
    ASSERT_TRUE(SaveJobValidator(job_, drive_.dir.file("store"), kept));

    drive_.Run(false, {}, std::chrono::seconds(30));
    EXPECT_EQ(job_.Failed, 1) << DriveJob::LastLines(drive_.logs, 12) << ServerLog();
    EXPECT_EQ(job_.FreshStart, 1);
    EXPECT_TRUE(Logged(drive_.logs, std::string("错误:") + kFileChangedText +
                                        ", 下次开始时从头下载: MDTM 2024-01-01 00:00:00 UTC -> 2024-02-02 00:00:00 UTC"));
    EXPECT_EQ(ServerLog().find("RETR"), std::string::npos) << "nothing of the new version was fetched";

    drive_.Run(true, {}, std::chrono::seconds(30));
    EXPECT_EQ(job_.Completed, 1) << DriveJob::LastLines(drive_.logs, 12) << ServerLog();
    EXPECT_EQ(drive_.Saved(), Text('n', 10000));
}

// vsftpd: a job stopped part way; the file is replaced by one of the same length.
TEST(CliDriveChangeVsftpd, FileReplacedBetweenRunsIsNotResumed)
{
    TempDir work;
    auto server = StartVsftpd(work.path(), {}, "local_max_rate=400000\nanon_max_rate=400000\n");
    if (!server)
        GTEST_SKIP() << "vsftpd is not available";
    const std::string before = PatternBytes(1024 * 1024 + 3, 35), after = PatternBytes(before.size(), 36);
    const std::string path = server->FilesDir + "/v.bin";
    PutServerFile(path, before, 3600);
    DriveJob d("ftp://127.0.0.1:" + std::to_string(server->Port) + server->RemoteDir + "/v.bin", "v.bin", 2);
    d.job.UserName = server->User;
    d.job.Password = server->Password;
    GiveIniFile(d);
    d.Run(true, [](QNCliDrive& drive) {
        WaitForDoneBlocks(drive, 20);
        drive.StopAll();
    });
    ASSERT_EQ(d.job.Completed, 0);
    ASSERT_GE(ReadJobValidator(ReadExdSection(d.dir.file("store"), 1)).FtpTime, 0) << "vsftpd answers MDTM";

    PutServerFile(path, after, 0);
    d.Run(false);
    EXPECT_EQ(d.job.Failed, 1);
    EXPECT_EQ(d.job.FreshStart, 1);
    EXPECT_TRUE(Logged(d.logs, std::string("错误:") + kFileChangedText + ", 下次开始时从头下载: MDTM "));

    d.Run(true);
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_TRUE(d.Saved() == after);
}

} // namespace
