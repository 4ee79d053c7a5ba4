// tarvolin-cli get over IPv6: a bracketed literal host (nginx, vsftpd) and a name with
// several addresses, on loopback.

#include "tests/support/FtpServers.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

class GetIpv6Cli : public ::testing::Test {
protected:
    // The exit code; the output (merged) in out. A run past the time-out is killed:
    // a hang shows as -1, never as a stuck test.
    int Get(const std::string& url, std::string& out, std::chrono::seconds timeout = 30s) const {
        ChildProcess p({TQ_CLI_PATH, "--registry", dir.file("registry.db"), "--data", dir.file("work"), "get",
                        "-d", dir.file("out"), url},
                       {}, dir.file("get.out"), dir.file("get.out"));
        const int rc = p.wait(timeout);
        out = ReadFile(dir.file("get.out"));
        return rc;
    }
    std::string Out(const std::string& name) const { return dir.file("out") + "/" + name; }

    TempDir dir;
};

// "localhost" as /etc/hosts maps it: true when ::1 is among its addresses and comes first.
bool LocalhostIsIpv6First() {
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string addr, name;
        fields >> addr;
        while (fields >> name)
            if (name == "localhost") return addr == "::1";
    }
    return false;
}

TEST_F(GetIpv6Cli, BracketedLiteralHostIsFetchedByteExact) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
    Nginx nginx;
    nginx.ListenIpv6();
    const std::string body = PatternBytes(3 << 20, 5);
    nginx.AddFile("f.bin", body);
    // Only the bracketed Host header is served.
    ASSERT_TRUE(nginx.Start("    if ($http_host !~ \"^\\[::1\\]:[0-9]+$\") { return 421; }\n")) << nginx.Why();

    std::string out;
    ASSERT_EQ(Get("http://[::1]:" + std::to_string(nginx.Port()) + "/f.bin", out), 0) << out;
    EXPECT_TRUE(ReadFile(Out("f.bin")) == body) << "byte-exact";
    EXPECT_NE(out.find("completed"), std::string::npos) << out;
}

// FTP on ::1: the data connections need EPSV, the Referer and job address brackets.
TEST_F(GetIpv6Cli, FtpFromABracketedLiteralHostIsByteExact) {
    TempDir work;
    auto server = StartVsftpd(work.path(), {}, "", true);
    if (!server) GTEST_SKIP() << "vsftpd on ::1 is not available";
    const std::string body = PatternBytes((2 << 20) + 11, 4);
    WriteFile(server->FilesDir + "/v6.bin", body);

    std::string out;
    ASSERT_EQ(Get("ftp://[::1]:" + std::to_string(server->Port) + "/pub/v6.bin", out), 0) << out;
    EXPECT_TRUE(ReadFile(Out("v6.bin")) == body) << "byte-exact";
}

// A literal the resolver cannot use must fail at once, not wait.
TEST_F(GetIpv6Cli, UnusableBracketedHostFailsAtOnce) {
    for (const char* url : {"http://[::1/f", "http://[zz::1]:8080/f", "http://[]:8080/f"}) {
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        const int rc = Get(url, out, 20s);
        EXPECT_NE(rc, 0) << url << "\n" << out;
        EXPECT_NE(rc, -1) << url << ": hung\n" << out;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << url;
    }
}

// localhost -> ::1 first, but the server listens on 127.0.0.1 only: the refused ::1
// gives way to the next address.
TEST_F(GetIpv6Cli, NameWithSeveralAddressesFallsBackToTheOneThatListens) {
    if (!HasIpv6Loopback() || !LocalhostIsIpv6First()) GTEST_SKIP() << "localhost does not resolve to ::1 first";
    Nginx nginx;
    const std::string body = PatternBytes(1 << 20, 9);
    nginx.AddFile("g.bin", body);
    ASSERT_TRUE(nginx.Start("")) << nginx.Why();

    std::string out;
    ASSERT_EQ(Get("http://localhost:" + std::to_string(nginx.Port()) + "/g.bin", out), 0) << out;
    EXPECT_TRUE(ReadFile(Out("g.bin")) == body) << "byte-exact";
}

} // namespace
} // namespace tq::test
