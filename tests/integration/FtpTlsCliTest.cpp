// tarvolin-cli over FTP with TLS against vsftpd on 127.0.0.1 with a certificate of the
// test CA: "ftp put/ls/get" with ftpes:// (explicit) and ftps:// (implicit) URLs, the
// certificate options and their failures, and "get" of ftps:// and ftpes:// jobs over
// several connections, interrupted and resumed.

#include "tests/support/FtpServers.h"
#include "tests/support/TestCa.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using TMode = TFtpServerTls::TMode;
using TCert = TestCa::TCert;

class FtpTlsCli : public testing::Test {
protected:
    void SetUp() override {
        if (!TestCa::Shared().Ok()) GTEST_SKIP() << TestCa::Shared().Why();
    }
    // vsftpd in the mode with the certificate, in a folder of its own.
    std::unique_ptr<TFtpServer> Start(TMode mode, TCert cert = TCert::Server, const std::string& extra = "") {
        static int n = 0;
        const std::string dir = Work.file("v" + std::to_string(++n));
        std::filesystem::create_directories(dir);
        auto s = StartVsftpd(dir, {mode, TestCa::Shared().PemFile(cert)}, extra);
        if (!s) ADD_FAILURE() << "vsftpd did not start";
        return s;
    }
    static std::string Url(const char* scheme, const TFtpServer& s, const std::string& name = "") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(s.Port) + s.RemoteDir + "/" + name;
    }
    std::vector<std::string> Argv(std::vector<std::string> args) const {
        args.insert(args.begin(), {TQ_CLI_PATH, "--registry", Work.file("registry.db"), "--data", Work.file("work")});
        return args;
    }
    int Cli(const std::vector<std::string>& args, std::string* out) const { return RunProgram(Argv(args), out, "", true); }
    double MapDone() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Work.file("work/DownLoad"), ec)) {
            if (e.path().extension() != ".blk") continue;
            const std::string map = ReadFile(e.path().string());
            if (!map.empty()) return double(std::count(map.begin(), map.end(), char(252))) / double(map.size());
        }
        return 0;
    }
    const std::string Ca = TestCa::Shared().CaFile();
    TempDir Work, Mine;
};

TEST_F(FtpTlsCli, FtpPutListGetAndResumeOverExplicitAndImplicitTls) {
    for (const auto& [scheme, mode] : {std::pair{"ftpes", TMode::Explicit}, std::pair{"ftps", TMode::Implicit}}) {
        SCOPED_TRACE(scheme);
        auto s = Start(mode);
        if (!s) return;
        const std::string data = PatternBytes(900000, 4);
        WriteFile(Mine.file("up.bin"), data);
        std::string out;
        ASSERT_EQ(Cli({"ftp", "--ca-certificate", Ca, "put", Mine.file("up.bin"), Url(scheme, *s)}, &out), 0) << out;
        EXPECT_TRUE(ReadFile(s->FilesDir + "/up.bin") == data);
        ASSERT_EQ(Cli({"ftp", "--ca-certificate", Ca, "--active", "ls", Url(scheme, *s)}, &out), 0) << out;
        EXPECT_NE(out.find("up.bin"), std::string::npos) << out;
        ASSERT_EQ(Cli({"ftp", "--ca-certificate", Ca, "get", Url(scheme, *s, "up.bin"), Mine.file("down.bin")}, &out), 0)
            << out;
        EXPECT_TRUE(ReadFile(Mine.file("down.bin")) == data);
        WriteFile(Mine.file("part.bin"), data.substr(0, 300001));
        ASSERT_EQ(Cli({"ftp", "--ca-certificate", Ca, "--active", "get", Url(scheme, *s, "up.bin"), Mine.file("part.bin")},
                      &out),
                  0)
            << out;
        EXPECT_TRUE(ReadFile(Mine.file("part.bin")) == data);
    }
}

// Refused certificates end the command at the first attempt with the reason; the
// insecure option lets the session go, with its warning; ftpes:// never falls back
// to plain FTP on a server without TLS.
TEST_F(FtpTlsCli, CertificateFailuresAndNoPlainFallback) {
    auto expired = Start(TMode::Implicit, TCert::Expired);
    auto good = Start(TMode::Explicit);
    auto plain = StartVsftpd(Work.file("plain"), {});
    if (!expired || !good || !plain) return;
    const struct {
        std::vector<std::string> Args;
        int Code;
        const char* Message;
    } rows[] = {
        {{"ftp", "ls", Url("ftpes", *good)}, 1, "not trusted"},   // the system store knows no test CA
        {{"ftp", "--ca-certificate", Ca, "ls", Url("ftps", *expired)}, 1, "expired"},
        {{"ftp", "--insecure", "ls", Url("ftps", *expired)}, 0, "warning: --insecure"},
        {{"ftp", "--ca-certificate", Ca, "ls", Url("ftpes", *plain)}, 1, "AUTH TLS refused"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Args.back());
        std::string out;
        EXPECT_EQ(Cli(r.Args, &out), r.Code) << out;
        EXPECT_NE(out.find(r.Message), std::string::npos) << out;
    }
}

// "get" runs jobs through the job driver: several TLS connections per job, each
// resuming the job's session; a stopped job resumes with the blocks it lacks.
TEST_F(FtpTlsCli, GetOverSeveralConnectionsIsByteExactAndResumes) {
    for (const auto& [scheme, mode] : {std::pair{"ftpes", TMode::Explicit}, std::pair{"ftps", TMode::Implicit}}) {
        SCOPED_TRACE(scheme);
        // Each connection gets 1 MB/s: four of them take a few seconds for the file.
        auto s = Start(mode, TCert::Server, "anon_max_rate=1000000\n");
        if (!s) return;
        const std::string name = std::string(scheme) + ".bin";
        const std::string data = PatternBytes(10 * 1024 * 1024 + 4321, 8);
        WriteFile(s->FilesDir + "/" + name, data);
        const std::vector<std::string> get = {"get",  "-n",          "4",           "-d",
                                              Work.file("out"), "--ca-certificate", Ca, Url(scheme, *s, name)};
        std::filesystem::create_directories(Work.file("out"));
        ChildProcess first(Argv(get), {}, Work.file("first.out"), Work.file("first.err"));
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (MapDone() >= 0.3) break;
            std::this_thread::sleep_for(20ms);
        }
        const double doneAtStop = MapDone();
        ASSERT_GE(doneAtStop, 0.3) << ReadFile(Work.file("first.out"));
        first.kill(SIGINT);
        EXPECT_EQ(first.wait(20s), 1) << ReadFile(Work.file("first.out"));
        ASSERT_FALSE(std::filesystem::exists(Work.file("out/" + name))) << "stopped is not complete";

        std::string out;
        ASSERT_EQ(Cli(get, &out), 0) << out;
        EXPECT_NE(out.find("resuming"), std::string::npos) << out;
        EXPECT_TRUE(ReadFile(Work.file("out/" + name)) == data);
        std::filesystem::remove_all(Work.file("work"));
    }
}

} // namespace
} // namespace tq::test
