// tarvolin-cli ftp against pyftpdlib on 127.0.0.1.

#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace tq::test {
namespace {

class FtpCli : public testing::Test {
protected:
    void SetUp() override {
        Server = StartPyftpdlib(Work.path());
        if (!Server) GTEST_SKIP() << "pyftpdlib is not available";
        Url = "ftp://127.0.0.1:" + std::to_string(Server->Port) + "/";
    }
    int Cli(std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), {TQ_CLI_PATH, "ftp"});
        args.insert(args.end(), {"--user", Server->User, "--password", Server->Password});
        return RunProgram(args, out, "", true);
    }
    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    std::string Url;
};

TEST_F(FtpCli, PutLsGetAndResume) {
    const std::string data = PatternBytes(200000, 9);
    WriteFile(Mine.file("up.bin"), data);
    std::string out;
    ASSERT_EQ(Cli({"put", Mine.file("up.bin"), Url}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Server->FilesDir + "/up.bin") == data);

    ASSERT_EQ(Cli({"ls", Url, "--active"}, &out), 0) << out;
    EXPECT_NE(out.find("up.bin"), std::string::npos);

    ASSERT_EQ(Cli({"get", Url + "up.bin", Mine.file("down.bin")}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Mine.file("down.bin")) == data);

    // A partial file is resumed, not fetched again.
    WriteFile(Mine.file("part.bin"), data.substr(0, 1000));
    ASSERT_EQ(Cli({"get", Url + "up.bin", Mine.file("part.bin")}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Mine.file("part.bin")) == data);

    // User and password may come in the URL, escaped.
    std::string enc = Server->Password;
    for (size_t p; (p = enc.find(' ')) != std::string::npos;) enc.replace(p, 1, "%20");
    const std::string withUser = "ftp://" + Server->User + ":" + enc + "@127.0.0.1:" + std::to_string(Server->Port) + "/up.bin";
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "get", withUser, Mine.file("u.bin")}, &out, "", true), 0) << out;
}

TEST_F(FtpCli, FailuresShowTheServerReplyAndUsageErrorsExitWithTwo) {
    std::string out;
    EXPECT_EQ(Cli({"get", Url + "missing", Mine.file("x")}, &out), 1);
    EXPECT_NE(out.find("550"), std::string::npos) << out;
    EXPECT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "ls", Url, "--user", "tester", "--password", "wrong"}, &out, "", true), 1);
    EXPECT_NE(out.find("530"), std::string::npos) << out;

    EXPECT_EQ(Cli({"get"}, &out), 2);
    EXPECT_EQ(Cli({"get", "http://example.com/x"}, &out), 2);
    EXPECT_EQ(Cli({"get", Url}, &out), 2);   // no file name to save under
    EXPECT_EQ(Cli({"frob", Url}, &out), 2);
}

// pyftpdlib offers MLST: ls lists by MLSD and shows each entry as a listing line, the
// date in local time; names keep their blanks and ";", the folder itself is left out.
TEST_F(FtpCli, LsListsByMlsdWhereOffered) {
    WriteFile(Server->FilesDir + "/a b;c.txt", "hello");
    std::filesystem::create_directories(Server->FilesDir + "/sub");
    const time_t when = 1615007167;   // 2021-03-06 05:06:07 UTC
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Server->FilesDir + "/a b;c.txt").c_str(), times, 0), 0);
    std::tm tm{};
    localtime_r(&when, &tm);
    char date[32];
    std::snprintf(date, sizeof date, "%d-%d-%d %d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    std::string out;
    ASSERT_EQ(Cli({"ls", Url}, &out), 0) << out;
    EXPECT_NE(out.find("5  " + std::string(date) + "  a b;c.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nd "), std::string::npos) << out;
    EXPECT_NE(out.find("  sub\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("type="), std::string::npos) << out;
    EXPECT_EQ(out.find(" .\n"), std::string::npos) << out;
}

// A percent-encoded path reaches the server decoded, and the file is saved under the
// decoded name, by "get" (the job driver) as by "ftp get".
TEST_F(FtpCli, GetDecodesAPercentEncodedPath) {
    const std::string data = PatternBytes(300000, 31);
    WriteFile(Server->FilesDir + "/my file.bin", data);
    const std::string url = "ftp://" + Server->User + ":secret%20pw@127.0.0.1:" + std::to_string(Server->Port) +
                            "/my%20file.bin";
    std::filesystem::create_directories(Mine.file("out"));
    std::string out;
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "--registry", Work.file("registry.db"), "--data", Work.file("work"), "get",
                          "-n", "2", "-d", Mine.file("out"), url},
                         &out, "", true),
              0)
        << out;
    EXPECT_TRUE(ReadFile(Mine.file("out/my file.bin")) == data) << out;

    ASSERT_EQ(Cli({"get", Url + "my%20file.bin", Mine.file("ftp-get.bin")}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Mine.file("ftp-get.bin")) == data);
}

} // namespace
} // namespace tq::test
