// The job driver on ftps:// (implicit TLS) and ftpes:// (AUTH TLS required) jobs against
// vsftpd with a certificate of the test CA: split downloads byte-exact, a refused
// certificate that fails the job at once, an ftpes:// job on a server without TLS that
// never logs in, and an ftps:// job that an HTTP proxy cannot carry.

#include "tests/integration/CliDriveLogs.h"
#include "tests/integration/CliDriveTlsJob.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestCa.h"

#include <gtest/gtest.h>

using namespace tq;
using namespace tq::test;

namespace {

using TCert = TestCa::TCert;
using TMode = TFtpServerTls::TMode;

class CliDriveFtps : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestCa::Shared().Ok())
            GTEST_SKIP() << TestCa::Shared().Why();
    }
    // vsftpd in the mode, or the test is skipped.
    std::unique_ptr<TFtpServer> Vsftpd(TMode mode, TCert cert = TCert::Server)
    {
        auto server = StartVsftpd(work_.path(), TFtpServerTls{mode, TestCa::Shared().PemFile(cert)});
        if (!server)
            ADD_FAILURE() << "vsftpd did not start";
        return server;
    }
    static std::string Url(const char* scheme, const TFtpServer& s, const std::string& name)
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(s.Port) + s.RemoteDir + "/" + name;
    }
    static void Login(TlsDriveJob& d, const TFtpServer& s)
    {
        d.job.UserName = s.User;
        d.job.Password = s.Password;
    }

    TempDir work_;
};

TEST_F(CliDriveFtps, ImplicitAndExplicitTlsAreByteExact)
{
    const struct {
        const char* scheme;
        TMode mode;
    } cases[] = {{"ftps", TMode::Implicit}, {"ftpes", TMode::Explicit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        auto server = Vsftpd(c.mode);
        ASSERT_TRUE(server);
        const std::string content = PatternBytes(900000 + 17, 29);
        WriteFile(server->FilesDir + "/tls.bin", content);
        TlsDriveJob d(Url(c.scheme, *server, "tls.bin"), "tls.bin", 3, TestCa::Shared().CaFile());
        Login(d, *server);
        d.Run();
        EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
        EXPECT_EQ(d.peak, 3);
        EXPECT_TRUE(d.Saved() == content);
        // Every connection logged in over TLS.
        EXPECT_EQ(CountLogged(d.logs, "TLS established"), CountLogged(d.logs, " : USER " + server->User));
    }
}

TEST_F(CliDriveFtps, RefusedCertificateFailsTheJobAtOnce)
{
    auto server = Vsftpd(TMode::Implicit, TCert::Expired);
    ASSERT_TRUE(server);
    WriteFile(server->FilesDir + "/tls.bin", PatternBytes(100000, 3));
    TlsDriveJob d(Url("ftps", *server, "tls.bin"), "tls.bin", 3, TestCa::Shared().CaFile());
    Login(d, *server);
    d.Run(true, {}, std::chrono::seconds(20));
    EXPECT_EQ(d.job.Failed, 1);
    EXPECT_EQ(d.job.FailureCount, 1);
    EXPECT_TRUE(Logged(d.logs, "证书错误, 不再重试: The server's certificate has expired"))
        << ::testing::PrintToString(d.logs);
    EXPECT_FALSE(Logged(d.logs, " : USER "));
    EXPECT_FALSE(std::filesystem::exists(d.dir.file("save/tls.bin")));
}

// AUTH TLS refused: the log-in must not go out in clear.
TEST_F(CliDriveFtps, FtpesOnAServerWithoutTlsNeverLogsIn)
{
    auto server = Vsftpd(TMode::None);
    ASSERT_TRUE(server);
    WriteFile(server->FilesDir + "/tls.bin", PatternBytes(100000, 3));
    TlsDriveJob d(Url("ftpes", *server, "tls.bin"), "tls.bin", 2, TestCa::Shared().CaFile());
    Login(d, *server);
    d.job.MaxRetries = 2;
    d.job.StopOnMaxRetries = 1;
    d.Run(true, {}, std::chrono::seconds(20));
    EXPECT_EQ(d.job.Failed, 1);
    EXPECT_TRUE(Logged(d.logs, "AUTH TLS")) << ::testing::PrintToString(d.logs);
    // (The server's refusal names USER and PASS: only sent commands count.)
    EXPECT_FALSE(Logged(d.logs, " : USER ")) << ::testing::PrintToString(d.logs);
    EXPECT_FALSE(Logged(d.logs, " : PASS "));
}

// An HTTP proxy would fetch the file itself and see the log-in in clear.
TEST_F(CliDriveFtps, FtpsThroughAnHttpProxyIsRefused)
{
    for (int32_t type : {1, 2}) {
        SCOPED_TRACE(type);
        TlsDriveJob d("ftps://127.0.0.1:1/pub/tls.bin", "tls.bin", 2, TestCa::Shared().CaFile());
        d.job.UserName = "alice";
        d.job.Password = "s3cret";
        d.job.UseProxy = 1;
        d.settings.FtpProxy = MakeProxy(type, FreeTcpPort());
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Failed, 1);
        EXPECT_TRUE(Logged(d.logs, "ftps:// 不能经过 HTTP 代理下载")) << ::testing::PrintToString(d.logs);
        EXPECT_FALSE(Logged(d.logs, "正在连接"));
    }
}

} // namespace
