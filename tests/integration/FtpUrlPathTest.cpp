// ftp:// URLs start in the login folder, against pyftpdlib set up as a server that does
// not lock its users in: the log-in lands in /home/u and the whole root stays
// reachable. Every command that takes a URL reads it the same way: tarvolin-cli ftp
// (ls, get, cat, trees, rm -r, site2site), get (the download connections), queue add
// and site add; %2F reaches the root.

#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace tq::test {
namespace {

// The login folder, as the client sees it; its name holds a doubled quote in the reply
// to PWD.
const char* const kHome = "/home/u \"q\"";

void Put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
}

class FtpUrlPathCli : public testing::Test {
protected:
    void SetUp() override {
        Root = Work.file("proot");
        Home = Root + kHome;
        // The root's files and the login folder's, with names that tell them apart.
        Put(Root + "/etc/x.conf", "etc at the root\n");
        Put(Root + "/tmp/keep.txt", "the root's tmp\n");
        Put(Home + "/in-home.txt", "in the home folder\n");
        Put(Home + "/tmp/scratch/old.txt", "the home's tmp\n");
        fs::create_directories(Root + "/srv");
        Server = StartPyftpdlib(Work.path(), {}, {std::string("PYFTPD_HOME=") + kHome});
        if (!Server) GTEST_SKIP() << "pyftpdlib is not available";
        ASSERT_EQ(Server->FilesDir, Root);
        Url = "ftp://tester:secret%20pw@127.0.0.1:" + std::to_string(Server->Port);
    }
    int Cli(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {TQ_CLI_PATH, "--registry", Work.file("reg.db"), "--data", Work.file("data")});
        std::string ignored;
        return RunProgram(args, out ? out : &ignored, "", true);
    }
    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    std::string Root, Home, Url;
};

TEST_F(FtpUrlPathCli, FtpCommandsStartInTheLoginFolder) {
    std::string out;
    ASSERT_EQ(Cli({"ftp", "ls", Url + "/"}, &out), 0) << out;
    EXPECT_NE(out.find("in-home.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("etc"), std::string::npos) << out;
    ASSERT_EQ(Cli({"ftp", "ls", Url}, &out), 0) << out;
    EXPECT_NE(out.find("in-home.txt"), std::string::npos) << out;
    ASSERT_EQ(Cli({"ftp", "ls", Url + "/%2F"}, &out), 0) << out;
    EXPECT_NE(out.find("etc"), std::string::npos) << out;
    EXPECT_EQ(out.find("in-home.txt"), std::string::npos) << out;

    ASSERT_EQ(Cli({"ftp", "get", Url + "/in-home.txt", Mine.path()}, &out), 0) << out;
    EXPECT_EQ(ReadFile(Mine.file("in-home.txt")), "in the home folder\n");
    ASSERT_EQ(Cli({"ftp", "cat", Url + "/%2Fetc/x.conf"}, &out), 0) << out;
    EXPECT_NE(out.find("etc at the root"), std::string::npos) << out;

    // rm -r of tmp/ is the home's tmp; the root's stays. The login folder itself is no
    // entry to remove.
    ASSERT_EQ(Cli({"ftp", "rm", "-r", Url + "/tmp/"}, &out), 0) << out;
    EXPECT_FALSE(fs::exists(Home + "/tmp"));
    EXPECT_EQ(ReadFile(Root + "/tmp/keep.txt"), "the root's tmp\n");
    EXPECT_EQ(Cli({"ftp", "rm", "-r", Url + "/"}, &out), 2) << out;
    EXPECT_TRUE(fs::exists(Home + "/in-home.txt"));
}

TEST_F(FtpUrlPathCli, TreesGoBelowTheLoginFolderOrWherePercent2FSays) {
    MakeTree(Mine.file("tree"), 30);
    const auto original = TreeOf(Mine.file("tree"));
    fs::create_directories(Home + "/up");
    std::string out;
    ASSERT_EQ(Cli({"ftp", "put", "-r", Mine.file("tree"), Url + "/up/"}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Home + "/up/tree"), original);
    ASSERT_EQ(Cli({"ftp", "mirror", "-R", Mine.file("tree"), Url + "/%2Fsrv/copy"}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Root + "/srv/copy"), original);
    ASSERT_EQ(Cli({"ftp", "get", "-r", Url + "/%2Fsrv/copy", Mine.file("back")}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Mine.file("back/copy")), original);
    ASSERT_EQ(Cli({"ftp", "rm", "-r", Url + "/%2Fsrv/copy"}, &out), 0) << out;
    EXPECT_FALSE(fs::exists(Root + "/srv/copy"));
    EXPECT_EQ(TreeOf(Home + "/up/tree"), original);
}

TEST_F(FtpUrlPathCli, DownloadConnectionsFetchFromTheLoginFolder) {
    const std::string data = PatternBytes(400000, 5);
    Put(Home + "/big.bin", data);
    Put(Root + "/big.bin", "the root's big.bin");
    std::string out;
    ASSERT_EQ(Cli({"get", "-n", "3", "-d", Mine.file("a"), Url + "/big.bin"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Mine.file("a/big.bin")) == data) << out;
    ASSERT_EQ(Cli({"get", "-d", Mine.file("b"), Url + "/%2Fetc/x.conf"}, &out), 0) << out;
    EXPECT_EQ(ReadFile(Mine.file("b/x.conf")), "etc at the root\n");
}

TEST_F(FtpUrlPathCli, QueueItemsAndSitesKeepTheAbsoluteFolder) {
    Put(Home + "/q/f.bin", PatternBytes(50000, 2));
    std::string out;
    fs::create_directories(Mine.file("in"));
    ASSERT_EQ(Cli({"queue", "add", "--get", Url + "/q/f.bin", Mine.file("in")}, &out), 0) << out;
    // The item names the folder it found, so it means the same file whatever session
    // runs it.
    ASSERT_EQ(Cli({"queue", "list"}, &out), 0) << out;
    EXPECT_NE(out.find(std::string(kHome) + "/q/f.bin"), std::string::npos) << out;
    ASSERT_EQ(Cli({"queue", "run"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Mine.file("in/f.bin")) == PatternBytes(50000, 2)) << out;
    EXPECT_EQ(Cli({"queue", "add", "--get", Url + "/", Mine.file("in")}, &out), 2) << out;

    ASSERT_EQ(Cli({"site", "add", "--name", "home", Url + "/q"}, &out), 0) << out;
    ASSERT_EQ(Cli({"site", "show", "home"}, &out), 0) << out;
    EXPECT_NE(out.find("RemotePath: " + std::string(kHome) + "/q\n"), std::string::npos) << out;
    ASSERT_EQ(Cli({"site", "add", "--name", "login", Url + "/"}, &out), 0) << out;
    ASSERT_EQ(Cli({"site", "show", "login"}, &out), 0) << out;
    EXPECT_NE(out.find("RemotePath: \n"), std::string::npos) << out;
    // A relative path is learnt by a log-in; where none is possible the site is not
    // stored with a folder that would mean another one. An absolute path needs none.
    const std::string closed = "ftp://127.0.0.1:" + std::to_string(FreeTcpPort());
    EXPECT_EQ(Cli({"site", "add", "--name", "off", closed + "/pub"}, &out), 1) << out;
    EXPECT_NE(out.find("%2F"), std::string::npos) << out;
    ASSERT_EQ(Cli({"site", "add", "--name", "off", closed + "/%2Fpub"}, &out), 0) << out;
    ASSERT_EQ(Cli({"site", "show", "off"}, &out), 0) << out;
    EXPECT_NE(out.find("RemotePath: /pub\n"), std::string::npos) << out;

    // The stored site's relative words start in its remote folder.
    ASSERT_EQ(Cli({"ftp", "get", "--site", "home", "f.bin", Mine.file("site.bin")}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Mine.file("site.bin")) == PatternBytes(50000, 2)) << out;
}

TEST_F(FtpUrlPathCli, SiteToSiteLandsInTheOtherLoginFolder) {
    TempDir w;
    auto from = StartVsftpd(w.path());
    if (!from) GTEST_SKIP() << "vsftpd is not available";
    const std::string data = PatternBytes(200000, 9);
    Put(from->FilesDir + "/s.bin", data);
    const std::string source = "ftp://127.0.0.1:" + std::to_string(from->Port) + from->RemoteDir + "/s.bin";
    std::string out;
    ASSERT_EQ(Cli({"ftp", "site2site", source, Url + "/"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Home + "/s.bin") == data) << out;
    ASSERT_EQ(Cli({"ftp", "site2site", source, Url + "/%2Fsrv/t.bin"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(Root + "/srv/t.bin") == data) << out;
}

} // namespace
} // namespace tq::test
