/*
 * Runs a transfer queue: a tree of TQNUOLCmddo items (uploads, downloads, remote and local
 * deletes, groups and folders). Items go out to a bounded pool of TQNFtpDrive workers, their
 * progress is summed up for display, and the tree is saved to a file. On each tick of the event
 * loop, QueueTick calls Dispatch. Dispatch collects settled workers (CollectSlot writes each
 * result into its item) and walks the tree to start eligible items through StartItem, AssignWorker
 * and FindWorker. The tick then aggregates folder sums, speeds and row texts and fires interval
 * groups. Workers call back from their own threads: AcceptListOut adds the entries of a listed
 * folder, and OnSettled runs Dispatch. Shared state sits behind locks_ (0 around the tree and its
 * ID maps, 1 around assigning a worker, 3 around an item's binding to its slot) and behind
 * TAllLocks for whole passes. counts_ limits the sessions open per server and user.
 */
#include "ftp/FTPUOLDrive.h"

#include "config/TQnOption.h"
#include "config/TQnOptionDef.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "platform/Desktop.h"
#include "platform/EventLoop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tq {

// Display titles, one per queue column (kQueueColumns entries).
const char* const kQueueColumnTitles[kQueueColumns] = {"任务名称", "任务类型", "任务大小", "完成长度", "完成状况",
                                                       "速度",     "已用时间", "剩余时间", "本地",     "远程"};

namespace {

bool IsDoneState(uint8_t s) { return s == QState::Done || s == QState::DirDone; }
// The states DispatchTree may start an item from.
bool IsStartState(uint8_t s) { return s == QState::Waiting || s == QState::Stopped || s == QState::Skipped; }

std::string HmsText(uint64_t ms) {
    uint64_t hours = 0;
    int minutes = 0, seconds = 0;
    SplitMilliseconds(ms, hours, minutes, seconds);
    // Returns empty text when the split gives zero hours, minutes and seconds; otherwise hh:mm:ss,
    // with hours padded to at least two digits.
    if (hours == 0 && minutes == 0 && seconds == 0) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02d:%02d", static_cast<unsigned long long>(hours), minutes, seconds);
    return buf;
}

} // namespace

// The port is trimmed, so port " 21" on server "h" gives "h:21". This key is the host FindWorker
// and the per-server counts work with.
std::string ServerKey(const TFTPMangeData& site) { return site.ServerName + ":" + Trim(site.Port); }

std::string QueueKindText(uint8_t kind, bool dragged) {
    switch (kind) {
    case fFUOLDUP: return dragged ? "拖动上传" : "上传";
    case fFUOLDDOWN: return dragged ? "拖动下载" : "下载";
    case fFUOLDELEftp: return "删除服务器指定内容";
    case fFUOLDELEDisk: return "删除磁盘指定内容";
    case fFTPUOLNOFILE: return "无新文件";
    case fFTPUOLNORUN: return "文件传送";
    default: return "";
    }
}

// Thread and per-server limits below 1 become 1, and a negative interval becomes 0, so the
// dispatcher never works with a zero pool.
TQueueLimits LoadQueueLimits(const TQNoption& options) {
    TQueueLimits l;
    l.MaxThread = std::max(1, options.ReadIntOpt(ioMaxThread));
    l.MaxOneServerOpen = std::max(1, options.ReadIntOpt(ioMaxOneServerOpen));
    l.IntervalOn = options.ReadIntOpt(ioTimeUPUse) != 0;
    l.IntervalMinutes = std::max(0, options.ReadIntOpt(ioTimeUPInterval));
    return l;
}

// Every item owns its command. FreeAfterRun false keeps a worker from freeing it, and QueueObject
// points back so a worker's hand-over finds the item.
TQNUOLCmddo::TQNUOLCmddo() : ItemCommand(std::make_unique<TQNCmdDo>()) {
    ItemCommand->ExistCheck = FtpExist::Check;
    ItemCommand->FreeAfterRun = false;
    ItemCommand->QueueObject = this;
}

// ---- creation ----

TFTPUOLDrive::TFTPUOLDrive(TEventLoop& loop, const std::string& dataDir)
    : loop_(loop), dataDir_(dataDir), logDir_(JoinLocalPath(dataDir, "Log")) {
    // The save timer and the interval timer both start counting from construction.
    lastSaveTick_ = intervalStart_ = Now();
}

TFTPUOLDrive::~TFTPUOLDrive() { ShutdownWorkers(); }

// The order matters. Setting the flag under the locks stops Dispatch from handing out work. The
// workers are destroyed outside the locks because a worker that settles calls Dispatch, which
// takes the same locks; joining it while holding them would block both sides.
void TFTPUOLDrive::ShutdownWorkers() {
    {
        // No worker hands out work from here on; the workers may then be joined.
        TAllLocks all(*this);
        shuttingDown_ = true;
    }
    for (auto& slot : slots_)
        if (slot->SlotBusy && slot->SlotWorker) slot->SlotWorker->DisconnectByUser();
    // Each worker logs out and is joined; their records go back to the items untouched.
    for (auto& slot : slots_) slot->SlotWorker.reset();
    // Items still bound are unbound. Running ones become Stopped and marked, so DispatchTree does
    // not start them again on its own.
    TAllLocks all(*this);
    for (auto& slot : slots_) {
        if (TQNUOLCmddo* item = slot->SlotItem) {
            item->WorkerSlot = nullptr;
            if (IsRunningItem(*item)) {
                item->Cmd().ItemState = QState::Stopped;
                item->ItemMarked = true;
            }
        }
    }
    // Slots and counts are dropped and the flag is cleared, so the drive can hand out work again
    // afterwards.
    slots_.clear();
    counts_.clear();
    shuttingDown_ = false;
}

// Clock, when set, replaces the system tick. Ticks are 32-bit milliseconds that wrap, which is why
// callers always subtract ticks instead of comparing them.
uint32_t TFTPUOLDrive::Now() const { return Clock ? Clock() : GetTickCount32(); }

// ---- the tree ----

std::unique_ptr<TQNUOLCmddo> TFTPUOLDrive::NewItem() { return std::make_unique<TQNUOLCmddo>(); }

void TFTPUOLDrive::TakeId(TQNUOLCmddo& item) {
    // Lock 0 is held. An ID from a file is kept unless another item has it already.
    if (item.Id == 0 || byId_.count(item.Id)) item.Id = nextId_++;
    // Keeps nextId_ above every ID in use, including ones read from a file.
    nextId_ = std::max(nextId_, item.Id + 1);
    byId_[item.Id] = &item;
    live_.insert(&item);
    // QueueObject is re-pointed because an item loaded or copied may carry a stale pointer in its
    // command.
    item.ItemCommand->QueueObject = &item;
    item.ItemCommand->FreeAfterRun = false;
    for (auto& c : item.Children) {
        c->Parent = &item;
        TakeId(*c);
    }
}

TQNUOLCmddo* TFTPUOLDrive::AddTopItem(std::unique_ptr<TQNUOLCmddo> item) {
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    item->Parent = nullptr;
    TakeId(*item);
    top_.push_back(std::move(item));
    // Only a top row gets its texts at once; child rows get theirs from the next aggregation pass.
    UpdateRow(*top_.back());
    Changed();
    return top_.back().get();
}

TQNUOLCmddo* TFTPUOLDrive::AddChildItem(TQNUOLCmddo* parent, std::unique_ptr<TQNUOLCmddo> item) {
    if (!parent) return AddTopItem(std::move(item));
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    item->Parent = parent;
    TakeId(*item);
    parent->Children.push_back(std::move(item));
    Changed();
    return parent->Children.back().get();
}

TQNUOLCmddo* TFTPUOLDrive::Find(uint32_t id) const {
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    auto it = byId_.find(id);
    // The pointer stays valid only while the item is in the tree; callers that use it hold the
    // locks.
    return it == byId_.end() ? nullptr : it->second;
}

void TFTPUOLDrive::ForEach(const std::function<void(TQNUOLCmddo&)>& fn) const {
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    // Walks in pre-order with lock 0 held throughout. fn must not add or remove items, since that
    // would change the Children vectors being walked.
    std::function<void(TQNUOLCmddo&)> walk = [&](TQNUOLCmddo& item) {
        fn(item);
        for (auto& c : item.Children) walk(*c);
    };
    for (auto& t : top_) walk(*t);
}

namespace {

std::unique_ptr<TQNUOLCmddo> ItemFor(const TFTPMangeData* site, const TQNFileData& source, uint8_t kind) {
    auto item = TFTPUOLDrive::NewItem();
    // Local deletes pass no site and keep a default ItemSite.
    if (site) CopyFTPMangeData(*site, item->ItemSite, false);
    CopyFileData(source, item->Cmd().SourceEntry);
    item->Cmd().ItemKind = kind;
    return item;
}

} // namespace

TQNUOLCmddo* TFTPUOLDrive::AddUpload(const TFTPMangeData& site, const TQNFileData& local, const std::string& remoteDir,
                                     TQNUOLCmddo* parent) {
    auto item = ItemFor(&site, local, fFUOLDUP);
    item->Cmd().TargetDir = remoteDir;
    item->Cmd().TargetName = local.FileName;
    return AddChildItem(parent, std::move(item));
}

TQNUOLCmddo* TFTPUOLDrive::AddDownload(const TFTPMangeData& site, const TQNFileData& remote,
                                       const std::string& localDir, TQNUOLCmddo* parent) {
    auto item = ItemFor(&site, remote, fFUOLDDOWN);
    item->Cmd().TargetDir = localDir;
    // The remote name is made fit for the local disk before it becomes the target name.
    item->Cmd().TargetName = SanitizeFileName(remote.FileName);
    return AddChildItem(parent, std::move(item));
}

TQNUOLCmddo* TFTPUOLDrive::AddRemoteDelete(const TFTPMangeData& site, const TQNFileData& remote,
                                           TQNUOLCmddo* parent) {
    return AddChildItem(parent, ItemFor(&site, remote, fFUOLDELEftp));
}

TQNUOLCmddo* TFTPUOLDrive::AddLocalDelete(const TQNFileData& local, TQNUOLCmddo* parent) {
    return AddChildItem(parent, ItemFor(nullptr, local, fFUOLDELEDisk));
}

TQNUOLCmddo* TFTPUOLDrive::AddIntervalGroup(const std::string& name) {
    auto item = NewItem();
    item->Cmd().SourceEntry.FileName = name;
    item->Cmd().SourceEntry.IsDir = true;
    item->Cmd().Expanded = 2;
    // An interval group starts in edit mode: Building keeps DispatchTree out of its children until
    // SetIntervalMode clears it. Expanded 2 makes the children eligible once it does. NoExistCheck
    // is passed on to children added through AddCommandItem.
    item->IsGroup = item->IsInterval = item->IntervalEdit = item->Building = item->NoExistCheck = true;
    return AddTopItem(std::move(item));
}

// ---- hand-over from the workers ----

void TFTPUOLDrive::AcceptListOut(TQNFtpDrive&, TQNCmdDo* cmd, TCmdList& list, TFTPUOLUDType kind,
                                 const TFTPMangeData&, TQNFtpOutUOLMode mode) {
    // Items dragged from the interactive session are the frame's to show; the queue
    // neither owns nor runs them.
    if (mode == fTFOUMNMain || !cmd) return;
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    auto* parent = static_cast<TQNUOLCmddo*>(cmd->QueueObject);
    // The folder may have been deleted while its worker listed it. live_ holds only current items,
    // so a stale pointer is rejected without being dereferenced.
    if (!live_.count(parent)) return;
    // The stable sort puts folders before files and keeps the listing order within each group.
    std::stable_sort(list.begin(), list.end(), [](const std::unique_ptr<TQNCmdDo>& a, const std::unique_ptr<TQNCmdDo>& b) {
        return a->SourceEntry.IsDir && !b->SourceEntry.IsDir;
    });
    for (auto& c : list) {
        if (!c) continue;
        // Entries the worker left without a kind take the kind of the listing.
        if (c->ItemKind == fFTPUOLDNONE) c->ItemKind = kind;
        if (mode == fTFOUMNUOL) c->ItemState = QState::Waiting;
        // The parent's record: the worker's copy may carry this run's answer for
        // existing targets, which is not the item's to keep.
        AddCommandItem(parent, std::move(c), parent->ItemSite);
    }
    // The entries have been moved into the tree; clearing leaves the worker an empty list.
    list.clear();
}

TQNUOLCmddo* TFTPUOLDrive::AddCommandItem(TQNUOLCmddo* parent, std::unique_ptr<TQNCmdDo> cmd,
                                          const TFTPMangeData& site) {
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    auto item = std::make_unique<TQNUOLCmddo>();
    item->ItemCommand = std::move(cmd);
    // The stored fields only: a worker's session state is not the item's.
    CopyFTPMangeData(site, item->ItemSite, false);
    // A child of a NoExistCheck parent inherits the flag and its command skips the existing-target
    // check.
    if (parent && parent->NoExistCheck) {
        item->NoExistCheck = true;
        item->Cmd().ExistCheck = FtpExist::NoCheck;
    }
    return AddChildItem(parent, std::move(item));
}

// ---- states ----

bool TFTPUOLDrive::IsRunningItem(const TQNUOLCmddo& item) {
    const uint8_t s = item.Cmd().ItemState;
    // New, Listed, Stopped, Failed and Skipped are not running.
    return s == QState::Waiting || s == QState::DirRunning || s == QState::Running;
}

bool TFTPUOLDrive::CanRunItem(const TQNUOLCmddo& item) {
    const uint8_t s = item.Cmd().ItemState;
    // True for any state that is neither waiting, running nor done.
    return !(s == QState::Waiting || IsDoneState(s) || s == QState::DirRunning || s == QState::Running);
}

bool TFTPUOLDrive::Busy(const TQNUOLCmddo& item) const {
    // True when a worker is bound anywhere in the subtree; such items are not deleted or rearmed.
    if (item.WorkerSlot) return true;
    for (auto& c : item.Children)
        if (Busy(*c)) return true;
    return false;
}

// ---- running ----

void TFTPUOLDrive::QueueTick() {
    TAllLocks all(*this);
    // Dispatch comes first, so the sums below already include the results of workers collected in
    // this tick.
    Dispatch();
    // The bookkeeping: folder sums, speeds, row texts.
    int64_t total = 0;
    bool syncRunning = false, syncUnfinished = false, active = false;
    // Only top rows are walked here; AggregateFolder recurses into folders and measures their
    // files itself.
    for (auto& row : top_) {
        if (row->IsFolder()) {
            AggregateFolder(*row, false);
            total += row->SpeedSum;
            if (row->SyncRun) {
                if (IsRunningItem(*row)) {
                    SyncSeenRunning = true;
                    syncRunning = true;
                }
                if (!IsDoneState(row->Cmd().ItemState)) syncUnfinished = true;
            }
        } else {
            total += MeasureSpeed(*row);
            UpdateRow(*row);
        }
        // A folder with work below it shows 7 after its summary above.
        if (IsRunningItem(*row)) active = true;
    }
    if (OnActivity) OnActivity(active);
    // Every sixth tick enters this branch, and OnSpeed fires on every other entry, so the total is
    // reported about once per twelve ticks.
    if (++speedPasses_ > 5) {
        speedPasses_ = 0;
        if (speedToggle_ == 1) {
            if (OnSpeed) OnSpeed(total);
            speedToggle_ = 0;
        } else {
            ++speedToggle_;
        }
    }
    EndSyncIfDone(syncRunning, syncUnfinished);

    const uint32_t now = Now();
    // Saves at most once every 3 seconds: the difference must be at least 3000 ms for the quotient
    // to exceed 2.
    if ((now - lastSaveTick_) / 1000 > 2) {
        SavePass();
        lastSaveTick_ = now;
    }
    if (Limits.IntervalOn) {
        const int32_t b = Limits.IntervalMinutes;
        // b is the interval and d the whole minutes elapsed. With b = 10 after 3.5 minutes, d = 3
        // and the text shows 7; it is rebuilt only when that number changes or was never shown.
        const int32_t d = int32_t((now - intervalStart_) / 60000);
        if (minutesShown_ < 0 || b - d != minutesShown_) {
            if (OnIntervalText) OnIntervalText("距下次间隔传送" + std::to_string(b - d) + "分钟");
        }
        minutesShown_ = b - d;
        // Once the interval has elapsed, the timer restarts and all idle interval groups are
        // rearmed and run.
        if (d >= b) {
            intervalStart_ = now;
            FireIntervalGroups();
        }
    }
    Notify();
}

// The flag is taken and cleared under the locks, but OnChanged runs outside them, so the handler
// may call back into the drive.
void TFTPUOLDrive::Notify() {
    bool fire;
    {
        TAllLocks all(*this);  // workers mark changes too
        fire = changed_;
        changed_ = false;
    }
    if (fire && OnChanged) OnChanged();
}

void TFTPUOLDrive::Dispatch() {
    const bool owner = loop_.IsLoopThread();
    {
        TAllLocks all(*this);
        // A pass of this thread that is already running (a callback inside it asked
        // for one) serves the request with its own loop.
        if (dispatching_) {
            redispatch_ = true;
            return;
        }
        if (shuttingDown_) return;
        dispatching_ = true;
        // Repeats while a callback inside the pass asked for another, so a request made during the
        // walk is served before the flag drops.
        do {
            redispatch_ = false;
            ReleaseFinishedWorkers();
            DispatchTree();
        } while (redispatch_);
        dispatching_ = false;
        // A worker that finds the queue idle wakes the owner, which may be waiting
        // for exactly that; otherwise the owner's tick shows the changes.
        if (!owner && !AnyRunning()) loop_.Post([] {});
    }
    // Only the loop thread notifies; a worker's pass leaves that to the owner's tick or to the
    // posted wake-up.
    if (owner) Notify();
}

int32_t TFTPUOLDrive::FreeWorkers() const {
    int32_t idle = 0;
    for (const auto& slot : slots_)
        if (!slot->SlotBusy && !slot->SlotItem) ++idle;
    // Idle slots plus the slots still allowed to be created. With MaxThread 4, three slots and one
    // of them idle, 1 + 1 = 2 are free.
    return idle + std::max<int32_t>(0, std::max(1, Limits.MaxThread) - int32_t(slots_.size()));
}

void TFTPUOLDrive::DispatchTree() {
    // waiting_ counts the items that wanted a worker in this pass and got none; AnyRunning treats
    // such items as work in progress.
    waiting_ = 0;
    // Once no worker is free the walk ends: what still waits is offered when one is.
    int32_t free = FreeWorkers();
    bool full = false;
    std::function<void(TQNUOLCmddo&, bool)> walk = [&](TQNUOLCmddo& row, bool eligible) {
        if (full) return;
        const TQNCmdDo& c = row.Cmd();
        // Eligible means: its parent is a group or has been listed, it is not dragged, not bound,
        // in a start state, not marked by a stop or skip, and not yet expanded.
        if (eligible && !row.Dragged && !row.WorkerSlot && IsStartState(c.ItemState) && !row.ItemMarked &&
            c.Expanded <= 1) {
            const bool needsWorker = c.ItemKind == fFUOLDUP || c.ItemKind == fFUOLDDOWN || c.ItemKind == fFUOLDELEftp;
            // The first item that finds no worker ends the whole walk, so later items never
            // overtake it.
            if (needsWorker && free <= 0) {
                ++waiting_;
                full = true;
                return;
            }
            StartItem(row, true);
            // free drops only when a worker was really bound; a failed AssignWorker counts in
            // waiting_ instead.
            if (needsWorker && row.WorkerSlot) --free;
        }
        // A folder shown as done holds nothing to start (a rerun below reopens it).
        if (row.Building || (c.ItemState == QState::DirDone && row.ShownState == QState::DirDone)) return;
        // A folder's children become eligible only after the folder has been listed (Expanded 2);
        // a group's children always are.
        const bool childrenEligible = row.IsGroup || row.Cmd().Expanded == 2;
        for (size_t i = 0; i < row.Children.size() && !full; ++i) walk(*row.Children[i], childrenEligible);
    };
    for (size_t i = 0; i < top_.size() && !full; ++i) walk(*top_[i], true);
}

void TFTPUOLDrive::StartItem(TQNUOLCmddo& item, bool start) {
    if (!start || item.ItemMarked) return;
    TQNCmdDo& c = item.Cmd();
    // A folder already expanded has nothing of its own left to run.
    if (c.Expanded > 1) return;
    switch (c.ItemKind) {
    case fFUOLDELEDisk: {
        // Deleted files go to the trash, never straight away; a failure is reported.
        // Only a plain name inside its folder: a record from a damaged file cannot point
        // anywhere else.
        const std::string path = JoinLocalPath(c.SourceEntry.Dir, c.SourceEntry.FileName);
        const std::string& name = c.SourceEntry.FileName;
        bool ok = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
        // A path that no longer exists counts as deleted; ok is then still true.
        if (ok && EntryExists(path)) ok = MoveToTrash(path, HomeTrashDir());
        c.ItemState = !ok ? QState::Failed : c.SourceEntry.IsDir ? QState::DirDone : QState::Done;
        if (!ok) {
            item.ItemMarked = true;
            if (OnMessage) OnMessage("无法删除 " + path);
        }
        Changed();
        if (OnItemEnded) OnItemEnded(item);
        return;
    }
    // Rows of this kind need no work and are finished on the spot.
    case fFTPUOLNORUN:
        c.ItemState = QState::Done;
        Changed();
        return;
    case fFUOLDUP:
    case fFUOLDDOWN:
    case fFUOLDELEftp:
        // Without a worker the item stays in its state and is offered again in a later pass.
        if (!AssignWorker(item)) ++waiting_;
        return;
    default:
        // Nothing a worker could do (a job without differences, an unknown kind).
        c.ItemState = QState::Done;
        Changed();
        return;
    }
}

bool TFTPUOLDrive::AssignWorker(TQNUOLCmddo& item) {
    std::lock_guard<std::recursive_mutex> lock1(locks_[1]);
    bool reuse = false;
    TQNUOLObject* slot = nullptr;
    try {
        // host is the ServerKey form "name:port", matching the key of the per-server counts.
        slot = FindWorker(ServerKey(item.ItemSite), item.ItemSite.UserName, reuse);
    } catch (const std::exception&) {
        slot = nullptr;
    }
    if (!slot) return false;
    TQNFtpDrive& w = *slot->SlotWorker;
    {
        std::lock_guard<std::recursive_mutex> lock3(locks_[3]);
        // The stored fields of the item's site; the worker's session state stays its own.
        TFTPSessionState session = w.Site().Session;
        CopyFTPMangeData(item.ItemSite, w.Site(), false);
        w.Site().Session = session;
        // A negative ExistingTargetRule leaves the site's own drop mode in effect.
        if (ExistingTargetRule >= 0) SetSiteOption(w.Site(), SiteOpt::DropMode, ExistingTargetRule);
        slot->SlotItem = &item;
        item.WorkerSlot = slot;
    }
    w.SetupBatchFolders();
    std::string name;
    // Each run gets a new time-named log in the log folder, which is created on demand with mode
    // 0700.
    ForceDirectories(logDir_, 0700);
    TimeFileName(logDir_, name, "log");
    item.LogFileName = JoinLocalPath(logDir_, AddFileExt(name, "log"));
    w.OpenLogFile(item.LogFileName);

    TQNCmdDo& c = item.Cmd();
    c.FreeAfterRun = false;
    c.QueueObject = &item;
    c.ItemState = QState::Running;
    // DoneBytes is reset before the snapshot, so the saved record starts the run at zero.
    c.DoneBytes = 0;
    // What the file keeps of the item while the worker may rewrite the record.
    item.Snapshot = std::make_unique<TQNCmdDo>(c);
    // handed points to the same command object Cmd() returned, so the worker's progress shows in
    // the item directly.
    std::unique_ptr<TQNCmdDo> handed(&c);  // the worker hands it back, never frees it
    switch (c.ItemKind) {
    case fFUOLDUP: w.StartBatchUpload(std::move(handed), reuse); break;
    case fFUOLDDOWN: w.StartBatchDownload(std::move(handed), reuse); break;
    default: w.StartBatchDelete(std::move(handed), reuse); break;
    }
    // Marked busy only after the batch has started; ReleaseFinishedWorkers looks at busy slots
    // alone.
    slot->SlotBusy = true;
    // Answers remembered from earlier workers travel with each new batch.
    w.SetRememberedChoices(ExistingTargetChoice);
    w.ResumeWorker();
    Changed();
    return true;
}

TQNUOLObject* TFTPUOLDrive::FindWorker(const std::string& host, const std::string& user, bool& reuse) {
    reuse = false;
    TQNUOLObject* slot = nullptr;
    // An idle worker of the same server and user keeps its session and its count.
    for (auto& s : slots_) {
        // Host and user are compared exactly here, while the per-server counts compare them
        // upper-cased.
        if (!s->SlotBusy && !s->SlotItem && s->SlotWorker && s->ServerHost == host && s->ServerUser == user) {
            slot = s.get();
            break;
        }
    }
    if (slot) {
        // An idle slot normally still holds its count; one that gave it up must win a place within
        // the limit again.
        if (!slot->HoldsCount) {
            if (!AcquireServerSlot(host, user)) return nullptr;
            slot->HoldsCount = true;
        }
        reuse = (slot->SlotWorker->StatusBits() & 2) != 0;
    } else {
        // A new session: counted before anything is bound, so a refusal leaves nothing
        // behind.
        if (OpenCount(host, user) >= std::max(1, Limits.MaxOneServerOpen)) return nullptr;
        if (int32_t(slots_.size()) < std::max(1, Limits.MaxThread)) {
            auto fresh = std::make_unique<TQNUOLObject>();
            fresh->SlotWorker = std::make_unique<TQNFtpDrive>();
            TQNFtpDrive& w = *fresh->SlotWorker;
            w.Setup(JoinLocalPath(dataDir_, ".."), true, "");
            w.Settings = DriveSettings;
            w.Trust = Trust;
            w.OwnerLoop = &loop_;
            w.MessKinds = 0;  // the item's log file has every line
            w.TimeoutSeconds = TimeoutSeconds;
            w.WatchdogSeconds = WatchdogSeconds;
            w.ReconnectWaitMs = ReconnectWaitMs;
            w.Requests = Requests;
            // Both callbacks capture this and run on the worker's thread; the destructor's
            // ShutdownWorkers destroys every worker before the drive goes away.
            w.OnOutToUoLList = [this](TQNFtpDrive& d, TQNCmdDo* item, TCmdList& list, TFTPUOLUDType kind,
                                      const TFTPMangeData& site, TQNFtpOutUOLMode mode) {
                AcceptListOut(d, item, list, kind, site, mode);
            };
            // The worker that settles takes its next item on its own thread.
            w.OnSettled = [this](TQNFtpDrive&) { Dispatch(); };
            slots_.push_back(std::move(fresh));
            slot = slots_.back().get();
        } else {
            // The last idle worker is bound to this server instead of its old one.
            for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
                if (!(*it)->SlotBusy && !(*it)->SlotItem && (*it)->SlotWorker) {
                    slot = it->get();
                    break;
                }
            }
            if (!slot) return nullptr;
            // The slot's count for its old server is released before one is taken for the new
            // server.
            ReleaseCount(*slot);
        }
        // The result is not checked: OpenCount above already showed room for this host and user
        // under the same upper-case comparison.
        AcquireServerSlot(host, user);
        slot->HoldsCount = true;
    }
    // Every bind, whether of a new or a reused slot, starts from a reset drive.
    slot->SlotWorker->ResetDrive();
    slot->ServerHost = host;
    slot->ServerUser = user;
    slot->SlotBusy = false;
    slot->Stopping = false;
    return slot;
}

int32_t TFTPUOLDrive::OpenCount(const std::string& host, const std::string& user) const {
    // Counts are kept per host and user in upper case, so "Host"/"bob" and "HOST"/"BOB" share a
    // count.
    const std::string h = UpperCase(host), u = UpperCase(user);
    for (const auto& c : counts_)
        if (c.ServerHost == h && c.ServerUser == u) return c.OpenCount;
    return 0;
}

bool TFTPUOLDrive::AcquireServerSlot(const std::string& host, const std::string& user) {
    const std::string h = UpperCase(host), u = UpperCase(user);
    for (auto& c : counts_) {
        if (c.ServerHost == h && c.ServerUser == u) {
            if (c.OpenCount >= std::max(1, Limits.MaxOneServerOpen)) return false;
            ++c.OpenCount;
            return true;
        }
    }
    counts_.push_back({h, u, 1});
    return true;
}

void TFTPUOLDrive::ReleaseServerSlot(const std::string& host, const std::string& user) {
    const std::string h = UpperCase(host), u = UpperCase(user);
    for (auto it = counts_.begin(); it != counts_.end(); ++it) {
        if (it->ServerHost == h && it->ServerUser == u) {
            // An entry is erased when its count reaches 0, so counts_ holds only servers with open
            // sessions.
            if (--it->OpenCount <= 0) counts_.erase(it);
            return;
        }
    }
}

void TFTPUOLDrive::ReleaseCount(TQNUOLObject& slot) {
    if (!slot.HoldsCount) return;
    ReleaseServerSlot(slot.ServerHost, slot.ServerUser);
    slot.HoldsCount = false;
}

bool TFTPUOLDrive::ReleaseFinishedWorkers() {
    bool any = false;
    for (auto& s : slots_) {
        if (!s->SlotBusy || !s->SlotWorker) continue;
        // Collected only once the worker has stopped for good: one owner per flag, and
        // never a worker that still runs.
        if (!s->SlotWorker->Settled()) continue;
        CollectSlot(*s);
        any = true;
    }
    return any;
}

void TFTPUOLDrive::CollectSlot(TQNUOLObject& slot) {
    TQNFtpDrive& w = *slot.SlotWorker;
    // The download direction is read second, so its answer wins when both are set. Overwrite and
    // skip are kept as they are; any other answer is stored as 3.
    for (bool upload : {true, false}) {
        const int32_t choice = w.RememberedChoice(upload);
        if (choice == 0) continue;
        ExistingTargetChoice = choice == kAnswerOverwriteExisting || choice == kAnswerSkipExisting ? uint8_t(choice) : 3;
        if (OnChoiceChanged) OnChoiceChanged(ExistingTargetChoice);
    }
    TQNUOLCmddo* item = slot.SlotItem;
    if (item) {
        TQNCmdDo& c = item->Cmd();
        // Begun lets ResetForRun resume a stopped download from the bytes already written.
        if (c.DoneBytes > 0) item->Begun = true;
        const int result = w.BatchResult();
        // After the user asked the worker to stop, any result other than success counts as
        // stopped, not failed.
        if (result == TQNFtpDrive::kBatchStopped || (slot.Stopping && result != TQNFtpDrive::kBatchOk)) {
            c.ItemState = QState::Stopped;
            item->ItemMarked = true;
        } else if (result != TQNFtpDrive::kBatchOk) {
            c.ItemState = QState::Failed;
        } else if (c.SourceEntry.IsDir) {
            switch (c.ItemKind) {
            case fFUOLDUP:
                c.Expanded = 2;
                break;
            case fFUOLDDOWN: {
                const std::string dir =
                    SafeJoinLocalPath(c.TargetDir, c.TargetName.empty() ? c.SourceEntry.FileName : c.TargetName);
                if (ForceDirectories(dir)) {
                    c.Expanded = 2;
                } else {
                    c.ItemState = QState::Failed;
                }
                break;
            }
            default:
                c.ItemState = QState::DirDone;
            }
        } else {
            // Only an upload the worker left Done is recorded.
            if (c.ItemKind == fFUOLDUP && c.ItemState == QState::Done) w.RecordUpload(c);
            if (c.ItemKind == fFUOLDELEftp) c.ItemState = QState::Done;
            // A batch that ended well left the file done or skipped; anything else did
            // not reach its end.
            if (c.ItemState == QState::Running || c.ItemState == QState::Waiting) c.ItemState = QState::Failed;
            if (c.ItemState == QState::Skipped) item->ItemMarked = true;
        }
        // The binding and the snapshot are dropped under lock 3, the lock AssignWorker binds
        // under.
        std::lock_guard<std::recursive_mutex> lock3(locks_[3]);
        item->WorkerSlot = nullptr;
        item->Snapshot.reset();
    }
    // The slot goes back to idle but keeps its server and count, so the next item for that server
    // can reuse it.
    slot.SlotBusy = false;
    slot.SlotItem = nullptr;
    slot.Stopping = false;
    Changed();
    // OnItemEnded runs only after the item's final state is set.
    if (item && OnItemEnded) OnItemEnded(*item);
}

// ---- bookkeeping ----

int64_t TFTPUOLDrive::MeasureSpeed(TQNUOLCmddo& item) {
    TQNCmdDo& c = item.Cmd();
    // Counted 0 means no measurement; the timers reset so a rerun starts a fresh one.
    if (!IsRunningItem(item) || c.Counted == 0) {
        c.Counted = 0;
        item.SpeedTick = 0;
        c.StartTick = 0;
        return 0;
    }
    const uint32_t now = Now();
    if (item.SpeedTick != 0) {
        const uint32_t s = (now - item.SpeedTick) / 1000;
        // The speed is recomputed only after more than 10 seconds and held in between. Example:
        // 5,000,000 bytes over 11 s gives 454545, then 454945 after the addition below.
        if (s > 10) {
            const int64_t done = c.DoneBytes;
            item.ItemSpeed = (done - item.SpeedBytes) / s;
            if (item.ItemSpeed != 0) item.ItemSpeed += 400;
            item.SpeedBytes = done;
            item.SpeedTick = now;
        }
        return item.ItemSpeed;
    }
    item.SpeedTick = now;
    item.SpeedBytes = c.DoneBytes;
    item.ItemSpeed = 0;
    return 0;
}

void TFTPUOLDrive::AggregateFolder(TQNUOLCmddo& row, bool start) {
    row.SpeedSum = 0;
    TQNCmdDo& rc = row.Cmd();
    // A folder still being built has no sums; its speed stays 0.
    if (row.Building) return;
    // A folder already shown as done is skipped. LoadQueue zeroes ShownState so that each loaded
    // folder is summed at least once.
    if (IsDoneState(rc.ItemState) && row.ShownState == rc.ItemState) return;
    int64_t size = 0, done = 0;
    int32_t marked = 0, skipped = 0, unfinished = 0, running = 0;
    row.DirsDone = row.FilesDone = row.DirsTotal = row.FilesTotal = row.DirsUnlisted = row.FailedBelow = 0;
    for (auto& childPtr : row.Children) {
        TQNUOLCmddo& child = *childPtr;
        const bool folder = child.IsFolder();
        if (folder) {
            AggregateFolder(child, start);
            row.SpeedSum += child.SpeedSum;
        } else {
            row.SpeedSum += MeasureSpeed(child);
            UpdateRow(child);
        }
        const uint8_t st = child.Cmd().ItemState;
        size += child.Size();
        done += child.Cmd().DoneBytes;
        if (IsDoneState(st)) {
            ++(folder ? row.DirsDone : row.FilesDone);
        } else {
            if (st == QState::Failed) ++row.FailedBelow;
            if (child.ItemMarked) {
                ++marked;
                if (st == QState::Skipped) ++skipped;
            }
            // A child bound to a worker counts as running whatever its recorded state.
            if (st == QState::DirRunning || st == QState::Running || child.WorkerSlot) ++running;
            ++unfinished;
        }
        if (folder) {
            // A child folder that is New or Waiting has not been listed yet, and neither have the
            // unlisted folders below it; both count towards the estimate.
            if (st == QState::New || st == QState::Waiting) ++row.DirsUnlisted;
            row.DirsTotal += 1 + child.DirsTotal;
            row.DirsDone += child.DirsDone;
            row.FilesDone += child.FilesDone;
            row.FilesTotal += child.FilesTotal;
            row.DirsUnlisted += child.DirsUnlisted;
            row.FailedBelow += child.FailedBelow;
        } else {
            ++row.FilesTotal;
        }
    }
    if (!row.Children.empty()) {
        // A folder a worker is expanding keeps its record to the worker meanwhile.
        if (!row.WorkerSlot) rc.SourceEntry.FileSize = size;
        rc.DoneBytes = done;
        row.MarkedChildren = marked;
        // When every unfinished child is marked, the folder becomes Skipped if all of them were
        // skipped, else Stopped. Example: 3 marked, 2 of them skipped, gives Stopped. Any failure
        // below overrides this with Failed.
        auto markedEnd = [&] {
            if (marked == unfinished) {
                rc.ItemState = marked == skipped ? QState::Skipped : QState::Stopped;
                row.ItemMarked = true;
            }
            if (row.FailedBelow != 0) rc.ItemState = QState::Failed;
        };
        // A failure below counts only once nothing below runs any more.
        if (unfinished > 0 && running == 0 && !row.WorkerSlot) {
            // A child that can still start keeps the folder open; an expanded folder then shows as
            // running.
            bool waiting = false;
            for (auto& c : row.Children)
                if (!c->ItemMarked && IsStartState(c->Cmd().ItemState)) waiting = true;
            if (!waiting) {
                if (marked == unfinished || row.FailedBelow != 0) markedEnd();
            } else if (rc.Expanded == 2) {
                rc.ItemState = QState::DirRunning;
            }
        } else if (unfinished > 0 && rc.Expanded == 2) {
            if (marked == unfinished)
                markedEnd();
            else
                rc.ItemState = QState::DirRunning;
        } else if (unfinished == 0 && rc.Expanded == 2 && !row.WorkerSlot) {
            // Every child is done and nothing is bound, so the expanded folder is done.
            rc.ItemState = QState::DirDone;
        }
    } else if (rc.Expanded == 2 && !row.WorkerSlot && rc.ItemState != QState::Failed &&
               rc.ItemState != QState::Stopped) {
        // An expanded folder without children (an empty directory) is done unless it already
        // failed or was stopped.
        rc.ItemState = QState::DirDone;
    }
    UpdateRow(row);
}

void TFTPUOLDrive::UpdateRow(TQNUOLCmddo& item) {
    TQNCmdDo& c = item.Cmd();
    auto& t = item.Texts;
    const std::string& name = c.SourceEntry.FileName;
    // Interval groups carry an edit or run prefix in front of their name.
    t[qcName] = item.IsInterval ? (item.IntervalEdit ? "[编辑]" : "[运行]") + name : name;
    // A worker may rewrite the paths of an item it runs: they are read when it is free.
    if (!item.WorkerSlot) {
        switch (c.ItemKind) {
        case fFUOLDUP:
            t[qcLocal] = JoinLocalPath(c.SourceEntry.Dir, c.SourceEntry.FileName);
            t[qcRemote] = JoinRemotePath(c.TargetDir, c.TargetName);
            break;
        case fFUOLDDOWN:
            t[qcLocal] = JoinLocalPath(c.TargetDir, c.TargetName);
            t[qcRemote] = JoinRemotePath(c.SourceEntry.Dir, c.SourceEntry.FileName);
            break;
        case fFUOLDELEftp:
            t[qcLocal].clear();
            t[qcRemote] = JoinRemotePath(c.SourceEntry.Dir, c.SourceEntry.FileName);
            break;
        case fFUOLDELEDisk:
            t[qcLocal] = JoinLocalPath(c.SourceEntry.Dir, c.SourceEntry.FileName);
            t[qcRemote].clear();
            break;
        default:
            break;
        }
    }
    const std::string kind = QueueKindText(c.ItemKind, item.Dragged);
    if (!kind.empty()) t[qcKind] = kind;
    const int64_t size = item.Size();
    const int64_t done = c.DoneBytes;
    // While subfolders are unlisted, the size is only an estimate and the status shows folder and
    // file counts.
    if (item.IsFolder() && item.DirsUnlisted != 0) {
        t[qcSize] = "估计" + std::to_string(size);
        char buf[160];
        std::snprintf(buf, sizeof buf, "完成%d / %d目录 %d/%d 文件 %d目录未解析", item.DirsDone, item.DirsTotal,
                      item.FilesDone, item.FilesTotal, item.DirsUnlisted);
        t[qcStatus] = buf;
    } else {
        t[qcSize] = std::to_string(size);
        if (size == 0) {
            t[qcStatus].clear();
        } else {
            // 512 of 1024 bytes gives "50.00%" and PercentDone 50.
            const double pct = double(done) * 100.0 / double(size);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f%%", pct);
            t[qcStatus] = buf;
            item.PercentDone = int32_t(pct + 0.5);
        }
    }
    t[qcDone] = std::to_string(done);
    if (IsRunningItem(item) && item.SpeedTick != 0) {
        if (item.ItemSpeed == 0) {
            t[qcSpeed].clear();
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2fk/s", double(item.ItemSpeed) / 1000.0);
            t[qcSpeed] = buf;
        }
        const uint32_t start = c.StartTick;
        // Elapsed time is cut to whole seconds before formatting.
        if (start != 0) t[qcElapsed] = HmsText(uint64_t((Now() - start) / 1000) * 1000);
        if (size == 0) {
            t[qcSpeed].clear();
            t[qcLeft].clear();
        } else if (item.ItemSpeed != 0) {
            // The remaining bytes divided by the speed give seconds. 6,000,000 bytes left at
            // 200,000 per second gives 30 s, "00:00:30".
            t[qcLeft] = HmsText(uint64_t(std::max<int64_t>(0, size - done) / item.ItemSpeed) * 1000);
        }
    } else {
        t[qcSpeed].clear();
        t[qcElapsed].clear();
        t[qcLeft].clear();
    }
    // Only a change of state or expansion marks the queue changed; new text alone fires no
    // OnChanged.
    if (item.ShownState != c.ItemState || item.ShownExpanded != c.Expanded) Changed();
    item.ShownState = c.ItemState;
    item.ShownExpanded = c.Expanded;
}

void TFTPUOLDrive::EndSyncIfDone(bool syncRunning, bool syncUnfinished) {
    // With nothing left unfinished, the sync counts as seen running, so a sync with no work still
    // ends.
    if (SyncActive && !syncUnfinished) SyncSeenRunning = true;
    if (!(SyncActive && SyncSeenRunning) || syncRunning) return;
    for (auto& row : top_) {
        if (!row->SyncRun) continue;
        row->SyncRun = false;
        std::string& name = row->Cmd().SourceEntry.FileName;
        const size_t at = name.find("网站同步");
        // The name is cut at its sync marker text and gets the plain transfer text in its place.
        if (at != std::string::npos) name = name.substr(0, at) + "传送";
        UpdateRow(*row);
    }
    SyncActive = SyncSeenRunning = false;
    Changed();
    if (OnSound) OnSound(kSoundSyncEnd);
    if (OnSyncEnded) OnSyncEnded();
}

// ---- user commands ----

void TFTPUOLDrive::ResetForRun(TQNUOLCmddo& item) {
    TQNCmdDo& c = item.Cmd();
    const uint8_t s = c.ItemState;
    // Waiting, running and done items are left as they are; a done item is rerun only after
    // RearmItems or an interval firing resets it to New.
    if (!(s == QState::New || s == QState::Listed || s == QState::Failed || s == QState::DirRunning ||
          s == QState::Stopped || s == QState::Skipped))
        return;
    // A bound item is skipped until its worker has been collected.
    if (item.WorkerSlot) return;  // its worker is still stopping
    // Each rerun starts with its old log deleted.
    DeleteLog(item);
    if (s == QState::Stopped && c.ItemKind == fFUOLDDOWN && !item.IsFolder() && item.Begun) {
        // A stopped download goes on from what reached the disk; only a file this
        // item wrote to is taken as its own.
        struct stat st{};
        const std::string local =
            SafeJoinLocalPath(c.TargetDir, c.TargetName.empty() ? c.SourceEntry.FileName : c.TargetName);
        // A size of 0 is unknown (a file named by its URL alone): what is there is taken
        // as the part fetched before.
        if (::lstat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            (c.SourceEntry.FileSize == 0 || st.st_size < c.SourceEntry.FileSize)) {
            c.OffsetPreset = true;
            c.ExistCheck = kAnswerResumeExisting;
            c.RestartOffset = st.st_size;
        }
    }
    // An expanded folder becomes Listed so that its children run; anything else waits for a
    // worker.
    c.ItemState = item.IsFolder() && c.Expanded > 1 ? QState::Listed : QState::Waiting;
    item.ItemMarked = false;
}

void TFTPUOLDrive::RunItems(const std::vector<uint32_t>& ids) {
    {
        TAllLocks all(*this);
        std::function<void(TQNUOLCmddo&)> reset = [&](TQNUOLCmddo& item) {
            ResetForRun(item);
            for (auto& c : item.Children) reset(*c);
        };
        for (uint32_t id : ids) {
            TQNUOLCmddo* item = Find(id);
            if (!item) continue;
            reset(*item);
            // The folders above an item that runs again are no longer done.
            for (TQNUOLCmddo* p = item->Parent; p; p = p->Parent)
                if (IsDoneState(p->Cmd().ItemState)) p->Cmd().ItemState = QState::DirRunning;
        }
        Changed();
    }
    // Dispatch runs after the locks are released; it takes them itself.
    Dispatch();
}

void TFTPUOLDrive::StopItem(TQNUOLCmddo& item) {
    item.Dragged = false;
    TQNCmdDo& c = item.Cmd();
    // The state before the stop is kept even for items the early return below leaves untouched.
    item.StateBeforeStop = c.ItemState;
    const uint8_t s = c.ItemState;
    if (!(s == QState::Waiting || s == QState::DirRunning || s == QState::Running) && !item.WorkerSlot) return;
    if (TQNUOLObject* slot = item.WorkerSlot) {
        // The worker is told and collected once it has stopped; until then it keeps
        // the item, so the item cannot be deleted under it.
        if (!slot->Stopping && slot->SlotWorker) {
            slot->Stopping = true;
            slot->SlotWorker->DisconnectByUser();
        }
    }
    // The mark keeps DispatchTree from starting the item again until RunItems clears it.
    item.ItemMarked = true;
    if (!IsDoneState(c.ItemState)) c.ItemState = QState::Stopped;
}

void TFTPUOLDrive::StopItems(const std::vector<uint32_t>& ids) {
    TAllLocks all(*this);
    std::function<void(TQNUOLCmddo&)> stop = [&](TQNUOLCmddo& item) {
        StopItem(item);
        for (auto& c : item.Children) stop(*c);
    };
    for (uint32_t id : ids)
        if (TQNUOLCmddo* item = Find(id)) stop(*item);
    Changed();
    Notify();
}

void TFTPUOLDrive::DeleteLog(const TQNUOLCmddo& item) {
    // Items with no log and items still carrying the name "xxxx.txt" have nothing to delete.
    if (item.LogFileName.empty() || item.LogFileName == "xxxx.txt") return;
    // Only a log of our own folder: a name from a damaged file must not delete elsewhere.
    const std::string prefix = logDir_ + "/";
    // Only a name directly inside the log folder, not the folder itself and nothing in a
    // subfolder, is unlinked.
    if (item.LogFileName.compare(0, prefix.size(), prefix) != 0 ||
        item.LogFileName.find('/', prefix.size()) != std::string::npos || item.LogFileName.size() == prefix.size())
        return;
    ::unlink(item.LogFileName.c_str());
}

void TFTPUOLDrive::FreeSubtree(TQNUOLCmddo& item, bool finishedOnly) {
    for (size_t i = 0; i < item.Children.size();) {
        TQNUOLCmddo& child = *item.Children[i];
        // Post-order: once its done children are gone, a done folder can be removed as well.
        FreeSubtree(child, finishedOnly);
        if (!finishedOnly || (IsDoneState(child.Cmd().ItemState) && child.Children.empty())) {
            // i is not advanced, because the erase moves the next child into slot i.
            RemoveRow(child);  // erases item.Children[i]
        } else {
            ++i;
        }
    }
}

void TFTPUOLDrive::RemoveRow(TQNUOLCmddo& item) {
    // Every item of the subtree loses its log, its ID and its live_ entry before the erase
    // destroys it, so a late AcceptListOut for any of them is rejected.
    std::function<void(TQNUOLCmddo&)> forget = [&](TQNUOLCmddo& it) {
        for (auto& c : it.Children) forget(*c);
        DeleteLog(it);
        byId_.erase(it.Id);
        live_.erase(&it);
    };
    forget(item);
    auto& siblings = item.Parent ? item.Parent->Children : top_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == &item) {
            siblings.erase(it);
            break;
        }
    }
    Changed();
}

void TFTPUOLDrive::DeleteItems(const std::vector<uint32_t>& ids, bool finishedOnly) {
    bool keptRunning = false;
    {
        TAllLocks all(*this);
        for (uint32_t id : ids) {
            TQNUOLCmddo* item = Find(id);
            if (!item) continue;  // went with a folder deleted before it
            // Dragged rows belong to the frame and are never deleted here.
            if (item->Dragged) continue;
            if (Busy(*item) || IsRunningItem(*item)) {
                keptRunning = true;
                continue;
            }
            FreeSubtree(*item, finishedOnly);
            if (!finishedOnly || (IsDoneState(item->Cmd().ItemState) && item->Children.empty())) RemoveRow(*item);
        }
        // The file is rewritten at once, inside the locks.
        SaveQueue();
    }
    if (keptRunning && OnMessage) OnMessage("选定的项目中有正在运行的项目请停止后删除!");
    Notify();
}

std::string TFTPUOLDrive::LogFileOf(uint32_t id) const {
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    TQNUOLCmddo* item = Find(id);
    return item ? item->LogFileName : std::string();
}

bool TFTPUOLDrive::AnyRunning() const {
    TAllLocks all(*this);
    // Items that found no worker in the last pass still count as running.
    if (waiting_ > 0) return true;
    for (const auto& s : slots_)
        if (s->SlotBusy) return true;
    return false;
}

int TFTPUOLDrive::CountInState(uint8_t state) const {
    int n = 0;
    ForEach([&](TQNUOLCmddo& item) {
        if (item.Cmd().ItemState == state) ++n;
    });
    return n;
}

// ---- interval transfers ----

void TFTPUOLDrive::SetIntervalMode(const std::vector<uint32_t>& ids, bool edit) {
    bool running = false;
    {
        TAllLocks all(*this);
        for (uint32_t id : ids) {
            TQNUOLCmddo* item = Find(id);
            if (!item) continue;
            if (Busy(*item) || IsRunningItem(*item)) {
                running = true;
                continue;
            }
            if (!item->IsInterval) continue;
            // Edit mode sets Building, which hides the group's children from dispatch; leaving
            // edit mode lets them run.
            item->IntervalEdit = item->Building = edit;
            UpdateRow(*item);
            Changed();
        }
    }
    if (running && OnMessage) OnMessage("选中项目中有运行的项目请先停止");
    Notify();
}

void TFTPUOLDrive::RearmSubtree(TQNUOLCmddo& row) {
    for (auto& c : row.Children) {
        // Every descendant is set back to New, unmarked and without the existing-target check,
        // ready for the next run.
        c->Cmd().ExistCheck = FtpExist::NoCheck;
        c->Cmd().ItemState = QState::New;
        c->ItemMarked = false;
        RearmSubtree(*c);
    }
}

void TFTPUOLDrive::RearmItems(const std::vector<uint32_t>& ids) {
    TAllLocks all(*this);
    for (uint32_t id : ids) {
        TQNUOLCmddo* item = Find(id);
        if (!item || Busy(*item) || IsRunningItem(*item)) continue;
        // Rearming only resets; nothing runs until RunItems turns New into Waiting or Listed.
        item->Cmd().ExistCheck = FtpExist::NoCheck;
        item->Cmd().ItemState = QState::New;
        RearmSubtree(*item);
        Changed();
    }
}

void TFTPUOLDrive::FireIntervalGroups() {
    std::vector<uint32_t> fired;
    {
        TAllLocks all(*this);
        for (auto& row : top_) {
            if (!row->IsInterval || row->IntervalEdit || Busy(*row) || IsRunningItem(*row)) continue;
            row->Cmd().ExistCheck = FtpExist::NoCheck;
            row->Cmd().ItemState = QState::New;
            RearmSubtree(*row);
            fired.push_back(row->Id);
        }
    }
    // The IDs are collected under the locks, and RunItems, which takes them itself, is called
    // after they are released.
    if (!fired.empty()) RunItems(fired);
}

void TFTPUOLDrive::SetIntervalSwitch(bool on) {
    if (Limits.IntervalOn == on) return;
    // Switching restarts the interval from now and clears the countdown text.
    intervalStart_ = Now();
    minutesShown_ = 0;
    Limits.IntervalOn = on;
    if (OnIntervalText) OnIntervalText("");
}

// ---- synchronisation ----

void TFTPUOLDrive::StartSync(const std::vector<TQNUOLCmddo*>& jobs) {
    std::vector<uint32_t> ids;
    {
        TAllLocks all(*this);
        for (TQNUOLCmddo* job : jobs) {
            job->SyncRun = true;
            ids.push_back(job->Id);
        }
        SyncActive = true;
        // SyncSeenRunning stays false until a tick sees a sync job running, so EndSyncIfDone
        // cannot end the sync before it has started.
        SyncSeenRunning = false;
    }
    RunItems(ids);
}

void TFTPUOLDrive::PruneEmptyFolders(TQNUOLCmddo& row) {
    for (size_t i = 0; i < row.Children.size();) {
        TQNUOLCmddo& child = *row.Children[i];
        if (child.IsFolder()) PruneEmptyFolders(child);
        // Child folders are pruned first, so a folder that only held empty folders can be pruned
        // in turn. Only folders marked PruneIfEmpty go.
        if (child.IsFolder() && child.Children.empty() && child.Cmd().PruneIfEmpty) {
            RemoveRow(child);
        } else {
            ++i;
        }
    }
}

void TFTPUOLDrive::CopySubtreeForSite(const TQNUOLCmddo& from, TQNUOLCmddo& to, const TFTPMangeData& site) {
    std::lock_guard<std::recursive_mutex> lock(locks_[0]);
    for (const auto& c : from.Children) {
        // Commands are copied and the site replaced; the copies get new IDs through AddChildItem.
        TQNUOLCmddo* added = AddCommandItem(&to, std::make_unique<TQNCmdDo>(c->Cmd()), site);
        added->IsGroup = c->IsGroup;
        added->NoExistCheck = c->NoExistCheck;
        added->ItemMarked = c->ItemMarked;
        CopySubtreeForSite(*c, *added, site);
    }
}

// ---- the file ----

std::string TFTPUOLDrive::QueueFilePath() const { return JoinLocalPath(dataDir_, kQueueFileName); }

TQueueRow TFTPUOLDrive::ToRow(const TQNUOLCmddo& item) const {
    TQueueRow row;
    row.ItemId = item.Id;
    row.IsGroup = item.IsGroup;
    row.IsInterval = item.IsInterval;
    row.IntervalEdit = item.IntervalEdit;
    row.NoExistCheck = item.NoExistCheck;
    row.ItemMarked = item.ItemMarked;
    // A run in progress that has already written bytes is saved as begun.
    row.Begun = item.Begun || (item.WorkerSlot && item.Cmd().DoneBytes > 0);
    row.LogFileName = item.LogFileName;
    // While a worker runs the item, the saved record is the snapshot taken at start, with the
    // current state.
    if (item.WorkerSlot && item.Snapshot) {
        row.Command = *item.Snapshot;
        row.Command.ItemState = item.Cmd().ItemState;
    } else {
        row.Command = item.Cmd();
    }
    CopyFTPMangeData(item.ItemSite, row.ItemSite, false);
    row.Children.reserve(item.Children.size());
    for (const auto& c : item.Children) row.Children.push_back(ToRow(*c));
    return row;
}

std::unique_ptr<TQNUOLCmddo> TFTPUOLDrive::FromRow(TQueueRow& row, TQNUOLCmddo* parent) {
    auto item = NewItem();
    item->Id = row.ItemId;
    item->Parent = parent;
    // Interval rows are always groups, and those saved in edit mode come back in edit mode.
    item->IsGroup = row.IsGroup || row.IsInterval;
    item->IsInterval = row.IsInterval;
    item->IntervalEdit = row.IntervalEdit;
    item->Building = row.IsInterval && row.IntervalEdit;
    item->NoExistCheck = row.NoExistCheck;
    item->ItemMarked = row.ItemMarked;
    item->Begun = row.Begun;
    item->LogFileName = row.LogFileName;
    *item->ItemCommand = row.Command;
    item->ItemCommand->FreeAfterRun = false;
    CopyFTPMangeData(row.ItemSite, item->ItemSite, false);
    for (auto& c : row.Children) item->Children.push_back(FromRow(c, item.get()));
    return item;
}

bool TFTPUOLDrive::SaveQueue() {
    TAllLocks all(*this);
    std::vector<TQueueRow> rows;
    rows.reserve(top_.size());
    for (const auto& t : top_) rows.push_back(ToRow(*t));
    return SaveQueueFile(QueueFilePath(), rows);
}

void TFTPUOLDrive::SavePass() {
    if (!changedSinceSave_) {
        bool busy = false;
        for (auto& s : slots_) busy = busy || s->SlotBusy;
        // With no change since the last save, it saves only while a worker is busy, so progress is
        // saved as it happens.
        if (!busy) return;
    }
    // The flag is cleared only when the file was written.
    if (SaveQueue()) changedSinceSave_ = false;
}

bool TFTPUOLDrive::LoadQueue(std::string& error) {
    TAllLocks all(*this);
    std::vector<TQueueRow> rows;
    // A failed load is reported but not fatal: the queue is then rebuilt from whatever rows
    // LoadQueueFile returned.
    const bool ok = LoadQueueFile(dataDir_, rows, error);
    if (!ok) {
        if (OnMessage) OnMessage(error);
    }
    for (const auto& s : slots_)
        if (s->SlotBusy) return false;  // a running queue is never replaced
    top_.clear();
    byId_.clear();
    live_.clear();
    nextId_ = 1;
    // IDs of the file first, so new ones never take them.
    std::function<void(const TQueueRow&)> maxId = [&](const TQueueRow& r) {
        nextId_ = std::max(nextId_, r.ItemId + 1);
        for (auto& c : r.Children) maxId(c);
    };
    for (auto& r : rows) maxId(r);
    for (auto& r : rows) {
        auto item = FromRow(r, nullptr);
        TakeId(*item);
        std::function<void(TQNUOLCmddo&)> mark = [&](TQNUOLCmddo& it) {
            UpdateRow(it);
            // Folder sums are not stored: the first tick makes them, done or not.
            if (it.IsFolder()) it.ShownState = 0;
            for (auto& c : it.Children) mark(*c);
        };
        mark(*item);
        top_.push_back(std::move(item));
    }
    Changed();
    return ok;
}

} // namespace tq
