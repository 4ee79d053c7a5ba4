#include "download/GloatData.h"

#include "download/BlockMap.h"
#include "download/JobFiles.h"
#include "download/JobRequest.h"
#include "download/JobTrust.h"
#include "download/QNCliDrive.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>

namespace tq {

namespace {

constexpr const char* kStoreLockFile = "DownLoad.lock";
constexpr const char* kMsgNoUrl = "没有指定下载地址";
constexpr const char* kMsgStoreClosed = "下载数据没有打开";
constexpr const char* kMsgFileCreate = "无法创建文件";
constexpr const char* kMsgBadUrl = "不支持的下载地址：";

bool IsBlank(const std::string& s) { return Trim(s).empty(); }

// Connections per job: a damaged record must not give 0 (a division) or thousands.
int32_t ClampConnections(int32_t n) { return std::clamp<int32_t>(n, 1, 99); }

// Creates an empty file when missing; errors are left to the later steps.
void TouchFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// The path of a job's own file that a permanent deletion may remove, or "" when the
// stored name cannot safely name one: a blank name, "." or "..", or one with a
// separator would name the folder itself or another place, and only a regular file is
// removed, never what a link points to.
std::string DeletableFile(const std::string& dir, const std::string& name) {
    if (IsBlank(name) || name == "." || name == ".." || name.find('/') != std::string::npos ||
        IsBlank(dir))
        return {};
    const std::string path = JoinLocalPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
}

// The length of a job's file that a run completed and renamed before the record learnt
// the length (the process ended between the two): no partial file, the final file, and
// a block map of exactly its blocks, every one done. 0 when that is not the case.
int64_t FinishedUnrecordedSize(const TDLMangeData& d, const std::string& storeDir) {
    if (d.BlockFileName.empty() || d.TempFileName.empty() || d.FileName.empty()) return 0;
    struct stat st {};
    if (::lstat(JobFilePath(d.SavePath, d.TempFileName).c_str(), &st) == 0) return 0;
    if (::stat(JobFilePath(d.SavePath, d.FileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= 0)
        return 0;
    const int64_t size = st.st_size;
    std::string map;
    try {
        map = ReadWholeFile(SafeJoinLocalPath(storeDir, d.BlockFileName));
    } catch (const std::exception&) {
        return 0;
    }
    const int64_t blocks = (size + kBlockSize - 1) / kBlockSize;
    if (static_cast<int64_t>(map.size()) != blocks) return 0;
    for (char c : map)
        if (static_cast<uint8_t>(c) != kBlockDone) return 0;
    return size;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

} // namespace

TMainLocks::TMainLocks(TGloatData& g, std::initializer_list<int> order) : g_(g), order_(order) {
    // Always taken lowest first, whatever order the caller lists: callers list the same
    // locks in different orders (2, 3, 4 and 4, 2, 3), and two threads taking them so
    // could each wait for the other. One ascending order cannot.
    std::sort(order_.begin(), order_.end());
    for (int n : order_) g_.LockMain(n);
}

TMainLocks::~TMainLocks() {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) g_.UnlockMain(*it);
}

TDriverFactory DefaultDriverFactory() {
    return [](TDLMangeData& job, const std::string& storeDir) {
        return std::unique_ptr<TJobDriver>(std::make_unique<QNCliDrive>(job, storeDir));
    };
}

TGloatData::TGloatData(std::string dataDir, TQNoption& options, TDesktopServices& desktop,
                       TDriverFactory factory)
    : dataDir_(std::move(dataDir)),
      downloadDir_(JoinLocalPath(dataDir_, kDownloadDirName)),
      ftpDataDir_(JoinLocalPath(dataDir_, kFtpDataDirName)),
      queueDir_(JoinLocalPath(ftpDataDir_, "QueQueData")),
      options_(options),
      desktop_(desktop),
      factory_(factory ? std::move(factory) : DefaultDriverFactory()) {
    store_.OnLog = [this](const std::string& line) { Log(line); };
}

TGloatData::~TGloatData() {
    try {
        StopAll();
        // Each driver's destructor waits for its worker; the records are final after it.
        for (auto& job : store_.JobList) job->Driver.reset();
        if (root_) {
            SaveAllProgress();
            store_.SaveJobOrder();
        }
    } catch (const std::exception& e) {
        Log(std::string("结束时无法保存下载进度: ") + e.what());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

void TGloatData::Log(const std::string& line) {
    // A failure that lasts (a full disk) would repeat on every tick: the same line is
    // told again only after a minute.
    const uint32_t now = NowTick();
    const auto it = logged_.find(line);
    if (it != logged_.end() && now - it->second < kLogRepeatMs) return;
    if (logged_.size() >= kLogMemory) logged_.clear();
    logged_[line] = now;
    if (OnLog) OnLog(line);
}

void TGloatData::SetClock(TTickSource tick, TLocalTimeSource localTime) {
    tickSource_ = std::move(tick);
    localSource_ = std::move(localTime);
}

uint32_t TGloatData::NowTick() const {
    if (tickSource_) return tickSource_();
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TDateTimeFields TGloatData::NowLocal() const {
    if (localSource_) return localSource_();
    return LocalDateTimeFields(::time(nullptr));
}

// ---- store ----

bool TGloatData::OpenStore(const std::string& defaultSavePath) {
    if (root_) return true;
    lastError_.clear();
    if (!ForceDirectories(downloadDir_, 0700)) {
        lastError_ = kMsgLoadError;
        return false;
    }
    if (lockFd_ < 0) {
        const std::string lockName = JoinLocalPath(downloadDir_, kStoreLockFile);
        const int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            lastError_ = kMsgLoadError;
            return false;
        }
        // Two programs writing the same record files would corrupt them.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            lastError_ = kMsgStoreInUse;
            return false;
        }
        lockFd_ = fd;
    }
    const std::string savePath =
        defaultSavePath.empty() ? desktop_.GetDownloadFolder() : defaultSavePath;
    root_ = store_.OpenStore(downloadDir_, savePath);
    if (!root_) {
        lastError_ = kMsgLoadError;
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    for (auto& job : store_.JobList) {
        job->Data->MaxConnections = ClampConnections(job->Data->MaxConnections);
        runStates_[job.get()] = TJobRunState{};
    }
    RestoreMissingHistory();
    return true;
}

void TGloatData::RestoreMissingHistory() {
    // A run killed between storing a batch and appending its history lines leaves running
    // jobs without a line; once such a job is filed, nothing would stop the same URL from
    // being added again. Their lines are written now, as the adding would have.
    if (store_.JobList.empty()) return;
    const std::unordered_map<std::string, std::string> history = store_.UrlHistoryClasses();
    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    for (const auto& job : store_.JobList) {
        if (!job->Data) continue;
        const std::string address = JobAddress(job->Data->URL, job->Data->Port);
        const std::string key = LowerCase(address);
        if (history.count(key) || !seen.insert(key).second) continue;
        lines.push_back(address + "*" + std::to_string(kRunningClassID) + "|" + UrlHistoryDateNow());
    }
    store_.AppendUrlHistory(lines);
}

TJobData* TGloatData::FindJob(int32_t jobID) const {
    for (const auto& job : store_.JobList)
        if (job->Data && job->Data->JobID == jobID) return job.get();
    return nullptr;
}

TJobRunState& TGloatData::RunState(const TJobData& job) { return runStates_[&job]; }

bool TGloatData::DriverRunning(const TJobData& job) const {
    return job.Driver && !job.Driver->Ended();
}

bool TGloatData::IsWatchedURL(const std::string& text) const {
    // Every kind a job can fetch, by its scheme: a search for "HTTP:" would miss "HTTPS:".
    TURLInfo info;
    if (!IsDownloadKind(AnalyseURL(text, info))) return false;
    return InSemicolonList(ExtractFileExt(info.FileName), options_.ReadStrOpt(soWatchType));
}

// ---- the tick ----

void TGloatData::Tick() {
    TMainLocks locks(*this, {2, 3, 1, 4});
    try {
        JobPass();
    } catch (const std::exception& e) {
        // A failed step ends this tick; the next one starts afresh.
        Log(std::string("下载调度出错: ") + e.what());
    }
}

void TGloatData::JobPass() {
    TJobList& list = store_.JobList;
    // a. Speeds and the running count.
    runningCount_ = 0;
    totalSpeed_ = 0;
    for (auto& job : list) {
        if (!job->Data) continue;
        TJobRunState& rs = RunState(*job);
        UpdateSpeed(*job, rs);
        totalSpeed_ += rs.CurrentSpeed;
        if (DriverRunning(*job)) {
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            if (job->Data->Running == 1) ++runningCount_;
        }
    }

    // b. Start or finish, then refresh and save. The limit is read once per tick, not
    // once per waiting job. Every free slot is filled in this pass (a slot freed by a
    // run that has ended is free already: only live runs were counted), and completed
    // runs are filed together at the end of the pass, with one write of the store.
    const bool saveAlways = options_.ReadIntOpt(ioUseSpeed) == 1;
    maxCanRunJob_ = options_.ReadIntOpt(ioMaxCanRunJob);
    std::vector<TJobData*> toFile;
    for (size_t i = 0; i < list.size(); ++i) {
        TJobData& job = *list[i];
        if (!job.Data) continue;
        const TStepResult step = StartOrFinish(job);
        if (step == TStepResult::File) {
            toFile.push_back(&job);
            continue;
        }
        TJobRunState& rs = RunState(job);
        bool changed = StateRefresh(job, rs);
        if (step != TStepResult::Started && job.Driver && job.Driver->Ended()) {
            // A run that has ended is taken in now rather than over the next ticks: its
            // state is derived at once, and a completed run is filed with this pass.
            changed = StateRefresh(job, rs) || changed;
            if (FinishDue(job)) {
                if (changed && OnJobChanged) OnJobChanged(job);
                toFile.push_back(&job);
                continue;
            }
        }
        if (changed) {
            {
                std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
                rs.LastDone = job.Data->DoneSize;
            }
            if (OnJobChanged) OnJobChanged(job);
            if (tick_ == kTicksPerPeriod - 1 || saveAlways) SaveProgress(job);
        }
    }
    // Filing is bookkeeping: it keeps the tick's cadence (a burst of quick jobs is filed
    // in a few writes, not one per job) and is done at once when no run is left going.
    const uint32_t now = NowTick();
    if (!toFile.empty() && (runningCount_ == 0 || !lastFilingTick_ || now - lastFilingTick_ >= kFilingIntervalMs)) {
        lastFilingTick_ = now;
        FileCompleted(toFile);
    } else {
        // Seen: a front end that ticks at once for an ended run need not tick for these.
        for (TJobData* job : toFile) RunState(*job).AwaitsFiling = true;
    }

    // c. The all-done step of the previous tick's notice.
    if (allDoneNotice_) {
        allDoneNotice_ = false;
        try {
            AllDoneStep();
        } catch (const std::exception& e) {
            Log(std::string("全部任务完成后的处理出错: ") + e.what());
        }
    }

    // d. Busy or idle.
    if (runningCount_ > 0) {
        wasBusy_ = true;
    } else if (wasBusy_) {
        wasBusy_ = false;
        allDoneNotice_ = true;
        PlayEventSound(seALLOK);
    }

    // e. Periods.
    if (++tick_ >= kTicksPerPeriod) {
        tick_ = 0;
        try {
            PeriodStep();
        } catch (const std::exception& e) {
            Log(std::string("速度分配出错: ") + e.what());
        }
        try {
            if (!closing_) ScheduleStep();
        } catch (const std::exception& e) {
            Log(std::string("计划任务出错: ") + e.what());
        }
    }
}

TGloatData::TStepResult TGloatData::StartOrFinish(TJobData& job) {
    TJobRunState& rs = RunState(job);
    if (job.StartPending == 1 && rs.Busy == 0 && !closing_) {
        if (runningCount_ < maxCanRunJob_) {
            // The previous run is still stopping: its worker owns the map and the
            // partial file until it ends, so the start waits for a later tick.
            if (DriverRunning(job)) return TStepResult::None;
            job.StartPending = 0;
            StartJob(job);
            // The slot is taken whether or not the run got going: a start that failed
            // at once is no reason to start more than the limit in this pass.
            ++runningCount_;
            return TStepResult::Started;
        }
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        job.Data->State = kJobWaiting;
        return TStepResult::None;
    }
    return FinishDue(job) ? TStepResult::File : TStepResult::None;
}

bool TGloatData::FinishDue(TJobData& job) {
    if (!job.Driver || !job.Driver->Ended() || RunState(job).Busy != 0) return false;
    std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
    return job.Data->Running == 0 && job.Data->Completed == 1 && job.Data->State == kJobCompleted;
}

void TGloatData::FileCompleted(const std::vector<TJobData*>& jobs) {
    // Target category -> the jobs filed there, in list order.
    std::map<int32_t, std::vector<int32_t>> byTarget;
    std::map<int32_t, std::string> paths;
    std::map<int32_t, int64_t> sizes;
    std::vector<std::pair<int32_t, int32_t>> filed;  // JobID, category; in list order
    for (TJobData* job : jobs) {
        int32_t target, id;
        {
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            job->Data->Completed = 0;
            target = job->Data->DoneClassID;
            paths[job->Data->JobID] = JobFilePath(job->Data->SavePath, job->Data->FileName);
            sizes[job->Data->JobID] = job->Data->FileSize;
            id = job->Data->JobID;
        }
        if (target != kRunningClassID) {
            const TQNIndexData* cat = store_.FindClass(target);
            if (!cat || cat->IsClass == 0 || cat->ActiveClass == 1) target = kDoneClassID;
            // Nowhere to file it: it stays in the running list, completed.
            if (!store_.FindClass(target)) target = kRunningClassID;
        }
        filed.emplace_back(id, target);
        if (target == kRunningClassID) continue;
        SaveProgress(*job);
        byTarget[target].push_back(id);
    }
    std::set<int32_t> moved;
    for (const auto& [target, ids] : byTarget) {
        const TMoveJobsResult r = MoveFromList(root_->ID, store_.JobList, ids, target, {});
        moved.insert(r.MovedIDs.begin(), r.MovedIDs.end());
    }
    bool played = false;
    for (const auto& [id, target] : filed) {
        if (target == kRunningClassID) {
            if (OnJobFiled) OnJobFiled(id, kRunningClassID, sizes[id]);
            continue;
        }
        VirusScan(paths[id]);
        // One sound for the jobs filed together, not a chorus.
        if (!played) PlayEventSound(seJOBRIGHT);
        played = true;
        if (OnJobFiled) OnJobFiled(id, moved.count(id) ? target : kRunningClassID, sizes[id]);
    }
}

bool TGloatData::StateRefresh(TJobData& job, TJobRunState& rs) {
    if (rs.ViewDirty == 1) {
        rs.ViewDirty = 0;
        return true;
    }
    TDLMangeData& d = *job.Data;
    std::lock_guard<std::recursive_mutex> g(d.Lock.Mutex);
    if (d.Running != rs.LastRunning || d.DoneSize != rs.LastDone ||
        d.Completed != rs.LastCompleted || d.FailureCount != rs.LastFailures) {
        rs.LastRunning = d.Running;
        rs.LastDone = d.DoneSize;
        rs.LastCompleted = d.Completed;
        rs.LastFailures = d.FailureCount;
        return true;
    }
    const int32_t old = d.State;
    int32_t derived = old;
    if (d.Completed == 1 && old != kJobCompleted) {
        derived = kJobCompleted;
        d.Running = 0;
    } else if (d.Running == 1 && old != kJobRunning) {
        derived = kJobRunning;
    } else if (d.Running == 0 && old != kJobStopped && old != kJobCompleted &&
               old != kJobScheduled && old != kJobWaiting) {
        derived = kJobStopped;
    }
    if (d.Failed == 1) d.State = kJobFailed;
    else if (old == kJobWaiting) d.State = kJobWaiting;
    else d.State = derived;
    return d.State != old || old == kJobWaiting || d.Failed == 1;
}

void TGloatData::UpdateSpeed(TJobData& job, TJobRunState& rs) {
    const uint32_t now = NowTick();
    if (!job.Driver) {
        rs.AllIdle = 1;
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        job.Data->StartTick = 0;
        return;
    }
    const bool idle = job.Driver->AllIdle();
    const bool wasIdle = rs.AllIdle == 1;
    rs.AllIdle = idle ? 1 : 0;
    int64_t done;
    {
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        done = job.Data->DoneSize;
    }
    if (!idle && !wasIdle) {
        rs.LastSpeedTick = now;
        const uint32_t elapsed = now - rs.SpeedWindowStart;  // wrap-safe
        if (elapsed > kSpeedWindowMs) {
            rs.CurrentSpeed = std::max<int64_t>(0, done - rs.SpeedBase) / (elapsed / 1000);
            rs.SpeedBase = done;
            rs.SpeedWindowStart = now;
            rs.FirstWindow = 0;
        } else if (rs.FirstWindow == 1 && elapsed >= 1000) {
            // Until the first window is over, the speed of the time so far: a download
            // must not show no speed at all for its first ten seconds.
            rs.CurrentSpeed = std::max<int64_t>(0, done - rs.SpeedBase) * 1000 / elapsed;
        }
    } else if (!idle) {
        rs.CurrentSpeed = 0;
        rs.ViewDirty = 1;
        rs.SpeedBase = done;
        rs.SpeedWindowStart = now;
        rs.FirstWindow = 1;
    } else if (!wasIdle) {
        rs.ViewDirty = 1;
        rs.CurrentSpeed = 0;
        rs.SpeedBase = 0;
        rs.SpeedWindowStart = 0;
        rs.LastSpeedTick = 0;
        rs.DoneAtStart = done;
    }
}

int32_t TGloatData::SpeedShare(int jobs) const {
    const int64_t total = std::llround(options_.ReadFloatOpt(ioSpeed) * 1024.0);
    return static_cast<int32_t>(std::clamp<int64_t>(total / std::max(jobs, 1), 0, INT32_MAX));
}

void TGloatData::PeriodStep() {
    if (runningCount_ <= 0) return;
    const int32_t budget = SpeedShare(runningCount_);
    lastBudget_ = budget;
    if (++periodCounter_ > kMaxPeriodCounter) periodCounter_ = 1;
    const uint8_t limited = options_.ReadIntOpt(ioUseSpeed) == 1 ? 1 : 0;
    for (auto& job : store_.JobList) {
        if (!job->Data) continue;
        std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
        if (job->Data->State != kJobRunning) continue;
        job->Data->SpeedBudget = budget;
        job->Data->SpeedLimited = limited;
        job->Data->PeriodStamp = periodCounter_;
    }
}

bool TGloatData::InScheduleWindow(int32_t beginHhmm, int32_t endHhmm, int hour, int minute,
                                  bool& valid) {
    const auto minutes = [](int32_t hhmm, int& out) {
        const int32_t h = hhmm / 100, m = hhmm % 100;
        if (hhmm < 0 || h > 23 || m > 59) return false;
        out = h * 60 + m;
        return true;
    };
    int b = 0, e = 0;
    valid = minutes(beginHhmm, b) && minutes(endHhmm, e) && hour >= 0 && hour <= 23 &&
            minute >= 0 && minute <= 59;
    if (!valid) return false;
    const int now = hour * 60 + minute;
    if (b <= e) return b <= now && now <= e;
    return now >= b || now <= e;
}

bool TGloatData::DayAllowed(int32_t dayMask, int weekday) {
    if (dayMask == 1111111) return true;
    if (weekday < 0 || weekday > 6 || dayMask < 0) return false;
    int32_t v = dayMask;
    for (int i = 0; i < weekday; ++i) v /= 10;
    return v % 10 == 1;
}

int TGloatData::WeekdayOf(const TDateTimeFields& date) {
    // Day 0 of the date-time scale, 1899-12-30, was a Saturday.
    const auto days = static_cast<int64_t>(std::floor(EncodeDateTime(date.Year, date.Month, date.Day)));
    return static_cast<int>(((days + 5) % 7 + 7) % 7);
}

void TGloatData::ScheduleStep() {
    const TDateTimeFields now = NowLocal();
    bool valid = false;
    const bool inside = InScheduleWindow(options_.ReadIntOpt(ioDLBeginTIme),
                                         options_.ReadIntOpt(ioDLEndTime), now.Hour, now.Minute,
                                         valid);
    if (!valid) return;
    if (inside ? options_.ReadIntOpt(ioDLBegin) != 1 : options_.ReadIntOpt(ioDLEnd) != 1) return;
    if (!DayAllowed(options_.ReadIntOpt(ioDLDay), WeekdayOf(now))) return;
    for (auto& job : store_.JobList) {
        if (!job->Data) continue;
        TJobRunState& rs = RunState(*job);
        int32_t state;
        {
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            state = job->Data->State;
        }
        if (inside) {
            if (state != kJobScheduled) continue;
            rs.ScheduleStarted = 1;
            ScheduleStart(*job);
        } else if (state != kJobCompleted && rs.ScheduleStarted == 1) {
            StopJob(*job);
            rs.ScheduleStarted = 0;
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            job->Data->State = kJobScheduled;
        }
    }
}

void TGloatData::AllDoneStep() {
    TMainLocks lock(*this, {1});
    for (auto& job : store_.JobList) {
        if (!job->Data) continue;
        std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
        // A run that has ended may still show State 1 for a tick or two, until the
        // state refresh has caught up with it; only a live run keeps the work going.
        if (job->Data->State == kJobRunning && job->Data->Running == 1) return;
    }
    if (FtpQueueIdle && !FtpQueueIdle()) return;
    const bool dialUp = DialUpActive && DialUpActive();
    std::string action;
    if (options_.ReadIntOpt(ioHangup) == 1 && dialUp) action = kActionHangup;
    if (options_.ReadIntOpt(ioStutDown) == 1) action = kActionPowerOff;
    if (!action.empty() && OnShutdownChoice) OnShutdownChoice(action);
}

// ---- starting and stopping ----

void TGloatData::ConfigureDriver(TJobData& job) {
    int32_t useProxy, httpID, ftpID, multi, exdNumber;
    {
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        useProxy = job.Data->UseProxy;
        httpID = job.Data->HttpProxyID;
        ftpID = job.Data->FtpProxyID;
        multi = job.Data->MultiProxy;
        exdNumber = job.Data->ExdNumber;
    }
    TDriverSettings s;
    const std::string anon = options_.ReadStrOpt(soAnonymousPD);
    if (!IsBlank(anon)) s.AnonPassword = anon;
    s.CheckDisk = options_.ReadIntOpt(ioBSetFileSize) == 1;
    s.Passive = options_.ReadIntOpt(ioPASVMODE) == 1;
    if (useProxy == 1) {
        s.HttpProxy = options_.FindProxyByID(httpID);
        s.FtpProxy = options_.FindProxyByID(ftpID);
        if (multi == 1) options_.LoadProxyList(s.ProxyList);
    }
    // The job's INI file is read once for all it holds.
    const TIniSection exd = ReadExdSection(downloadDir_, exdNumber);
    const TTransferTrust trust = JobTrust(options_, exd);
    s.TlsCaFile = trust.CaFile;
    s.TlsInsecure = trust.Insecure;
    TJobRequest request = OwnJobRequest(exd);
    s.HttpAgent = request.Agent.empty() ? OptionsAgent(options_) : std::move(request.Agent);
    s.HttpCookie = std::move(request.Cookie);
    s.HttpHeaders = std::move(request.Headers);
    job.Driver->Configure(std::move(s));
}

void TGloatData::StartJob(TJobData& job) {
    if (!job.Data || closing_) return;
    if (DriverRunning(job)) {
        // The old run has not ended: never open the map under its worker.
        job.StartPending = 1;
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        job.Data->State = kJobWaiting;
        return;
    }
    // The ended run's driver goes before the next run's is made.
    job.Driver.reset();
    job.Driver = factory_(*job.Data, downloadDir_);
    TJobRunState& rs = RunState(job);
    if (!job.Driver) {
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        job.Data->Failed = 1;
        job.Data->State = kJobFailed;
        job.StartPending = 0;
        return;
    }
    ConfigureDriver(job);

    const int32_t maxError = options_.ReadIntOpt(ioMaxError);
    const int32_t maxErrorEnd = options_.ReadIntOpt(ioMaxErrorEnd);
    const int32_t maxNoData = options_.ReadIntOpt(ioMaxNoDataGet);
    const int32_t maxNoDataEnd = options_.ReadIntOpt(ioMaxNoDataGetEnd);
    const int32_t retryDelay = options_.ReadIntOpt(ioDLRJG);
    const int32_t connectTimeout = options_.ReadIntOpt(ioDLCTimeOut);
    const int32_t dataTimeout = options_.ReadIntOpt(ioDLDTimeOut);
    const int32_t connMax = options_.ReadIntOpt(ioOneThreadMaxError);
    const int32_t connMaxEnd = options_.ReadIntOpt(ioOneThreadMaxErrorEnd);

    int protocol;
    bool fresh, needsTls;
    std::string tempPath;
    {
        // No worker runs for this record now, but the sizes are read under the Lock
        // all the same: the display and the schedule read them from other paths.
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        TDLMangeData& d = *job.Data;
        d.MaxRetries = maxError;
        d.StopOnMaxRetries = maxErrorEnd != 0 ? 1 : 0;
        d.MaxNoData = maxNoData;
        d.StopOnMaxNoData = maxNoDataEnd != 0 ? 1 : 0;
        d.RetryDelay = retryDelay;
        d.ConnectTimeout = connectTimeout;
        d.DataTimeout = dataTimeout;
        d.ConnMaxErrors = connMax;
        d.StopConnAtMax = connMaxEnd;
        d.MaxConnections = ClampConnections(d.MaxConnections);

        d.Running = 1;
        d.State = kJobRunning;
        d.NoDataCount = 0;
        d.FailureCount = 0;
        d.Completed = 0;
        d.Failed = 0;
        d.ThreadEnded = 0;
        d.StartTick = 0;
        if ((d.SizeUnknown == 1 || d.FileSize == 0) && d.FreshStart == 0) {
            // Finished, but killed before its numbers were saved: a fresh start would
            // fetch the file again beside the finished one. The run resumes a map that
            // is all done instead, and completes without asking the server.
            if (const int64_t size = FinishedUnrecordedSize(d, downloadDir_); size > 0) {
                d.FileSize = size;
                d.SizeUnknown = 0;
                d.Initialized = 1;
                d.ResumeFromMap = 1;
            }
        }
        if (d.SizeUnknown == 1 || d.FileSize == 0) {
            job.HasRun = 0;
            d.FreshStart = 1;
            d.ResumeFromMap = 0;
            d.SizeUnknown = 0;
        }
        fresh = d.FreshStart == 1;
        if (fresh) {
            // From nothing: what an earlier run counted is gone with its map.
            d.DoneSize = 0;
            d.DisplayDone = 0;
            if (!d.TempFileName.empty()) tempPath = JobFilePath(d.SavePath, d.TempFileName);
        }
        protocol = d.Protocol;
        TURLInfo info;
        needsTls = IsTlsKind(AnalyseURL(d.URL, info));
        rs.CurrentSpeed = 0;
        rs.SpeedBase = 0;
        rs.SpeedWindowStart = 0;
        rs.LastSpeedTick = 0;
        rs.DoneAtStart = d.DoneSize;
        rs.UserStopped = 0;
        // A share of the limit from the first byte on: waiting for the next period
        // would let the job run unlimited for up to 1.2 s.
        const bool limited = options_.ReadIntOpt(ioUseSpeed) == 1;
        d.SpeedBudget = limited ? SpeedShare(runningCount_ + 1) : 0;
        d.SpeedLimited = limited ? 1 : 0;
    }
    if (!tempPath.empty() && FileExists(tempPath)) {
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    if ((needsTls && !job.Driver->CanUseTls()) || !job.Driver->OpenJob(protocol, fresh)) {
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        job.Data->Running = 0;
        job.Data->Failed = 1;
        job.Data->State = kJobFailed;
        job.StartPending = 0;
        job.Driver.reset();
        return;
    }
    // FreshStart stays as it is: the worker clears it once the first answer has set up
    // the new map. Clearing it here raced with a worker that had already asked for the
    // whole file, whose answer was then judged as a resume of an empty map and failed.
    job.Driver->StartThread();
    job.StartPending = 0;
    job.HasRun = 1;
}

void TGloatData::StopJob(TJobData& job) {
    if (!job.Data) return;
    TJobRunState& rs = RunState(job);
    std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
    if (DriverRunning(job) && job.Data->Running == 1) {
        job.Driver->StopAll();
        job.Data->Running = 0;
        job.Data->State = kJobStopped;
        rs.UserStopped = 1;
    } else if (job.Data->State == kJobWaiting || job.StartPending == 1) {
        job.StartPending = 0;
        job.Data->State = kJobStopped;
        rs.ViewDirty = 1;
    }
}

void TGloatData::ScheduleStart(TJobData& job) {
    if (!job.Data) return;
    TMainLocks locks(*this, {4, 2, 3});
    std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
    job.Data->FreshStart = 0;
    job.Data->ResumeFromMap = 1;
    job.HasRun = 1;
    job.Data->State = kJobWaiting;
    job.StartPending = 1;
}

bool TGloatData::StartIfSlotFree(int32_t jobID) {
    TJobData* job = FindJob(jobID);
    if (!job || job->StartPending != 1 || RunState(*job).Busy || closing_ || DriverRunning(*job)) return false;
    TMainLocks locks(*this, {4, 2, 3});
    int running = 0;
    for (const auto& j : store_.JobList) {
        if (!j->Data || !DriverRunning(*j)) continue;
        std::lock_guard<std::recursive_mutex> g(j->Data->Lock.Mutex);
        if (j->Data->Running == 1) ++running;
    }
    if (running >= options_.ReadIntOpt(ioMaxCanRunJob)) return false;
    job->StartPending = 0;
    StartJob(*job);
    if (OnJobChanged) OnJobChanged(*job);
    return true;
}

// ---- job commands ----

std::string TGloatData::DuplicateMessage(const std::string& url, const std::string& classText) const {
    const TQNIndexData* cat = nullptr;
    char* end = nullptr;
    const long id = std::strtol(classText.c_str(), &end, 10);
    if (!classText.empty() && end && *end == '\0' && id > 0 && id <= INT32_MAX)
        cat = store_.FindClass(static_cast<int32_t>(id));
    if (cat && cat->IsClass) return url + "已经在 “" + cat->Caption + "” 列表中";
    return url + kMsgInList;
}

TAddJobResult TGloatData::CheckDuplicate(const std::string& url, int32_t port) {
    TAddJobResult r;
    r.Status = TAddJobResult::TStatus::Added;
    const std::string address = JobAddress(url, port);
    if (store_.IsUrlInJobList(address)) {
        r.Status = TAddJobResult::TStatus::Duplicate;
        r.Message = url + kMsgInRunningList;
        return r;
    }
    std::string classText;
    if (store_.CheckUrlHistory(address, classText, nullptr, false)) {
        r.Status = TAddJobResult::TStatus::Duplicate;
        r.Message = DuplicateMessage(url, classText);
    }
    return r;
}

TAddJobResult TGloatData::AddNewJob(const TDLMangeData& record, bool checkDuplicate) {
    return AddNewJobs({&record}, checkDuplicate).front();
}

std::vector<TAddJobResult> TGloatData::AddNewJobs(const std::vector<const TDLMangeData*>& records,
                                                  bool checkDuplicate) {
    std::vector<TAddJobResult> results(records.size());
    if (!root_) {
        for (TAddJobResult& r : results) r.Message = kMsgStoreClosed;
        return results;
    }
    // What the duplicate check compares with, read once for the batch: the running
    // list's addresses and the history. Jobs of the batch join them as they are made.
    std::unordered_set<std::string> running;
    for (const auto& j : store_.JobList)
        if (j->Data) running.insert(LowerCase(JobAddress(j->Data->URL, j->Data->Port)));
    std::unordered_map<std::string, std::string> history = store_.UrlHistoryClasses();

    struct TPending {
        size_t Result;
        std::unique_ptr<TJobData> Job;
        std::string HistoryLine;  // empty when the URL has its line already
    };
    std::vector<TPending> pending;
    TMainLocks locks(*this, {2, 3, 4});
    for (size_t i = 0; i < records.size(); ++i) {
        TAddJobResult& r = results[i];
        const TDLMangeData& record = *records[i];
        if (IsBlank(record.URL)) {
            r.Message = kMsgNoUrl;
            continue;
        }
        // The protocol and the default port follow the URL, whatever the record held.
        TURLInfo info;
        const int kind = AnalyseURL(record.URL, info);
        if (!IsDownloadKind(kind)) {
            r.Message = std::string(kMsgBadUrl) + record.URL;
            continue;
        }
        // A port in the URL wins; the job dialog stores URLs without one and keeps the
        // port in the record. Another kind's default port is a leftover of a record that
        // changed kind (or of the record's own default, 80), not a choice.
        int32_t port = 0;
        const int32_t standard = DefaultPort(kind);
        if (!ParsePortNumber(info.Port, port)) {
            port = record.Port;
            bool leftover = false;
            for (int other : {ukFtp, ukHttp, ukHttps, ukFtps, ukFtpes})
                leftover = leftover || port == DefaultPort(other);
            if (port < 1 || port > 65535 || leftover) port = standard;
        }
        const std::string address = JobAddress(record.URL, port);
        const std::string key = LowerCase(address);
        const auto inHistory = history.find(key);
        if (checkDuplicate) {
            if (running.count(key)) {
                r.Status = TAddJobResult::TStatus::Duplicate;
                r.Message = record.URL + kMsgInRunningList;
                continue;
            }
            if (inHistory != history.end()) {
                r.Status = TAddJobResult::TStatus::Duplicate;
                r.Message = DuplicateMessage(record.URL, inHistory->second);
                continue;
            }
        }

        auto job = NewJobData();
        CopyDLMangeData(record, *job->Data, false);
        TDLMangeData& d = *job->Data;
        job->HasRun = 0;
        d.FreshStart = 1;
        d.ResumeFromMap = 0;
        d.MaxConnections = ClampConnections(d.MaxConnections);
        d.Protocol = StoredProtocol(JobProtocolOf(kind));
        d.Port = port;
        d.FileName = SanitizeFileName(IsBlank(d.FileName) ? std::string("index.htm") : d.FileName);
        if (IsBlank(d.SavePath)) d.SavePath = root_->SavePath;
        if (IsBlank(d.SavePath)) d.SavePath = desktop_.GetDownloadFolder();
        ForceDirectories(d.SavePath);
        d.FileSize = 0;
        d.DoneSize = 0;

        std::string mapName;
        TimeFileName(downloadDir_, mapName, "blk");
        d.BlockFileName = AddFileExt(mapName, "blk");
        TouchFile(JoinLocalPath(downloadDir_, d.BlockFileName));
        std::string tempBase = d.FileName;
        UniqueFileName(d.SavePath, tempBase, kPartialFileExt);
        d.TempFileName = AddFileExt(tempBase, kPartialFileExt);
        TouchFile(JobFilePath(d.SavePath, d.TempFileName));

        switch (d.StartMode) {
        case 0:
            d.State = kJobWaiting;
            job->StartPending = 1;
            break;
        case 2:
            d.State = kJobScheduled;
            job->StartPending = 0;
            break;
        default:
            d.State = kJobStopped;
            job->StartPending = 0;
            break;
        }
        job->Index->ParentID = kRunningClassID;
        LinkJobData(*job);

        TPending p{i, std::move(job), {}};
        if (inHistory == history.end()) {
            std::string classText = std::to_string(kRunningClassID);
            p.HistoryLine = address + "*" + classText + "|" + UrlHistoryDateNow();
            history.emplace(key, std::move(classText));
        }
        running.insert(key);
        pending.push_back(std::move(p));
    }
    if (pending.empty()) return results;

    // The IDs are handed out and the tree that knows them is saved before any record
    // carries them, so a crash never lets a later run hand out one of them again. The
    // records are then appended through the running category's files, opened once.
    store_.LockAll();
    std::vector<int32_t> ids;
    bool anyFailed = false;
    try {
        for (size_t k = 0; k < pending.size(); ++k) ids.push_back(static_cast<int32_t>(store_.NextNodeID()));
        root_->JobCount += static_cast<int32_t>(pending.size());
        store_.SaveTree();
        auto index = store_.OpenRecordFile(store_.IndexFileName(root_->FileBase));
        for (size_t k = 0; k < pending.size(); ++k) {
            TPending& p = pending[k];
            TQNIndexData* added = nullptr;
            try {
                added = store_.AddNode(root_, *p.Job, ids[k], root_->DataFile.get(), index.get());
            } catch (const std::exception& e) {
                Log(std::string("无法保存新任务: ") + e.what());
                added = nullptr;
            }
            if (!added) {
                results[p.Result].Message = kMsgFileCreate;
                --root_->JobCount;
                anyFailed = true;
                p.Job.reset();
            }
        }
        if (anyFailed) store_.SaveTree();
    } catch (const std::exception& e) {
        // No tree, no index file: nothing of the batch was stored.
        Log(std::string("无法保存新任务: ") + e.what());
        for (TPending& p : pending) {
            if (!p.Job) continue;
            results[p.Result].Message = kMsgFileCreate;
            p.Job.reset();
        }
        root_->JobCount = static_cast<int32_t>(std::count_if(
            store_.JobList.begin(), store_.JobList.end(), [](const auto& j) { return j->Data != nullptr; }));
    }
    store_.UnlockAll();

    // The history lines come after the records: a crash between leaves jobs without a
    // line (the running list finds their duplicates), never a line without its job.
    std::vector<std::string> lines;
    for (TPending& p : pending) {
        if (!p.Job) continue;
        TAddJobResult& r = results[p.Result];
        r.Status = TAddJobResult::TStatus::Added;
        r.JobID = p.Job->Data->JobID;
        r.Job = p.Job.get();
        if (!p.HistoryLine.empty()) lines.push_back(std::move(p.HistoryLine));
        runStates_[p.Job.get()] = TJobRunState{};
        store_.JobList.push_back(std::move(p.Job));
    }
    store_.AppendUrlHistory(lines);
    store_.SaveJobOrder();
    return results;
}

int TGloatData::StartJobs(const std::vector<int32_t>& jobIDs) {
    TMainLocks locks(*this, {4, 2, 3});
    int n = 0;
    for (int32_t id : jobIDs) {
        TJobData* job = FindJob(id);
        if (!job || RunState(*job).Busy) continue;
        int32_t state;
        {
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            state = job->Data->State;
        }
        if (state == kJobRunning || state == kJobWaiting || state == kJobCompleted) continue;
        ScheduleStart(*job);
        ++n;
    }
    return n;
}

int TGloatData::StopJobs(const std::vector<int32_t>& jobIDs) {
    TMainLocks locks(*this, {4, 2, 3});
    int n = 0;
    for (int32_t id : jobIDs) {
        TJobData* job = FindJob(id);
        if (!job) continue;
        bool active;
        {
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            active = (DriverRunning(*job) && job->Data->Running == 1) ||
                     job->Data->State == kJobWaiting || job->StartPending == 1;
        }
        if (!active) continue;
        StopJob(*job);
        RunState(*job).ScheduleStarted = 0;
        ++n;
    }
    return n;
}

bool TGloatData::ReDownload(int32_t jobID) {
    TMainLocks locks(*this, {4, 2, 3});
    TJobData* job = FindJob(jobID);
    if (!job || RunState(*job).Busy) return false;
    if (DriverRunning(*job)) StopJob(*job);
    std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
    TDLMangeData& d = *job->Data;
    // The reset itself happens in StartJob, once the old worker has let go of the
    // map and the partial file.
    d.FreshStart = 1;
    d.ResumeFromMap = 0;
    d.Completed = 0;
    d.Failed = 0;
    job->HasRun = 0;
    d.State = kJobWaiting;
    job->StartPending = 1;
    RunState(*job).ViewDirty = 1;
    return true;
}

TMoveJobsResult TGloatData::MoveJobs(int32_t sourceID, const std::vector<int32_t>& jobIDs,
                                     int32_t targetID, const TMoveJobsOptions& options) {
    if (!root_) return {};
    if (sourceID == root_->ID) return MoveFromList(sourceID, store_.JobList, jobIDs, targetID, options);
    const TQNIndexData* source = store_.FindClass(sourceID);
    if (!source || !source->IsClass) return {};
    TJobList list;
    store_.LoadClassJobList(*source, list);
    return MoveFromList(sourceID, list, jobIDs, targetID, options);
}

TMoveJobsResult TGloatData::RemoveJobs(int32_t sourceID, const std::vector<int32_t>& jobIDs,
                                       bool deletePartial, bool deleteCompleted) {
    TMoveJobsOptions o;
    o.DeletePartial = deletePartial;
    o.DeleteCompleted = deleteCompleted;
    return MoveJobs(sourceID, jobIDs, sourceID == kDeletedClassID ? 0 : kDeletedClassID, o);
}

TMoveJobsResult TGloatData::MoveFromList(int32_t sourceID, TJobList& list,
                                         const std::vector<int32_t>& jobIDs, int32_t targetID,
                                         const TMoveJobsOptions& options) {
    TMoveJobsResult result;
    if (sourceID == targetID) return result;
    TQNIndexData* source = store_.FindClass(sourceID);
    TQNIndexData* target = targetID != 0 ? store_.FindClass(targetID) : nullptr;
    if (!source || (targetID != 0 && (!target || !target->IsClass))) return result;
    const bool fromRunning = source == root_;
    TMainLocks locks(*this, {3, 4});

    // The selected jobs without a live driver, in the order given, with where their
    // records lie in the source: the entries are given their new place before the old
    // records are marked deleted.
    struct TTaken {
        std::unique_ptr<TJobData> Job;
        int64_t IndexPos = 0, DataPos = 0;
        int32_t SourceID = 0;
        int32_t ExdNumber = 0;
        std::string BlockFileName;
        bool Completed = false;
        bool Moved = false;
    };
    std::vector<TTaken> taken;
    std::unordered_set<int32_t> wanted(jobIDs.begin(), jobIDs.end());
    {
        std::lock_guard<std::recursive_mutex> g(store_.LockObject(0));
        std::unordered_map<int32_t, size_t> at;  // first entry of each wanted JobID
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->Data && wanted.count(list[i]->Data->JobID)) at.emplace(list[i]->Data->JobID, i);
        std::vector<bool> out(list.size(), false);
        for (int32_t id : jobIDs) {
            auto it = at.find(id);
            if (it == at.end() || out[it->second]) continue;
            TJobData& job = *list[it->second];
            if (DriverRunning(job) || (fromRunning && RunState(job).Busy)) {
                result.SkippedRunning = true;
                continue;
            }
            out[it->second] = true;
            TTaken t;
            t.IndexPos = job.Index->IndexPos;
            t.DataPos = job.Data->DataPos;
            t.SourceID = id;
            t.ExdNumber = job.Data->ExdNumber;
            t.BlockFileName = job.Data->BlockFileName;
            t.Completed = (job.Data->State & 0xFF) == kJobCompleted;
            t.Job = std::move(list[it->second]);
            taken.push_back(std::move(t));
        }
        size_t keep = 0;
        for (size_t i = 0; i < list.size(); ++i)
            if (!out[i]) list[keep++] = std::move(list[i]);
        list.resize(keep);
    }
    if (taken.empty()) return result;
    // The ended runs' drivers go first: freeing one joins its worker, which must not
    // widen the window between the two writes of a filing below.
    for (TTaken& t : taken) {
        t.Job->Driver.reset();
        t.Job->StartPending = 0;
    }

    // The source's files, opened before anything is written: between the two writes of
    // a filing below nothing may wait on the disk.
    std::unique_ptr<TQNZoleftpFileStream> sourceOwnData, sourceIndex;
    TQNZoleftpFileStream* sourceData = fromRunning ? root_->DataFile.get() : nullptr;
    try {
        if (!sourceData) {
            sourceOwnData = store_.OpenRecordFile(store_.DataFileName(source->FileBase));
            sourceData = sourceOwnData.get();
        }
        sourceIndex = store_.OpenRecordFile(store_.IndexFileName(source->FileBase));
    } catch (const std::exception& e) {
        Log("无法打开类别 \"" + source->Caption + "\" 的记录文件: " + e.what());
        sourceData = nullptr;  // the records stay live in the source: shown in both later
    }

    // Into the target first, through its files opened once. Its IDs are saved with the
    // tree before any record carries them (a crash must not hand them out again).
    std::vector<std::pair<std::string, std::string>> historyMoves;
    const std::string cls = std::to_string(targetID);
    if (target) {
        std::vector<int32_t> ids;
        for (size_t k = 0; k < taken.size(); ++k) ids.push_back(static_cast<int32_t>(store_.NextNodeID()));
        bool idsSaved = true;
        try {
            store_.SaveTree();
        } catch (const std::exception& e) {
            // No record may carry an ID that no saved tree knows: nothing moves, and the
            // jobs stay where they were, files included.
            Log(std::string("无法保存类别树, 任务未移动: ") + e.what());
            idsSaved = false;
        }
        for (TTaken& t : taken) {
            TDLMangeData& d = *t.Job->Data;
            if (!idsSaved || !options.MoveFiles || d.SavePath == target->SavePath) continue;
            std::string name = t.Completed ? d.FileName : d.TempFileName;
            if (CopyFileToDir(d.SavePath, target->SavePath, name, true)) {
                d.SavePath = target->SavePath;
                (t.Completed ? d.FileName : d.TempFileName) = name;
            } else {
                result.PartialFailure = true;
            }
        }
        std::unique_ptr<TQNZoleftpFileStream> ownData, index;
        TQNZoleftpFileStream* data = target == root_ ? root_->DataFile.get() : nullptr;
        try {
            if (idsSaved && !data) {
                ownData = store_.OpenRecordFile(store_.DataFileName(target->FileBase));
                data = ownData.get();
            }
            if (idsSaved) index = store_.OpenRecordFile(store_.IndexFileName(target->FileBase));
        } catch (const std::exception& e) {
            Log("无法打开类别 \"" + target->Caption + "\" 的记录文件: " + e.what());
            data = nullptr;
        }
        if (!idsSaved) data = nullptr;
        for (size_t k = 0; k < taken.size() && data; ++k) {
            TJobData& job = *taken[k].Job;
            TDLMangeData& d = *job.Data;
            job.Index->Deleted = 0;
            d.Deleted = 0;
            if (target == root_) {
                d.MaxConnections = ClampConnections(d.MaxConnections);
                if (d.State == kJobRunning || d.State == kJobWaiting) d.State = kJobStopped;
            }
            try {
                taken[k].Moved = store_.AddNode(target, job, ids[k], data, index.get()) != nullptr;
            } catch (const std::exception& e) {
                Log("无法把任务 " + std::to_string(d.JobID) + " 存入类别 \"" + target->Caption + "\": " + e.what());
                taken[k].Moved = false;
            }
            if (taken[k].Moved) historyMoves.emplace_back(JobAddress(d.URL, d.Port), cls);
        }
    } else {
        for (TTaken& t : taken) {
            t.Moved = true;
            historyMoves.emplace_back(JobAddress(t.Job->Data->URL, t.Job->Data->Port), std::string());
        }
    }
    // Then at once the old records are marked deleted: a crash before this leaves a job
    // in both categories, never in neither. The side files and the history come after.
    {
        std::lock_guard<std::recursive_mutex> g(store_.LockObject(0));
        for (TTaken& t : taken) {
            if (!t.Moved) continue;
            TDLMangeData& d = *t.Job->Data;
            if (sourceData)
                TQNCustomDataSaveTree::MarkRecordsDeleted(*sourceIndex, t.IndexPos, *sourceData, t.DataPos, d);
            if (!target) {
                t.Job->Index->Deleted = 1;
                d.Deleted = 1;
            }
        }
    }
    sourceOwnData.reset();
    sourceIndex.reset();
    for (TTaken& t : taken) {
        if (!t.Moved || !fromRunning) continue;
        if (t.ExdNumber != 0) ::unlink(ExdFileName(downloadDir_, t.ExdNumber).c_str());
        if (t.Completed && !t.BlockFileName.empty())
            ::unlink(SafeJoinLocalPath(downloadDir_, t.BlockFileName).c_str());
    }
    // The history follows: until it does, a filed URL's line names its old category,
    // which only words the duplicate message differently.
    store_.RefileUrlHistory(historyMoves);

    for (TTaken& t : taken) {
        TJobData& job = *t.Job;
        TDLMangeData& d = *job.Data;
        if (!t.Moved) {
            // Not stored in the target: it stays where it was, as it was.
            d.Deleted = 0;
            job.Index->Deleted = 0;
            list.push_back(std::move(t.Job));
            continue;
        }
        if (fromRunning) runStates_.erase(&job);
        source->JobCount = std::max(0, source->JobCount - 1);
        if (t.Completed) {
            source->DoneCount = std::max(0, source->DoneCount - 1);
            source->DoneBytes = std::max<int64_t>(0, source->DoneBytes - d.FileSize);
        }
        ++result.Moved;
        result.MovedIDs.push_back(t.SourceID);
        if (target) {
            ++target->JobCount;
            if (t.Completed) {
                ++target->DoneCount;
                target->DoneBytes += d.FileSize;
            }
            if (target == root_) {
                runStates_[&job] = TJobRunState{};
                store_.JobList.push_back(std::move(t.Job));
            }
        } else {
            const std::string map = DeletableFile(downloadDir_, d.BlockFileName);
            if (!map.empty()) ::unlink(map.c_str());
            const std::string partial = DeletableFile(d.SavePath, d.TempFileName);
            if (options.DeletePartial && !t.Completed && !partial.empty()) ::unlink(partial.c_str());
            const std::string file = DeletableFile(d.SavePath, d.FileName);
            if (options.DeleteCompleted && t.Completed && !file.empty())
                desktop_.ShellFileOperation(TShellOperation::Delete, {file}, true);
        }
    }
    if (result.Moved > 0) {
        try {
            store_.SaveTree();
        } catch (const std::exception& e) {
            // The records are moved; only the categories' counts wait for the next save.
            Log(std::string("无法保存类别树: ") + e.what());
        }
    }
    // The order file lists the running jobs' IDs; one that left is passed over when the
    // list is read, so only jobs that joined the list need it written.
    if (target == root_) store_.SaveJobOrder();
    return result;
}

// ---- display ----

namespace {

// takeTexts: the entry was loaded for display only and is dropped next, so its texts
// are moved into the snapshot instead of copied.
TJobSnapshot SnapshotOf(TJobData& job, bool withMap, bool takeTexts = false) {
    TJobSnapshot s;
    {
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        TDLMangeData& d = *job.Data;
        const auto text = [takeTexts](std::string& from) {
            return takeTexts ? std::string(std::move(from)) : from;
        };
        s.JobID = d.JobID;
        s.ClassID = job.Index ? job.Index->ParentID : d.ClassID;
        s.URL = text(d.URL);
        s.FileName = text(d.FileName);
        s.SavePath = text(d.SavePath);
        s.Comment = text(d.Comment);
        s.Referer = text(d.Referer);
        s.State = d.State;
        s.FileSize = d.FileSize;
        s.DoneSize = d.DoneSize;
        s.Connections = d.ActiveCount;
        s.MaxConnections = d.MaxConnections;
        s.FailureCount = d.FailureCount;
        s.CanResume = d.CanResume;
        s.SizeUnknown = d.SizeUnknown;
        s.FileDate = d.FileDate;
        s.StartTick = d.StartTick;
        s.Running = d.Running == 1;
        s.Failed = d.Failed == 1 || d.State == kJobFailed;
    }
    s.HasDriver = job.Driver != nullptr;
    if (withMap && job.Driver) s.BlockMap = job.Driver->CopyBlockMap();
    return s;
}

} // namespace

TJobSnapshot TGloatData::SnapshotOfJob(TJobData& job) {
    TJobSnapshot s = SnapshotOf(job, false);
    auto it = runStates_.find(&job);
    if (it != runStates_.end()) {
        s.CurrentSpeed = it->second.CurrentSpeed;
        s.LastSpeedTick = it->second.LastSpeedTick;
        s.AllIdle = it->second.AllIdle == 1;
    }
    return s;
}

std::vector<TJobSnapshot> TGloatData::Snapshot(bool withMaps) {
    std::vector<TJobSnapshot> out;
    out.reserve(store_.JobList.size());
    for (auto& job : store_.JobList) {
        if (!job->Data) continue;
        TJobSnapshot s = SnapshotOfJob(*job);
        if (withMaps && job->Driver) s.BlockMap = job->Driver->CopyBlockMap();
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<TJobSnapshot> TGloatData::ClassSnapshot(int32_t classID) {
    if (root_ && classID == root_->ID) return Snapshot();
    std::vector<TJobSnapshot> out;
    const TQNIndexData* cat = store_.FindClass(classID);
    if (!cat || !cat->IsClass || !FileExists(store_.DataFileName(cat->FileBase))) return out;
    std::vector<std::unique_ptr<TQNIndexData>> index;
    store_.LoadIndexRecords(*cat, index, false);
    out.reserve(index.size());
    // A category may hold 100,000 jobs: its records are read a slice at a time and
    // handed their texts to the snapshots, so the whole category is never held twice.
    constexpr size_t kSlice = 4096;
    std::vector<std::unique_ptr<TQNIndexData>> slice;
    TJobList jobs;
    for (size_t first = 0; first < index.size(); first += kSlice) {
        const auto from = index.begin() + static_cast<std::ptrdiff_t>(first);
        const auto to = index.begin() + static_cast<std::ptrdiff_t>(std::min(index.size(), first + kSlice));
        slice.assign(std::make_move_iterator(from), std::make_move_iterator(to));
        jobs.clear();
        store_.LoadClassJobs(*cat, slice, jobs);
        for (auto& job : jobs)
            if (job->Data) out.push_back(SnapshotOf(*job, false, true));
    }
    return out;
}

// ---- saving, the end ----

bool TGloatData::SaveProgress(TJobData& job) {
    if (!root_ || !root_->DataFile || !job.Data) return false;
    std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
    return store_.SaveJobProgress(job, *root_->DataFile);
}

void TGloatData::SaveAllProgress() {
    for (auto& job : store_.JobList) SaveProgress(*job);
}

void TGloatData::StopAll() {
    closing_ = true;
    for (auto& job : store_.JobList) {
        if (!job->Data) continue;
        StopJob(*job);
        job->StartPending = 0;
    }
}

bool TGloatData::HasWork() const {
    for (const auto& job : store_.JobList)
        if (job->StartPending == 1 || DriverRunning(*job)) return true;
    return false;
}

bool TGloatData::RunEndedUnseen() const {
    for (const auto& job : store_.JobList) {
        if (!job->Driver || !job->Driver->Ended() || !job->Data) continue;
        if (const auto rs = runStates_.find(job.get()); rs != runStates_.end() && rs->second.AwaitsFiling) continue;
        std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
        if (job->Data->State == kJobRunning || job->Data->Completed == 1) return true;
    }
    return false;
}

bool TGloatData::AllEnded() const {
    for (const auto& job : store_.JobList)
        if (DriverRunning(*job)) return false;
    return true;
}

bool TGloatData::Shutdown(std::chrono::milliseconds pollInterval, std::chrono::milliseconds timeout) {
    StopAll();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = AllEnded();
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pollInterval);
        Tick();
        ended = AllEnded();
    }
    Tick();  // the last states of the ended runs
    SaveAllProgress();
    store_.SaveJobOrder();
    return ended;
}

// ---- completion helpers ----

void TGloatData::VirusScan(const std::string& path) {
    if (options_.ReadIntOpt(ioDownloadAutoScan) != 1) return;
    ScanFile(path);
}

void TGloatData::ScanFile(const std::string& path) {
    const std::string scanner = options_.ReadStrOpt(soDownloadScanner);
    if (IsBlank(scanner) || !FileExists(scanner)) return;
    if (options_.ReadIntOpt(ioDownloadScanMode) == 1 &&
        !InSemicolonList(ExtractFileExt(path), options_.ReadStrOpt(soDownloadScanType)))
        return;
    std::vector<std::string> argv{scanner};
    for (std::string& w : SplitBlanks(options_.ReadStrOpt(soDownloadScannerArgs)))
        argv.push_back(std::move(w));
    argv.push_back(path);
    desktop_.StartProgram(argv);
}

void TGloatData::PlayEventSound(int event) {
    const std::string file = options_.ReadSound(event);
    if (!IsBlank(file)) desktop_.PlaySoundFile(file);
}

} // namespace tq
