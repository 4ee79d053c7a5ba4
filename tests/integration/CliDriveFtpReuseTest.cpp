// ftp:// jobs over several connections against vsftpd and pyftpdlib: each connection
// logs in once and carries range after range over that session (a range that ends
// before the file's end is cut off by ABOR); a session the server drops mid-range is
// replaced by a fresh log-in and the file still comes byte-exact. Both servers offer
// SIZE and MDTM: the finished file carries the server's modification time.

#include "tests/integration/CliDriveJob.h"
#include "tests/integration/CliDriveTlsJob.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include "foundation/DateTimeUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tq;
using namespace tq::test;

namespace {

std::unique_ptr<TFtpServer> StartServer(const std::string& name, const std::string& work,
                                        const std::vector<std::string>& env = {})
{
    return name == "vsftpd" ? StartVsftpd(work) : StartPyftpdlib(work, {}, env);
}

class CliDriveFtpReuse : public testing::TestWithParam<std::string> {
protected:
    // Runs a job for the server's file name over maxConnections.
    void RunJob(TFtpServer& server, const std::string& name, int maxConnections)
    {
        const std::string dir = server.RemoteDir == "/" ? "" : server.RemoteDir;
        drive_.Prepare("ftp://127.0.0.1:" + std::to_string(server.Port) + dir + "/" + name, name, maxConnections);
        drive_.job.UserName = server.User;
        drive_.job.Password = server.Password;
        drive_.settings.Passive = true;
        drive_.Run();
    }
    size_t Count(const std::string& text) const { return CountLogged(drive_.logs, text); }

    TempDir work_;
    DriveJob drive_;
};

TEST_P(CliDriveFtpReuse, RangesFollowEachOtherOnOneLogInPerConnection)
{
    auto server = StartServer(GetParam(), work_.path());
    if (!server)
        GTEST_SKIP() << GetParam() << " is not available";
    const std::string content = PatternBytes(24 * 1024 * 1024 + 321, 17);
    WriteFile(server->FilesDir + "/reuse.bin", content);
    RunJob(*server, "reuse.bin", 5);
    EXPECT_EQ(drive_.job.Completed, 1);
    EXPECT_TRUE(drive_.Saved() == content);
    const size_t logins = Count(" : USER " + server->User);
    const size_t ranges = Count(" : RETR ");
    EXPECT_EQ(drive_.peak, 5);
    // More ranges than connections, yet no more log-ins than connections.
    EXPECT_GT(ranges, size_t(drive_.peak)) << ::testing::PrintToString(drive_.logs);
    EXPECT_LE(logins, size_t(drive_.peak)) << ::testing::PrintToString(drive_.logs);
    EXPECT_GE(Count(" : ABOR"), 1u);
    // Every range starts either with a log-in or on a kept session.
    EXPECT_EQ(ranges, logins + Count("沿用已登录的连接"));
}

TEST_P(CliDriveFtpReuse, TheFinishedFileCarriesTheServersModificationTime)
{
    auto server = StartServer(GetParam(), work_.path());
    if (!server)
        GTEST_SKIP() << GetParam() << " is not available";
    const std::string content = PatternBytes(700000, 29);
    WriteFile(server->FilesDir + "/dated.bin", content);
    const time_t when = 1615007167;   // 2021-03-06 05:06:07 UTC
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (server->FilesDir + "/dated.bin").c_str(), times, 0), 0);
    RunJob(*server, "dated.bin", 3);
    ASSERT_EQ(drive_.job.Completed, 1);
    EXPECT_TRUE(drive_.Saved() == content);
    EXPECT_GE(Count(" : MDTM "), 1u);
    EXPECT_EQ(Count(" : LIST "), 0u) << "SIZE gives the length";
    struct stat st {};
    ASSERT_EQ(::stat(drive_.dir.file("save/dated.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(drive_.job.FileDate, PackFileDate(LocalDateTimeFields(when)));
}

INSTANTIATE_TEST_SUITE_P(Servers, CliDriveFtpReuse, testing::Values("vsftpd", "pyftpdlib"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

TEST(CliDriveFtpDrop, ASessionDroppedMidRangeIsReplacedAndTheFileIsExact)
{
    TempDir work;
    auto server = StartPyftpdlib(work.path(), {}, {"PYFTPD_DROP_AFTER=3000000"});
    if (!server)
        GTEST_SKIP() << "pyftpdlib is not available";
    const std::string content = PatternBytes(12 * 1024 * 1024 + 5, 23);
    WriteFile(server->FilesDir + "/drop.bin", content);
    DriveJob drive;
    drive.Prepare("ftp://127.0.0.1:" + std::to_string(server->Port) + "/drop.bin", "drop.bin", 3);
    drive.job.UserName = server->User;
    drive.job.Password = server->Password;
    drive.settings.Passive = true;
    drive.Run();
    EXPECT_EQ(drive.job.Completed, 1);
    EXPECT_TRUE(drive.Saved() == content);
    EXPECT_GE(CountLogged(drive.logs, "发生错误"), 1u) << "the drop was seen";
    // The dropped session is never reused: its next range logs in afresh.
    const size_t logins = CountLogged(drive.logs, " : USER " + server->User);
    EXPECT_GE(logins, size_t(drive.peak) + 1);
    EXPECT_EQ(CountLogged(drive.logs, " : RETR "), logins + CountLogged(drive.logs, "沿用已登录的连接"));
}

} // namespace
