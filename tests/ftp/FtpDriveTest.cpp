// The session driver on its worker thread against pyftpdlib on 127.0.0.1, with the
// user's answers scripted: listings and the listing cache, the overwrite question and
// its "apply to all", the password request, keep-alive, and a session the server drops.

#include "ftp/QNFtpDrive.h"
#include "ftp/ListCache.h"
#include "foundation/PathUtils.h"
#include "platform/EventLoop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>

namespace fs = std::filesystem;

namespace tq::test {
namespace {

// Answers from a script; every question is recorded. Called on the worker thread.
class TScriptedRequests : public TFtpDriveRequests {
public:
    // Consumed front first by AskOverwrite. Once it is empty, every further question gets a
    // default-constructed TExistAnswer.
    std::deque<TExistAnswer> Answers;
    // Each question is recorded here even after Answers runs out, so the tests count questions by
    // its size.
    std::vector<std::string> Asked;   // target names
    std::string Password;             // empty: the user gives none
    int PasswordAsked = 0;

    // Runs on the driver's worker thread. The lock covers the push onto Asked and the pop from
    // Answers together.
    TExistAnswer AskOverwrite(const TOverwriteQuestion& q) override {
        std::lock_guard<std::mutex> lock(mu_);
        Asked.push_back(q.TargetName);
        if (Answers.empty()) return {};
        TExistAnswer a = Answers.front();
        Answers.pop_front();
        return a;
    }
    // Counts the request and hands back the scripted Password. An empty one returns false, which
    // the second half of the password test expects to stop the session before any login.
    bool RequestPassword(const std::string&, std::string& password) override {
        ++PasswordAsked;
        password = Password;
        return !Password.empty();
    }
    // The other requests do nothing: no edit, open, scan or state display.
    bool EditFile(const std::string&) override { return false; }
    void OpenFile(const std::string&) override {}
    void ScanFile(const std::string&, const std::string&) override {}
    void ShowSessionState(int) override {}

private:
    // Held only by AskOverwrite; PasswordAsked is counted without it.
    std::mutex mu_;
};

// Starts a local pyftpdlib server on Work's folder and points the driver's site at it in passive
// mode. It wires the driver's callbacks into Ended, Log and Listed, which each test reads after
// pumping Loop.
class FtpDriveSession : public testing::Test {
protected:
    void SetUp() override {
        // Env goes to the server process. FtpDriveDropped fills it in before calling this SetUp.
        Server = StartPyftpdlib(Work.path(), {}, Env);
        // GTEST_SKIP inside SetUp skips the test body as well, so no test runs without a server.
        if (!Server) GTEST_SKIP() << "pyftpdlib is not available";
        TFTPMangeData& s = Drive.Site();
        s.ServerName = "127.0.0.1";
        s.Port = std::to_string(Server->Port);
        s.UserName = Server->User;
        s.PassWord = Server->Password;
        SetSiteOption(s, SiteOpt::PasvMode, 1);
        Drive.Requests = &Requests;
        // Run and the tests pump this loop to wait for OnEndCmd.
        Drive.OwnerLoop = &Loop;
        // Every wait in these tests polls this flag.
        Drive.OnEndCmd = [this](TQNFtpDrive&) { Ended = true; };
        // Log collects every line, both protocol lines such as "> PWD" and the driver's own
        // messages. The tests search it and print it when an assertion fails.
        Drive.OnMessProc = [this](TQNFtpDrive&, const std::string& line, TDisplayMessTypeDef) { Log += line + "\n"; };
        // Null entries and the two end markers are left out, so Listed holds only entry names in
        // the order they came.
        Drive.OnFtpDirListOut = [this](TQNFtpDrive&, const TQNFileData* e, TFtpDirOutType type, int) {
            if (e && type != fFDOEnd && type != fFDOEndEX) Listed.push_back(e->FileName);
        };
    }
    // Queues list and pumps the owner's loop until the driver says the work ended.
    void Run(TCmdList& list) {
        // Cleared first, or a true left from the previous run would end the wait at once.
        Ended = false;
        Drive.EnqueueCommands(list);
        // The worker runs the queued list only after this call; the batch test calls it after
        // StartBatchDownload in the same way.
        Drive.ResumeWorker();
        // Fails after 60 seconds and prints the whole log.
        ASSERT_TRUE(Loop.PumpUntil([this] { return Ended; }, std::chrono::seconds(60))) << Log;
    }
    void Login(bool withListing = false) {
        TCmdList list;
        // QueueLogin appends the login commands, plus a listing when withListing is true, and Run
        // then carries them out.
        Drive.QueueLogin(withListing, list);
        Run(list);
    }
    // Builds a command whose source is a folder under the server root, so a download fetches the
    // whole tree in one enqueue call.
    std::unique_ptr<TQNCmdDo> RemoteDir(const std::string& name) {
        auto c = std::make_unique<TQNCmdDo>();
        c->SourceEntry.Dir = "/";
        c->SourceEntry.FileName = name;
        c->SourceEntry.IsDir = true;
        return c;
    }

    std::vector<std::string> Env;
    // Work holds the server's files, the cache data and the session log. Mine is the local side of
    // every transfer.
    TempDir Work, Mine;
    std::unique_ptr<TFtpServer> Server;
    TEventLoop Loop;
    TScriptedRequests Requests;
    // Declared after Requests and Loop, whose addresses it holds, so it is destroyed before them.
    TQNFtpDrive Drive;
    bool Ended = false;
    std::string Log;
    std::vector<std::string> Listed;
};

TEST_F(FtpDriveSession, ListingComesFromTheCacheUntilAnUploadChangesTheFolder) {
    WriteFile(Server->FilesDir + "/a.txt", "a");
    TFTPMangeData& s = Drive.Site();
    // These site values and the UseDirBuffer switch are set before SetupWithCache, which opens the
    // cache under Work.
    s.SiteID = 10010;
    s.DataDir = "1";
    SetSiteOption(s, SiteOpt::UseDirBuffer, 1);
    Drive.SetupWithCache(Work.file("data"), false, Work.file("session.log"));
    Login(true);
    EXPECT_EQ(Listed, std::vector<std::string>{"a.txt"});
    // The first listing after login comes from the server, so the cache message is absent.
    EXPECT_EQ(Log.find("使用缓存"), std::string::npos);

    Listed.clear();
    TCmdList refresh;
    Drive.QueueRefresh(refresh, true);
    Run(refresh);
    // A second listing of the same folder is answered from the cache.
    EXPECT_NE(Log.find("使用缓存"), std::string::npos) << Log;
    EXPECT_EQ(Listed, std::vector<std::string>{"a.txt"});

    // An upload into the folder makes its cached listing stale.
    WriteFile(Mine.file("b.txt"), "bb");
    auto up = std::make_unique<TQNCmdDo>();
    up->SourceEntry.Dir = Mine.path();
    up->SourceEntry.FileName = "b.txt";
    // Two bytes, the length of "bb".
    up->SourceEntry.FileSize = 2;
    TCmdList work;
    // The upload goes into "/", the folder whose listing was cached.
    Drive.QueueUpload(std::move(up), "/", false, work);
    Run(work);
    // The log is cleared so the search below sees only the second refresh.
    Log.clear();
    Listed.clear();
    Drive.QueueRefresh(refresh, true);
    Run(refresh);
    EXPECT_EQ(Log.find("使用缓存"), std::string::npos) << Log;
    // b.txt appears, so this listing came from the server.
    EXPECT_EQ(Listed, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(Drive.FailedCount(), 0) << Log;

    // The log file never holds the password.
    const std::string file = ReadFile(Work.file("session.log"));
    EXPECT_NE(file.find("> Pass 密码不显示"), std::string::npos) << file;
    // The server's real password appears nowhere in the file.
    EXPECT_EQ(file.find(Server->Password), std::string::npos);
}

TEST_F(FtpDriveSession, ApplyToAllHoldsForOneEnqueueCallOnly) {
    // Each name also exists locally with other content ("mine"), so every download meets an
    // existing target.
    for (const char* name : {"t/1.bin", "t/2.bin", "t/3.bin", "u.bin"}) {
        fs::create_directories(fs::path(Server->FilesDir + "/" + name).parent_path());
        WriteFile(Server->FilesDir + "/" + name, "server data");
    }
    fs::create_directories(Mine.file("t"));
    for (const char* name : {"t/1.bin", "t/2.bin", "t/3.bin", "u.bin"}) WriteFile(Mine.file(name), "mine");
    // The first answer, skip with apply to all, is meant for the tree download. The second, a
    // plain overwrite, is meant for the single file.
    Requests.Answers = {TExistAnswer{kAnswerSkipExisting, true, ""}, TExistAnswer{kAnswerOverwriteExisting, false, ""}};
    Login();
    TCmdList tree;
    Drive.QueueDownload(RemoteDir("t"), Mine.path(), false, tree);
    Run(tree);
    // Asked once for the three files of the folder; all kept.
    EXPECT_EQ(Requests.Asked.size(), 1u) << Log;
    EXPECT_EQ(ReadFile(Mine.file("t/2.bin")), "mine");
    // One file was asked about and the other two followed the remembered skip, giving 3 skipped.
    EXPECT_EQ(Drive.SkippedCount(), 3);

    auto file = std::make_unique<TQNCmdDo>();
    file->SourceEntry.Dir = "/";
    file->SourceEntry.FileName = "u.bin";
    // 11 is the length of "server data".
    file->SourceEntry.FileSize = 11;
    TCmdList single;
    Drive.QueueDownload(std::move(file), Mine.path(), false, single);
    Run(single);
    // A new enqueue call asks again, because the remembered skip does not carry over, and the
    // overwrite answer then takes the server's copy.
    EXPECT_EQ(Requests.Asked.size(), 2u);
    EXPECT_EQ(ReadFile(Mine.file("u.bin")), "server data");
}

TEST_F(FtpDriveSession, AMissingPasswordIsAskedForAndABlankAnswerCancels) {
    // With no stored password the login must call RequestPassword.
    Drive.Site().PassWord.clear();
    Requests.Password = Server->Password;
    Login();
    EXPECT_TRUE(Drive.LoggedIn()) << Log;
    EXPECT_EQ(Requests.PasswordAsked, 1);

    // A second driver without the fixture's wiring. Its requests object has an empty Password, so
    // RequestPassword returns false.
    TQNFtpDrive other;
    TScriptedRequests none;
    other.Site().ServerName = "127.0.0.1";
    other.Site().Port = std::to_string(Server->Port);
    other.Site().UserName = Server->User;
    other.Site().PassWord.clear();
    other.Requests = &none;
    other.OwnerLoop = &Loop;
    bool ended = false;
    other.OnEndCmd = [&](TQNFtpDrive&) { ended = true; };
    TCmdList list;
    other.QueueLogin(false, list);
    other.EnqueueCommands(list);
    other.ResumeWorker();
    ASSERT_TRUE(Loop.PumpUntil([&] { return ended; }, std::chrono::seconds(30)));
    // The blank answer stops the worker unlogged after one question, not a repeated one.
    EXPECT_TRUE(other.Stopped());
    EXPECT_FALSE(other.LoggedIn());
    EXPECT_EQ(none.PasswordAsked, 1);
}

TEST_F(FtpDriveSession, AnIdleSessionSendsTheKeepAliveCommandsInTurn) {
    Drive.Settings.KeepInterVal = 1;
    Drive.Settings.KeepAliveCmd = {"NOOP", "PWD"};
    Login();
    // find and rfind differ only when "> PWD" occurs at least twice: with no match both are npos,
    // and with one match both give the same position.
    ASSERT_TRUE(Loop.PumpUntil([this] { return Log.find("> PWD") != Log.rfind("> PWD"); }, std::chrono::seconds(10)))
        << Log;
    // NOOP comes before the last PWD, so the commands are sent in turn rather than PWD alone.
    EXPECT_LT(Log.find("> NOOP"), Log.rfind("> PWD"));
}

// The user's controls: a disconnect stops the worker with nothing left queued; a
// reconnect logs in afresh and lists the folder.
TEST_F(FtpDriveSession, DisconnectStopsTheWorkerAndReconnectLogsInAgain) {
    WriteFile(Server->FilesDir + "/seen.txt", "x");
    // Login without a listing leaves Listed empty, so the reconnect's listing is all it holds
    // later.
    Login();
    ASSERT_TRUE(Drive.LoggedIn());
    Ended = false;
    // The disconnect also ends with OnEndCmd, which is what the wait relies on.
    Drive.DisconnectByUser();
    ASSERT_TRUE(Loop.PumpUntil([this] { return Ended; }, std::chrono::seconds(10))) << Log;
    EXPECT_TRUE(Drive.Stopped());
    // Bit value 2 is clear after the disconnect and, as checked below, set again after the
    // reconnect's login.
    EXPECT_EQ(Drive.StatusBits() & 2, 0);
    EXPECT_NE(Log.find("用户断开连接"), std::string::npos) << Log;

    Ended = false;
    Drive.Reconnect(true);
    ASSERT_TRUE(Loop.PumpUntil([this] { return Ended; }, std::chrono::seconds(30))) << Log;
    EXPECT_TRUE(Drive.LoggedIn()) << Log;
    EXPECT_EQ(Listed, std::vector<std::string>{"seen.txt"});
    EXPECT_EQ(Drive.StatusBits() & 2, 2);
}

// The transfer queue's way in: one item per batch, the session reused, the batch's
// result in the site record.
TEST_F(FtpDriveSession, BatchesReportTheirResultAndReuseTheSession) {
    WriteFile(Server->FilesDir + "/one.bin", "one");
    // The target folder is set on the command itself here, not passed to a Queue call.
    auto item = [this](const char* name) {
        auto c = std::make_unique<TQNCmdDo>();
        c->SourceEntry.Dir = "/";
        c->SourceEntry.FileName = name;
        c->TargetDir = Mine.path();
        c->FreeAfterRun = true;
        return c;
    };
    Ended = false;
    // The second call passes true and, as the checks below show, reuses the logged-in session with
    // no new USER command.
    Drive.StartBatchDownload(item("one.bin"), false);
    Drive.ResumeWorker();
    ASSERT_TRUE(Loop.PumpUntil([this] { return Ended; }, std::chrono::seconds(30))) << Log;
    // Result is 0 after a good batch and 1 after the missing file below.
    EXPECT_EQ(Drive.Site().Session.Result, 0) << Log;
    EXPECT_NE(Log.find("命令正常结束"), std::string::npos) << Log;
    EXPECT_EQ(ReadFile(Mine.file("one.bin")), "one");

    Ended = false;
    Log.clear();
    Drive.StartBatchDownload(item("missing.bin"), true);
    Drive.ResumeWorker();
    ASSERT_TRUE(Loop.PumpUntil([this] { return Ended; }, std::chrono::seconds(30))) << Log;
    EXPECT_NE(Log.find("使用已经连接的线程"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("> USER"), std::string::npos) << Log;
    EXPECT_EQ(Drive.Site().Session.Result, 1) << Log;
    EXPECT_NE(Log.find("命令出错"), std::string::npos) << Log;
}

// A source that cannot be read fails its upload, and a source to be deleted after its
// upload stays unless the server holds all of it.
TEST_F(FtpDriveSession, AnUploadThatCannotReadItsSourceFailsAndKeepsIt) {
    // A folder under a file's name, so reading it as an upload source fails.
    fs::create_directories(Mine.file("not-a-file"));
    WriteFile(Mine.file("keep.txt"), "keep me");
    Login();
    auto bad = std::make_unique<TQNCmdDo>();
    bad->SourceEntry.Dir = Mine.path();
    bad->SourceEntry.FileName = "not-a-file";
    bad->SourceEntry.FileSize = 100;
    // NoCheck keeps the existing-target question out of the test.
    bad->ExistCheck = FtpExist::NoCheck;
    TCmdList list;
    Drive.QueueUpload(std::move(bad), "/", false, list);
    Run(list);
    EXPECT_EQ(Drive.FailedCount(), 1) << Log;

    // Text mode: the server's length cannot confirm the upload, so the source stays.
    auto text = std::make_unique<TQNCmdDo>();
    text->SourceEntry.Dir = Mine.path();
    text->SourceEntry.FileName = "keep.txt";
    text->SourceEntry.FileSize = 7;
    text->ExistCheck = FtpExist::NoCheck;
    text->AfterAction = FtpAfter::DeleteSource;
    Drive.Settings.FtpFileNameTB = 0;
    // The same list is queued again after its first run.
    Drive.QueueUpload(std::move(text), "/", false, list);
    Run(list);
    EXPECT_TRUE(fs::exists(Mine.file("keep.txt")));
    EXPECT_NE(Log.find("保留本地文件"), std::string::npos) << Log;
}

// Sets Env before the base SetUp, which passes it to the server it starts.
class FtpDriveDropped : public FtpDriveSession {
protected:
    void SetUp() override {
        Env = {"PYFTPD_DROP_AFTER=200000"};
        FtpDriveSession::SetUp();
    }
};

TEST_F(FtpDriveDropped, ADroppedSessionIsLoggedInAgainAndTheFileResumed) {
    // The checks below expect the download of this file to be cut off and resumed.
    const std::string data = PatternBytes(1000000, 5);
    WriteFile(Server->FilesDir + "/big.bin", data);
    // Re-login is switched on with a count of 2.
    SetSiteOption(Drive.Site(), SiteOpt::ReLogin, 1);
    SetSiteOption(Drive.Site(), SiteOpt::ReLoginCount, 2);
    Login();
    auto file = std::make_unique<TQNCmdDo>();
    file->SourceEntry.Dir = "/";
    file->SourceEntry.FileName = "big.bin";
    file->SourceEntry.FileSize = int64_t(data.size());
    TCmdList list;
    Drive.QueueDownload(std::move(file), Mine.path(), false, list);
    Run(list);
    EXPECT_NE(Log.find("服务器断开, 正在重新登录"), std::string::npos) << Log;
    // A REST line shows the download went on from an offset instead of starting over.
    EXPECT_NE(Log.find("REST "), std::string::npos) << Log;
    // EXPECT_TRUE on == keeps both megabyte strings out of any failure message, which EXPECT_EQ
    // would print.
    EXPECT_TRUE(ReadFile(Mine.file("big.bin")) == data);
    EXPECT_EQ(Drive.FailedCount(), 0) << Log;
}

} // namespace
} // namespace tq::test
