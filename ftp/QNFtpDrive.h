#pragma once
// One FTP session: one site, one control connection, one queue of commands that a worker
// thread runs strictly one after the other. The owner queues work (Queue... builders and
// EnqueueCommands) and the worker turns it into protocol requests: it logs in, lists
// (from the listing cache when allowed), walks directory trees as they are listed,
// decides what to do with targets that exist, reconnects, keeps an idle session alive,
// moves files between two servers and logs every step.
//
// Threads: the client, its sockets and its events belong to the worker; the owner's
// control calls are posted to the worker's loop or set flags. Events run on the worker
// unless OwnerLoop is set, then they are posted there with copies of their arguments.
// Questions for the user go through TFtpDriveRequests, a blocking call made with no
// lock held. The next command starts as soon as the last one ended; the worker's 50-ms
// pass only paces the keep-alive, the watchdog and the log.

#include "foundation/TQNFileData.h"
#include "ftp/DirBuff.h"
#include "ftp/FtpDriveRequests.h"
#include "ftp/FtpDriveRules.h"
#include "ftp/FtpMange.h"
#include "ftp/QNCmdDo.h"
#include "ftp/QNFtpClient.h"
#include "ftp/TFTPThreadUnit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tq {

class TQNoption;

enum TDisplayMessTypeDef : uint8_t { fDMESSNONE, fDMESSYIBAN, fDMESSTISHI, fDMESSERROR, fDMESSCMD };
enum TFtpDirOutType : uint8_t { fFDOBegin, fFDONow, fFDOEnd, fFDONowEX, fFDOEndEX };
enum TFTPUOLUDType : uint8_t {
    fFTPUOLDNONE = 0, fFUOLDUP = 1, fFUOLDDOWN = 2, fFUOLDELEftp = 3, fFUOLDELEDisk = 4,
    fFUOLMDDir = 5, fFUOLGETALLDIRMESS = 6, fFTPUOLNOFILE = 7, fFTPUOLNORUN = 8
};
enum TQNFtpOutUOLMode : uint8_t { fTFOUMNMain, fTFOUMNUOL, fTFOUMNLSTCOMP };

// Item states the driver sets on commands of transfer queue items.
namespace FtpItemState {
enum : uint8_t { Failed = 4, Done = 5, DirFinished = 6, DirInProgress = 7, Transferring = 8, Skipped = 10 };
} // namespace FtpItemState

// The program options a driver follows, read once when it is set up.
struct TFtpDriveSettings {
    int32_t FtpFileNameTB = 1;   // 0 text, 1 binary, 2 by extension
    std::string DefAnsiExtName = ".txt;.htm;.html;.asp;.php;.c;.cpp;.h;.pas;.ini;.log";
    bool UseBigList = false;
    bool FTPAutoScan = false;
    bool KeepAlive = true;
    int32_t KeepInterVal = 30;   // seconds
    std::vector<std::string> KeepAliveCmd{"Pwd", "Rest 0", "Type I", "Type A"};
};
TFtpDriveSettings LoadDriveSettings(const TQNoption& options);

// How deep a tree walk may go below the folder it started at.
constexpr int kMaxTreeDepth = 64;
// Listings longer than this suggest the big-directory mode.
constexpr int kBigListingLines = 250;

class TQNFtpDrive {
public:
    TQNFtpDrive();
    ~TQNFtpDrive();  // stops and joins the worker, then frees everything
    TQNFtpDrive(const TQNFtpDrive&) = delete;
    TQNFtpDrive& operator=(const TQNFtpDrive&) = delete;

    // ---- set-up (owner, before the worker starts) ----
    // dataFolder: where "ftpData" lies; logFileName: the session log file (blank: none).
    void Setup(const std::string& dataFolder, bool batchMode, const std::string& logFileName);
    // The same, with the site's listing cache and upload records (saved sites only).
    void SetupWithCache(const std::string& dataFolder, bool batchMode, const std::string& logFileName);
    bool OpenLogFile(const std::string& name);
    // The transfer queue's workers: the site's cache folders named and made (no index
    // loaded), and the log file named before opened.
    bool SetupBatchFolders();
    // Back to a fresh session: flags, counters, the site's session fields, the queue
    // (records of transfer queue items are handed back untouched) and the listing.
    void ResetDrive();
    void LoadFilters();
    // The site record; fill it before the worker starts.
    TFTPMangeData& Site() { return *site_; }
    TFtpDriveSettings Settings;
    TTransferTrust Trust;                     // certificate checks of an encrypted site
    const TproxyData* Proxy = nullptr;        // the site's proxy entry when it uses one
    TFtpDriveRequests* Requests = nullptr;    // none: existing targets are skipped, no password asked
    TEventLoop* OwnerLoop = nullptr;          // events are posted there when set
    int32_t TimeoutSeconds = 30;              // of one request without progress
    int32_t WatchdogSeconds = 300;            // a command without progress is aborted
    int32_t ReconnectWaitMs = -1;             // -1: the site's reconnect wait (tests shorten it)
    // The folder of temporary copies for open and edit, made private on first use.
    std::string TempRoot;

    // ---- events ----
    std::function<void(TQNFtpDrive&, const std::string& line, TDisplayMessTypeDef kind)> OnMessProc;
    // The kinds OnMessProc is raised for (bit 1 << kind); the log file gets every line.
    // An owner that shows only errors spares itself a wake-up per protocol line.
    uint32_t MessKinds = 0x1f;
    std::function<void(TQNFtpDrive&, const std::string& localDir)> OnOUTRenewDisk;
    std::function<void(TQNFtpDrive&, const std::string& name, int64_t done, int64_t size)> OnOutUDProgress;
    std::function<void(TQNFtpDrive&, const TQNFileData* entry, TFtpDirOutType type, int pos)> OnFtpDirListOut;
    // Worker thread only (the transfer queue locks for itself): a directory item was
    // expanded; list holds its children (the queue may take them).
    std::function<void(TQNFtpDrive&, TQNCmdDo* item, TCmdList& list, TFTPUOLUDType kind, const TFTPMangeData& site,
                       TQNFtpOutUOLMode mode)> OnOutToUoLList;
    // Declared for the transfer queue: a file item of it was moved.
    std::function<void(TQNFtpDrive&, TQNCmdDo* item)> OnOutToUoLFileUDOK;
    std::function<void(TQNFtpDrive&)> OnBeginCmd;
    // The queue ran empty after a command, or the worker stopped (cancel, disconnect,
    // end of a batch): the work given so far has ended.
    std::function<void(TQNFtpDrive&)> OnEndCmd;
    // Worker thread, never posted: the worker has stopped and settled (Settled() is
    // true) and touches nothing more until it is resumed. The transfer queue hands it
    // its next item from here, without a round trip through the owner's thread.
    std::function<void(TQNFtpDrive&)> OnSettled;

    // ---- queueing (owner or worker; each takes lock 0 itself) ----
    int32_t EnqueueCommands(TCmdList& list, int32_t position = TFtpCommandQueue::kAtEnd);
    void QueueLogin(bool withListing, TCmdList& list);
    void QueueNoop(TCmdList& list);
    void QueueRefresh(TCmdList& list, bool useCache);
    // TYPE A and LIST of the current folder (from the cache when allowed and useCache).
    void QueueListing(TCmdList& list, bool useCache);
    void QueueChangeDir(const std::string& dir, bool withListing, bool withPwd, TCmdList& list);
    void QueueMakeDir(const std::string& name, bool withListing, TCmdList& list);
    // item: source entry (local for uploads, remote for downloads) and its target.
    void QueueUpload(std::unique_ptr<TQNCmdDo> item, const std::string& targetDir, bool forBatch, TCmdList& list,
                     const std::string& targetName = "");
    void QueueDownload(std::unique_ptr<TQNCmdDo> item, const std::string& targetDir, bool forBatch, TCmdList& list,
                       const std::string& targetName = "");
    void QueueDeleteRemote(std::unique_ptr<TQNCmdDo> item, TCmdList& list);
    void QueueRename(const TQNFileData& entry, const std::string& newName, TCmdList& list);
    // mode: 1 to 4 octal digits; false (nothing queued) for anything else.
    bool QueueChmod(const TQNFileData& entry, const std::string& mode, TCmdList& list);
    void QueueQuote(const std::string& command, TCmdList& list);
    // Fetches the remote file into a private temporary copy, then opens (edit false) or
    // edits it; an edited copy that changed goes back to the server.
    void QueueOpenRemote(const TQNFileData& entry, bool edit, TCmdList& list);
    // Every entry from this site to the other one's remote path.
    void QueueSiteToSite(const std::vector<TQNFileData>& entries, const TFTPMangeData& otherSite,
                         const std::string& otherDir, TCmdList& list);

    // Batch entry points of the transfer queue: batch mode, then at the end of the queue
    // a group of the log-in (unless reuse finds the session connected), the item and the
    // batch end; a failing command ends the batch with the site's Result 1.
    void StartBatchUpload(std::unique_ptr<TQNCmdDo> item, bool reuse);
    void StartBatchDownload(std::unique_ptr<TQNCmdDo> item, bool reuse);
    void StartBatchDelete(std::unique_ptr<TQNCmdDo> item, bool reuse);
    // Rebuilds the upload records from the cached listings: every cached entry counts as
    // uploaded into its folder; onDir is told each folder.
    bool RebuildUploadRecords(const std::function<void(const std::string& dir)>& onDir);
    // The transfer queue's hand-over of its answer for existing targets (4 overwrite,
    // 5 skip; anything else leaves the site's rule), and what the worker remembers
    // after a batch (0 nothing). Only while the worker is stopped.
    void SetRememberedChoices(int32_t choice);
    int32_t RememberedChoice(bool upload) const;
    // Records an uploaded file of the queue in the site's upload records.
    bool RecordUpload(const TQNCmdDo& item);
    // How the last batch ended; valid once Stopped(): kBatchOk, kBatchFailed, or
    // kBatchStopped (the user stopped it).
    static constexpr int kBatchOk = 0, kBatchFailed = 1, kBatchStopped = 2;
    int BatchResult() const { return batchResult_.load(); }
    // Stopped and parked (it has finished writing its log and its site's session
    // fields), and no stop posted by DisconnectByUser or ChangeServer is still to run:
    // the worker may be set up for new work without racing it or a late stop cutting it.
    bool Settled() const { return settled_.load() && stopsPending_.load() == 0; }

    // Locks 0 (queue) to 3 (listing cache), for owners that work on the queue directly.
    void LockDrive(int n) { locks_[n].lock(); }
    void UnlockDrive(int n) { locks_[n].unlock(); }

    // ---- control (owner) ----
    void ResumeWorker();
    void ChangeServer();
    void DisconnectByUser();
    void CancelByUser();
    void Reconnect(bool resume);
    // Ends the worker: it logs out (QUIT) when connected, then stops.
    void Quit();
    // Bits: 1 the site's mark flag, 2 connected, 4 a command runs.
    int StatusBits() const;
    std::string CurrentRemoteDir() const;
    // Commands that failed since the set-up (transfers, listings, log-ins...).
    int FailedCount() const { return failed_.load(); }
    int SkippedCount() const { return skipped_.load(); }
    bool Stopped() const { return stop_.load(); }
    bool LoggedIn() const { return loggedIn_.load(); }
    std::string LastMessage() const;

    // Worker only: the client of the session (tests look at it from events).
    TQNFtpClient* Client() { return client_.get(); }

private:
    enum class TDispatch { Started, Done, Failed };

    int WorkStep();
    void EnsureClient();
    void WireClientEvents();
    void UnwireClientEvents();
    void RewireClientEvents();
    TDispatch DispatchCommand();
    void ClientRequestDone(TFtpRequest rq, uint16_t error);
    void CheckRunning();
    void CommandSucceeded();
    void CommandFailed();
    void FinishTransfer(bool ok);
    void AfterDownload();
    void AfterUpload();
    void EditDownloaded();
    TDispatch ExpandUploadItem();
    TDispatch ExpandDownloadItem();
    TDispatch ExpandListing();
    void SpliceFront(TCmdList& list);
    int32_t NextCmdId();
    bool ListRemote(const std::string& dir, std::string& text);
    void ReleaseQueueItem();
    bool UploadDirectory();
    void SkipItem(const char* text, const std::string& sourcePath);
    bool DecideTarget(TQNCmdDo& cmd, bool upload, const TQNFileData* target, int64_t& offset);
    void ParseListing();
    bool AnswerFromCache();
    void DeliverListing();
    TDispatch SiteOpen();
    void SiteClose();
    TDispatch SiteFile();
    void KeepAliveStep();
    void ApplyProxyAndTls();
    bool OpenLocalTarget(int64_t offset);
    bool PrepareTempRoot();
    void InvalidateDir(const std::string& dir);
    void DropBatch(int32_t batchId);
    void DropExpansion(int32_t expansion);
    void FreeQueue();
    void StopWorker(const char* logText, int result);
    void StartBatch(std::unique_ptr<TQNCmdDo> item, bool reuse, uint8_t code);
    void QueueItem(std::unique_ptr<TQNCmdDo> item, uint8_t code, uint8_t kind, const std::string& targetDir,
                   const std::string& targetName, TCmdList& list);
    void WaitPumping(uint32_t ms);
    void WriteLog(const std::string& message, TDisplayMessTypeDef kind);
    void RaiseProgress(const std::string& name, int64_t done, int64_t size);
    void Post(std::function<void()> fn);
    bool BatchMode() const { return batchMode_; }
    bool SiteUsesCache() const;

    std::unique_ptr<TFTPMangeData> site_;
    std::unique_ptr<TFtpFilters> filters_;
    std::string dataFolder_, logFileName_;
    bool batchMode_ = false;
    std::string cacheFolder_;  // the site's working folder; empty: no cache
    TQNDirBuffList lstIndex_, updIndex_;

    // Lock 0: the queue; lock 1: message delivery; lock 2: the log file; lock 3: the cache.
    mutable std::mutex locks_[4];
    TFtpCommandQueue queue_;

    TFTPThread thread_;
    std::unique_ptr<TQNFtpClient> client_;     // worker
    std::unique_ptr<TQNFtpClient> second_;     // worker: the other server of a site-to-site batch
    std::unique_ptr<TFTPMangeData> otherSite_;
    std::string otherDir_;
    TQNCmdDo current_;                         // worker: the command being run
    TQNCmdDo* queueItem_ = nullptr;            // its transfer queue record, when it has one
    std::unique_ptr<TQNCmdDo> ownedItem_;      // ... that came back to the driver
    bool cmdRunning_ = false, cmdWaiting_ = false, cmdFailed_ = false;
    TFtpRequest runningRq_ = ftpNone;
    bool wired_ = false;                       // worker: the client's handlers are installed
    bool started_ = false;                     // owner: the worker thread was started
    bool requestDoneSeen_ = false, endRaised_ = true, stopSeen_ = false;
    char sentType_ = 0;                        // the TYPE the session has: 'I', 'A', 0 unknown
    uint32_t progressTick_ = 0;
    std::string failureText_;                  // why a command failed before reaching the server
    // Remote folders whose content is known during a tree upload (created empty, or
    // listed once): the existence checks of their files need no round trip each.
    std::map<std::string, std::map<std::string, TQNFileData>> remoteKnown_;
    std::vector<std::string> secondLines_;     // replies of the other server (site to site)
    int localFd_ = -1;                         // worker: the local file of a download
    std::string localPath_;                    // its path

    std::atomic<bool> connected_{false}, loggedIn_{false}, stop_{false}, quit_{false}, userStop_{false},
        userCancel_{false}, groupActive_{false}, groupError_{false}, batchError_{false}, siteReady_{false},
        settled_{false};
    std::atomic<int> failed_{0}, skipped_{0}, batchResult_{kBatchOk}, stopsPending_{0};
    int retries_ = 0;
    int relogins_ = 0;                         // log-ins after the server dropped the session
    bool hadSession_ = false;                  // a log-in succeeded since the set-up
    std::set<int32_t> retried_;                // downloads given a second run after a drop
    uint32_t lastCmdTick_ = 0;
    uint32_t stopTick_ = 0;                    // when StopWorker cut the session
    size_t keepAliveIndex_ = 0;
    TRememberedChoice uploadChoice_, downloadChoice_;
    int32_t expansionCounter_ = 0;

    std::string listing_;                      // first line the directory, then the LIST data
    std::string listingDir_;
    TQNFileDataList parsed_;
    std::string systReply_;
    int logFd_ = -1;
    std::string lastMessage_;                  // lock 1
    bool tempRootMade_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace tq
