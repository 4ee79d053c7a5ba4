// tarvolin-cli queue and sync against vsftpd and pyftpdlib on 127.0.0.1: trees of 500
// files both ways through three workers, a queue killed at random moments that loads
// whole every time and finishes afterwards, and the one-key synchronisation that
// uploads what changed and then finds nothing new.

#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace tq::test {
namespace {

// "secret pw" as a URL has it.
std::string UrlLogin(const TFtpServer& s) {
    std::string pw;
    for (char c : s.Password) pw += c == ' ' ? std::string("%20") : std::string(1, c);
    return s.User + ":" + pw;
}

class QueueCli : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // Any parameter other than "vsftpd" starts pyftpdlib; both servers are rooted under Work,
        // so their files and the test's store share one temporary folder.
        Server = GetParam() == "vsftpd" ? StartVsftpd(Work.path()) : StartPyftpdlib(Work.path());
        // A server that cannot be started skips the case instead of failing it.
        if (!Server) GTEST_SKIP() << GetParam() << " is not available";
        Base = "ftp://" + UrlLogin(*Server) + "@127.0.0.1:" + std::to_string(Server->Port) +
               (Server->RemoteDir == "/" ? "" : Server->RemoteDir);
    }
    // Every call gets the same --registry and --data paths, so options, queue items and their
    // states persist between calls within one test. Output goes to out when given and is dropped
    // otherwise.
    int Cli(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {TQ_CLI_PATH, "--registry", Work.file("reg.db"), "--data", Work.file("data")});
        std::string ignored;
        return RunProgram(args, out ? out : &ignored, "", true);
    }
    // Work holds the server's files and the program's store; Mine holds the local trees that are
    // sent and fetched.
    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    std::string Base;
};

TEST_P(QueueCli, FiveHundredFilesGoUpAndComeBackThroughThreeWorkers) {
    MakeTree(Mine.file("tree"), 500);
    const auto original = TreeOf(Mine.file("tree"));
    std::string out;
    // Both options go into the shared store before the queue run that reads it.
    ASSERT_EQ(Cli({"options", "MaxThread", "3"}, &out), 0) << out;
    ASSERT_EQ(Cli({"options", "MaxOneServerOpen", "3"}, &out), 0) << out;
    // The trailing "/" puts the folder itself under the remote root, which is why the check below
    // looks in FilesDir/tree.
    ASSERT_EQ(Cli({"queue", "add", "--put", Mine.file("tree"), Base + "/"}, &out), 0) << out;
    ASSERT_EQ(Cli({"queue", "run"}, &out), 0) << out;
    // The summary line counts finished files against all files and then the failures.
    EXPECT_NE(out.find("完成 500/500 文件, 失败 0"), std::string::npos) << out;
    EXPECT_EQ(TreeOf(Server->FilesDir + "/tree"), original);

    // The download target must exist; a get of "tree/" recreates the folder inside it as
    // back/tree.
    fs::create_directories(Mine.file("back"));
    ASSERT_EQ(Cli({"queue", "add", "--get", Base + "/tree/", Mine.file("back")}, &out), 0) << out;
    ASSERT_EQ(Cli({"queue", "run"}, &out), 0) << out;
    EXPECT_EQ(TreeOf(Mine.file("back/tree")), original);

    // Both jobs are done and listed as such; clearing the done ones empties the queue.
    ASSERT_EQ(Cli({"queue", "list"}, &out), 0) << out;
    // Columns are id, name, state and direction, separated by tabs; item 1 is the upload added
    // first.
    EXPECT_NE(out.find("1\ttree\t完成\t上传"), std::string::npos) << out;
    // A run naming an id that is not queued exits with 2, not 1.
    EXPECT_EQ(Cli({"queue", "run", "999999"}, &out), 2) << out;
    ASSERT_EQ(Cli({"queue", "clear", "--done"}, &out), 0) << out;
    ASSERT_EQ(Cli({"queue", "list"}, &out), 0) << out;
    // With every item done and cleared, list prints nothing at all.
    EXPECT_EQ(out, "");
}

// Each TEST_P above runs once per server.
INSTANTIATE_TEST_SUITE_P(Servers, QueueCli, testing::Values("vsftpd", "pyftpdlib"));

// The queue file after kills at random moments of a run: it always loads, it always
// holds every item that was added, and a last run finishes the work.
TEST(QueueCliKill, QueueFileSurvivesKillsAndTheWorkEnds) {
    TempDir work, mine;
    // The rate setting slows the server so that the kills land while transfers are still going.
    auto server = StartPyftpdlib(work.path(), {}, {"PYFTPD_RATE=300000"});
    if (!server) GTEST_SKIP() << "pyftpdlib is not available";
    const std::string base = "ftp://" + UrlLogin(*server) + "@127.0.0.1:" + std::to_string(server->Port);
    auto cli = [&](std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), {TQ_CLI_PATH, "--registry", work.file("reg.db"), "--data", work.file("data")});
        return RunProgram(args, out, "", true);
    };
    std::string out;
    // Queue ids follow the order of adding, so id 1 is f0.bin and id 12 is f11.bin.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteFile(server->FilesDir + "/" + name, PatternBytes(90000, uint32_t(i)));
        ASSERT_EQ(cli({"queue", "add", "--get", base + "/" + name, mine.path()}, &out), 0) << out;
    }
    // The fixed seed makes the kill moments repeat from run to run: each wait is 100 + r % 900, so
    // between 100 and 999 ms.
    std::mt19937 random(20261213);
    for (int kill = 0; kill < 10; ++kill) {
        // Started as a child process rather than through cli so that it can be killed while still
        // running.
        ChildProcess run({TQ_CLI_PATH, "--registry", work.file("reg.db"), "--data", work.file("data"), "queue", "run"},
                         {}, work.file("run.out"), work.file("run.err"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 900));
        // SIGKILL cannot be caught, so the run gets no chance to finish writing its queue file.
        run.kill(SIGKILL);
        run.wait();
        ASSERT_EQ(cli({"queue", "list"}, &out), 0) << "after kill " << kill << ": " << out;
        // For id 3 this looks for "3\tf2.bin\t".
        for (int id = 1; id <= 12; ++id)
            EXPECT_NE(out.find(std::to_string(id) + "\tf" + std::to_string(id - 1) + ".bin\t"), std::string::npos)
                << "after kill " << kill << ": " << out;
    }
    // If the run fails, the log file it names is appended to the failure message.
    const int last = cli({"queue", "run", "-v"}, &out);
    if (last != 0) {
        const size_t at = out.find("日志: ");
        // 8 is the byte length of "日志: " in UTF-8: two 3-byte characters, a colon and a space.
        if (at != std::string::npos) out += ReadFile(out.substr(at + 8, out.find('\n', at) - at - 8));
    }
    ASSERT_EQ(last, 0) << out;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(ReadFile(mine.file("f" + std::to_string(i) + ".bin")) == PatternBytes(90000, uint32_t(i))) << i;
}

// queue stop from another process ends the item in the running queue; the next run
// resumes the download where it stopped (REST in its log).
TEST(QueueCliKill, StopFromAnotherProcessThenTheNextRunResumes) {
    TempDir work, mine;
    auto server = StartPyftpdlib(work.path(), {}, {"PYFTPD_RATE=250000"});
    if (!server) GTEST_SKIP() << "pyftpdlib is not available";
    const std::string base = "ftp://" + UrlLogin(*server) + "@127.0.0.1:" + std::to_string(server->Port);
    // The background run and the cli calls share head, so the stop request reaches the same store.
    const std::vector<std::string> head = {TQ_CLI_PATH, "--registry", work.file("reg.db"), "--data", work.file("data")};
    auto cli = [&](std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), head.begin(), head.end());
        return RunProgram(args, out, "", true);
    };
    const std::string bytes = PatternBytes(1500000, 3);
    WriteFile(server->FilesDir + "/big.bin", bytes);
    std::string out;
    ASSERT_EQ(cli({"queue", "add", "--get", base + "/big.bin", mine.path()}, &out), 0) << out;
    // Before any run exists, stop exits with 1.
    EXPECT_EQ(cli({"queue", "stop", "1"}, &out), 1) << "no queue runs yet: " << out;

    std::vector<std::string> runArgs = head;
    runArgs.insert(runArgs.end(), {"queue", "run", "-v"});
    ChildProcess run(runArgs, {}, work.file("run.out"), work.file("run.err"));
    // Stopped once part of the file is there.
    for (int i = 0; i < 200 && (!fs::exists(mine.file("big.bin")) || fs::file_size(mine.file("big.bin")) < 300000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(cli({"queue", "stop", "1"}, &out), 0) << out;
    // The stopped run exits with 1 and reports the stop in its own output.
    EXPECT_EQ(run.wait(), 1) << ReadFile(work.file("run.out")) << ReadFile(work.file("run.err"));
    EXPECT_NE(ReadFile(work.file("run.out")).find("[停止] 1 下载"), std::string::npos) << ReadFile(work.file("run.out"));
    const auto partial = fs::file_size(mine.file("big.bin"));
    ASSERT_LT(partial, bytes.size());

    // A byte-for-byte match after this run shows that the kept part and the resumed rest join
    // correctly.
    ASSERT_EQ(cli({"queue", "run"}, &out), 0) << out;
    EXPECT_TRUE(ReadFile(mine.file("big.bin")) == bytes);
    ASSERT_EQ(cli({"queue", "list"}, &out), 0) << out;
    EXPECT_NE(out.find("1\tbig.bin\t完成"), std::string::npos) << out;
}

TEST(SyncCli, FirstRunUploadsWhatChangedTheSecondFindsNothingNew) {
    TempDir work, local;
    auto server = StartPyftpdlib(work.path());
    if (!server) GTEST_SKIP() << "pyftpdlib is not available";
    auto cli = [&](std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), {TQ_CLI_PATH, "--registry", work.file("reg.db"), "--data", work.file("data")});
        return RunProgram(args, out, "", true);
    };
    fs::create_directories(local.file("sub"));
    WriteFile(local.file("a.txt"), "first a");
    WriteFile(local.file("sub/b.txt"), "b");
    std::string out;
    ASSERT_EQ(cli({"site", "add", "--name", "主站",
                   "ftp://" + UrlLogin(*server) + "@127.0.0.1:" + std::to_string(server->Port) + "/",
                   "--local", local.path()},
                  &out),
              0)
        << out;
    // A dry run lists each planned upload as local path and remote path, separated by two spaces,
    // but sends nothing.
    ASSERT_EQ(cli({"sync", "--dry-run", "主站"}, &out), 0) << out;
    EXPECT_NE(out.find("上传  " + local.file("a.txt") + "  /a.txt"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(server->FilesDir + "/a.txt"));

    ASSERT_EQ(cli({"sync", "主站"}, &out), 0) << out;
    EXPECT_NE(out.find("主站传送  完成"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(server->FilesDir + "/a.txt"), "first a");
    EXPECT_EQ(ReadFile(server->FilesDir + "/sub/b.txt"), "b");

    // Nothing has changed since the last sync, so nothing is sent.
    ASSERT_EQ(cli({"sync", "主站"}, &out), 0) << out;
    EXPECT_NE(out.find("主站网站同步  无新文件"), std::string::npos) << out;

    // The new content is also longer, so a size check alone sees the change; only a.txt must be
    // sent again.
    WriteFile(local.file("a.txt"), "second, longer a");
    ASSERT_EQ(cli({"sync", "主站"}, &out), 0) << out;
    EXPECT_NE(out.find("/a.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("/sub/b.txt"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(server->FilesDir + "/a.txt"), "second, longer a");

    // Naming an unknown site exits with 2.
    EXPECT_EQ(cli({"sync", "没有这个站点"}, &out), 2) << out;
}

} // namespace
} // namespace tq::test
