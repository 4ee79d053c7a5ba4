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
    // Answers are handed out in order, one per question. Asked counts every question, including
    // any asked after the script has run out.
    std::deque<TExistAnswer> Answers;
    int Asked = 0;
    // AskOverwrite is called from worker threads, so the queue and the count change only under
    // mu_. An empty script yields a default-constructed TExistAnswer.
    TExistAnswer AskOverwrite(const TOverwriteQuestion&) override {
        std::lock_guard<std::mutex> lock(mu_);
        ++Asked;
        if (Answers.empty()) return {};
        TExistAnswer a = Answers.front();
        Answers.pop_front();
        return a;
    }
    // The other requests refuse or do nothing: no password is supplied and no file is edited,
    // opened or scanned.
    bool RequestPassword(const std::string&, std::string&) override { return false; }
    bool EditFile(const std::string&) override { return false; }
    void OpenFile(const std::string&) override {}
    void ScanFile(const std::string&, const std::string&) override {}
    void ShowSessionState(int) override {}

private:
    std::mutex mu_;
};

// Builds a site from the running server's name, host, port, user and password, with passive mode
// switched on.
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

// Builds a queue source entry from its folder, name, folder flag and size in bytes.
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
    // Every test of this fixture needs a live server. A derived fixture calls Start with extra
    // server environment instead.
    void SetUp() override { Start({}); }
    // env goes to the pyftpdlib process. When the server cannot start, GTEST_SKIP returns from
    // Start before the queue exists, and the test is reported as skipped.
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
        // Starts the items, then a repeating 200 ms timer keeps calling QueueTick while PumpUntil
        // runs the loop for up to 120 s.
        Queue->RunItems(ids);
        const auto timer = Loop.AddTimer(200, [this] { Queue->QueueTick(); }, true);
        const bool ended = Loop.PumpUntil([this] { return !Queue->AnyRunning(); }, std::chrono::seconds(120));
        // The timer is cancelled and one more tick runs before the assertion. That way a timeout
        // still removes the timer, and the end of the last worker shows in the rows.
        Loop.CancelTimer(timer);
        Queue->QueueTick();
        ASSERT_TRUE(ended);
    }
    // Remote gives the local disk path of a file the server serves; RemotePath gives the path the
    // FTP side uses for it.
    std::string Remote(const std::string& rel) const { return Server->FilesDir + "/" + rel; }
    std::string RemotePath(const std::string& rel) const { return JoinRemotePath(Server->RemoteDir, rel); }

    // Work holds the server files and the queue data, and Mine is the local side of the transfers.
    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    TEventLoop Loop;
    TScriptedAnswers Answers;
    TFTPMangeData Site;
    // Members are destroyed in reverse order, so Queue goes before the Answers and Loop it refers
    // to.
    std::unique_ptr<TFTPUOLDrive> Queue;
};

TEST_F(FtpQueue, TreeGoesUpAndComesBackThroughThreeWorkers) {
    // 120 files move through three workers in all, with up to three sessions open to the one
    // server.
    MakeTree(Mine.file("tree"), 120);
    const auto original = TreeOf(Mine.file("tree"));
    Queue->Limits.MaxThread = 3;
    Queue->Limits.MaxOneServerOpen = 3;
    // The tree goes up from Mine to the server root and comes back into "back"; each copy is
    // compared with the original tree.
    TQNUOLCmddo* up = Queue->AddUpload(Site, Entry(Mine.path(), "tree", true), Server->RemoteDir);
    Run({up->Id});
    EXPECT_EQ(up->Cmd().ItemState, QState::DirDone);
    EXPECT_EQ(TreeOf(Remote("tree")), original);

    TQNUOLCmddo* down = Queue->AddDownload(Site, Entry(Server->RemoteDir, "tree", true), Mine.file("back"));
    Run({down->Id});
    EXPECT_EQ(down->Cmd().ItemState, QState::DirDone);
    EXPECT_EQ(TreeOf(Mine.file("back/tree")), original);
    // No item failed, and the pool never held more than MaxThread slots.
    EXPECT_EQ(Queue->CountInState(QState::Failed), 0);
    EXPECT_LE(Queue->WorkerSlots().size(), 3u);
    // The folder row sums what is below it.
    Queue->QueueTick();
    // Both counts come from the children during the tick.
    EXPECT_EQ(down->FilesTotal, 120);
    EXPECT_EQ(down->FilesDone, 120);
}

// Two throttled servers each write the most sessions they had open at once into their "most" file.
// Five downloads and five uploads per server make 20 items for 3 workers, with at most 2 sessions
// allowed per server.
TEST(FtpQueueLimits, NeverMoreSessionsPerServerThanAllowed) {
    TempDir work, mine;
    std::unique_ptr<TFtpServer> servers[2];
    for (int i = 0; i < 2; ++i) {
        servers[i] = StartPyftpdlib(work.file("s" + std::to_string(i)), {},
                                    {"PYFTPD_SESSIONS=" + work.file("most" + std::to_string(i)), "PYFTPD_RATE=400000"});
        if (!servers[i]) GTEST_SKIP() << "pyftpdlib is not available";
    }
    TEventLoop loop;
    TFTPUOLDrive queue(loop, work.file("ftpData"));
    queue.Limits.MaxThread = 3;
    queue.Limits.MaxOneServerOpen = 2;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 2; ++i) {
        const TFTPMangeData site = SiteOf(*servers[i]);
        for (int f = 0; f < 5; ++f) {
            const std::string name = "f" + std::to_string(f) + ".bin";
            WriteFile(servers[i]->FilesDir + "/" + name, PatternBytes(60000, uint32_t(f)));
            ids.push_back(queue.AddDownload(site, Entry(servers[i]->RemoteDir, name, false, 60000),
                                            mine.file("in" + std::to_string(i)))->Id);
            WriteFile(mine.file("up" + std::to_string(f) + ".bin"), PatternBytes(60000, uint32_t(f + 9)));
            ids.push_back(queue.AddUpload(site, Entry(mine.path(), "up" + std::to_string(f) + ".bin", false, 60000),
                                          servers[i]->RemoteDir)->Id);
        }
        // The download targets in0 and in1 exist before RunItems starts anything.
        fs::create_directories(mine.file("in" + std::to_string(i)));
    }
    queue.RunItems(ids);
    size_t mostWorkers = 0;
    // Every 200 ms the timer ticks the queue and keeps the highest count of busy worker slots
    // seen.
    const auto timer = loop.AddTimer(200, [&] {
        queue.QueueTick();
        size_t busy = 0;
        for (const auto& s : queue.WorkerSlots()) busy += s->SlotBusy ? 1 : 0;
        mostWorkers = std::max(mostWorkers, busy);
    }, true);
    ASSERT_TRUE(loop.PumpUntil([&] { return !queue.AnyRunning(); }, std::chrono::seconds(120)));
    loop.CancelTimer(timer);
    queue.QueueTick();
    EXPECT_EQ(queue.CountInState(QState::Done), 20);
    EXPECT_LE(queue.WorkerSlots().size(), 3u);
    EXPECT_LE(mostWorkers, 3u);
    for (int i = 0; i < 2; ++i) {
        // Each server saw at least one session and never more than the limit of 2. The content
        // checks then match downloads to seed f and uploads to seed f + 9.
        const int most = std::stoi(ReadFile(work.file("most" + std::to_string(i))));
        EXPECT_GE(most, 1);
        EXPECT_LE(most, 2) << "server " << i;
        for (int f = 0; f < 5; ++f) {
            EXPECT_TRUE(ReadFile(mine.file("in" + std::to_string(i) + "/f" + std::to_string(f) + ".bin")) ==
                        PatternBytes(60000, uint32_t(f)));
            EXPECT_TRUE(ReadFile(servers[i]->FilesDir + "/up" + std::to_string(f) + ".bin") ==
                        PatternBytes(60000, uint32_t(f + 9)));
        }
    }
}

class FtpQueueSlow : public FtpQueue {
protected:
    // The throttled server keeps a 1,200,000-byte download running long enough to stop it partway.
    void SetUp() override { Start({"PYFTPD_RATE=200000"}); }
};

TEST_F(FtpQueueSlow, StoppedDownloadResumesWhereItStopped) {
    const std::string bytes = PatternBytes(1200000, 7);
    WriteFile(Remote("big.bin"), bytes);
    TQNUOLCmddo* item = Queue->AddDownload(Site, Entry(Server->RemoteDir, "big.bin", false, int64_t(bytes.size())),
                                           Mine.path());
    Queue->RunItems({item->Id});
    const auto timer = Loop.AddTimer(100, [this] { Queue->QueueTick(); }, true);
    // Waits until more than 300000 bytes have arrived, so there is a partial file to resume.
    ASSERT_TRUE(Loop.PumpUntil([&] { return item->Cmd().DoneBytes > 300000; }, std::chrono::seconds(30)));
    {
        // Held by its worker until that has stopped: not deletable meanwhile. The locks
        // keep the worker's own pass from collecting it between the two calls.
        TFTPUOLDrive::TAllLocks locked(*Queue);
        // Stopping sets the state at once. The delete right after is refused while the worker
        // still holds the item, so Find returns the same pointer.
        Queue->StopItems({item->Id});
        EXPECT_EQ(item->Cmd().ItemState, QState::Stopped);
        Queue->DeleteItems({item->Id}, false);
        ASSERT_EQ(Queue->Find(item->Id), item);
    }
    // The timer keeps ticking until the worker lets the item go. The item stays Stopped and
    // marked, and the local file holds only part of the bytes.
    ASSERT_TRUE(Loop.PumpUntil([&] { return !Queue->AnyRunning(); }, std::chrono::seconds(30)));
    Loop.CancelTimer(timer);
    EXPECT_EQ(item->Cmd().ItemState, QState::Stopped);
    EXPECT_TRUE(item->ItemMarked);
    const auto partial = fs::file_size(Mine.file("big.bin"));
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, bytes.size());

    // On the rerun the session log must contain REST with exactly the partial size, and the
    // finished file must equal the original bytes.
    Run({item->Id});
    EXPECT_EQ(item->Cmd().ItemState, QState::Done) << ReadFile(item->LogFileName);
    EXPECT_TRUE(ReadFile(Mine.file("big.bin")) == bytes);
    EXPECT_NE(ReadFile(item->LogFileName).find("REST " + std::to_string(partial)), std::string::npos)
        << ReadFile(item->LogFileName);
}

// The script answers overwrite, then skip, in the order the questions come: a.txt is asked first
// and b.txt second.
TEST_F(FtpQueue, ExistingTargetsFollowTheAnswers) {
    WriteFile(Remote("a.txt"), "server a");
    WriteFile(Remote("b.txt"), "server b");
    WriteFile(Mine.file("a.txt"), "local");
    WriteFile(Mine.file("b.txt"), "local");
    SetSiteOption(Site, SiteOpt::DropMode, 0);  // ask
    Answers.Answers = {TExistAnswer{kAnswerOverwriteExisting, false, ""}, TExistAnswer{kAnswerSkipExisting, false, ""}};
    TQNUOLCmddo* a = Queue->AddDownload(Site, Entry(Server->RemoteDir, "a.txt", false, 8), Mine.path());
    Run({a->Id});
    TQNUOLCmddo* b = Queue->AddDownload(Site, Entry(Server->RemoteDir, "b.txt", false, 8), Mine.path());
    Run({b->Id});
    // Each of the two downloads asked exactly once.
    EXPECT_EQ(Answers.Asked, 2);
    EXPECT_EQ(ReadFile(Mine.file("a.txt")), "server a");
    EXPECT_EQ(a->Cmd().ItemState, QState::Done);
    EXPECT_EQ(ReadFile(Mine.file("b.txt")), "local");
    EXPECT_EQ(b->Cmd().ItemState, QState::Skipped);
    EXPECT_TRUE(b->ItemMarked);  // not started again by the queue

    // The queue-wide answer: skip, without asking.
    Queue->ExistingTargetChoice = kAnswerSkipExisting;
    WriteFile(Remote("a.txt"), "server a, changed");
    TQNUOLCmddo* again = Queue->AddDownload(Site, Entry(Server->RemoteDir, "a.txt", false, 17), Mine.path());
    Run({again->Id});
    // Asked stays 2: the queue-wide choice applies without a question, and the changed server file
    // is not fetched.
    EXPECT_EQ(Answers.Asked, 2);
    EXPECT_EQ(ReadFile(Mine.file("a.txt")), "server a");
}

// A stopped item that never wrote to its target does not take a file that was there
// before as its own part: the existence rule decides (here: the answer skip).
TEST_F(FtpQueue, StoppedBeforeItsTransferNeverAppendsToAFileThatWasThere) {
    WriteFile(Remote("mine.txt"), "the server's longer text");
    WriteFile(Mine.file("mine.txt"), "user's own");
    SetSiteOption(Site, SiteOpt::DropMode, 0);
    TQNUOLCmddo* item = Queue->AddDownload(Site, Entry(Server->RemoteDir, "mine.txt", false, 24), Mine.path());
    // The state is set by hand before the run. The script is empty, so the one question gets the
    // default answer, and the item ends Skipped with the user's file intact.
    item->Cmd().ItemState = QState::Stopped;  // as restored after a restart
    item->ItemMarked = true;
    Run({item->Id});
    EXPECT_EQ(ReadFile(Mine.file("mine.txt")), "user's own");
    EXPECT_EQ(item->Cmd().ItemState, QState::Skipped);
    EXPECT_EQ(Answers.Asked, 1);
}

TEST_F(FtpQueue, IntervalGroupRunsAgainAfterItsPeriodOnTheClock) {
    // The fake clock counts milliseconds, as the one-minute step of 59000 plus 2000 shows.
    uint32_t now = 1000;
    Queue->Clock = [&] { return now; };
    Queue->Limits.IntervalOn = true;
    Queue->Limits.IntervalMinutes = 1;
    Queue->SetIntervalSwitch(false);
    Queue->SetIntervalSwitch(true);  // the countdown starts now
    std::vector<std::string> shown;
    Queue->OnIntervalText = [&](const std::string& t) { shown.push_back(t); };
    TQNUOLCmddo* group = Queue->AddIntervalGroup("每分钟");
    WriteFile(Mine.file("report.txt"), "first");
    TQNUOLCmddo* up = Queue->AddUpload(Site, Entry(Mine.path(), "report.txt", false, 5), Server->RemoteDir, group);
    // With no existence check, the second upload replaces the server copy without a question.
    up->NoExistCheck = true;
    up->Cmd().ExistCheck = FtpExist::NoCheck;
    Queue->QueueTick();
    EXPECT_FALSE(Queue->AnyRunning());  // edit mode: never fired
    Queue->SetIntervalMode({group->Id}, false);

    // The clock is now 60000, only 59 s after the countdown began at 1000, so the group does not
    // fire yet.
    now += 59000;
    Queue->QueueTick();
    EXPECT_FALSE(Queue->AnyRunning());
    now += 2000;  // one minute passed
    Queue->QueueTick();
    ASSERT_TRUE(Loop.PumpUntil([&] { return !Queue->AnyRunning(); }, std::chrono::seconds(30)));
    Queue->QueueTick();
    EXPECT_EQ(ReadFile(Remote("report.txt")), "first");
    EXPECT_EQ(up->Cmd().ItemState, QState::Done);

    WriteFile(Mine.file("report.txt"), "second, longer");
    // The source size is updated to the 14 bytes of the new text, because the entry's size was
    // fixed when the item was added.
    up->Cmd().SourceEntry.FileSize = 14;
    // Another 61 s later the group fires again and uploads the new contents.
    now += 61000;
    Queue->QueueTick();
    ASSERT_TRUE(Loop.PumpUntil([&] { return !Queue->AnyRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(ReadFile(Remote("report.txt")), "second, longer");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "距下次间隔传送1分钟");
}

// Folder rows without a server: children in given states, the folder's state after a
// tick. Files only, so nothing is started (every child is marked or ended).
TEST(FtpQueueRows, FolderStateFollowsItsChildren) {
    // Each case lists the children as state and marked flag, and gives the state the folder must
    // take after one tick.
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, bool>> children;  // state, marked
        uint8_t folder;
    };
    const Case cases[] = {
        {"all done", {{QState::Done, false}, {QState::Done, false}}, QState::DirDone},
        {"the rest skipped", {{QState::Done, false}, {QState::Skipped, true}, {QState::Skipped, true}}, QState::Skipped},
        {"one stopped among skipped", {{QState::Skipped, true}, {QState::Stopped, true}}, QState::Stopped},
        {"a failure below", {{QState::Skipped, true}, {QState::Failed, true}}, QState::Failed},
    };
    for (const Case& c : cases) {
        TempDir work;
        TEventLoop loop;
        TFTPUOLDrive queue(loop, work.file("ftpData"));
        TQNUOLCmddo* folder = queue.AddDownload(TFTPMangeData{}, Entry("/", "dir", true), work.path());
        // The folder starts as DirRunning with Expanded set to 2. The tick then derives its state
        // only from the children added below.
        folder->Cmd().Expanded = 2;
        folder->Cmd().ItemState = QState::DirRunning;
        for (auto [state, marked] : c.children) {
            TQNUOLCmddo* f = queue.AddDownload(TFTPMangeData{}, Entry("/dir", "f", false, 10), work.path(), folder);
            f->Cmd().ItemState = state;
            f->ItemMarked = marked;
            // Only Done children have their bytes counted as done, yet the folder size is still 10
            // per child. Size therefore sums the entry sizes, not the bytes done; three children
            // make 30.
            if (state == QState::Done) f->Cmd().DoneBytes = 10;
        }
        queue.QueueTick();
        EXPECT_EQ(folder->Cmd().ItemState, c.folder) << c.what;
        EXPECT_EQ(folder->Size(), int64_t(10 * c.children.size())) << c.what;
        // No worker slot was created, since nothing needed starting.
        EXPECT_TRUE(queue.WorkerSlots().empty()) << c.what;
    }
}

TEST(FtpQueueRows, SpeedIsSampledAfterTenSecondsAndShownInK) {
    TempDir work;
    TEventLoop loop;
    TFTPUOLDrive queue(loop, work.file("ftpData"));
    // The fake clock counts milliseconds, starting at 5000.
    uint32_t now = 5000;
    queue.Clock = [&] { return now; };
    TQNUOLCmddo* item = queue.AddDownload(TFTPMangeData{}, Entry("/", "f", false, 100000), work.path());
    item->Cmd().ItemState = QState::Running;
    item->Cmd().Counted = 1;
    item->Dragged = true;  // shown, never started by the queue
    queue.QueueTick();       // the first sample
    item->Cmd().DoneBytes = 12340;
    now += 10000;            // 10 s: too soon
    queue.QueueTick();
    EXPECT_EQ(item->ItemSpeed, 0);
    now += 1000;             // 11 s
    // 13574 bytes in the 11 s since the first sample give 1234 a second. The texts show 1634 as
    // "1.63k/s" and 13574 of 100000 as "13.57%".
    item->Cmd().DoneBytes = 13574;
    queue.QueueTick();
    EXPECT_EQ(item->ItemSpeed, 1634);  // 1234 bytes a second, shown with 400 added
    EXPECT_EQ(item->Texts[qcSpeed], "1.63k/s");
    EXPECT_EQ(item->Texts[qcStatus], "13.57%");
    EXPECT_EQ(item->Texts[qcKind], "拖动下载");
}

// One queue object saves, and a fresh one loads from the same data folder.
TEST(FtpQueueFile, IdsAndStatesSurviveASaveAndALoad) {
    TempDir work;
    TEventLoop loop;
    uint32_t runningId = 0, doneId = 0, groupId = 0;
    {
        TFTPUOLDrive queue(loop, work.file("ftpData"));
        // SaveQueue writes into ftpData, so the folder is created first.
        ASSERT_TRUE(fs::create_directories(work.file("ftpData")));
        TQNUOLCmddo* group = queue.AddIntervalGroup("组");
        TQNUOLCmddo* running = queue.AddDownload(TFTPMangeData{}, Entry("/", "r", false, 10), work.path(), group);
        running->Cmd().ItemState = QState::Running;
        TQNUOLCmddo* done = queue.AddDownload(TFTPMangeData{}, Entry("/", "d", false, 10), work.path());
        done->Cmd().ItemState = QState::Done;
        runningId = running->Id;
        doneId = done->Id;
        groupId = group->Id;
        queue.DeleteItems({}, false);
        ASSERT_TRUE(queue.SaveQueue());
    }
    TFTPUOLDrive queue(loop, work.file("ftpData"));
    std::string error;
    ASSERT_TRUE(queue.LoadQueue(error)) << error;
    ASSERT_NE(queue.Find(runningId), nullptr);
    // A Running item comes back Stopped and marked, so the queue does not start it by itself.
    EXPECT_EQ(queue.Find(runningId)->Cmd().ItemState, QState::Stopped);
    EXPECT_TRUE(queue.Find(runningId)->ItemMarked);
    // The DoneBytes of a Done item survive the round trip.
    EXPECT_EQ(queue.Find(doneId)->Cmd().DoneBytes, 10);
    EXPECT_TRUE(queue.Find(groupId)->IsInterval);
    // The group keeps its interval flag, and its name column shows a prefix before the saved name.
    EXPECT_EQ(queue.Find(groupId)->Texts[qcName], "[编辑]组");
    // New items never take an ID of the file.
    TQNUOLCmddo* fresh = queue.AddDownload(TFTPMangeData{}, Entry("/", "n", false, 1), work.path());
    EXPECT_GT(fresh->Id, std::max({runningId, doneId, groupId}));
}

} // namespace
} // namespace tq::test
