#pragma once
// One command of an FTP session driver's queue, and the queue itself: commands run
// strictly one after the other; what a running command generates goes to the front, so
// a directory tree is walked depth first as it is listed.

#include "foundation/TQNFileData.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tq {

struct TFTPMangeData;

// What a command does (`CmdCode`).
namespace FtpCmd {
enum : uint8_t {
    End = 0,              // empty command (end marker)
    Connect = 1,
    User = 2,
    Pass = 3,             // an empty password is asked for first
    Cwd = 4,
    List = 7,             // from the listing cache when allowed
    Download = 10,        // RETR, or REST + RETR with RestartOffset
    Syst = 14,
    Upload = 18,          // STOR, or REST + STOR with RestartOffset
    Mkd = 22,
    Dele = 25,
    Rename = 26,
    Rmd = 31,
    Pwd = 32,
    Quote = 33,           // raw command (TargetName)
    CdUp = 34,
    Type = 37,            // TYPE I or TYPE A by BinaryMode
    Rest = 38,
    ResumeProbe = 43,     // REST 300: does the server resume?
    ResumeReset = 44,     // REST 0
    UploadItem = 46,      // a file or a directory to upload: expanded
    ListingDownload = 48, // the entries of the listing just received, as downloads
    ListingListed = 49,   // ... listed for the transfer queue only
    BatchUploadItem = 50, // a directory's folder made, its content left to the queue
    BatchDownloadItem = 51,
    BatchEnd = 52,
    GroupBegin = 53,
    GroupEnd = 54,
    DeleteItem = 55,      // remote delete of a file or a directory: expanded
    ListingDelete = 57,
    ListOnlyItem = 58,
    ListingListOnly = 59,
    SiteOpen = 60,        // the second server of a site-to-site batch
    SiteClose = 61,
    SiteFile = 62,        // one file from here to there
    Chmod = 63,
    DownloadUnchecked = 64,
    DownloadItem = 47,
};
} // namespace FtpCmd

// After a transfer (`AfterAction`).
namespace FtpAfter {
enum : uint8_t { None = 0, Open = 64, Edit = 65, DeleteSource = 66 };
} // namespace FtpAfter

// The existence check of an item's target (`ExistCheck`).
namespace FtpExist {
enum : uint8_t { Check = 3, NoCheck = 4, Skip = 5 };
} // namespace FtpExist

// A field of a transfer queue item that its worker writes while the queue's tick reads
// it: every access is one relaxed atomic load or store, and copies copy the value.
template <class T>
class TSharedField {
public:
    TSharedField(T v = T()) : v_(v) {}
    TSharedField(const TSharedField& o) : v_(o.Get()) {}
    TSharedField& operator=(const TSharedField& o) {
        Set(o.Get());
        return *this;
    }
    TSharedField& operator=(T v) {
        Set(v);
        return *this;
    }
    operator T() const { return Get(); }
    T Get() const { return v_.load(std::memory_order_relaxed); }
    void Set(T v) { v_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> v_;
};

struct TQNCmdDo {
    int32_t CmdId = 0;
    int32_t BatchId = 0;
    uint8_t CmdCode = FtpCmd::End;
    uint8_t AfterAction = FtpAfter::None;
    uint8_t BinaryMode = 1;        // TYPE I (1) or TYPE A (0)
    int64_t RestartOffset = 0;
    std::vector<TQNFileData> Entries;  // of a site-to-site batch
    bool CmdRunning = false;
    bool CmdWaiting = false;
    bool CmdFailed = false;
    bool UseCache = true;
    bool FreeAfterRun = true;      // false: the record belongs to a transfer queue item
    bool PruneIfEmpty = false;
    bool OffsetPreset = false;
    TQNFileData SourceEntry;
    std::string TargetDir;
    std::string TargetName;
    int32_t Reserved = 0;
    uint8_t Expanded = 0;          // 2: a directory item whose content has been queued
    TSharedField<uint8_t> ItemState = 1;  // written by the worker, read by the queue
    uint8_t ItemKind = 0;          // 1 upload, 2 download, 3 remote delete, 4 local delete
    void* QueueObject = nullptr;   // the transfer queue's item, when it owns the record
    TSharedField<int64_t> DoneBytes = 0;
    TSharedField<uint8_t> Counted = 0;
    uint8_t ExistCheck = FtpExist::Check;
    bool SiteToSite = false;
    uint8_t ListingFlag = 0;
    TFTPMangeData* OtherSite = nullptr;
    TSharedField<uint32_t> StartTick = 0;
};

using PTQNCmdDo = TQNCmdDo*;
using TCmdList = std::vector<std::unique_ptr<TQNCmdDo>>;

// A new command of a code.
std::unique_ptr<TQNCmdDo> NewCmd(uint8_t code);

// The driver's queue. Callers hold the driver's queue lock.
class TFtpCommandQueue {
public:
    // Position meaning "at the end".
    static constexpr int32_t kAtEnd = 99999999;

    // The next number of the driver's counter: 1 to 999,998, then 1 again.
    int32_t NextNumber();
    // Gives every command of list one new BatchId (returned) and inserts them at position
    // (0 = to run next; kAtEnd or any position past the end appends); list is emptied.
    int32_t Enqueue(TCmdList& list, int32_t position);
    // Inserts the commands of list at position keeping their BatchIds: what a running
    // command generates belongs to the call that queued it. list is emptied.
    void Splice(TCmdList& list, int32_t position);
    // The first command, taken off the queue; null when there is none.
    std::unique_ptr<TQNCmdDo> TakeFirst();
    // Removes the commands of a batch, except its group and batch markers (52, 53, 54).
    // The driver's own are freed; those of transfer queue items (FreeAfterRun false) are
    // handed back.
    TCmdList RemoveBatch(int32_t batchId);
    // Removes every command for which drop answers true; returns those of transfer queue
    // items (FreeAfterRun false), frees the others.
    template <class Pred>
    TCmdList RemoveIf(Pred drop) {
        TCmdList queueOwned;
        std::deque<std::unique_ptr<TQNCmdDo>> kept;
        for (auto& c : queue_) {
            if (!drop(*c))
                kept.push_back(std::move(c));
            else if (!c->FreeAfterRun)
                queueOwned.push_back(std::move(c));
        }
        queue_ = std::move(kept);
        return queueOwned;
    }
    void Clear() { queue_.clear(); }
    size_t Size() const { return queue_.size(); }
    bool Empty() const { return queue_.empty(); }
    const TQNCmdDo& At(size_t i) const { return *queue_[i]; }

private:
    std::deque<std::unique_ptr<TQNCmdDo>> queue_;
    int32_t counter_ = 0;
};

} // namespace tq
