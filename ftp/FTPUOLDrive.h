#pragma once
// The FTP transfer queue: a tree of transfer items (uploads, downloads, deletions on
// either side, folders whose content becomes child items, synchronisation jobs and
// interval groups), run by a pool of session drivers in batch mode and kept on disk in
// "QueueData.QDD".
//
// Work and bookkeeping are apart. Dispatch() collects every worker that finished and
// starts every item that waits, within MaxThread workers and MaxOneServerOpen sessions
// per server and user; it runs as soon as a worker reports the end of its batch, so a
// tree of small files is limited by the servers. QueueTick() (every 200 ms) only sums
// the folder rows, measures speeds, writes the row texts, counts down to the next
// interval transfer and saves the file every three seconds.
//
// Threads: everything here runs on the owner's loop (the main thread) except
// AcceptListOut, which the workers call with the children of a folder they expanded
// (it takes lock 0), and the workers' writes of their items' progress fields (state,
// DoneBytes, counted flag), made under lock 3. The owner reads those under lock 3.
// Questions for the user are asked by the workers with no queue lock held.
//
// The queue is a model without any widget: items have IDs that stay the same for as
// long as the item lives (and across saves), the ten column texts of a row are kept on
// the item, and OnChanged tells a view that rows changed.

#include "ftp/FtpMange.h"
#include "ftp/QNCmdDo.h"
#include "ftp/QNFtpDrive.h"
#include "ftp/QueueFile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tq {

class TEventLoop;
class TQNoption;
struct TQNUOLObject;

// Item states (`ItemState`).
namespace QState {
enum : uint8_t {
    New = 1, Waiting = 2, Listed = 3, Failed = 4, Done = 5, DirDone = 6, DirRunning = 7, Running = 8,
    Stopped = 9, Skipped = 10,
};
} // namespace QState

// The columns of a row: the caption, then the texts UpdateRow writes.
enum TQueueColumn : int {
    qcName, qcKind, qcSize, qcDone, qcStatus, qcSpeed, qcElapsed, qcLeft, qcLocal, qcRemote, kQueueColumns
};
// The column headings ("任务名称" ... "远程").
extern const char* const kQueueColumnTitles[kQueueColumns];

// One row of the queue.
struct TQNUOLCmddo {
    uint32_t Id = 0;                          // stable while the item lives; kept in the file
    TQNUOLCmddo* Parent = nullptr;
    std::vector<std::unique_ptr<TQNUOLCmddo>> Children;
    std::unique_ptr<TQNCmdDo> ItemCommand;    // FreeAfterRun false, QueueObject = this
    TFTPMangeData ItemSite;
    int32_t PercentDone = 0;
    bool Dragged = false;
    bool IsGroup = false;
    bool IsInterval = false;
    bool IntervalEdit = false;
    bool Building = false;
    bool NoExistCheck = false;
    TQNUOLObject* WorkerSlot = nullptr;       // lock 3
    std::unique_ptr<TQNCmdDo> Snapshot;       // the record as it was handed to the worker
    uint8_t StateBeforeStop = 1;
    int32_t FailedBelow = 0;
    int64_t SpeedSum = 0;
    int32_t MarkedChildren = 0;
    int32_t DirsDone = 0, FilesDone = 0, DirsTotal = 0, FilesTotal = 0, DirsUnlisted = 0;
    std::string LogFileName = "xxxx.txt";
    bool ItemMarked = false;
    uint32_t SpeedTick = 0;
    int64_t SpeedBytes = 0;
    int64_t ItemSpeed = 0;
    bool SyncRun = false;
    bool Begun = false;                       // a transfer of the item has written to its target
    // What the row shows (main thread).
    std::array<std::string, kQueueColumns> Texts;
    uint8_t ShownState = 0;
    uint8_t ShownExpanded = 0;

    TQNUOLCmddo();
    TQNCmdDo& Cmd() { return *ItemCommand; }
    const TQNCmdDo& Cmd() const { return *ItemCommand; }
    bool IsFolder() const { return IsGroup || ItemCommand->SourceEntry.IsDir; }
    int64_t Size() const { return ItemCommand->SourceEntry.FileSize; }
};

// A worker of the pool.
struct TQNUOLObject {
    std::unique_ptr<TQNFtpDrive> SlotWorker;
    TQNUOLCmddo* SlotItem = nullptr;
    bool SlotBusy = false;        // the batch for SlotItem was started
    bool Stopping = false;        // the user stopped it; collected when the worker has stopped
    bool HoldsCount = false;      // counted for ServerHost/ServerUser
    std::string ServerHost, ServerUser;
};

// Sessions per server and user (names upper-cased).
struct TServerUserData {
    std::string ServerHost, ServerUser;
    int32_t OpenCount = 0;
};

// The options the queue follows; read at every tick by owners that change them.
struct TQueueLimits {
    int32_t MaxThread = 1;
    int32_t MaxOneServerOpen = 1;
    bool IntervalOn = false;          // TimeUPUse
    int32_t IntervalMinutes = 10;     // TimeUPInterval
};
TQueueLimits LoadQueueLimits(const TQNoption& options);

// Sound events of the synchronisation (the option store's seBUOL / seEUOL).
constexpr int kSoundSyncEnd = 7;

class TFTPUOLDrive {
public:
    // dataDir: the FTP data directory ("ftpData"); item logs go to dataDir/Log.
    TFTPUOLDrive(TEventLoop& loop, const std::string& dataDir);
    ~TFTPUOLDrive();  // workers are stopped and joined; the owner saves first
    TFTPUOLDrive(const TFTPUOLDrive&) = delete;
    TFTPUOLDrive& operator=(const TFTPUOLDrive&) = delete;

    // ---- settings ----
    TQueueLimits Limits;
    TFtpDriveSettings DriveSettings;          // handed to every new worker
    TTransferTrust Trust;
    TFtpDriveRequests* Requests = nullptr;    // questions of the workers; none: targets skipped
    std::function<uint32_t()> Clock;          // the tick source (GetTickCount32); tests inject one
    int32_t TimeoutSeconds = 30, WatchdogSeconds = 300, ReconnectWaitMs = -1;
    // Queue-wide answer for existing targets: 4 overwrite, 5 skip, 0 / 3 the site's rule.
    uint8_t ExistingTargetChoice = 0;
    // The rule for existing targets every worker follows this run instead of its site's
    // (DropMode 0-3); -1: the site's. Items keep their own.
    int32_t ExistingTargetRule = -1;
    bool SyncActive = false, SyncSeenRunning = false;

    // ---- notices (owner's thread) ----
    std::function<void()> OnChanged;                           // rows changed (after a pass)
    std::function<void(TQNUOLCmddo&)> OnItemEnded;             // an item ran and ended (4, 5, 6, 9, 10)
    std::function<void(int64_t bytesPerSecond)> OnSpeed;       // every 2.4 s
    std::function<void(const std::string&)> OnIntervalText;    // "距下次间隔传送N分钟", "" off
    std::function<void(uint8_t choice)> OnChoiceChanged;       // "如果目标文件存在": 3, 4, 5
    std::function<void(int soundEvent)> OnSound;
    std::function<void()> OnSyncEnded;                         // the main window's all-done check
    std::function<void(const std::string&)> OnMessage;         // texts for the user
    std::function<void(bool busy)> OnActivity;                 // the drop window's busy mark

    // ---- locks (re-entrant; the full set in the order 0, 1, 2, 3) ----
    void LockQueue(int n) { locks_[n].lock(); }
    void UnlockQueue(int n) { locks_[n].unlock(); }
    // The full set held for a scope (a job built outside the queue takes it too, so a
    // worker's dispatch pass never sees the job half made).
    class TAllLocks {
    public:
        explicit TAllLocks(const TFTPUOLDrive& q) : q_(q) {
            for (auto& l : q_.locks_) l.lock();
        }
        ~TAllLocks() {
            for (int i = 3; i >= 0; --i) q_.locks_[i].unlock();
        }
        TAllLocks(const TAllLocks&) = delete;
        TAllLocks& operator=(const TAllLocks&) = delete;

    private:
        const TFTPUOLDrive& q_;
    };

    // ---- the tree (owner; lock 0 is taken) ----
    // A new item: its command kind 0, state 1, ExistCheck 3, QueueObject = the item.
    static std::unique_ptr<TQNUOLCmddo> NewItem();
    TQNUOLCmddo* AddTopItem(std::unique_ptr<TQNUOLCmddo> item);
    TQNUOLCmddo* AddChildItem(TQNUOLCmddo* parent, std::unique_ptr<TQNUOLCmddo> item);
    const std::vector<std::unique_ptr<TQNUOLCmddo>>& TopItems() const { return top_; }
    TQNUOLCmddo* Find(uint32_t id) const;
    // Every item, depth first.
    void ForEach(const std::function<void(TQNUOLCmddo&)>& fn) const;

    // Convenience builders (the frame's and the command line's additions). The site
    // record is copied in full; remote paths are absolute.
    TQNUOLCmddo* AddUpload(const TFTPMangeData& site, const TQNFileData& local, const std::string& remoteDir,
                           TQNUOLCmddo* parent = nullptr);
    TQNUOLCmddo* AddDownload(const TFTPMangeData& site, const TQNFileData& remote, const std::string& localDir,
                             TQNUOLCmddo* parent = nullptr);
    TQNUOLCmddo* AddRemoteDelete(const TFTPMangeData& site, const TQNFileData& remote, TQNUOLCmddo* parent = nullptr);
    TQNUOLCmddo* AddLocalDelete(const TQNFileData& local, TQNUOLCmddo* parent = nullptr);
    // "添加间隔传送": an interval group in edit mode named name.
    TQNUOLCmddo* AddIntervalGroup(const std::string& name);

    // ---- running ----
    void QueueTick();
    // Collects finished workers and starts what waits. Called by the tick, by the user
    // commands, and on a worker's own thread when it settles after a batch (so it takes
    // its next item at once); the passes of different threads follow each other under
    // the queue's locks. OnItemEnded, OnMessage and OnChoiceChanged may therefore run
    // on a worker thread, with the locks held; OnChanged runs on the owner's thread.
    void Dispatch();
    // Workers' hand-over of a folder's children (any thread; lock 0).
    void AcceptListOut(TQNFtpDrive& sender, TQNCmdDo* cmd, TCmdList& list, TFTPUOLUDType kind,
                       const TFTPMangeData& site, TQNFtpOutUOLMode mode);
    // A command as a new item below parent (none: top level) with the stored fields of
    // site; below a parent with NoExistCheck it gets that too (ExistCheck 4).
    TQNUOLCmddo* AddCommandItem(TQNUOLCmddo* parent, std::unique_ptr<TQNCmdDo> cmd, const TFTPMangeData& site);

    static bool IsRunningItem(const TQNUOLCmddo& item);
    static bool CanRunItem(const TQNUOLCmddo& item);
    // An item that a worker still holds, or below which one is held.
    bool Busy(const TQNUOLCmddo& item) const;

    // User commands on sets of IDs (folders take their descendants along).
    void RunItems(const std::vector<uint32_t>& ids);
    void StopItems(const std::vector<uint32_t>& ids);
    // Rows still held by a worker are kept ("选定的项目中有正在运行的项目请停止后删除!").
    // finishedOnly: only rows in state 5 or 6. The file is written afterwards.
    void DeleteItems(const std::vector<uint32_t>& ids, bool finishedOnly);
    std::string LogFileOf(uint32_t id) const;
    // Every item that may run is waiting, running or holds a worker.
    bool AnyRunning() const;
    // Items that failed, were stopped or skipped below (or at) the top rows (after a run).
    int CountInState(uint8_t state) const;

    // ---- interval transfers ----
    void SetIntervalMode(const std::vector<uint32_t>& ids, bool edit);  // "编辑" / "执行间隔传送"
    void RearmItems(const std::vector<uint32_t>& ids);                 // "SET"
    void FireIntervalGroups();
    void RearmSubtree(TQNUOLCmddo& row);
    void SetIntervalSwitch(bool on);

    // ---- synchronisation ----
    // The jobs of one one-key run: SyncRun set, run, SyncActive.
    void StartSync(const std::vector<TQNUOLCmddo*>& jobs);
    // Below row, depth first: folders left without children that carry PruneIfEmpty go.
    void PruneEmptyFolders(TQNUOLCmddo& row);
    // Copies of every descendant of from below to, each with site's record.
    void CopySubtreeForSite(const TQNUOLCmddo& from, TQNUOLCmddo& to, const TFTPMangeData& site);

    // ---- the file ----
    // Replaces the tree with the file's (importing the older file once).
    bool LoadQueue(std::string& error);
    bool SaveQueue();
    std::string QueueFilePath() const;

    // Rows' texts and state as the view shows them (UpdateRow).
    void UpdateRow(TQNUOLCmddo& item);
    // The pool (tests).
    const std::vector<std::unique_ptr<TQNUOLObject>>& WorkerSlots() const { return slots_; }
    // Disconnects every worker (shutdown) and stops them.
    void ShutdownWorkers();

private:
    uint32_t Now() const;
    void TakeId(TQNUOLCmddo& item);
    void DispatchTree();
    int32_t FreeWorkers() const;
    bool ReleaseFinishedWorkers();
    void CollectSlot(TQNUOLObject& slot);
    void AggregateFolder(TQNUOLCmddo& row, bool start);
    int64_t MeasureSpeed(TQNUOLCmddo& item);
    void StartItem(TQNUOLCmddo& item, bool start);
    bool AssignWorker(TQNUOLCmddo& item);
    TQNUOLObject* FindWorker(const std::string& host, const std::string& user, bool& reuse);
    bool AcquireServerSlot(const std::string& host, const std::string& user);
    void ReleaseServerSlot(const std::string& host, const std::string& user);
    void ReleaseCount(TQNUOLObject& slot);
    int32_t OpenCount(const std::string& host, const std::string& user) const;
    void StopItem(TQNUOLCmddo& item);
    void ResetForRun(TQNUOLCmddo& item);
    void EndSyncIfDone(bool syncRunning, bool syncUnfinished);
    void DeleteLog(const TQNUOLCmddo& item);
    void FreeSubtree(TQNUOLCmddo& item, bool finishedOnly);
    void RemoveRow(TQNUOLCmddo& item);
    std::unique_ptr<TQNUOLCmddo> FromRow(TQueueRow& row, TQNUOLCmddo* parent);
    TQueueRow ToRow(const TQNUOLCmddo& item) const;
    void SavePass();
    void Changed() { changed_ = changedSinceSave_ = true; }
    void Notify();

    TEventLoop& loop_;
    std::string dataDir_, logDir_;
    mutable std::recursive_mutex locks_[4];
    std::vector<std::unique_ptr<TQNUOLCmddo>> top_;
    std::vector<std::unique_ptr<TQNUOLObject>> slots_;
    std::vector<TServerUserData> counts_;
    uint32_t nextId_ = 1;
    uint32_t lastSaveTick_ = 0;
    uint32_t intervalStart_ = 0;
    int32_t minutesShown_ = -1;
    uint8_t speedPasses_ = 0, speedToggle_ = 0;
    int64_t passSpeed_ = 0;
    bool dispatching_ = false, redispatch_ = false;  // lock 0..3
    bool shuttingDown_ = false;
    bool changed_ = false, changedSinceSave_ = false;
    int32_t waiting_ = 0;                     // items that found no worker in the last pass
    std::unordered_map<uint32_t, TQNUOLCmddo*> byId_;  // lock 0
    std::unordered_set<const TQNUOLCmddo*> live_;      // lock 0: items of this queue
};

// The server a site's sessions go to: its name and its port (two servers of one host
// are two servers).
std::string ServerKey(const TFTPMangeData& site);

// The text of the "任务类型" column for an item kind ("" for kinds it leaves alone).
std::string QueueKindText(uint8_t kind, bool dragged);

} // namespace tq
