// The job driver over https:// against nginx with certificates of a test CA: eight
// connections byte-exact with the first session resumed on the others, a stop and a
// resume, refused certificates that fail at once and say why (and pass with the
// insecure trust, warned on every connection), a CA file that cannot be loaded, a
// TLS 1.0-only server and a plain server on an https:// URL, a redirect chain https -> http -> https that leaves the
// credentials behind, squid's tunnel and danted's SOCKS 5; and tarvolin-cli get.

#include "foundation/TextUtils.h"
#include "tests/integration/CliDriveLogs.h"
#include "tests/integration/CliDriveTlsJob.h"
#include "tests/support/Danted.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestCa.h"

#include <algorithm>
#include <cctype>
#include <thread>

using namespace tq;
using namespace tq::test;

namespace {

using TCert = TestCa::TCert;

using HttpsJob = TlsDriveJob;

bool LogHas(const std::vector<std::string>& log, const std::string& text)
{
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// nginx writes a request's log line a moment after the answer went out.
std::string LogOnceItHas(const std::function<std::string()>& read, const std::string& text)
{
    std::string log = read();
    for (int n = 0; n < 100 && log.find(text) == std::string::npos; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = read();
    }
    return log;
}

const char* const kEstablished = "TLS 连接已建立: ";
const char* const kInsecure = "警告: 不检查服务器证书";

class CliDriveHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const TestCa& ca = TestCa::Shared();
        if (!ca.Ok())
            return;
        big_ = new std::string(PatternBytes(6 * 1024 * 1024 + 1234, 9));
        small_ = new std::string(PatternBytes(1536 * 1024 + 77, 10));
        auto tlsNginx = [&](TCert cert, const std::string& lines) {
            auto n = new Nginx();
            n->UseTls(ca.CertFile(cert), ca.KeyFile(cert));
            n->AddFile("files/big.bin", *big_);
            n->AddFile("files/small.bin", *small_);
            n->AddFile("slow/big.bin", big_->substr(0, 3 * 1024 * 1024 + 5));
            if (!n->Start(lines))
                ADD_FAILURE() << n->Why();
            return n;
        };
        good_ = tlsNginx(TCert::Server, "    location /slow/ { limit_rate 600k; }\n");
        tls12_ = tlsNginx(TCert::Server, "    ssl_protocols TLSv1.2;\n");
        // A server of old that speaks only TLS 1.0, which the client no longer offers.
        tls10_ = tlsNginx(TCert::Server, "    ssl_protocols TLSv1;\n    ssl_ciphers DEFAULT@SECLEVEL=0;\n");
        untrusted_ = tlsNginx(TCert::Server, "");
        expired_ = tlsNginx(TCert::Expired, "");
        otherHost_ = tlsNginx(TCert::OtherHost, "");
        selfSigned_ = tlsNginx(TCert::SelfSigned, "");
        // https (front) -> http (plain) -> https (good).
        plain_ = new Nginx();
        plain_->AddFile("files/small.bin", *small_);
        if (!plain_->Start("    location = /chain/mid { return 302 https://localhost:" + std::to_string(good_->Port())
                           + "/files/small.bin; }\n"))
            ADD_FAILURE() << plain_->Why();
        front_ = tlsNginx(TCert::Server, "    location = /chain/start { return 301 http://127.0.0.1:"
                                             + std::to_string(plain_->Port()) + "/chain/mid; }\n");
    }
    static void TearDownTestSuite()
    {
        for (Nginx* n : {good_, tls12_, tls10_, untrusted_, expired_, otherHost_, selfSigned_, plain_, front_})
            delete n;
        delete big_;
        delete small_;
    }
    void SetUp() override
    {
        if (!TestCa::Shared().Ok())
            GTEST_SKIP() << TestCa::Shared().Why();
    }

    static std::string Url(const Nginx& n, const std::string& path, const std::string& host = "localhost")
    {
        return "https://" + host + ":" + std::to_string(n.Port()) + path;
    }
    static std::string CaFile() { return TestCa::Shared().CaFile(); }

    static Nginx *good_, *tls12_, *tls10_, *untrusted_, *expired_, *otherHost_, *selfSigned_, *plain_, *front_;
    static std::string *big_, *small_;
};
Nginx *CliDriveHttps::good_, *CliDriveHttps::tls12_, *CliDriveHttps::tls10_, *CliDriveHttps::untrusted_, *CliDriveHttps::expired_, *CliDriveHttps::otherHost_,
    *CliDriveHttps::selfSigned_, *CliDriveHttps::plain_, *CliDriveHttps::front_;
std::string *CliDriveHttps::big_, *CliDriveHttps::small_;

TEST_F(CliDriveHttps, EightConnectionsAreByteExactAndResumeTheFirstSession)
{
    HttpsJob d(Url(*good_, "/files/big.bin"), "big.bin", 8, CaFile());
    d.Run();
    EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
    EXPECT_EQ(d.peak, 8);
    EXPECT_EQ(d.job.FileSize, int64_t(big_->size()));
    EXPECT_TRUE(d.Saved() == *big_);
    EXPECT_FALSE(std::filesystem::exists(d.dir.file("save/big.bin.zl!")));
    // Every connection says what it runs; TLS 1.3 tickets serve one connection each, so
    // at least one of the others resumed.
    ASSERT_EQ(d.logs.size(), 8u);
    size_t reused = 0;
    for (size_t i = 0; i < d.logs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(LogHas(d.logs[i], std::string(kEstablished) + "TLSv1.3 TLS_")) << ::testing::PrintToString(d.logs[i]);
        reused += i > 0 && LogHas(d.logs[i], "(会话复用)") ? 1 : 0;
    }
    EXPECT_GE(reused, 1u);
    EXPECT_FALSE(Logged(d.logs, kInsecure));
    EXPECT_FALSE(Logged(d.logs, "TLS 握手失败"));
}

// A TLS 1.2 session serves any number of connections: all the others resume it.
TEST_F(CliDriveHttps, Tls12SessionOfTheFirstConnectionServesAllOthers)
{
    HttpsJob d(Url(*tls12_, "/files/big.bin"), "big.bin", 8, CaFile());
    d.Run();
    EXPECT_EQ(d.job.Completed, 1);
    EXPECT_TRUE(d.Saved() == *big_);
    ASSERT_EQ(d.logs.size(), 8u);
    for (size_t i = 0; i < d.logs.size(); ++i) {
        // The first handshake of each connection: only the very first one is a full one.
        auto first = std::find_if(d.logs[i].begin(), d.logs[i].end(),
                                  [](const std::string& l) { return l.find(kEstablished) != std::string::npos; });
        ASSERT_NE(first, d.logs[i].end()) << i;
        EXPECT_NE(first->find("TLSv1.2 "), std::string::npos) << *first;
        EXPECT_EQ(first->find("(会话复用)") != std::string::npos, i > 0) << i << ": " << *first;
    }
}

TEST_F(CliDriveHttps, StopAndResumeFetchOnlyTheMissingBlocks)
{
    const std::string source = big_->substr(0, 3 * 1024 * 1024 + 5);
    HttpsJob d(Url(*good_, "/slow/big.bin", "127.0.0.1"), "big.bin", 3, CaFile());
    d.job.RetryDelay = 1;
    d.Run(true, [](QNCliDrive& drive) {
        for (int n = 0; n < 2000; ++n) {
            auto map = drive.CopyBlockMap();
            if (std::count(map.begin(), map.end(), kBlockDone) >= 100)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        drive.StopAll();
    });
    ASSERT_EQ(d.job.Completed, 0);
    ASSERT_EQ(d.job.Failed, 0);
    const std::string map = ReadFile(d.dir.file("store/1.blk"));
    ASSERT_EQ(map.size(), size_t(BlockCountOf(int64_t(source.size()))));
    // nginx logs a request when it ends: the stopped connections' lines may come a moment
    // after the stop, and must not be taken for the resumed run's.
    size_t before = SplitTextLines(good_->AccessLog(), true).size();
    for (int quiet = 0; quiet < 6;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = SplitTextLines(good_->AccessLog(), true).size();
        quiet = now == before ? quiet + 1 : 0;
        before = now;
    }

    d.Run(false);
    EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
    EXPECT_TRUE(d.Saved() == source);
    // The resumed run asks only for closed ranges of blocks that were not done.
    const std::vector<std::string> lines = SplitTextLines(good_->AccessLog(), true);
    ASSERT_GT(lines.size(), before);
    for (size_t k = before; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        const size_t at = lines[k].find("bytes=");
        ASSERT_NE(at, std::string::npos);
        const size_t dash = lines[k].find('-', at);
        const int64_t first = std::stoll(lines[k].substr(at + 6, dash - at - 6));
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(lines[k][dash + 1])));
        EXPECT_NE(uint8_t(map[size_t(first / kBlockSize)]), kBlockDone);
    }
}

// Each refusal fails the job on its first try, says what was wrong, and leaves nothing
// under the final name; nothing reaches the server as a request. The insecure trust
// takes all of them, with a warning on every connection.
TEST_F(CliDriveHttps, RefusedCertificatesFailAtOnceAndPassOnlyWhenInsecure)
{
    const struct {
        const char* name;
        Nginx* server;
        bool caFile;
        const char* reason;
    } cases[] = {
        {"unknown issuer (system store)", untrusted_, false, "is not trusted"},
        {"self-signed", selfSigned_, true, "is not trusted"},
        {"expired", expired_, true, "has expired"},
        {"other host", otherHost_, true, "does not match the host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t requests = SplitTextLines(c.server->AccessLog(), true).size();
        HttpsJob d(Url(*c.server, "/files/small.bin"), "small.bin", 4, c.caFile ? CaFile() : "");
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Failed, 1);
        EXPECT_EQ(d.job.Completed, 0);
        EXPECT_EQ(d.job.FailureCount, 1);
        EXPECT_EQ(CountLogged(d.logs, "正在连接服务器"), 1u);
        ASSERT_FALSE(d.logs.empty());
        const std::string& last = d.logs[0].back();
        EXPECT_EQ(last[0], ')') << last;
        EXPECT_NE(last.find("证书错误, 不再重试"), std::string::npos) << last;
        EXPECT_NE(last.find(c.reason), std::string::npos) << last;
        EXPECT_TRUE(Logged(d.logs, "TLS 握手失败: "));
        EXPECT_FALSE(std::filesystem::exists(d.dir.file("save/small.bin")));
        EXPECT_EQ(SplitTextLines(c.server->AccessLog(), true).size(), requests);

        HttpsJob insecure(Url(*c.server, "/files/small.bin"), "small.bin", 4);
        insecure.trust.Insecure = true;
        insecure.Run();
        EXPECT_EQ(insecure.job.Completed, 1) << ::testing::PrintToString(insecure.logs);
        EXPECT_TRUE(insecure.Saved() == *small_);
        EXPECT_EQ(insecure.peak, 4);
        // One warning per connection start (a start may end before its handshake).
        for (const auto& log : insecure.logs)
            EXPECT_GE(CountLogged({log}, kInsecure), CountLogged({log}, kEstablished));
        EXPECT_GE(CountLogged(insecure.logs, kEstablished), 4u);
    }
}

TEST_F(CliDriveHttps, CaFileThatCannotBeLoadedFailsTheJob)
{
    TempDir dir;
    WriteFile(dir.file("junk.pem"), "not a certificate\n");
    for (std::string ca : {dir.file("missing.pem"), dir.file("junk.pem")}) {
        SCOPED_TRACE(ca);
        HttpsJob d(Url(*good_, "/files/small.bin"), "small.bin", 2, ca);
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Failed, 1);
        EXPECT_TRUE(Logged(d.logs, "无法建立安全连接: cannot load the CA file " + ca));
        EXPECT_FALSE(Logged(d.logs, "正在连接服务器"));
    }
}

// A handshake the server refuses for good (a version it will not speak, a server that
// speaks no TLS) fails the job on its first try and says why, instead of a retry every
// few seconds. No fallback to plain text: the server never sees a request.
TEST_F(CliDriveHttps, HandshakeRefusedForGoodFailsAtOnce)
{
    const struct {
        const char* name;
        Nginx* server;
        const char* why;
    } cases[] = {
        {"TLS 1.0 only", tls10_, "protocol version"},
        {"plain HTTP server", plain_, "wrong version number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsJob d(Url(*c.server, "/files/small.bin", "127.0.0.1"), "small.bin", 2, CaFile());
        d.job.MaxRetries = 3;
        d.job.StopOnMaxRetries = 1;
        d.Run(true, {}, std::chrono::seconds(20));
        EXPECT_EQ(d.job.Failed, 1);
        EXPECT_EQ(d.job.FailureCount, 1) << ::testing::PrintToString(d.logs);
        ASSERT_FALSE(d.logs.empty());
        const std::string& last = d.logs[0].back();
        EXPECT_NE(last.find("TLS 握手被服务器拒绝, 不再重试: TLS: The server refused the TLS handshake"),
                  std::string::npos) << last;
        EXPECT_NE(last.find(c.why), std::string::npos) << last;
        EXPECT_FALSE(Logged(d.logs, "大于最大重试次数"));
        EXPECT_EQ(c.server->AccessLog().find("small.bin"), std::string::npos) << c.server->AccessLog();
    }
}

TEST_F(CliDriveHttps, RedirectChainHttpsHttpHttpsLeavesTheCredentialsBehind)
{
    HttpsJob d(Url(*front_, "/chain/start"), "chain.bin", 3, CaFile());
    d.job.UserName = "alice";
    d.job.Password = "s3cret";
    d.job.UseLogin = 1;
    d.Run();
    EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
    EXPECT_EQ(d.job.FileName, "small.bin");
    EXPECT_TRUE(d.Saved() == *small_);
    const std::string mid = "http://127.0.0.1:" + std::to_string(plain_->Port()) + "/chain/mid";
    EXPECT_TRUE(Logged(d.logs, "重定向到" + mid));
    EXPECT_TRUE(Logged(d.logs, "重定向到" + Url(*good_, "/files/small.bin")));
    EXPECT_TRUE(Logged(d.logs, "从 https:// 重定向到 http://，不再发送用户名和密码"));

    const std::string auth = "Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    const std::string frontLog = LogOnceItHas([] { return front_->AuthLog(); }, "/chain/start ");
    EXPECT_NE(frontLog.find("/chain/start " + auth + "\n"), std::string::npos) << frontLog;
    const std::string plainLog = LogOnceItHas([] { return plain_->AuthLog(); }, "/chain/mid ");
    EXPECT_NE(plainLog.find("/chain/mid -\n"), std::string::npos) << plainLog;
    EXPECT_EQ(plainLog.find("Basic"), std::string::npos) << plainLog;
    const std::string goodLog = LogOnceItHas([] { return good_->AuthLog(); }, "/files/small.bin ");
    EXPECT_NE(goodLog.find("/files/small.bin -\n"), std::string::npos) << goodLog;
    EXPECT_EQ(goodLog.find(auth), std::string::npos) << goodLog;
}

// Once the first answer gave the length, the server sends the ranges elsewhere: the
// connections follow on their own, to https:// with the job's trust (the test CA).
TEST_F(CliDriveHttps, LaterConnectionsFollowARedirectToHttpsWithTheJobsTrust)
{
    constexpr size_t kLen = 1536 * 1024 + 11;
    good_->AddFile("files/moved.bin", FaultPattern(0, kLen));
    const std::string cases = R"({"/moving": [
        {"headers": ["Accept-Ranges: bytes"], "ranges": true, "length": )" + std::to_string(kLen) + R"(},
        {"status": "HTTP/1.0 302 Found", "headers": ["Location: )" + Url(*good_, "/files/moved.bin") + R"("]}]})";
    FaultHttpd server(cases, TQ_SOURCE_DIR "/tests/servers/fault_httpd.py");
    ASSERT_TRUE(server.Start()) << server.Why();
    TlsDriveJob d("http://127.0.0.1:" + std::to_string(server.Port()) + "/moving", "moving.bin", 4, CaFile());
    d.job.Protocol = 2;
    d.Run();
    EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
    EXPECT_TRUE(d.Saved() == FaultPattern(0, kLen));
    EXPECT_GE(CountLogged(d.logs, kEstablished), 1u);
    EXPECT_FALSE(Logged(d.logs, "TLS 握手失败"));
}

// squid carries https:// only as a tunnel, also when its entry is a GET proxy; danted
// relays the TCP stream the handshake runs on.
TEST_F(CliDriveHttps, ProxiesCarryTlsEndToEnd)
{
    Squid squid;
    ASSERT_TRUE(squid.Start({{good_->Port()}, "", ""})) << squid.Why();
    Danted danted;
    ASSERT_TRUE(danted.Start()) << danted.Why();
    const struct {
        const char* name;
        int32_t type;
        int port;
    } cases[] = {
        {"HTTP GET entry", 1, squid.Port()},
        {"HTTP CONNECT entry", 2, squid.Port()},
        {"SOCKS 5", 8, danted.Port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsJob d(Url(*good_, "/files/small.bin", "127.0.0.1"), "small.bin", 4, CaFile());
        d.job.UseProxy = 1;
        d.settings.HttpProxy = MakeProxy(c.type, c.port);
        d.Run();
        EXPECT_EQ(d.job.Completed, 1) << ::testing::PrintToString(d.logs);
        EXPECT_EQ(d.peak, 4);
        EXPECT_TRUE(d.Saved() == *small_);
        EXPECT_TRUE(Logged(d.logs, "正在连接代理服务器 127.0.0.1"));
        // A connection kept from an earlier range carries the next one without a new handshake.
        EXPECT_EQ(CountLogged(d.logs, kEstablished) + CountLogged(d.logs, "沿用已建立的连接"),
                  CountLogged(d.logs, "正在连接代理服务器"));
    }
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(good_->Port());
    const std::string log = LogOnceItHas([&] { return squid.AccessLog(); }, tunnel);
    EXPECT_NE(log.find(tunnel), std::string::npos) << log;
    EXPECT_EQ(log.find("GET "), std::string::npos) << log;
}

// tarvolin-cli get end to end: with the test CA given the file comes; without it the
// job fails and says why.
TEST_F(CliDriveHttps, CliGetFetchesHttpsUrls)
{
    TempDir dir;
    auto cli = [&](std::vector<std::string> args, std::string& out) {
        std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", dir.file("registry.db"), "--data", dir.file("work")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, &out, "", true);
    };
    std::string out;
    ASSERT_EQ(cli({"get", "-n", "4", "--ca-certificate", CaFile(), "-d", dir.file("out"),
                   Url(*good_, "/files/big.bin")}, out), 0) << out;
    EXPECT_TRUE(ReadFile(dir.file("out/big.bin")) == *big_);

    EXPECT_NE(cli({"get", "-d", dir.file("out2"), Url(*good_, "/files/small.bin")}, out), 0) << out;
    EXPECT_NE(out.find("is not trusted"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out2/small.bin")));
}

} // namespace
