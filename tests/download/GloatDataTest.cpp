/*
 * Tests TGloatData: storing download records, starting jobs on drivers up to a running limit,
 * filing finished jobs into categories, the URL history, schedules, speed sharing and shutdown.
 * The fixture gives the manager a temporary store, a headless desktop that records sounds and
 * started programs, a clock the test controls, and a FakeWorld whose factory builds FakeDriver
 * objects. A fake driver makes progress or ends only when a test calls Progress, Complete or
 * EndStop. Time moves only through Ticks, so each decision falls on a known tick. Reopen destroys
 * the manager and opens the same store again, which checks what reached disk.
 */
#include "download/GloatData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>

#include "download/BlockMap.h"
#include "download/JobRequest.h"
#include "download/JobTrust.h"
#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "tests/download/StoreTestHelpers.h"
#include "tests/support/TestSupport.h"

namespace tq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Fake drivers: a run "downloads" only when the test says so, writing the record under
// its Lock as the real worker does.
struct FakeWorld;

// Stands in for a download worker. Starting only sets a flag, and opening records its arguments
// and a copy of the job's limits. The job record is changed only under the job's Lock, the way a
// worker thread changes it.
class FakeDriver : public TJobDriver {
public:
    FakeDriver(TDLMangeData& job, FakeWorld& world);
    ~FakeDriver() override;

    void Configure(TDriverSettings settings) override;
    bool OpenJob(int protocol, bool fresh) override;
    bool CanUseTls() const override;
    void StartThread() override { started = true; }
    void StopAll() override;
    // A driver that never started counts as ended, so a driver whose open failed does not hold up
    // the manager.
    bool Ended() const override { return !started || ended; }
    bool AllIdle() const override { return idle; }
    std::vector<uint8_t> CopyBlockMap() const override { return {255, 1, 0}; }
    std::vector<std::vector<std::string>> CopyConnLogs() const override { return {}; }

    // The worker's side.
    void Progress(int64_t done, int64_t size) {
        std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
        job.DoneSize = done;
        job.FileSize = size;
    }
    // Marks the record finished the way the worker does: done equals size, completed, not running,
    // thread ended. The manager only notices this on a later tick.
    void Complete() {
        std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
        job.DoneSize = job.FileSize;
        job.Completed = 1;
        job.Running = 0;
        job.ThreadEnded = 1;
        ended = true;
    }
    // A stop finishing: the record keeps what the done blocks add up to.
    void EndStop(int64_t doneBlocks) {
        std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
        job.DoneSize = doneBlocks;
        job.Running = 0;
        job.ThreadEnded = 1;
        ended = true;
    }

    TDLMangeData& job;
    FakeWorld& world;
    // Counts drivers made by the world, starting at 1, so events can tell a replacement driver
    // from the first one made for the same job.
    int serial;
    bool started = false;
    bool ended = false;
    bool stopRequested = false;
    bool idle = true;
};

struct OpenCall {
    int32_t jobID;
    int protocol;
    bool fresh;
};

// Shared by every driver in a fixture. endOnStop, openOk and canUseTls are read when a driver is
// stopped, opened or asked about TLS, so changing one affects the calls that follow.
struct FakeWorld {
    std::map<int32_t, FakeDriver*> live;  // by JobID
    std::vector<OpenCall> opens;
    std::vector<std::string> events;      // "create N" / "destroy N" in order
    std::map<int32_t, TDriverSettings> settings;
    std::map<int32_t, TDLMangeRunTime> limitsAtOpen;
    bool endOnStop = true;
    bool openOk = true;
    bool canUseTls = true;
    int created = 0;

    TDriverFactory Factory() {
        return [this](TDLMangeData& job, const std::string&) {
            return std::make_unique<FakeDriver>(job, *this);
        };
    }
    FakeDriver& Live(int32_t id) {
        auto it = live.find(id);
        if (it == live.end()) throw std::runtime_error("no live driver for job " + std::to_string(id));
        return *it->second;
    }
    // Counts drivers that have started and not ended; a driver that was made but never started is
    // not counted.
    int Running() const {
        int n = 0;
        for (const auto& [id, d] : live) n += d->started && !d->ended ? 1 : 0;
        return n;
    }
};

FakeDriver::FakeDriver(TDLMangeData& j, FakeWorld& w) : job(j), world(w), serial(++w.created) {
    world.live[job.JobID] = this;
    world.events.push_back("create " + std::to_string(serial));
}

FakeDriver::~FakeDriver() {
    // Only the entry that still points at this driver is erased, so a newer driver already listed
    // for the same job keeps its entry.
    auto it = world.live.find(job.JobID);
    if (it != world.live.end() && it->second == this) world.live.erase(it);
    world.events.push_back("destroy " + std::to_string(serial));
}

void FakeDriver::Configure(TDriverSettings settings) {
    world.settings[job.JobID] = std::move(settings);
}

bool FakeDriver::OpenJob(int protocol, bool fresh) {
    world.opens.push_back({job.JobID, protocol, fresh});
    std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
    // Slices the job down to its TDLMangeRunTime part under the lock, capturing the limits exactly
    // as they stood when the job was opened.
    world.limitsAtOpen[job.JobID] = static_cast<const TDLMangeRunTime&>(job);
    return world.openOk;
}

bool FakeDriver::CanUseTls() const { return world.canUseTls; }

// With endOnStop the stop finishes at once and keeps the done size the worker last wrote. With it
// off the run stays stopping until the test calls EndStop.
void FakeDriver::StopAll() {
    stopRequested = true;
    if (world.endOnStop) {
        int64_t done;
        {
            std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
            done = job.DoneSize;
        }
        EndStop(done);
    }
}

class GloatDataTest : public ::testing::Test {
protected:
    // The local date stays fixed at a Friday at 12:00 and only nowMs moves, so schedule tests set
    // Hour, Minute and Day themselves.
    void SetUp() override {
        options = std::make_unique<TQNoption>(t.file("registry.db"));
        local.Year = 2026;
        local.Month = 12;
        local.Day = 11;
        local.Hour = 12;
        Open();
    }

    void Open() {
        g = std::make_unique<TGloatData>(t.file("data"), *options, desktop, world.Factory());
        // The manager reads time only through these two functions, so nothing in these tests
        // depends on the real clock.
        g->SetClock([this] { return nowMs; }, [this] { return local; });
        ASSERT_TRUE(g->OpenStore(t.file("save"))) << g->LastError();
    }
    void Reopen() {
        g.reset();
        Open();
    }

    // Builds an unsaved record whose file name is the text after the last slash. Start mode 0
    // gives a waiting job, 1 a stopped one and 2 a scheduled one, as
    // NewJobGetsItsFilesStateAndHistory checks.
    TDLMangeData Record(const std::string& url, int32_t startMode = 0,
                        int32_t doneClass = kDoneClassID) {
        TDLMangeData r;
        r.URL = url;
        r.FileName = url.substr(url.rfind('/') + 1);
        r.SavePath = t.file("save");
        r.StartMode = startMode;
        r.DoneClassID = doneClass;
        return r;
    }
    // A refused add only fails the expectation; the returned JobID is whatever the refusal
    // carried.
    int32_t Add(const std::string& url, int32_t startMode = 0, int32_t doneClass = kDoneClassID) {
        TAddJobResult r = g->AddNewJob(Record(url, startMode, doneClass));
        EXPECT_EQ(r.Status, TAddJobResult::TStatus::Added) << r.Message;
        return r.JobID;
    }
    // Gives -1 for a job no longer in the running list, such as one already filed. The state is
    // read under the job's lock because drivers write the record.
    int32_t State(int32_t id) {
        TJobData* job = g->FindJob(id);
        if (!job) return -1;
        std::lock_guard<std::recursive_mutex> lk(job->Data->Lock.Mutex);
        return job->Data->State;
    }
    // Each tick moves the clock 200 ms, so five ticks make one second and fifty make ten.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            nowMs += 200;
            g->Tick();
        }
    }
    std::vector<int32_t> ClassJobIDs(int32_t classID) {
        std::vector<int32_t> ids;
        for (const TJobSnapshot& s : g->ClassSnapshot(classID)) ids.push_back(s.JobID);
        return ids;
    }

    TempDir t;
    std::unique_ptr<TQNoption> options;
    THeadlessDesktop desktop;
    FakeWorld world;
    uint32_t nowMs = 1000;
    TDateTimeFields local;
    std::unique_ptr<TGloatData> g;
};

// With a limit of five and ten waiting jobs, one tick starts the first five in list order, and
// later ticks start none until a run ends.
TEST_F(GloatDataTest, EveryFreeSlotFillsAtOnceAndAFinishedRunHandsItsSlotOver) {
    options->WriteIntOpt(ioMaxCanRunJob, 5);
    std::vector<int32_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(Add("http://h/f" + std::to_string(i) + ".zip"));
    for (int32_t id : ids) EXPECT_EQ(State(id), kJobWaiting);
    EXPECT_TRUE(g->HasWork());

    // One tick fills every slot, in list order, and never more than the limit.
    Ticks(1);
    EXPECT_EQ(world.Running(), 5);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(State(ids[i]), i < 5 ? kJobRunning : kJobWaiting) << i;
    Ticks(4);
    EXPECT_EQ(world.Running(), 5);
    EXPECT_EQ(g->RunningCount(), 5);

    // The tick that sees a run end files it and gives its slot to the next job.
    world.Live(ids[0]).Progress(100, 100);
    world.Live(ids[0]).Complete();
    EXPECT_TRUE(g->RunEndedUnseen());
    Ticks(1);
    EXPECT_FALSE(g->RunEndedUnseen());
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 1u);
    EXPECT_EQ(g->FindJob(ids[0]), nullptr);
    EXPECT_EQ(world.Running(), 5);
    EXPECT_EQ(State(ids[5]), kJobRunning);
    EXPECT_EQ(State(ids[6]), kJobWaiting);

    // Three ending together: three filed and three started in one tick, still five.
    EXPECT_EQ(g->StopJobs({ids[6]}), 1);  // a waiting job that is stopped never starts
    for (size_t i : {1, 2, 3}) world.Live(ids[i]).Complete();
    Ticks(1);
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 4u);
    EXPECT_EQ(world.Running(), 5);
    EXPECT_EQ(State(ids[6]), kJobStopped);
    for (size_t i : {7, 8, 9}) EXPECT_EQ(State(ids[i]), kJobRunning) << i;
    EXPECT_EQ(g->RunningCount(), 5);
}

// Quick ticks (a run ended) start the next job at once; filing waits for the tick's
// cadence while runs go on, and happens at once when none is left going.
TEST_F(GloatDataTest, QuickTicksStartAtOnceAndFileAtTheCadence) {
    options->WriteIntOpt(ioMaxCanRunJob, 2);
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(Add("http://h/q" + std::to_string(i) + ".zip"));
    Ticks(1);
    // Moves the clock 20 ms, far less than the 200 ms tick. A quick tick can therefore hand over a
    // slot without yet reaching the next filing.
    const auto quickTick = [&] {
        nowMs += 20;
        g->Tick();
    };
    world.Live(ids[0]).Complete();
    quickTick();  // the first filing is at once
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 1u);
    EXPECT_EQ(State(ids[2]), kJobRunning);
    world.Live(ids[1]).Complete();
    EXPECT_TRUE(g->RunEndedUnseen());
    quickTick();
    EXPECT_EQ(State(ids[3]), kJobRunning) << "the slot is handed over at once";
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 1u) << "filed at the next cadence";
    EXPECT_FALSE(g->RunEndedUnseen()) << "taken in: no reason for another tick at once";
    EXPECT_EQ(State(ids[1]), kJobCompleted);
    nowMs += 200;
    g->Tick();
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 2u);
    world.Live(ids[2]).Complete();
    world.Live(ids[3]).Complete();
    quickTick();  // nothing left running: at once
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 4u);
    EXPECT_TRUE(g->RunningList().empty());
}

// Two slots and failing opens: each failed start still uses up a slot for that tick, so only two
// opens are tried. Once opens succeed, the next tick fills both slots from job 2 on, and job 4
// still waits.
TEST_F(GloatDataTest, StartsThatFailAtOnceStillCountAgainstTheLimitOfTheirTick) {
    options->WriteIntOpt(ioMaxCanRunJob, 2);
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Add("http://h/g" + std::to_string(i) + ".zip"));
    world.openOk = false;
    Ticks(1);
    EXPECT_EQ(world.opens.size(), 2u) << "two slots, two tries in this tick";
    world.openOk = true;
    Ticks(1);
    EXPECT_EQ(world.Running(), 2);
    EXPECT_EQ(State(ids[0]), kJobFailed);
    EXPECT_EQ(State(ids[2]), kJobRunning);
    EXPECT_EQ(State(ids[4]), kJobWaiting);
}

// stays has the running category as its done category. On completing it is filed there, keeps its
// place in the running list and is the only job left after the reopen.
TEST_F(GloatDataTest, RunsEndingInOneTickAreFiledTogetherAndSurviveAReopen) {
    options->WriteIntOpt(ioMaxCanRunJob, 4);
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(Add("http://h/d" + std::to_string(i) + ".zip"));
    const int32_t stays = Add("http://h/stays.zip", 0, kRunningClassID);
    Ticks(1);
    for (int32_t id : ids) world.Live(id).Complete();
    std::vector<std::pair<int32_t, int32_t>> filed;
    // The handler is set after the starting tick, so it sees only the filing tick. The four jobs
    // must arrive in list order, each with the done category.
    g->OnJobFiled = [&](int32_t id, int32_t cls, int64_t) { filed.emplace_back(id, cls); };
    Ticks(1);
    ASSERT_EQ(filed.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(filed[i], std::make_pair(ids[i], kDoneClassID)) << i;
    EXPECT_EQ(g->RunningList().size(), 1u);
    Ticks(1);  // the fifth job got a slot
    world.Live(stays).Complete();
    Ticks(1);
    ASSERT_EQ(filed.size(), 5u);
    EXPECT_EQ(filed[4], std::make_pair(stays, kRunningClassID));

    // Every filed job is in its category once, its history line names the category, and
    // no record of the running category is left live for it.
    const std::string history = ReadFile(g->DownloadDir() + "/DLUrlList.idx");
    for (int i = 0; i < 4; ++i) {
        const std::string url = "http://h/d" + std::to_string(i) + ".zip";
        EXPECT_NE(history.find(url + "*202|"), std::string::npos) << history;
        EXPECT_EQ(history.find(url + "*201|"), std::string::npos) << history;
    }
    Reopen();
    EXPECT_EQ(ClassJobIDs(kDoneClassID).size(), 4u);
    ASSERT_EQ(g->RunningList().size(), 1u);
    EXPECT_EQ(g->RunningList()[0]->Data->URL, "http://h/stays.zip");
    // IDs handed out before the reopen are never handed out again.
    std::vector<int32_t> all = ClassJobIDs(kDoneClassID);
    all.push_back(Add("http://h/new.zip"));
    all.push_back(g->RunningList()[0]->Data->JobID);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Before the batch, running.zip is in the running list and filed.zip has moved to the done
// category. RUNNING.zip is refused as a copy of running.zip, so the check ignores the path's
// letter case. The second a.zip is refused because the first was added earlier in the same batch.
// filed.zip is found in the history, and the gopher URL fails as unsupported.
TEST_F(GloatDataTest, BatchAddGivesEachRecordItsResultInOrder) {
    Add("http://h/running.zip");
    ASSERT_EQ(g->AddNewJob(Record("http://h/filed.zip")).Status, TAddJobResult::TStatus::Added);
    const int32_t filedID = g->RunningList().back()->Data->JobID;
    ASSERT_EQ(g->MoveJobs(kRunningClassID, {filedID}, kDoneClassID).Moved, 1);

    std::vector<TDLMangeData> recs;
    for (const char* url : {"http://h/a.zip", "http://h/RUNNING.zip", "http://h/b.zip", "http://h/a.zip",
                            "http://h/filed.zip", "gopher://h/x", "http://h/c.zip"})
        recs.push_back(Record(url));
    std::vector<const TDLMangeData*> batch;
    for (const auto& r : recs) batch.push_back(&r);
    const std::vector<TAddJobResult> results = g->AddNewJobs(batch);
    ASSERT_EQ(results.size(), recs.size());
    using S = TAddJobResult::TStatus;
    const std::vector<S> want = {S::Added, S::Duplicate, S::Added, S::Duplicate, S::Duplicate, S::Failed, S::Added};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(results[i].Status, want[i]) << i << " " << results[i].Message;
    EXPECT_EQ(results[1].Message, "http://h/RUNNING.zip已经在正在下在列表中");
    EXPECT_EQ(results[3].Message, "http://h/a.zip已经在正在下在列表中");
    EXPECT_EQ(results[4].Message, "http://h/filed.zip已经在 “下载完成” 列表中");
    // Job IDs rise in batch order; refused records take no place between them.
    EXPECT_LT(results[0].JobID, results[2].JobID);
    EXPECT_LT(results[2].JobID, results[6].JobID);
    for (size_t i : {0, 2, 6}) {
        ASSERT_NE(results[i].Job, nullptr);
        EXPECT_EQ(g->FindJob(results[i].JobID), results[i].Job);
        EXPECT_EQ(State(results[i].JobID), kJobWaiting);
    }

    // One history line per new URL; unchecked, a URL of the history is added without
    // a second line.
    const std::string history = ReadFile(g->DownloadDir() + "/DLUrlList.idx");
    for (const char* url : {"http://h/a.zip*201|", "http://h/b.zip*201|", "http://h/c.zip*201|"}) {
        // Each new URL must appear exactly once: a second search starting one past the first hit
        // must find nothing.
        const size_t at = history.find(url);
        EXPECT_NE(at, std::string::npos) << url;
        EXPECT_EQ(history.find(url, at + 1), std::string::npos) << url;
    }
    TDLMangeData again = Record("http://h/filed.zip");
    // false skips the duplicate check, so filed.zip is added again, and its earlier history line
    // stays the only one for that URL.
    EXPECT_EQ(g->AddNewJobs({&again}, false)[0].Status, S::Added);
    const std::string after = ReadFile(g->DownloadDir() + "/DLUrlList.idx");
    EXPECT_EQ(after.find("http://h/filed.zip*"), after.rfind("http://h/filed.zip*"));

    Reopen();
    // Five jobs after the reopen: running.zip, the three batch adds and the unchecked filed.zip,
    // in the order they were added.
    EXPECT_EQ(g->RunningList().size(), 5u);
    std::vector<std::string> urls;
    for (const auto& j : g->RunningList()) urls.push_back(j->Data->URL);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://h/running.zip", "http://h/a.zip", "http://h/b.zip",
                                              "http://h/c.zip", "http://h/filed.zip"}));
}

// Killed after the finished file was renamed but before the record had its length:
// the next start must not fetch the file again beside the finished one.
TEST_F(GloatDataTest, JobsStoredWithoutTheirHistoryLinesStayDuplicatesAfterFiling) {
    // As a kill between storing a batch and appending its history lines leaves them.
    const int32_t a = Add("http://h/a.zip", 1);
    Add("http://h/b.zip", 1);
    const std::string historyFile = g->DownloadDir() + "/DLUrlList.idx";
    // Deleting the history file while no manager is open leaves jobs that are stored but have no
    // history lines. The next open must write a line for each of them.
    g.reset();
    ASSERT_EQ(::unlink(historyFile.c_str()), 0);
    Open();
    const std::string history = ReadFile(historyFile);
    EXPECT_NE(history.find("http://h/a.zip*201|"), std::string::npos) << history;
    EXPECT_NE(history.find("http://h/b.zip*201|"), std::string::npos) << history;
    // A second open adds nothing more.
    Reopen();
    EXPECT_EQ(ReadFile(historyFile), history);
    // After a is filed, its rebuilt history line must still make a later add of the same URL a
    // duplicate.
    ASSERT_EQ(g->MoveJobs(kRunningClassID, {a}, kDoneClassID).Moved, 1);
    EXPECT_EQ(g->AddNewJob(Record("http://h/a.zip")).Status, TAddJobResult::TStatus::Duplicate);
}

// Each case leaves a block map whose first three entries are done and whose last is done or free,
// with the record's FileSize still 0. Only when the partial file is gone and every block is done
// does the start count as a resume. The file size is then taken from the finished file on disk.
TEST_F(GloatDataTest, ResumeOfARunFinishedBeforeItsNumbersWereSavedIsNoFreshStart) {
    struct Case {
        const char* name;
        bool partialLeft;
        char lastMapByte;
        bool fresh;
    };
    const Case cases[] = {
        {"finished and renamed", false, char(kBlockDone), false},
        {"partial file still there", true, char(kBlockDone), true},
        {"a block not done", false, char(kBlockFree), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = Add(std::string("http://h/") + c.name + ".bin", 1);
        TJobData* job = g->FindJob(id);
        ASSERT_NE(job, nullptr);
        TDLMangeData& d = *job->Data;
        // Three blocks plus 100 bytes fills four map entries, with the last block only partly
        // used.
        const std::string body(3 * kBlockSize + 100, 'x');
        WriteFile(JoinLocalPath(d.SavePath, d.FileName), body);
        // Removing the partial file leaves what a finished and renamed download looks like on
        // disk.
        if (!c.partialLeft) ::unlink(JoinLocalPath(d.SavePath, d.TempFileName).c_str());
        WriteFile(JoinLocalPath(g->DownloadDir(), d.BlockFileName),
                  std::string(3, char(kBlockDone)) + c.lastMapByte);
        ASSERT_EQ(d.FileSize, 0);
        EXPECT_EQ(g->StartJobs({id}), 1);
        Ticks(1);
        ASSERT_FALSE(world.opens.empty());
        EXPECT_EQ(world.opens.back().jobID, id);
        EXPECT_EQ(world.opens.back().fresh, c.fresh);
        EXPECT_EQ(d.FileSize, c.fresh ? 0 : static_cast<int64_t>(body.size()));
        // Completing the job and ticking files it, which frees the slot for the next case's job.
        world.Live(id).Complete();
        Ticks(1);
    }
}

// ioSpeed 3.0 comes out as a budget of 3072, so the limit is scaled by 1024 and split evenly
// between running jobs: one job gets 3072 and two get 1536 each. c was added stopped, so it takes
// no share and its PeriodStamp stays 0.
TEST_F(GloatDataTest, PeriodSharesTheSpeedLimitAmongRunningJobs) {
    options->WriteFloatOpt(ioSpeed, 3.0);
    options->WriteIntOpt(ioUseSpeed, 1);
    const int32_t a = Add("http://h/a.zip");
    const int32_t b = Add("http://h/b.zip");
    const int32_t c = Add("http://h/c.zip", 1);  // manual: stays stopped
    // A start takes its share at once instead of running unlimited until the period.
    Ticks(1);
    EXPECT_EQ(g->FindJob(a)->Data->SpeedBudget, 3072);
    EXPECT_EQ(g->FindJob(a)->Data->SpeedLimited, 1);
    // By the second tick b runs as well, and its share is already half the limit before any period
    // has passed.
    Ticks(1);
    EXPECT_EQ(g->FindJob(b)->Data->SpeedBudget, 1536);
    Ticks(3);
    EXPECT_EQ(g->PeriodCounter(), 0u);
    Ticks(1);  // the sixth tick is a period
    EXPECT_EQ(g->PeriodCounter(), 1u);
    EXPECT_EQ(g->LastBudget(), 1536);
    for (int32_t id : {a, b}) {
        const TDLMangeData& d = *g->FindJob(id)->Data;
        EXPECT_EQ(d.SpeedBudget, 1536);
        EXPECT_EQ(d.SpeedLimited, 1);
        EXPECT_EQ(d.PeriodStamp, 1u);
    }
    EXPECT_EQ(g->FindJob(c)->Data->PeriodStamp, 0u);

    // One job left: it gets the whole limit, the stamp moves on.
    g->StopJobs({b});
    options->WriteIntOpt(ioUseSpeed, 0);
    Ticks(6);
    EXPECT_EQ(g->FindJob(a)->Data->SpeedBudget, 3072);
    EXPECT_EQ(g->FindJob(a)->Data->SpeedLimited, 0);
    EXPECT_EQ(g->FindJob(a)->Data->PeriodStamp, 2u);
    EXPECT_EQ(g->FindJob(b)->Data->PeriodStamp, 1u);
}

// begin and end are HHMM numbers. When begin is later than end the window runs across midnight, so
// 2200 to 600 holds 23:30 and 5:59 but not noon. Both ends are inside (22:00 and 6:00), but 6:01
// is not. Minutes above 59 and negative numbers make the window invalid and never inside.
TEST(GloatSchedule, WindowAcrossMidnightAndPlainWindow) {
    struct Row {
        int32_t begin, end;
        int hour, minute;
        bool inside, valid;
    } rows[] = {
        {2200, 600, 23, 30, true, true},  {2200, 600, 5, 59, true, true},
        {2200, 600, 12, 0, false, true},  {2200, 600, 6, 0, true, true},
        {2200, 600, 6, 1, false, true},   {2200, 600, 22, 0, true, true},
        {900, 1730, 12, 0, true, true},   {900, 1730, 8, 59, false, true},
        {900, 1730, 17, 31, false, true}, {2460, 600, 12, 0, false, false},
        {2200, 1299, 12, 0, false, false}, {-5, 600, 1, 0, false, false},
    };
    for (const Row& r : rows) {
        // valid starts as the opposite of the expected answer, so the check only passes if
        // InScheduleWindow writes it.
        bool valid = !r.valid;
        EXPECT_EQ(TGloatData::InScheduleWindow(r.begin, r.end, r.hour, r.minute, valid), r.inside)
            << r.begin << "-" << r.end << " at " << r.hour << ":" << r.minute;
        EXPECT_EQ(valid, r.valid);
    }
}

// The day mask is a decimal number read digit by digit, with Monday as the lowest digit: 1 is
// Monday only, 10000 Friday only, 1000000 Sunday only and 1111111 every day. WeekdayOf counts 0
// for Monday up to 6 for Sunday.
TEST(GloatSchedule, DayMaskDigitsFromMondayToSunday) {
    constexpr int kMonday = 0, kFriday = 4, kSunday = 6;
    EXPECT_TRUE(TGloatData::DayAllowed(1, kMonday));
    EXPECT_FALSE(TGloatData::DayAllowed(1, kSunday));
    EXPECT_TRUE(TGloatData::DayAllowed(1000000, kSunday));
    EXPECT_FALSE(TGloatData::DayAllowed(1000000, kMonday));
    EXPECT_TRUE(TGloatData::DayAllowed(10000, kFriday));
    EXPECT_FALSE(TGloatData::DayAllowed(0, kFriday));
    for (int d = 0; d < 7; ++d) EXPECT_TRUE(TGloatData::DayAllowed(1111111, d));

    struct Row {
        int y, m, d, weekday;
    } dates[] = {{2026, 12, 11, kFriday}, {2026, 12, 14, kMonday}, {2026, 12, 13, kSunday},
                 {2000, 1, 1, 5}, {1899, 12, 30, 5}, {1899, 12, 25, kMonday}};
    for (const Row& r : dates) {
        TDateTimeFields f;
        f.Year = r.y;
        f.Month = r.m;
        f.Day = r.d;
        EXPECT_EQ(TGloatData::WeekdayOf(f), r.weekday) << r.y << "-" << r.m << "-" << r.d;
    }
}

// Uses the window from 22:00 to 06:00 with both switches on and a Friday-only mask. Six ticks at
// 23:30 turn the scheduled job into a waiting one, and the next tick starts it. The job added
// stopped is never touched by the schedule.
TEST_F(GloatDataTest, ScheduleStartsInsideTheWindowAndStopsOutside) {
    options->WriteIntOpt(ioDLBeginTIme, 2200);
    options->WriteIntOpt(ioDLEndTime, 600);
    options->WriteIntOpt(ioDLBegin, 1);
    options->WriteIntOpt(ioDLEnd, 1);
    options->WriteIntOpt(ioDLDay, 10000);  // Fridays only; 2026-12-11 is a Friday
    const int32_t id = Add("http://h/night.zip", 2);
    const int32_t manual = Add("http://h/manual.zip", 1);
    EXPECT_EQ(State(id), kJobScheduled);

    local.Hour = 23;
    local.Minute = 30;
    Ticks(6);
    EXPECT_EQ(State(id), kJobWaiting);
    Ticks(1);
    EXPECT_EQ(State(id), kJobRunning);
    EXPECT_EQ(State(manual), kJobStopped);

    // Noon: outside, so the job the schedule started is stopped and waits again.
    local.Hour = 12;
    local.Minute = 0;
    Ticks(6);
    EXPECT_TRUE(world.Live(id).stopRequested);
    EXPECT_EQ(State(id), kJobScheduled);

    // Saturday night is not allowed by the mask.
    local.Day = 12;
    local.Hour = 23;
    Ticks(12);
    EXPECT_EQ(State(id), kJobScheduled);
}

// One job per row. If the done category is the running one, the job stays in the running list as
// completed with Completed reset to 0. A real category takes the job, and the unknown ID 4242
// falls back to the done category. Each filing plays the job-done sound and starts the scanner.
TEST_F(GloatDataTest, CompletedJobIsFiledByItsDoneCategory) {
    options->WriteSound(seJOBRIGHT, "/snd/ok.wav");
    const std::string scanner = t.file("scanner");
    WriteFile(scanner, "");
    options->WriteStrOpt(soDownloadScanner, scanner);
    // The scanner arguments are split on spaces. Leading, trailing and doubled spaces give no
    // empty arguments, and the file's full path comes last.
    options->WriteStrOpt(soDownloadScannerArgs, " -a  --b ");
    int32_t softwareID = 0;
    // The software category's ID is read from the tree by its caption instead of being assumed.
    g->Store().Tree().ForEach([&](TQNTreeNode& n) {
        if (n.Data->Caption == "我的软件") softwareID = n.Data->ID;
    });
    ASSERT_GT(softwareID, 0);

    struct Row {
        int32_t doneClass;
        int32_t filedIn;
    } rows[] = {{kRunningClassID, kRunningClassID}, {kDoneClassID, kDoneClassID},
                {softwareID, softwareID}, {4242, kDoneClassID}};
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.doneClass);
        const std::string url = "http://h/done" + std::to_string(n++) + ".zip";
        const int32_t id = Add(url, 0, r.doneClass);
        Ticks(1);
        world.Live(id).Progress(0, 4096);
        world.Live(id).Complete();
        const size_t sounds = desktop.SoundsPlayed.size();
        Ticks(4);
        if (r.filedIn == kRunningClassID) {
            ASSERT_NE(g->FindJob(id), nullptr);
            EXPECT_EQ(State(id), kJobCompleted);
            EXPECT_EQ(g->FindJob(id)->Data->Completed, 0);
            continue;
        }
        EXPECT_EQ(g->FindJob(id), nullptr);
        bool found = false;
        for (const TJobSnapshot& s : g->ClassSnapshot(r.filedIn)) {
            if (s.URL != url) continue;
            found = true;
            EXPECT_EQ(s.State, kJobCompleted);
            EXPECT_EQ(s.DoneSize, 4096);
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(desktop.SoundsPlayed.size(), sounds + 1);
        EXPECT_EQ(desktop.SoundsPlayed.back(), "/snd/ok.wav");
        ASSERT_FALSE(desktop.ProgramsStarted.empty());
        EXPECT_EQ(desktop.ProgramsStarted.back(),
                  (std::vector<std::string>{scanner, "-a", "--b",
                                            t.file("save") + "/" + url.substr(9)}));
        // The history names the new category, so the URL counts as a duplicate there.
        const std::string caption = g->Store().FindClass(r.filedIn)->Caption;
        EXPECT_EQ(g->CheckDuplicate(url).Message, url + "已经在 “" + caption + "” 列表中");
    }

    // Scanning only listed types: a .zip is not scanned when only .EXE is listed.
    options->WriteIntOpt(ioDownloadScanMode, 1);
    options->WriteStrOpt(soDownloadScanType, ".EXE;.COM");
    const size_t scans = desktop.ProgramsStarted.size();
    const int32_t id = Add("http://h/notscanned.zip");
    Ticks(1);
    world.Live(id).Complete();
    Ticks(4);
    EXPECT_EQ(g->FindJob(id), nullptr);
    EXPECT_EQ(desktop.ProgramsStarted.size(), scans);
}

// A completed job whose filing cannot be written (a full disk) stays completed in the
// running list, its records as they were; the cause is logged.
TEST_F(GloatDataTest, FilingThatCannotBeWrittenIsLoggedAndTheJobStays) {
    std::vector<std::string> logged;
    g->OnLog = [&](const std::string& line) { logged.push_back(line); };
    const int32_t id = Add("http://h/full.zip");
    Ticks(1);
    world.Live(id).Progress(0, 4096);
    world.Live(id).Complete();
    {
        // While the limit is in scope, writing the store file fails with "File too large", as the
        // next test's log shows; the four filing ticks all run inside it.
        test::FileSizeLimit limit(256);
        Ticks(4);
    }
    // Exactly one log line for the four ticks that tried to file the job.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("无法保存类别树, 任务未移动: "), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("DownLoad.dat"), std::string::npos) << logged[0];
    ASSERT_NE(g->FindJob(id), nullptr) << "not moved";
    EXPECT_EQ(State(id), kJobCompleted);
    EXPECT_TRUE(ClassJobIDs(kDoneClassID).empty());
    Reopen();
    ASSERT_NE(g->FindJob(id), nullptr);
    EXPECT_EQ(State(id), kJobCompleted);
}

// A failure that lasts (a full disk) is logged once a minute, not at every attempt.
TEST_F(GloatDataTest, LastingFailureIsLoggedOnceAMinute) {
    std::vector<std::string> logged;
    g->OnLog = [&](const std::string& line) { logged.push_back(line); };
    test::FileSizeLimit limit(256);
    for (int i = 0; i < 3; ++i) {
        const TAddJobResult r = g->AddNewJob(Record("http://h/f" + std::to_string(i) + ".zip"));
        EXPECT_NE(r.Status, TAddJobResult::TStatus::Added);
        Ticks(1);
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("无法保存新任务: Cannot replace \"", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find("DownLoad.dat\": File too large"), std::string::npos) << logged[0];
    // Sixty seconds later on the test clock, the same lasting failure is logged a second time.
    nowMs += 60000;
    g->AddNewJob(Record("http://h/later.zip"));
    EXPECT_EQ(logged.size(), 2u);
}

// With the shutdown option on and two jobs filed in the running category, nothing happens while b
// still runs. The tick that sees the last run end plays the all-done sound. The power-off choice
// is offered once, on the tick after that, and no desktop shutdown request is made.
TEST_F(GloatDataTest, AllDoneStepRunsOnTheTickAfterTheLastJobEnded) {
    options->WriteIntOpt(ioStutDown, 1);
    options->WriteSound(seALLOK, "/snd/all.wav");
    std::vector<std::string> choices;
    g->OnShutdownChoice = [&](const std::string& a) { choices.push_back(a); };
    const int32_t a = Add("http://h/a.zip", 0, kRunningClassID);
    const int32_t b = Add("http://h/b.zip", 0, kRunningClassID);
    Ticks(3);
    world.Live(a).Complete();
    Ticks(3);
    EXPECT_TRUE(choices.empty());  // b still runs
    world.Live(b).Complete();
    EXPECT_TRUE(g->RunEndedUnseen());  // a front end may tick at once
    Ticks(1);
    EXPECT_EQ(g->RunningCount(), 0);
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(desktop.SoundsPlayed, std::vector<std::string>{"/snd/all.wav"});
    Ticks(1);
    EXPECT_EQ(choices, std::vector<std::string>{kActionPowerOff});
    Ticks(5);
    EXPECT_FALSE(g->RunEndedUnseen());
    EXPECT_EQ(choices.size(), 1u);
    EXPECT_TRUE(desktop.ShutdownRequests.empty());
}

TEST_F(GloatDataTest, AllDoneStepFiresWhenTheLastJobWasReceivingToTheEnd) {
    // A job that falls idle as it completes has its row redrawn first and its state
    // derived a tick later: the all-done step must not take it for running then.
    options->WriteIntOpt(ioStutDown, 1);
    std::vector<std::string> choices;
    g->OnShutdownChoice = [&](const std::string& a) { choices.push_back(a); };
    const int32_t a = Add("http://h/busy.zip", 0, kRunningClassID);
    Ticks(1);
    // Not idle and with progress, the job counts as receiving right up to the tick where it
    // completes.
    world.Live(a).idle = false;
    world.Live(a).Progress(100, 200);
    Ticks(2);
    world.Live(a).Complete();
    world.Live(a).idle = true;
    Ticks(4);
    EXPECT_EQ(choices, std::vector<std::string>{kActionPowerOff});
}

TEST_F(GloatDataTest, ClassSnapshotReadsALargeCategoryWhole) {
    // More records than one slice of the reader, one of them deleted.
    TQNIndexData* done = g->Store().FindClass(kDoneClassID);
    // After removing record 4097, indexes from 4097 on hold the record one number higher. This
    // checks that the reader keeps the order across its slices and skips the deleted record.
    std::vector<std::unique_ptr<TJobData>> kept;
    for (int i = 0; i < 4100; ++i) {
        auto job = NewJobData();
        job->Data->URL = "http://h/" + std::to_string(i) + ".zip";
        job->Data->FileName = std::to_string(i) + ".zip";
        job->Data->FileSize = job->Data->DoneSize = i;
        job->Data->State = kJobCompleted;
        ASSERT_NE(g->Store().AddNode(done, *job, -1, nullptr), nullptr);
        kept.push_back(std::move(job));
    }
    ASSERT_TRUE(g->Store().RemoveJobFromClass(*kept[4097]));
    const std::vector<TJobSnapshot> all = g->ClassSnapshot(kDoneClassID);
    ASSERT_EQ(all.size(), 4099u);
    EXPECT_EQ(all[0].FileName, "0.zip");
    EXPECT_EQ(all[4095].URL, "http://h/4095.zip");
    EXPECT_EQ(all[4096].FileName, "4096.zip");
    EXPECT_EQ(all[4097].FileName, "4098.zip");
    EXPECT_EQ(all[4098].DoneSize, 4099);
    EXPECT_EQ(all[4098].ClassID, kDoneClassID);
}

// JobAddress drops the user and password, lowercases the scheme, and leaves out a port that is the
// scheme's default. The given port is used only when the URL has none. ftps defaults to 990 and
// ftpes to 21; mailto and sftp pass through unchanged even with a port given.
TEST(JobAddressTest, PortIncludedLoginLeftOut) {
    const struct {
        const char* url;
        int32_t port;
        const char* address;
    } rows[] = {
        {"http://h/a.zip", 0, "http://h/a.zip"},
        {"http://h/a.zip", 80, "http://h/a.zip"},
        {"http://h/a.zip", 8080, "http://h:8080/a.zip"},
        {"http://h:8080/a.zip", 80, "http://h:8080/a.zip"},
        {"http://u:p@h:8080/a.zip?x=1", 0, "http://h:8080/a.zip?x=1"},
        {"http://h:80/a.zip", 0, "http://h/a.zip"},
        {"ftp://h/pub/b.iso", 21, "ftp://h/pub/b.iso"},
        {"ftp://h/pub/b.iso", 2121, "ftp://h:2121/pub/b.iso"},
        {"https://h/a.zip", 0, "https://h/a.zip"},
        {"https://h/a.zip", 443, "https://h/a.zip"},
        {"https://h/a.zip", 80, "https://h:80/a.zip"},
        {"HTTPS://u@h:443/a.zip", 0, "https://h/a.zip"},
        {"ftps://h/b.iso", 990, "ftps://h/b.iso"},
        {"ftps://h/b.iso", 21, "ftps://h:21/b.iso"},
        {"ftpes://h/b.iso", 21, "ftpes://h/b.iso"},
        {"ftpes://h:990/b.iso", 0, "ftpes://h:990/b.iso"},
        {"mailto:x@h", 0, "mailto:x@h"},
        {"sftp://h/x", 22, "sftp://h/x"},
    };
    for (const auto& r : rows) EXPECT_EQ(JobAddress(r.url, r.port), r.address) << r.url << " " << r.port;
}

TEST_F(GloatDataTest, DuplicatesAreTheSameServerPortAndPath) {
    // The job dialog stores the URL without its port and keeps the port beside it.
    TDLMangeData rec = Record("http://h/x.zip", 1);
    // Stored with no port in the URL and 8080 beside it, the job matches only addresses with
    // :8080. Host case and login details make no difference.
    rec.Port = 8080;
    ASSERT_EQ(g->AddNewJob(rec).Status, TAddJobResult::TStatus::Added);
    EXPECT_EQ(g->CheckDuplicate("http://h:8080/x.zip").Status, TAddJobResult::TStatus::Duplicate);
    EXPECT_EQ(g->CheckDuplicate("http://u:p@H:8080/x.zip").Status, TAddJobResult::TStatus::Duplicate);
    EXPECT_EQ(g->CheckDuplicate("http://h:9090/x.zip").Status, TAddJobResult::TStatus::Added);
    EXPECT_EQ(g->CheckDuplicate("http://h/x.zip").Status, TAddJobResult::TStatus::Added);
    // Filed away, the history still knows it with its port.
    const int32_t id = g->RunningList().front()->Data->JobID;
    // After filing, the history still holds the address with its port, and the message names the
    // done category.
    g->MoveJobs(kRunningClassID, {id}, kDoneClassID);
    const TAddJobResult done = g->CheckDuplicate("http://h:8080/x.zip");
    EXPECT_EQ(done.Status, TAddJobResult::TStatus::Duplicate);
    EXPECT_EQ(done.Message, "http://h:8080/x.zip已经在 “下载完成” 列表中");
}

// https with :443 is the same download as https with no port. ftp, ftps and ftpes are three
// different downloads of the same path.
TEST_F(GloatDataTest, TheSchemeMakesADifferentDownload) {
    Add("http://h/s.zip");
    EXPECT_EQ(g->CheckDuplicate("https://h/s.zip").Status, TAddJobResult::TStatus::Added);
    Add("https://h/s.zip");
    EXPECT_EQ(g->CheckDuplicate("https://h:443/s.zip").Status, TAddJobResult::TStatus::Duplicate);
    Add("ftp://h/s.zip");
    EXPECT_EQ(g->CheckDuplicate("ftps://h/s.zip").Status, TAddJobResult::TStatus::Added);
    EXPECT_EQ(g->CheckDuplicate("ftpes://h/s.zip").Status, TAddJobResult::TStatus::Added);
    EXPECT_EQ(g->RunningList().size(), 3u);
}

TEST_F(GloatDataTest, DuplicateUrlsAreRefusedWithWhereTheyAre) {
    const std::string a = "http://h/dup.zip";
    Add(a);
    const size_t jobs = g->RunningList().size();
    TAddJobResult r = g->AddNewJob(Record(a));
    EXPECT_EQ(r.Status, TAddJobResult::TStatus::Duplicate);
    EXPECT_EQ(r.Message, a + "已经在正在下在列表中");
    EXPECT_EQ(g->RunningList().size(), jobs);

    const std::string b = "http://h/elsewhere.zip";
    std::string cls = "777";  // a category that no longer exists
    // Writes a history entry naming a category that no longer exists, so the message falls back to
    // one with no category name.
    g->Store().CheckUrlHistory(b, cls, nullptr, true);
    EXPECT_EQ(g->AddNewJob(Record(b)).Message, b + "已经在列表中");

    const std::string c = "http://h/deleted.zip";
    const int32_t id = Add(c, 1);
    // Removing a job moves it to the deleted category, and the duplicate message then names that
    // category.
    EXPECT_EQ(g->RemoveJobs(kRunningClassID, {id}).Moved, 1);
    EXPECT_EQ(g->AddNewJob(Record(c)).Message, c + "已经在 “已经删除” 列表中");

    // The batch path skips the check.
    EXPECT_EQ(g->AddNewJob(Record(a), false).Status, TAddJobResult::TStatus::Added);
    EXPECT_EQ(g->AddNewJob(Record("")).Status, TAddJobResult::TStatus::Failed);
}

TEST_F(GloatDataTest, ProtocolAndPortFollowTheUrl) {
    // The URL's port wins; without one the record's own port stays (the job dialog keeps
    // it there), unless it is another kind's default. FTP over TLS is stored as FTP.
    struct Row {
        const char* url;
        int32_t recordPort, protocol, port;
    } rows[] = {{"ftp://h/a.bin", 80, 1, 21},          {"ftp://h:2121/b.bin", 80, 1, 2121},
                {"http://h/c.bin", 80, 2, 80},         {"http://h:8080/d.bin", 80, 2, 8080},
                {"http://h/e.bin", 18080, 2, 18080},   {"http://h/f.bin", 21, 2, 80},
                {"ftp://h/g.bin", 2121, 1, 2121},      {"http://h/h.bin", 0, 2, 80},
                {"https://h/i.bin", 80, 3, 443},       {"https://h/j.bin", 8443, 3, 8443},
                {"https://h:80/k.bin", 443, 3, 80},    {"http://h/l.bin", 443, 2, 80},
                {"ftps://h/m.bin", 21, 1, 990},        {"ftps://h/n.bin", 80, 1, 990},
                {"ftpes://h/o.bin", 80, 1, 21},        {"ftpes://h/p.bin", 990, 1, 21},
                {"FTPES://h:2121/q.bin", 21, 1, 2121}};
    for (const Row& r : rows) {
        TDLMangeData rec = Record(r.url, 1);
        // Protocol 2 on every record checks that the URL overrides it: ftp and both TLS forms
        // store 1, http 2 and https 3. A record port of 21 or 443 on an http URL becomes 80, being
        // another kind's default, while 18080 stays.
        rec.Protocol = 2;
        rec.Port = r.recordPort;
        TAddJobResult added = g->AddNewJob(rec);
        ASSERT_EQ(added.Status, TAddJobResult::TStatus::Added) << r.url;
        EXPECT_EQ(added.Job->Data->Protocol, r.protocol) << r.url;
        EXPECT_EQ(added.Job->Data->Port, r.port) << r.url;
    }
    TAddJobResult bad = g->AddNewJob(Record("mailto:someone@h", 1));
    EXPECT_EQ(bad.Status, TAddJobResult::TStatus::Failed);
    EXPECT_EQ(bad.Message, "不支持的下载地址：mailto:someone@h");
    EXPECT_EQ(g->AddNewJob(Record("sftp://h/x.bin", 1)).Status, TAddJobResult::TStatus::Failed);

    // The stored numbers come back as they were written.
    Reopen();
    for (const Row& r : rows) {
        const auto& list = g->RunningList();
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& j) { return j->Data->URL == r.url; });
        ASSERT_NE(it, list.end()) << r.url;
        EXPECT_EQ((*it)->Data->Protocol, r.protocol) << r.url;
        EXPECT_EQ((*it)->Data->Port, r.port) << r.url;
    }
}

// Each new job gets a .blk map in the download folder and a partial file named after the file plus
// .zl!. A second job with the same file name gets a number inserted before that ending.
TEST_F(GloatDataTest, NewJobGetsItsFilesStateAndHistory) {
    const int32_t now = Add("http://h/x.iso", 0);
    TDLMangeData sameName = Record("http://h/x.iso?2", 1);
    sameName.FileName = "x.iso";
    const int32_t manual = g->AddNewJob(sameName).JobID;
    const int32_t planned = Add("http://h/y.iso", 2);
    EXPECT_EQ(State(now), kJobWaiting);
    EXPECT_EQ(g->FindJob(now)->StartPending, 1);
    EXPECT_EQ(State(manual), kJobStopped);
    EXPECT_EQ(g->FindJob(manual)->StartPending, 0);
    EXPECT_EQ(State(planned), kJobScheduled);

    const TDLMangeData& d = *g->FindJob(now)->Data;
    EXPECT_EQ(ExtractFileExt(d.BlockFileName), ".blk");
    EXPECT_TRUE(FileExists(JoinLocalPath(g->DownloadDir(), d.BlockFileName)));
    EXPECT_EQ(d.TempFileName, "x.iso.zl!");
    EXPECT_TRUE(FileExists(t.file("save/x.iso.zl!")));
    // The second job of the same name gets a partial file of its own.
    EXPECT_EQ(g->FindJob(manual)->Data->TempFileName, "x.iso1.zl!");
    EXPECT_NE(ReadFile(g->DownloadDir() + "/DLUrlList.idx").find("http://h/x.iso*201|"),
              std::string::npos);

    // Everything is in the store after a restart.
    Reopen();
    ASSERT_NE(g->FindJob(planned), nullptr);
    EXPECT_EQ(g->FindJob(planned)->Data->URL, "http://h/y.iso");
    EXPECT_EQ(State(planned), kJobScheduled);
    EXPECT_EQ(g->RunningList().size(), 3u);
}

// Counts below 1 become 1 and counts above 99 become 99, both when a job is added and when a
// stored record is loaded again.
TEST_F(GloatDataTest, ConnectionCountIsClampedWhenAddedAndWhenLoaded) {
    struct Row {
        int32_t given, kept;
    } rows[] = {{0, 1}, {-3, 1}, {1, 1}, {10, 10}, {500, 99}};
    std::vector<std::pair<int32_t, int32_t>> ids;
    int n = 0;
    for (const Row& r : rows) {
        TDLMangeData rec = Record("http://h/c" + std::to_string(n++) + ".bin", 1);
        rec.MaxConnections = r.given;
        const int32_t id = g->AddNewJob(rec).JobID;
        EXPECT_EQ(g->FindJob(id)->Data->MaxConnections, r.kept) << r.given;
        ids.emplace_back(id, r.kept);
    }
    // A damaged record on disk: 0 and a huge count.
    g->FindJob(ids[0].first)->Data->MaxConnections = 0;
    // Written straight into the records and saved, as a damaged store would hold them, so the
    // clamp on loading is what brings them back.
    g->FindJob(ids[4].first)->Data->MaxConnections = 100000;
    g->SaveAllProgress();
    Reopen();
    EXPECT_EQ(g->FindJob(ids[0].first)->Data->MaxConnections, 1);
    EXPECT_EQ(g->FindJob(ids[4].first)->Data->MaxConnections, 99);
}

// With stops left pending, a restart must wait: ten ticks make no second driver. Once EndStop ends
// the run, the old driver is destroyed before the new one is made. The second open resumes with
// DoneSize 300 and the same protocol.
TEST_F(GloatDataTest, StartWaitsWhileThePreviousRunIsStillStopping) {
    world.endOnStop = false;
    const int32_t id = Add("http://h/slow.zip");
    Ticks(1);
    ASSERT_EQ(world.created, 1);
    world.Live(id).Progress(300, 1000);
    EXPECT_EQ(g->StopJobs({id}), 1);
    EXPECT_TRUE(world.Live(id).stopRequested);
    EXPECT_EQ(g->StartJobs({id}), 1);
    Ticks(10);
    EXPECT_EQ(world.created, 1);  // no second driver beside the stopping one
    EXPECT_EQ(world.opens.size(), 1u);
    EXPECT_EQ(State(id), kJobWaiting);

    world.Live(id).EndStop(300);
    Ticks(1);
    EXPECT_EQ(world.created, 2);
    EXPECT_EQ(world.events, (std::vector<std::string>{"create 1", "destroy 1", "create 2"}));
    ASSERT_EQ(world.opens.size(), 2u);
    EXPECT_TRUE(world.opens[0].fresh);
    EXPECT_FALSE(world.opens[1].fresh);  // resumes from the map
    EXPECT_EQ(world.opens[1].protocol, 2);
    EXPECT_EQ(State(id), kJobRunning);
    EXPECT_EQ(g->FindJob(id)->Data->DoneSize, 300);
}

// The stop ends at 2999000000 although the last progress was 3000000123. The snapshot and the
// reopened record must keep the stop's figure. A size of five billion checks that 64-bit fields
// survive the store.
TEST_F(GloatDataTest, ProgressAfterAStopIsWhatTheBlocksHoldAndIsStored) {
    world.endOnStop = false;
    const int32_t id = Add("http://h/big.iso");
    Ticks(1);
    const int64_t size = 5'000'000'000;   // beyond 32 bits
    world.Live(id).Progress(3'000'000'123, size);
    g->StopJobs({id});
    world.Live(id).EndStop(2'999'000'000);
    Ticks(6);
    {
        TJobSnapshot s = g->Snapshot().front();
        EXPECT_EQ(s.State, kJobStopped);
        EXPECT_EQ(s.DoneSize, 2'999'000'000);
        EXPECT_EQ(s.FileSize, size);
    }
    Reopen();
    const TDLMangeData& d = *g->FindJob(id)->Data;
    EXPECT_EQ(d.DoneSize, 2'999'000'000);
    EXPECT_EQ(d.FileSize, size);
    EXPECT_EQ(d.State, kJobStopped);
}

TEST_F(GloatDataTest, FreshJobStaysFreshUntilItsWorkerHasTheFirstAnswer) {
    // The worker may already have asked for the whole file when the start returns; it
    // judges the answer by FreshStart, so only the worker may clear it.
    const int32_t id = Add("http://h/new.bin");
    Ticks(1);
    EXPECT_TRUE(world.Live(id).started);
    std::lock_guard<std::recursive_mutex> lock(world.Live(id).job.Lock.Mutex);
    EXPECT_EQ(world.Live(id).job.FreshStart, 1);
}

// Both jobs are running when Shutdown is called. endOnStop ends each one at once, so Shutdown
// returns true with every run ended and nothing left as work. Later ticks start nothing, and the
// reopened store holds each job's last done size as stopped.
TEST_F(GloatDataTest, ShutdownStopsEveryRunAndSavesTheFinalNumbers) {
    const int32_t a = Add("http://h/a.bin");
    const int32_t b = Add("http://h/b.bin");
    Ticks(2);
    world.Live(a).Progress(111, 1000);
    world.Live(b).Progress(222, 2000);
    EXPECT_TRUE(g->Shutdown(std::chrono::milliseconds(0), std::chrono::seconds(5)));
    EXPECT_TRUE(g->AllEnded());
    EXPECT_FALSE(g->HasWork());
    EXPECT_EQ(world.Running(), 0);
    Ticks(3);  // nothing starts any more
    EXPECT_EQ(world.created, 2);
    Reopen();
    EXPECT_EQ(g->FindJob(a)->Data->DoneSize, 111);
    EXPECT_EQ(g->FindJob(b)->Data->DoneSize, 222);
    EXPECT_EQ(State(a), kJobStopped);
}

// The run never ends, so Shutdown returns false once its wait runs out. The stop was still
// requested, and the job still counts as work.
TEST_F(GloatDataTest, ShutdownGivesUpWhenARunNeverEnds) {
    world.endOnStop = false;
    const int32_t id = Add("http://h/stuck.bin");
    Ticks(1);
    world.Live(id).Progress(10, 100);
    EXPECT_FALSE(g->Shutdown(std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
    EXPECT_TRUE(world.Live(id).stopRequested);
    EXPECT_TRUE(g->HasWork());
    world.Live(id).EndStop(10);  // lets the destructor's join return at once
}

// Each option must land either in the limits captured at open or in the driver settings.
// ioPASVMODE 0 turns Passive off, and ioBSetFileSize 1 turns CheckDisk on. The HTTP proxy is found
// by its ID in the options' proxy list. An FTP proxy ID with no such proxy leaves FtpProxy empty.
TEST_F(GloatDataTest, StartFillsLimitsAndDriverSettingsFromOptions) {
    options->WriteIntOpt(ioMaxError, 7);
    options->WriteIntOpt(ioMaxErrorEnd, 1);
    options->WriteIntOpt(ioMaxNoDataGet, 8);
    options->WriteIntOpt(ioDLRJG, 9);
    options->WriteIntOpt(ioDLCTimeOut, 31);
    options->WriteIntOpt(ioDLDTimeOut, 32);
    options->WriteIntOpt(ioOneThreadMaxError, 4);
    options->WriteIntOpt(ioBSetFileSize, 1);
    options->WriteIntOpt(ioPASVMODE, 0);
    options->WriteStrOpt(soAnonymousPD, "me@example.org");
    TproxyData proxy;
    proxy.ProxyName = "p";
    proxy.ServerName = "127.0.0.1";
    proxy.ServerPort = "3128";
    proxy.Type = 1;
    options->AddProxy(proxy);

    TDLMangeData rec = Record("http://h/p.zip");
    rec.UseProxy = 1;
    rec.HttpProxyID = proxy.ID;
    rec.FtpProxyID = 123456;  // gone: no proxy
    const int32_t id = g->AddNewJob(rec).JobID;
    const int32_t plain = Add("http://h/plain.zip");
    Ticks(2);

    const TDLMangeRunTime& lim = world.limitsAtOpen.at(id);
    EXPECT_EQ(lim.MaxRetries, 7);
    EXPECT_EQ(lim.StopOnMaxRetries, 1);
    EXPECT_EQ(lim.MaxNoData, 8);
    EXPECT_EQ(lim.RetryDelay, 9);
    EXPECT_EQ(lim.ConnectTimeout, 31);
    EXPECT_EQ(lim.DataTimeout, 32);
    EXPECT_EQ(lim.ConnMaxErrors, 4);
    EXPECT_EQ(lim.Running, 1);
    const TDriverSettings& s = world.settings.at(id);
    EXPECT_EQ(s.AnonPassword, "me@example.org");
    EXPECT_TRUE(s.CheckDisk);
    EXPECT_FALSE(s.Passive);
    ASSERT_TRUE(s.HttpProxy);
    EXPECT_EQ(s.HttpProxy->ServerPort, "3128");
    EXPECT_FALSE(s.FtpProxy);
    EXPECT_TRUE(s.ProxyList.empty());
    EXPECT_FALSE(world.settings.at(plain).HttpProxy);
    EXPECT_EQ(world.settings.at(plain).TlsCaFile, "");
    EXPECT_FALSE(world.settings.at(plain).TlsInsecure);
}

// With no TLS in the driver, the https, ftps and ftpes jobs fail and no driver stays listed for
// them, while the plain jobs run. Once TLS is allowed and they are started again, https opens with
// protocol 3 and both FTP forms with 1.
TEST_F(GloatDataTest, TlsJobsStartOnlyOnADriverThatSpeaksTls) {
    options->WriteIntOpt(ioMaxCanRunJob, 9);
    world.canUseTls = false;
    const int32_t http = Add("http://h/plain.bin"), ftp = Add("ftp://h/plain.bin");
    const int32_t https = Add("https://h/a.bin"), ftps = Add("ftps://h/b.bin"), ftpes = Add("ftpes://h/c.bin");
    Ticks(6);
    for (int32_t id : {https, ftps, ftpes}) {
        EXPECT_EQ(State(id), kJobFailed) << id;
        EXPECT_EQ(world.live.count(id), 0u) << "no driver is left for a refused job";
    }
    for (int32_t id : {http, ftp}) EXPECT_EQ(State(id), kJobRunning) << id;

    world.canUseTls = true;
    g->StartJobs({https, ftps, ftpes});
    Ticks(6);
    std::map<int32_t, int> protocolOpened;
    for (const OpenCall& o : world.opens) protocolOpened[o.jobID] = o.protocol;
    EXPECT_EQ(protocolOpened[https], 3);
    EXPECT_EQ(protocolOpened[ftps], 1);
    EXPECT_EQ(protocolOpened[ftpes], 1);
    for (int32_t id : {https, ftps, ftpes}) EXPECT_EQ(State(id), kJobRunning) << id;
}

TEST_F(GloatDataTest, DriverRequestHeadersComeFromTheOptionsAndTheJobsOwn) {
    options->WriteStrOpt(soUserAgent, "Site/3");
    options->WriteIntOpt(ioMaxCanRunJob, 9);
    const int32_t plain = Add("http://h/plain.bin");
    const int32_t own = Add("https://h/own.bin");
    const int32_t shrunk = Add("http://h/shrunk.bin");
    const int32_t cleared = Add("http://h/cleared.bin");
    // ExdNumber 0 means the record names no INI file, so a save that has something to keep must
    // create one and store its number.
    g->FindJob(plain)->Data->ExdNumber = 0;
    g->FindJob(own)->Data->ExdNumber = 0;
    const TJobRequest full{"Mine/1", "a=b; c=d", {{"X-Test", "1"}, {"Accept", "text/x"}, {"X-Two", "2"}}};
    ASSERT_TRUE(SaveJobRequest(*g, *g->FindJob(own), full));
    EXPECT_NE(g->FindJob(own)->Data->ExdNumber, 0) << "the record names its new INI file";
    ASSERT_TRUE(SaveJobRequest(*g, *g->FindJob(shrunk), full));
    // A later save with less replaces the earlier one completely: the own agent, cookie and first
    // headers are all gone.
    ASSERT_TRUE(SaveJobRequest(*g, *g->FindJob(shrunk), {"", "", {{"X-Only", "o"}}}));
    ASSERT_TRUE(SaveJobRequest(*g, *g->FindJob(cleared), full));
    ASSERT_TRUE(SaveJobRequest(*g, *g->FindJob(cleared), {}));
    ASSERT_TRUE(SaveJobRequest(*g, *g->FindJob(plain), {}));
    EXPECT_EQ(g->FindJob(plain)->Data->ExdNumber, 0) << "nothing given: no file made";

    // Found again after a restart (a later "run" or the window).
    Reopen();
    g->StartJobs({plain, own, shrunk, cleared});
    Ticks(6);
    auto names = [](const TRequestHeaders& list) {
        std::string out;
        for (const TRequestHeader& h : list) out += h.Name + "=" + h.Value + ";";
        return out;
    };
    struct Row { int32_t id; const char* agent; const char* cookie; const char* headers; };
    for (const Row& r : {Row{plain, "Site/3", "", ""}, Row{own, "Mine/1", "a=b; c=d", "X-Test=1;Accept=text/x;X-Two=2;"},
                         Row{shrunk, "Site/3", "", "X-Only=o;"}, Row{cleared, "Site/3", "", ""}}) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(world.settings.count(r.id), 1u);
        EXPECT_EQ(world.settings.at(r.id).HttpAgent, r.agent);
        EXPECT_EQ(world.settings.at(r.id).HttpCookie, r.cookie);
        EXPECT_EQ(names(world.settings.at(r.id).HttpHeaders), r.headers);
    }

    // A hand-edited INI file: a line break or a header the client writes is not sent.
    const std::string exd = ExdFileName(g->DownloadDir(), g->FindJob(own)->Data->ExdNumber);
    // Header2 is overwritten with a Host header, which the client writes itself, so reading drops
    // it. The cookie holding CR LF is dropped whole, leaving the other two headers.
    IniWriteText("Data", "Header2", "Host: evil", exd);
    IniWriteText("Data", "Cookie", "a=b\r\nX-Injected: 1", exd);
    const TJobRequest read = OwnJobRequest(g->DownloadDir(), g->FindJob(own)->Data->ExdNumber);
    EXPECT_EQ(read.Cookie, "");
    EXPECT_EQ(names(read.Headers), "X-Test=1;X-Two=2;");
    EXPECT_EQ(OwnJobRequest(g->DownloadDir(), 0).Empty(), true);
}

// The options' CA file is trimmed of its spaces and used whenever a job has none of its own. A
// job's own file or insecure switch comes back after a restart, and an empty save clears both.
TEST_F(GloatDataTest, DriverTrustComesFromTheOptionsAndTheJobsOwn) {
    test::WriteFile(t.file("corp.pem"), "pem");
    options->WriteStrOpt(soCAFile, " /etc/ssl/site.pem ");
    options->WriteIntOpt(ioMaxCanRunJob, 9);
    const int32_t plain = Add("https://h/plain.bin");
    const int32_t ownCa = Add("https://h/own-ca.bin");
    const int32_t insecure = Add("ftps://h/insecure.bin");
    const int32_t cleared = Add("ftpes://h/cleared.bin");
    // Records whose INI file is gone: one gets a new file, and the record's numbers
    // name it after a restart; the other is given nothing of its own and gets none.
    g->FindJob(ownCa)->Data->ExdNumber = 0;
    g->FindJob(plain)->Data->ExdNumber = 0;
    ASSERT_TRUE(SaveJobTrust(*g, *g->FindJob(ownCa), {t.file("corp.pem"), false}));
    EXPECT_NE(g->FindJob(ownCa)->Data->ExdNumber, 0);
    ASSERT_TRUE(SaveJobTrust(*g, *g->FindJob(insecure), {"", true}));
    ASSERT_TRUE(SaveJobTrust(*g, *g->FindJob(cleared), {t.file("corp.pem"), true}));
    ASSERT_TRUE(SaveJobTrust(*g, *g->FindJob(cleared), {}));
    ASSERT_TRUE(SaveJobTrust(*g, *g->FindJob(plain), {}));
    EXPECT_EQ(g->FindJob(plain)->Data->ExdNumber, 0);

    // The job's own values are found after a restart (a later "run").
    Reopen();
    g->StartJobs({plain, ownCa, insecure, cleared});
    Ticks(6);
    struct Row { int32_t id; std::string caFile; bool insecure; };
    for (const Row& r : {Row{plain, "/etc/ssl/site.pem", false}, Row{ownCa, t.file("corp.pem"), false},
                         Row{insecure, "/etc/ssl/site.pem", true}, Row{cleared, "/etc/ssl/site.pem", false}}) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(world.settings.count(r.id), 1u);
        EXPECT_EQ(world.settings.at(r.id).TlsCaFile, r.caFile);
        EXPECT_EQ(world.settings.at(r.id).TlsInsecure, r.insecure);
        EXPECT_EQ(world.settings.at(r.id).TlsTrust().CaFile, r.caFile);
    }
    // The options' NoCertCheck holds for every job; a job cannot turn it back on.
    options->WriteIntOpt(ioNoCertCheck, 1);
    EXPECT_TRUE(JobTrust(*options, g->DownloadDir(), g->FindJob(ownCa)->Data->ExdNumber).Insecure);
    // Number 0 reads no job file, so only the options' values apply.
    EXPECT_EQ(JobTrust(*options, g->DownloadDir(), 0).CaFile, "/etc/ssl/site.pem");
}

// ReDownload empties the partial file and resets DoneSize to 0, and the next open is fresh. An ID
// with no job returns false.
TEST_F(GloatDataTest, ReDownloadStartsFromNothing) {
    const int32_t id = Add("http://h/again.zip");
    Ticks(1);
    world.Live(id).Progress(500, 1000);
    const std::string partial = t.file("save/again.zip.zl!");
    WriteFile(partial, std::string(500, 'x'));
    EXPECT_TRUE(g->ReDownload(id));
    Ticks(1);
    ASSERT_EQ(world.opens.size(), 2u);
    EXPECT_TRUE(world.opens[1].fresh);
    EXPECT_EQ(g->FindJob(id)->Data->DoneSize, 0);
    EXPECT_EQ(ReadFile(partial), "");
    EXPECT_FALSE(g->ReDownload(999999));
}

// Speed is measured from the tick where the job starts receiving, with the window opening at 1000
// bytes. One second in it shows (6000 - 1000) / 1 = 5000. At exactly 10 s the window is not over,
// so 40000 / 10 = 4000 stands in. At 10.2 s the window closes with 50000 bytes over 10 whole
// seconds, which is 5000.
TEST_F(GloatDataTest, SpeedIsMeasuredOverTenSecondWindowsAndShownFromTheFirstSecond) {
    const int32_t id = Add("http://h/fast.zip");
    Ticks(1);
    FakeDriver& d = world.Live(id);
    d.Progress(1000, 10'000'000);
    d.idle = false;
    Ticks(1);  // starts receiving: the window opens at 1000 bytes
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 0);
    d.Progress(6'000, 10'000'000);
    Ticks(4);  // 0.8 s: too soon to tell
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 0);
    Ticks(1);  // 1 s into the first window: the speed so far
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 5000);
    d.Progress(41'000, 10'000'000);
    Ticks(45);  // exactly 10 s: the first window is not over, the speed so far stands in
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 4000);
    d.Progress(51'000, 10'000'000);
    Ticks(1);  // 10.2 s: 50 000 bytes in 10 whole seconds
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 5000);
    EXPECT_EQ(g->TotalSpeed(), 5000);
    d.Progress(61'000, 10'000'000);
    Ticks(10);  // later windows: the last whole window's speed stands until the next ends
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 5000);
    // Going idle drops the shown speed to 0 on the next tick.
    d.idle = true;
    Ticks(1);
    EXPECT_EQ(g->Snapshot().front().CurrentSpeed, 0);
}

// Removing skips a running job and reports SkippedRunning. A stopped job goes to the deleted
// category with its files kept. Deleting it from there with these flags removes its map and its
// partial file, while another job's partial file stays.
TEST_F(GloatDataTest, RemoveToDeletedThenDeleteForGood) {
    const int32_t keep = Add("http://h/keep.zip", 1);
    const int32_t gone = Add("http://h/gone.zip", 1);
    const int32_t busy = Add("http://h/busy.zip", 0);
    Ticks(1);
    const std::string map = JoinLocalPath(g->DownloadDir(), g->FindJob(gone)->Data->BlockFileName);
    const std::string partial = t.file("save/gone.zip.zl!");
    ASSERT_TRUE(FileExists(map));

    TMoveJobsResult r = g->RemoveJobs(kRunningClassID, {gone, busy});
    EXPECT_EQ(r.Moved, 1);
    EXPECT_TRUE(r.SkippedRunning);
    EXPECT_EQ(g->FindJob(gone), nullptr);
    ASSERT_NE(g->FindJob(busy), nullptr);
    ASSERT_NE(g->FindJob(keep), nullptr);
    const std::vector<int32_t> deleted = ClassJobIDs(kDeletedClassID);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(FileExists(map));

    r = g->RemoveJobs(kDeletedClassID, deleted, true, false);
    EXPECT_EQ(r.Moved, 1);
    EXPECT_TRUE(ClassJobIDs(kDeletedClassID).empty());
    EXPECT_FALSE(FileExists(map));
    EXPECT_FALSE(FileExists(partial));
    EXPECT_TRUE(FileExists(t.file("save/keep.zip.zl!")));

    // Survives a restart.
    Reopen();
    EXPECT_TRUE(ClassJobIDs(kDeletedClassID).empty());
    EXPECT_EQ(g->RunningList().size(), 2u);
}

// Moving with MoveFiles into a category whose folder already holds m.zip gives the moved file a
// new name instead of overwriting the old one. The category's DoneCount goes up by one. Moving the
// job back to the running list takes no file along.
TEST_F(GloatDataTest, MovingACompletedJobTakesItsFileAlong) {
    const int32_t id = Add("http://h/m.zip", 0, kRunningClassID);
    Ticks(1);
    world.Live(id).Progress(0, 3);
    world.Live(id).Complete();
    Ticks(3);
    ASSERT_EQ(State(id), kJobCompleted);
    WriteFile(t.file("save/m.zip"), "abc");
    ASSERT_TRUE(ForceDirectories(t.file("done")));
    WriteFile(t.file("done/m.zip"), "old");  // the name is taken in the target folder
    g->Store().FindClass(kDoneClassID)->SavePath = t.file("done");
    const int32_t doneBefore = g->Store().FindClass(kDoneClassID)->DoneCount;

    TMoveJobsOptions o;
    o.MoveFiles = true;
    TMoveJobsResult r = g->MoveJobs(kRunningClassID, {id}, kDoneClassID, o);
    EXPECT_EQ(r.Moved, 1);
    EXPECT_FALSE(r.PartialFailure);
    const std::vector<TJobSnapshot> done = g->ClassSnapshot(kDoneClassID);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].SavePath, t.file("done"));
    EXPECT_NE(done[0].FileName, "m.zip");
    EXPECT_EQ(ReadFile(t.file("done/" + done[0].FileName)), "abc");
    EXPECT_EQ(ReadFile(t.file("done/m.zip")), "old");
    EXPECT_FALSE(FileExists(t.file("save/m.zip")));
    EXPECT_EQ(g->Store().FindClass(kDoneClassID)->DoneCount, doneBefore + 1);

    // And back into the running list, without its file.
    r = g->MoveJobs(kDoneClassID, {done[0].JobID}, kRunningClassID);
    EXPECT_EQ(r.Moved, 1);
    ASSERT_EQ(g->Snapshot().size(), 1u);
    EXPECT_EQ(g->Snapshot()[0].URL, "http://h/m.zip");
    EXPECT_EQ(g->Snapshot()[0].State, kJobCompleted);
    EXPECT_TRUE(g->ClassSnapshot(kDoneClassID).empty());
    Reopen();
    EXPECT_EQ(g->Snapshot().size(), 1u);
}

// The first manager holds the store, so a second open is refused with kMsgStoreInUse. Once the
// first is destroyed, a third open succeeds.
TEST_F(GloatDataTest, SecondManagerOnTheSameStoreIsRefused) {
    TGloatData second(t.file("data"), *options, desktop, world.Factory());
    EXPECT_FALSE(second.OpenStore(t.file("save")));
    EXPECT_EQ(second.LastError(), kMsgStoreInUse);
    EXPECT_FALSE(second.IsOpen());
    g.reset();
    TGloatData third(t.file("data"), *options, desktop, world.Factory());
    EXPECT_TRUE(third.OpenStore(t.file("save")));
}

// Only http, https, ftp, ftps and ftpes URLs, in any letter case, whose file ends in a watched
// extension count. A query after the name is ignored, and a text that does not begin with the
// scheme is not watched.
TEST_F(GloatDataTest, WatchedUrlsByExtension) {
    struct Row {
        const char* text;
        bool watched;
    } rows[] = {{"http://h/a/b.zip", true}, {"ftp://h/b.RAR", true}, {"http://h/b.txt", false},
                {"h/b.zip", false}, {"http://h/x.mp3?q=1", true}, {"http://h/", false},
                {"https://h/a/b.zip", true}, {"HTTPS://h/b.txt", false}, {"ftps://h/b.rar", true},
                {"ftpes://h/b.exe", true}, {"sftp://h/b.zip", false}, {"see http://h/b.zip", false}};
    for (const Row& r : rows) EXPECT_EQ(g->IsWatchedURL(r.text), r.watched) << r.text;
}

} // namespace
} // namespace tq
