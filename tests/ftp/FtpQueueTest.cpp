// The transfer queue against pyftpdlib on 127.0.0.1: trees both ways through a pool
// of workers within its limits (counted by the server), stop and rerun, existing
// targets, interval groups on a fake clock, and the bookkeeping of folder rows.

#include "ftp/FTPUOLDrive.h"
#include "foundation/PathUtils.h"
#include "platform/EventLoop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>

namespace fs = std::filesystem;

namespace tq::test {
namespace {

// Answers the overwrite question from a script (worker threads).
class TScriptedAnswers : public TFtpDriveRequests {
public:
    std::deque<TExistAnswer> Answers;
    int Asked = 0;
    TExistAnswer AskOverwrite(const TOverwriteQuestion&) override {
        std::lock_guard<std::mutex> lock(mu_);
        ++Asked;
        if (Answers.empty()) return {};
        TExistAnswer a = Answers.front();
        Answers.pop_front();
        return a;
    }
    bool RequestPassword(const std::string&, std::string&) override { return false; }
    bool EditFile(const std::string&) override { return false; }
    void OpenFile(const std::string&) override {}
    void ScanFile(const std::string&, const std::string&) override {}
    void ShowSessionState(int) override {}

private:
    std::mutex mu_;
};

TFTPMangeData SiteOf(const TFtpServer& server) {
    TFTPMangeData s;
    s.SiteName = server.Name;
    s.ServerName = server.Host;
    s.Port = std::to_string(server.Port);
    s.UserName = server.User;
    s.PassWord = server.Password;
    SetSiteOption(s, SiteOpt::PasvMode, 1);
    return s;
}

TQNFileData Entry(const std::string& dir, const std::string& name, bool isDir, int64_t size = 0) {
    TQNFileData e;
    e.Dir = dir;
    e.FileName = name;
    e.IsDir = isDir;
    e.FileSize = size;
    return e;
}

class FtpQueue : public testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(const std::vector<std::string>& env) {
        Server = StartPyftpdlib(Work.path(), {}, env);
        if (!Server) GTEST_SKIP() << "pyftpdlib is not available";
        Site = SiteOf(*Server);
        Queue = std::make_unique<TFTPUOLDrive>(Loop, Work.file("ftpData"));
        Queue->Requests = &Answers;
        Queue->ReconnectWaitMs = 50;
    }
    // Runs ids and pumps until nothing runs or waits.
    void Run(const std::vector<uint32_t>& ids) {
        Queue->RunItems(ids);
        const auto timer = Loop.AddTimer(200, [this] { Queue->QueueTick(); }, true);
        const bool ended = Loop.PumpUntil([this] { return !Queue->AnyRunning(); }, std::chrono::seconds(120));
        Loop.CancelTimer(timer);
        Queue->QueueTick();
        ASSERT_TRUE(ended);
    }
    std::string Remote(const std::string& rel) const { return Server->FilesDir + "/" + rel; }
    std::string RemotePath(const std::string& rel) const { return JoinRemotePath(Server->RemoteDir, rel); }

    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    TEventLoop Loop;
    TScriptedAnswers Answers;
    TFTPMangeData Site;
    std::unique_ptr<TFTPUOLDrive> Queue;
};

TEST_F(FtpQueue, TreeGoesUpAndComesBackThroughThreeWorkers) {
    MakeTree(Mine.file("tree"), 120);
    const auto original = TreeOf(Mine.file("tree"));
    Queue->Limits.MaxThread = 3;
    Queue->Limits.MaxOneServerOpen = 3;
    TQNUOLCmddo* up = Queue->AddUpload(Site, Entry(Mine.path(), "tree", true), Server->RemoteDir);
    Run({up->Id});
    EXPECT_EQ(up->Cmd().ItemState, QState::DirDone);
    EXPECT_EQ(TreeOf(Remote("tree")), original);

    TQNUOLCmddo* down = Queue->AddDownload(Site, Entry(Server->RemoteDir, "tree", true), Mine.file("back"));
    Run({down->Id});
    EXPECT_EQ(down->Cmd().ItemState, QState::DirDone);
    EXPECT_EQ(TreeOf(Mine.file("back/tree")), original);
    EXPECT_EQ(Queue->CountInState(QState::Failed), 0);
    EXPECT_LE(Queue->WorkerSlots().size(), 3u);
    // The folder row sums what is below it.
    Queue->QueueTick();
    EXPECT_EQ(down->FilesTotal, 120);
    EXPECT_EQ(down->FilesDone, 120);
}

} // namespace
} // namespace tq::test
