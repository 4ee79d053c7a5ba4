/*
 * Runs one FTP session on a worker thread. Commands are queued as TQNCmdDo records, and WorkStep
 * takes them from the front one at a time. DispatchCommand turns each command into an asynchronous
 * client request, or into more commands spliced at the front; ClientRequestDone, CheckRunning,
 * CommandSucceeded and CommandFailed then close the running command. Folder transfers expand in
 * steps (CWD, PWD, TYPE, LIST, then a Listing command), so trees are walked depth first. locks_[0]
 * guards the queue, [1] the last message, [2] the log file and [3] the listing and upload caches.
 */
#include "ftp/QNFtpDrive.h"

#include "config/TQnOption.h"
#include "config/TQnOptionDef.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpParse.h"
#include "ftp/ListCache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// Paths compare without a trailing "/" (except the root itself).
std::string DirKey(std::string d) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // "/pub/x//" becomes "/pub/x", while "/" and "" come back unchanged.
    return d;
}

// The folder holding path; "/" for an entry of the root.
std::string RemoteParent(const std::string& path) {
    std::string dir, name;
    SplitRemotePath(DirKey(path), dir, name);
    // When the split leaves no folder part for an absolute path, the entry sits in the root and
    // "/" is returned; a relative bare name keeps the empty result.
    if (dir.empty() && !path.empty() && path[0] == '/') return "/";
    return dir;
}

std::string RemoteBaseName(const std::string& path) {
    std::string dir, name;
    SplitRemotePath(DirKey(path), dir, name);
    // The root has no last element, so "root" serves as its name, for example as the local folder
    // name of a download of "/" itself.
    return name.empty() ? std::string("root") : name;
}

std::string CountText(const char* format, int n) {
    char buf[160];
    // format must take exactly one int; a result longer than 159 characters is cut.
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// The time at the head of a log line; made once a second, not once a line.
std::string NowText() {
    // The cache is per thread, so callers on different threads never share the buffer; the caller
    // always gets a copy of it.
    thread_local std::time_t last = -1;
    thread_local char buf[32];
    const std::time_t t = std::time(nullptr);
    if (t != last) {
        last = t;
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    }
    return buf;
}

// A name a listing may carry into a path: one element, never "." or "..". Anything
// else would let a server name files outside the folder being walked.
bool UsableListedName(const std::string& name) {
    // A NUL would end the name early at the system call, so it is refused as well.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsLink(const TQNFileData& e) {
    // An entry counts as a link when it carries a link target, or when its attribute text starts
    // with l or L, as in a Unix "lrwxrwxrwx" line.
    return !e.LinkText.empty() || (!e.Attributes.empty() && (e.Attributes[0] == 'l' || e.Attributes[0] == 'L'));
}

bool IsTransfer(TFtpRequest rq) {
    // Only these four requests move file data; progress reports of any other request (a LIST)
    // touch neither the watchdog nor the byte counters.
    return rq == ftpGetAsync || rq == ftpPutAsync || rq == ftpRestGetAsync || rq == ftpRestPutAsync;
}

bool IsLogin(uint8_t code) { return code == FtpCmd::Connect || code == FtpCmd::User || code == FtpCmd::Pass; }

// Commands that talk to the server (the markers and the log-in itself do not).
bool NeedsSession(uint8_t code) {
    // WorkStep uses this to decide whether a lost session must be logged in again before a command
    // runs.
    return !IsLogin(code) && code != FtpCmd::End && code != FtpCmd::BatchEnd && code != FtpCmd::GroupBegin &&
           code != FtpCmd::GroupEnd && code != FtpCmd::SiteClose && code != FtpCmd::SiteOpen;
}

// The parts of a file that tell whether an editor saved it.
struct TFileStamp {
    bool Ok = false;
    int64_t Size = 0;
    int64_t MtimeNs = 0;
    std::string Small;  // the content of a small file: a save within the same tick shows too
};
TFileStamp StampOf(const std::string& path) {
    TFileStamp s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.Ok = true;
    s.Size = st.st_size;
    s.MtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Only files up to 1 MiB are read whole; larger ones are compared by size and nanosecond mtime
    // alone.
    if (st.st_size <= (1 << 20)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            s.Small.resize(size_t(st.st_size));
            const ssize_t n = ::read(fd, s.Small.data(), s.Small.size());
            // A failed read leaves Small empty; a short read keeps what came.
            s.Small.resize(n > 0 ? size_t(n) : 0);
            ::close(fd);
        }
    }
    return s;
}
bool SameStamp(const TFileStamp& a, const TFileStamp& b) {
    // Two failed stats compare equal, so a file missing before and after counts as unchanged.
    return a.Ok == b.Ok && a.Size == b.Size && a.MtimeNs == b.MtimeNs && a.Small == b.Small;
}

} // namespace

TFtpDriveSettings LoadDriveSettings(const TQNoption& options) {
    TFtpDriveSettings s;
    s.FtpFileNameTB = options.ReadIntOpt(ioFtpFileNameTB);
    s.DefAnsiExtName = options.ReadStrOpt(soDefAnsiExtName);
    s.UseBigList = options.ReadIntOpt(ioUseBigList) != 0;
    // FTPAutoScan is on only for the value 1; the other switches are on for any non-zero value.
    s.FTPAutoScan = options.ReadIntOpt(ioFTPAutoScan) == 1;
    s.KeepAlive = options.ReadIntOpt(ioKeepAlive) != 0;
    s.KeepInterVal = options.ReadIntOpt(ioKeepInterVal);
    // The list is cleared first so that it holds only the option's entries.
    s.KeepAliveCmd.clear();
    SplitSemicolonList(options.ReadStrOpt(soKeepAliveCmd), s.KeepAliveCmd, true);
    return s;
}

TQNFtpDrive::TQNFtpDrive()
    : site_(NewFTPMangeData()), filters_(std::make_unique<TFtpFilters>()), alive_(std::make_shared<bool>(true)) {
    // Each pass of the worker thread runs WorkStep; alive_ is the token that posted callbacks
    // check before they run.
    thread_.OnWork = [this] { return WorkStep(); };
}

TQNFtpDrive::~TQNFtpDrive() {
    // Quit posts the stop and Join waits for the worker, so the queue, the clients and the
    // descriptors are released only when no pass can touch them. Resetting alive_ last makes any
    // posted event that still arrives do nothing.
    Quit();
    thread_.Join();
    FreeQueue();
    client_.reset();
    second_.reset();
    if (logFd_ >= 0) ::close(logFd_);
    if (localFd_ >= 0) ::close(localFd_);
    alive_.reset();
}

// ---- set-up ----

void TQNFtpDrive::Setup(const std::string& dataFolder, bool batchMode, const std::string& logFileName) {
    // An open log is closed here. The new name is only stored; the file is opened by
    // SetupWithCache or SetupBatchFolders.
    if (logFd_ >= 0) ::close(logFd_);
    logFd_ = -1;
    dataFolder_ = dataFolder;
    batchMode_ = batchMode;
    logFileName_ = logFileName;
    stop_ = false;
    retries_ = 0;
    // Remembered overwrite and skip answers are reset, so an earlier session's answer does not
    // carry over.
    uploadChoice_ = downloadChoice_ = {};
}

void TQNFtpDrive::SetupWithCache(const std::string& dataFolder, bool batchMode, const std::string& logFileName) {
    Setup(dataFolder, batchMode, logFileName);
    cacheFolder_.clear();
    // The cache folder is used only when the site yields one and its subfolders could be made.
    // Otherwise cacheFolder_ stays empty, and SiteUsesCache, RecordUpload and InvalidateDir all do
    // nothing.
    if (auto folder = SiteCacheFolder(JoinLocalPath(dataFolder, "ftpData"), *site_)) {
        if (EnsureSiteCacheFolders(*folder)) cacheFolder_ = *folder;
    }
    if (!Trim(logFileName).empty()) OpenLogFile(logFileName);
}

bool TQNFtpDrive::OpenLogFile(const std::string& name) {
    std::lock_guard<std::mutex> lock(locks_[2]);
    if (Trim(name).empty()) return false;
    if (logFd_ >= 0) ::close(logFd_);
    ::unlink(name.c_str());
    // The name is unlinked just before, so a link planted at that name is removed rather than
    // followed. O_NOFOLLOW with O_CREAT then makes a fresh file, and 0600 leaves it readable only
    // by its owner.
    logFd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    return logFd_ >= 0;
}

bool TQNFtpDrive::SetupBatchFolders() {
    cacheFolder_.clear();
    if (auto folder = SiteCacheFolder(JoinLocalPath(dataFolder_, "ftpData"), *site_)) {
        if (EnsureSiteCacheFolders(*folder)) cacheFolder_ = *folder;
    }
    // False when a named log cannot be opened or when there is no cache folder; a batch needs
    // both.
    if (!Trim(logFileName_).empty() && !OpenLogFile(logFileName_)) return false;
    return !cacheFolder_.empty();
}

void TQNFtpDrive::ResetDrive() {
    FreeQueue();
    // stop_ stays: a stopped worker stays stopped until it is resumed with new work.
    userStop_ = userCancel_ = groupActive_ = groupError_ = batchError_ = siteReady_ = false;
    batchResult_ = kBatchOk;
    retries_ = relogins_ = 0;
    lastCmdTick_ = 0;
    uploadChoice_ = downloadChoice_ = {};
    TFTPSessionState& st = site_->Session;
    st.CurRemoteDir.clear();
    st.CurLocalDir.clear();
    st.Busy = st.Marked = false;
    st.ResumeSupport = 0;
    st.Result = 0;
    parsed_.clear();
    listing_.clear();
}

// The filters are a copy of the site's; a later change to the site needs another call.
void TQNFtpDrive::LoadFilters() { *filters_ = tq::LoadFilters(*site_); }

bool TQNFtpDrive::SiteUsesCache() const {
    return !cacheFolder_.empty() && GetSiteOption(*site_, SiteOpt::UseDirBuffer) != 0;
}

// ---- events and log ----

void TQNFtpDrive::Post(std::function<void()> fn) {
    // Without an owner loop the callback runs at once, on the calling thread (often the worker).
    if (!OwnerLoop) {
        fn();
        return;
    }
    // The posted callback holds only a weak reference to alive_, so one that arrives after the
    // destructor reset it does nothing.
    std::weak_ptr<bool> alive = alive_;
    OwnerLoop->Post([alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void TQNFtpDrive::WriteLog(const std::string& message, TDisplayMessTypeDef kind) {
    const std::string line = FtpLogLine(message, kind, NowText());
    // An empty line from FtpLogLine means the message is neither stored, written nor shown.
    if (line.empty()) return;
    // The in-memory session log stops growing at 10,000 lines; later lines still reach the file
    // and the owner.
    if (client_ && client_->SessionLog.size() < 10000) client_->SessionLog.push_back(line);
    {
        std::lock_guard<std::mutex> lock(locks_[2]);
        if (logFd_ >= 0) {
            const std::string text = line + "\n";
            (void)!::write(logFd_, text.data(), text.size());
        }
    }
    std::lock_guard<std::mutex> lock(locks_[1]);
    lastMessage_ = line;
    // MessKinds is a bit mask by kind: kind 3 passes when bit 3 (value 8) is set. The handler runs
    // later, on the owner's loop.
    if (OnMessProc && (MessKinds & (1u << kind))) Post([this, line, kind] { OnMessProc(*this, line, kind); });
}

std::string TQNFtpDrive::LastMessage() const {
    std::lock_guard<std::mutex> lock(locks_[1]);
    return lastMessage_;
}

void TQNFtpDrive::RaiseProgress(const std::string& name, int64_t done, int64_t size) {
    if (OnOutUDProgress) Post([this, name, done, size] { OnOutUDProgress(*this, name, done, size); });
}

// ---- queueing ----

int32_t TQNFtpDrive::EnqueueCommands(TCmdList& list, int32_t position) {
    int32_t batch;
    {
        std::lock_guard<std::mutex> lock(locks_[0]);
        batch = queue_.Enqueue(list, position);
    }
    // The queue lock is held only for the insert. PassSoon then wakes the worker, so the commands
    // start without waiting for a timer pass.
    thread_.PassSoon();
    return batch;
}

void TQNFtpDrive::QueueLogin(bool withListing, TCmdList& list) {
    // Connect opens the connection and logs in, while User and Pass only check that it did. Syst
    // reads the server type, and the REST 300 / REST 0 pair tests resume support. After that the
    // site's start folder is entered and PWD records where the session is.
    for (uint8_t code : {FtpCmd::Connect, FtpCmd::User, FtpCmd::Pass, FtpCmd::Syst, FtpCmd::ResumeProbe,
                         FtpCmd::ResumeReset})
        list.push_back(NewCmd(code));
    if (!Trim(site_->RemotePath).empty()) {
        auto cwd = NewCmd(FtpCmd::Cwd);
        cwd->TargetDir = Trim(site_->RemotePath);
        list.push_back(std::move(cwd));
    }
    list.push_back(NewCmd(FtpCmd::Pwd));
    if (withListing) QueueListing(list, false);
}

void TQNFtpDrive::QueueListing(TCmdList& list, bool useCache) {
    // Listings run in ASCII mode: a TYPE A comes before every LIST.
    auto type = NewCmd(FtpCmd::Type);
    type->BinaryMode = 0;
    list.push_back(std::move(type));
    auto dir = NewCmd(FtpCmd::List);
    // With useCache false a fresh LIST is sent even when the cache holds the folder
    // (DispatchCommand).
    dir->UseCache = useCache;
    list.push_back(std::move(dir));
}

void TQNFtpDrive::QueueNoop(TCmdList& list) { list.push_back(NewCmd(FtpCmd::End)); }

void TQNFtpDrive::QueueRefresh(TCmdList& list, bool useCache) {
    list.push_back(NewCmd(FtpCmd::Pwd));
    QueueListing(list, useCache);
}

void TQNFtpDrive::QueueChangeDir(const std::string& dir, bool withListing, bool withPwd, TCmdList& list) {
    if (!connected_) {
        // Offline: the cached listing of the folder, when there is one.
        if (!SiteUsesCache()) return;
        // Offline, only a cached listing can answer. Without the cache, or without a listing for
        // dir, nothing changes, not even the current folder.
        TQNFileDataList entries;
        bool found;
        {
            std::lock_guard<std::mutex> lock(locks_[3]);
            found = LoadCachedListing(dir, ListCacheFolder(cacheFolder_), lstIndex_, nullptr,
                                      uint8_t(GetSiteOption(*site_, SiteOpt::ServerType)), entries);
        }
        if (!found) return;
        site_->Session.CurRemoteDir = dir;
        if (OnFtpDirListOut) {
            // The entries move into shared storage that the posted callback owns. The callback
            // sees Begin, then one Now per entry with a percentage (entry 1 of 4 gives 25), then
            // End with the last entry or null.
            auto shared = std::make_shared<TQNFileDataList>(std::move(entries));
            Post([this, shared] {
                OnFtpDirListOut(*this, nullptr, fFDOBegin, 0);
                for (size_t i = 0; i < shared->size(); ++i)
                    OnFtpDirListOut(*this, (*shared)[i].get(), fFDONow, int(i * 100 / shared->size()));
                OnFtpDirListOut(*this, shared->empty() ? nullptr : shared->back().get(), fFDOEnd, 100);
            });
        }
        return;
    }
    // An empty or blank dir means one level up (CDUP).
    if (Trim(dir).empty()) {
        list.push_back(NewCmd(FtpCmd::CdUp));
    } else {
        auto cwd = NewCmd(FtpCmd::Cwd);
        cwd->TargetDir = dir;
        list.push_back(std::move(cwd));
    }
    // A listing brings its own PWD (QueueRefresh), so withPwd matters only without a listing.
    if (withListing)
        QueueRefresh(list, true);
    else if (withPwd)
        list.push_back(NewCmd(FtpCmd::Pwd));
}

void TQNFtpDrive::QueueMakeDir(const std::string& name, bool withListing, TCmdList& list) {
    auto mkd = NewCmd(FtpCmd::Mkd);
    mkd->TargetName = name;
    list.push_back(std::move(mkd));
    // After MKD the listing bypasses the cache, because the cached one lacks the new folder.
    if (withListing) QueueRefresh(list, false);
}

void TQNFtpDrive::QueueItem(std::unique_ptr<TQNCmdDo> item, uint8_t code, uint8_t kind, const std::string& targetDir,
                           const std::string& targetName, TCmdList& list) {
    item->CmdId = NextCmdId();
    item->CmdCode = code;
    item->TargetDir = targetDir;
    // An empty targetName falls back to the source's own name. An ItemKind already set (by a
    // comparison, for instance) is kept, and kind only fills an empty one.
    item->TargetName = targetName.empty() ? item->SourceEntry.FileName : targetName;
    if (!item->ItemKind) item->ItemKind = kind;
    list.push_back(std::move(item));
}

void TQNFtpDrive::QueueUpload(std::unique_ptr<TQNCmdDo> item, const std::string& targetDir, bool forBatch,
                              TCmdList& list, const std::string& targetName) {
    // In a batch a folder becomes BatchUploadItem, whose content is handed to the transfer queue
    // instead of being run here; files are always plain items.
    const uint8_t code = forBatch && item->SourceEntry.IsDir ? FtpCmd::BatchUploadItem : FtpCmd::UploadItem;
    QueueItem(std::move(item), code, fFUOLDUP, targetDir, targetName, list);
}

void TQNFtpDrive::QueueDownload(std::unique_ptr<TQNCmdDo> item, const std::string& targetDir, bool forBatch,
                                TCmdList& list, const std::string& targetName) {
    const uint8_t code = forBatch && item->SourceEntry.IsDir ? FtpCmd::BatchDownloadItem : FtpCmd::DownloadItem;
    QueueItem(std::move(item), code, fFUOLDDOWN, targetDir, targetName, list);
}

void TQNFtpDrive::QueueDeleteRemote(std::unique_ptr<TQNCmdDo> item, TCmdList& list) {
    item->CmdCode = FtpCmd::DeleteItem;
    if (!item->ItemKind) item->ItemKind = fFUOLDELEftp;
    list.push_back(std::move(item));
}

void TQNFtpDrive::QueueRename(const TQNFileData& entry, const std::string& newName, TCmdList& list) {
    auto ren = NewCmd(FtpCmd::Rename);
    CopyFileData(entry, ren->SourceEntry);
    ren->TargetName = newName;
    list.push_back(std::move(ren));
}

bool TQNFtpDrive::QueueChmod(const TQNFileData& entry, const std::string& mode, TCmdList& list) {
    // SITE CHMOD takes 1 to 4 octal digits; anything else would reach the server as
    // some other mode.
    if (mode.empty() || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos) return false;
    auto cmd = NewCmd(FtpCmd::Chmod);
    CopyFileData(entry, cmd->SourceEntry);
    cmd->TargetName = mode;
    list.push_back(std::move(cmd));
    return true;
}

void TQNFtpDrive::QueueQuote(const std::string& command, TCmdList& list) {
    auto cmd = NewCmd(FtpCmd::Quote);
    cmd->TargetName = command;
    list.push_back(std::move(cmd));
}

void TQNFtpDrive::QueueOpenRemote(const TQNFileData& entry, bool edit, TCmdList& list) {
    auto cmd = NewCmd(FtpCmd::DownloadUnchecked);
    CopyFileData(entry, cmd->SourceEntry);
    // The temporary folder and name are made on the worker (PrepareTempRoot): a
    // private folder, the file created exclusively.
    cmd->TargetName = entry.FileName;
    cmd->AfterAction = edit ? FtpAfter::Edit : FtpAfter::Open;
    // No existence question: the target is a fresh temporary file that OpenLocalTarget creates
    // exclusively.
    cmd->ExistCheck = FtpExist::NoCheck;
    cmd->ItemKind = fFUOLDDOWN;
    list.push_back(std::move(cmd));
}

void TQNFtpDrive::QueueSiteToSite(const std::vector<TQNFileData>& entries, const TFTPMangeData& otherSite,
                                  const std::string& otherDir, TCmdList& list) {
    auto open = NewCmd(FtpCmd::SiteOpen);
    open->SiteToSite = true;
    open->Entries = entries;
    open->TargetDir = otherDir;
    auto copy = NewFTPMangeData();
    CopyFTPMangeData(otherSite, *copy, false);
    {
        std::lock_guard<std::mutex> lock(locks_[0]);
        otherSite_ = std::move(copy);
    }
    // The open command carries only a pointer to the copy that otherSite_ owns; the copy is
    // swapped in under the queue lock.
    open->OtherSite = otherSite_.get();
    list.push_back(std::move(open));
    for (const TQNFileData& e : entries) {
        auto file = NewCmd(FtpCmd::SiteFile);
        CopyFileData(e, file->SourceEntry);
        // Each file goes to otherDir, or to the other site's start folder when otherDir is empty.
        file->TargetDir = otherDir.empty() ? otherSite.RemotePath : otherDir;
        file->TargetName = e.FileName;
        list.push_back(std::move(file));
    }
    list.push_back(NewCmd(FtpCmd::SiteClose));
}

// ---- batch mode ----

void TQNFtpDrive::StartBatch(std::unique_ptr<TQNCmdDo> item, bool reuse, uint8_t code) {
    batchMode_ = true;
    batchError_ = false;
    TCmdList list;
    // A batch is GroupBegin, a log-in unless a live session is reused, the item, GroupEnd and
    // BatchEnd. A failure inside the group ends the batch at once (CommandFailed); otherwise
    // BatchEnd sets the result and stops the worker.
    list.push_back(NewCmd(FtpCmd::GroupBegin));
    if (reuse && connected_) {
        WriteLog("使用已经连接的线程", fDMESSYIBAN);
    } else {
        // Without reuse, a live session is aborted on the worker's loop, and the queued log-in
        // then builds a new one.
        if (!reuse && connected_) {
            thread_.Loop()->Post([this] {
                if (client_ && client_->Connected()) client_->Abort();
            });
        }
        QueueLogin(false, list);
    }
    // The code is set here, so the caller's choice overrides whatever the record held.
    item->CmdCode = code;
    list.push_back(std::move(item));
    list.push_back(NewCmd(FtpCmd::GroupEnd));
    list.push_back(NewCmd(FtpCmd::BatchEnd));
    EnqueueCommands(list);
}

void TQNFtpDrive::StartBatchUpload(std::unique_ptr<TQNCmdDo> item, bool reuse) {
    const uint8_t code = item->SourceEntry.IsDir ? FtpCmd::BatchUploadItem : FtpCmd::UploadItem;
    StartBatch(std::move(item), reuse, code);
}

void TQNFtpDrive::StartBatchDownload(std::unique_ptr<TQNCmdDo> item, bool reuse) {
    // The download's folder becomes the session's local folder, which later items with no
    // TargetDir fall back to.
    site_->Session.CurLocalDir = item->TargetDir;
    // A name chosen for the target (a renamed or sanitised one) is kept.
    if (!item->SourceEntry.IsDir && item->TargetName.empty()) item->TargetName = item->SourceEntry.FileName;
    const uint8_t code = item->SourceEntry.IsDir ? FtpCmd::BatchDownloadItem : FtpCmd::DownloadItem;
    StartBatch(std::move(item), reuse, code);
}

void TQNFtpDrive::StartBatchDelete(std::unique_ptr<TQNCmdDo> item, bool reuse) {
    StartBatch(std::move(item), reuse, FtpCmd::DeleteItem);
}

void TQNFtpDrive::SetRememberedChoices(int32_t choice) {
    // Only overwrite and skip answers are remembered, for both directions at once; any other value
    // resets both to the default record.
    const TRememberedChoice remembered =
        choice == kAnswerOverwriteExisting || choice == kAnswerSkipExisting ? TRememberedChoice{choice, 0}
                                                                           : TRememberedChoice{};
    uploadChoice_ = downloadChoice_ = remembered;
}

int32_t TQNFtpDrive::RememberedChoice(bool upload) const {
    const TRememberedChoice& r = upload ? uploadChoice_ : downloadChoice_;
    // A record whose BatchId is -1 counts as no choice and gives 0.
    return r.BatchId != -1 ? r.Choice : 0;
}

bool TQNFtpDrive::RecordUpload(const TQNCmdDo& item) {
    if (cacheFolder_.empty()) return false;
    TQNFileData uploaded;
    CopyFileData(item.SourceEntry, uploaded);
    // The record uses the name the file got on the server, after any rename or case change that
    // DispatchCommand wrote back. Without a cache folder nothing is recorded.
    uploaded.FileName = item.TargetName.empty() ? item.SourceEntry.FileName : item.TargetName;
    std::lock_guard<std::mutex> lock(locks_[3]);
    return tq::RecordUpload(cacheFolder_, item.TargetDir, uploaded, updIndex_);
}

bool TQNFtpDrive::RebuildUploadRecords(const std::function<void(const std::string& dir)>& onDir) {
    if (cacheFolder_.empty()) return false;
    std::lock_guard<std::mutex> lock(locks_[3]);
    // The conversion and the upload records share locks_[3], so no upload is recorded while the
    // records are rebuilt.
    return ConvertListCacheToUploadRecords(cacheFolder_, uint8_t(GetSiteOption(*site_, SiteOpt::ServerType)),
                                           updIndex_, onDir);
}

// ---- control ----

void TQNFtpDrive::ResumeWorker() {
    settled_ = false;
    stop_ = false;
    // A driver that is quitting, or whose thread has ended, only gets its flags cleared.
    if (quit_ || thread_.Finished()) return;
    // The thread is started on the first resume and merely resumed afterwards.
    if (!started_) {
        started_ = true;
        thread_.Start();
    } else {
        thread_.Resume();
    }
}

void TQNFtpDrive::StopWorker(const char* logText, int result) {
    // Worker only; this may run inside a wait of the worker, so the session is cut
    // without waiting for anything.
    userStop_ = true;
    batchResult_ = result;
    stopTick_ = GetTickCount32();
    if (client_ && client_->Connected()) client_->Abort();
    // Cut by our own hand: the session is gone now, whatever the client reports later.
    connected_ = false;
    loggedIn_ = false;
    stop_ = true;
    WriteLog(logText, fDMESSTISHI);
    FreeQueue();
}

void TQNFtpDrive::ChangeServer() {
    // userStop_ is set at once, so a running transfer aborts at its next progress report even
    // before the posted stop runs.
    userStop_ = true;
    // stopsPending_ rises before the post and falls after StopWorker ran, so it is non-zero while
    // such a stop is still on its way.
    ++stopsPending_;
    thread_.Loop()->Post([this] {
        StopWorker("更换连接的服务器", kBatchStopped);
        --stopsPending_;
    });
}

void TQNFtpDrive::DisconnectByUser() {
    userStop_ = true;
    ++stopsPending_;
    thread_.Loop()->Post([this] {
        StopWorker("用户断开连接", kBatchStopped);
        --stopsPending_;
    });
}

void TQNFtpDrive::CancelByUser() {
    userStop_ = true;
    thread_.Loop()->Post([this] {
        // When a request is waiting for its reply, only a log line is written. userStop_, already
        // set, aborts the transfer at its next progress report, and the failure then runs through
        // CommandFailed.
        const bool waiting = client_ && client_->Connected() &&
                             (client_->State() == fcsWaitingBanner || client_->State() == fcsWaitingReply);
        if (waiting && cmdWaiting_) {
            // The running transfer ends at its next progress report.
            WriteLog("用户取消", fDMESSERROR);
            return;
        }
        // Otherwise the session is cut and the queue freed. userCancel_ keeps WorkStep from
        // logging in again for commands queued later.
        userCancel_ = true;
        StopWorker("用户断开连接", kBatchStopped);
    });
}

void TQNFtpDrive::Reconnect(bool resume) {
    // Runs on the worker's loop: the old session is cut, the queue is dropped and a fresh log-in
    // with a listing is queued.
    thread_.Loop()->Post([this, resume] {
        if (client_ && client_->Connected()) client_->Abort();
        FreeQueue();
        retries_ = 0;
        // The retry count and the user's stop and cancel marks are cleared so that the new log-in
        // counts as a first attempt; relogins_ is left as it is.
        userStop_ = userCancel_ = false;
        TCmdList list;
        QueueLogin(true, list);
        EnqueueCommands(list);
        // Only with resume does the worker leave its stopped state.
        if (resume) {
            stop_ = false;
            thread_.Resume();
        }
    });
}

void TQNFtpDrive::Quit() {
    // exchange lets the body run once; later calls, the destructor's among them, return at once.
    if (quit_.exchange(true)) return;
    userStop_ = true;
    // A worker that was never started, or has finished, has no loop to post to, so only the flags
    // are set.
    if (!started_ || thread_.Finished()) return;
    thread_.Loop()->Post([this] {
        // Only a session at rest says goodbye (this may run inside a wait of the worker,
        // whose request must not be crossed); the stop ends any wait at once.
        if (client_ && client_->Connected() && !cmdWaiting_ && client_->State() == fcsReady) {
            try {
                // QUIT gets only 5 seconds, and a failure is ignored because the thread stops
                // anyway.
                client_->Timeout = 5;
                client_->RunAndWait([this] { client_->QuitAsync(); });
            } catch (const std::exception&) {
            }
        }
        thread_.Stop();
    });
}

int TQNFtpDrive::StatusBits() const {
    // Bit 1 is marked, 2 connected and 4 busy: a connected, busy session gives 6.
    int bits = site_->Session.Marked ? 1 : 0;
    if (connected_) bits |= 2;
    if (site_->Session.Busy) bits |= 4;
    return bits;
}

std::string TQNFtpDrive::CurrentRemoteDir() const {
    std::lock_guard<std::mutex> lock(locks_[0]);
    return site_->Session.CurRemoteDir;
}

void TQNFtpDrive::FreeQueue() {
    std::lock_guard<std::mutex> lock(locks_[0]);
    // Records of transfer queue items stay with the queue.
    TCmdList owned = queue_.RemoveIf([](const TQNCmdDo&) { return true; });
    // release gives up ownership without deleting, because the transfer queue still holds these
    // records.
    for (auto& c : owned) c.release();
}

void TQNFtpDrive::DropBatch(int32_t batchId) {
    std::lock_guard<std::mutex> lock(locks_[0]);
    TCmdList owned = queue_.RemoveBatch(batchId);
    for (auto& c : owned) c.release();
}

void TQNFtpDrive::DropExpansion(int32_t expansion) {
    // 0 marks commands that belong to no folder walk, so it never drops anything.
    if (expansion == 0) return;
    std::lock_guard<std::mutex> lock(locks_[0]);
    TCmdList owned = queue_.RemoveIf([expansion](const TQNCmdDo& c) { return c.Reserved == expansion; });
    for (auto& c : owned) c.release();
}

// ---- the worker ----

void TQNFtpDrive::WaitPumping(uint32_t ms) {
    // The loop keeps running posted work (a stop, for instance) while it waits. The wait ends
    // early on a stop or a quit.
    thread_.Loop()->PumpUntil([this] { return stop_.load() || quit_.load(); }, std::chrono::milliseconds(ms));
}

void TQNFtpDrive::EnsureClient() {
    if (client_) return;
    // The client is made on the worker's first pass, so it is bound to the worker's loop.
    client_ = std::make_unique<TQNFtpClient>(*thread_.Loop());
    client_->SiteData = site_.get();
    client_->Timeout = TimeoutSeconds;
    client_->WatchdogSeconds = WatchdogSeconds;
    client_->StopFlag = &thread_.StopRequested;
    WireClientEvents();
}

void TQNFtpDrive::WireClientEvents() {
    TQNFtpClient& c = *client_;
    // OnRequestDone is set on every call because UnwireClientEvents clears it; the other handlers
    // are set once, guarded by wired_.
    c.OnRequestDone = [this](TCustomFtpCli&, TFtpRequest rq, uint16_t error) { ClientRequestDone(rq, error); };
    if (wired_) return;
    wired_ = true;
    c.OnDisplay = [this](TCustomFtpCli&, std::string& msg) {
        if (msg.empty()) return;
        // '>' lines are commands sent and '<' lines are replies; any other display text is not
        // logged.
        if (msg[0] == '>') WriteLog(msg, fDMESSCMD);
        else if (msg[0] == '<') WriteLog(msg, fDMESSYIBAN);
    };
    c.OnDisplayFile = [this](TCustomFtpCli& cl, std::string& block) {
        // LIST data collects in listing_, which ParseListing reads when the command succeeds.
        if (cl.RequestType() == ftpDirAsync) listing_ += block;
    };
    c.OnProgress = [this](TCustomFtpCli& cl, int64_t count, bool& abort) {
        // abort true ends the transfer, so a user stop takes effect at the next progress report.
        abort = userStop_.load();
        if (abort) return;
        if (!IsTransfer(cl.RequestType())) return;
        client_->TouchWatchdog();
        // The count runs from the start of the file: a resume from 1,000 bytes that has moved 500
        // reports 1,500.
        current_.DoneBytes = current_.RestartOffset + count;
        if (queueItem_) {
            queueItem_->DoneBytes = current_.DoneBytes;
            // The item shows Done once the count reaches a non-zero file size; with an empty or
            // unknown size it stays Transferring until FinishTransfer.
            queueItem_->ItemState = current_.DoneBytes >= current_.SourceEntry.FileSize && current_.SourceEntry.FileSize > 0
                                        ? FtpItemState::Done
                                        : FtpItemState::Transferring;
        }
        // The display needs no more than a few figures a second.
        const uint32_t now = GetTickCount32();
        // Progress is passed on at most once every 100 ms.
        if (!TickReached(now, progressTick_)) return;
        progressTick_ = now + 100;
        RaiseProgress(current_.SourceEntry.FileName, current_.DoneBytes, current_.SourceEntry.FileSize);
    };
    c.OnSessionConnected = [this](TCustomFtpCli&, int) {
        connected_ = true;
        // A new connection has no TYPE yet, so the next Type command is sent rather than skipped.
        sentType_ = 0;
        WriteLog("连接到服务器", fDMESSCMD);
        if (!batchMode_ && Requests) Requests->ShowSessionState(1);
    };
    c.OnSessionClosed = [this](TCustomFtpCli&, int) {
        // exchange reports only the first close of a session; a close after StopWorker has already
        // cleared connected_ stays silent.
        const bool was = connected_.exchange(false);
        loggedIn_ = false;
        sentType_ = 0;
        if (!was) return;
        WriteLog("服务器断开", fDMESSERROR);
        if (!batchMode_ && Requests) Requests->ShowSessionState(2);
    };
}

void TQNFtpDrive::UnwireClientEvents() {
    if (!client_) return;
    // Only request-done is removed. A synchronous call made by the worker must not complete the
    // command that is running.
    client_->OnRequestDone = nullptr;
}

void TQNFtpDrive::RewireClientEvents() {
    // A synchronous call returns when the client is ready; its request-done is still
    // posted. It must be delivered while unwired, or it would end the next command.
    thread_.Loop()->RunReady();
    WireClientEvents();
}

int TQNFtpDrive::WorkStep() {
    if (quit_) return 1;
    EnsureClient();
    if (stop_) {
        if (cmdRunning_) {
            // The command a stop cut short ends first (its file closed, its end
            // logged), so nothing of it happens after the worker counts as settled.
            // An abort that never reports is given up after a few seconds.
            if (cmdWaiting_ && !TickReached(GetTickCount32(), stopTick_ + 3000)) return 0;
            // After 3 seconds an abort that never reported is taken as a failure, and CheckRunning
            // ends the command through CommandFailed.
            if (cmdWaiting_) {
                cmdWaiting_ = false;
                cmdFailed_ = true;
            }
            CheckRunning();
        }
        // The worker waits: the log file closes, the work given so far has ended.
        if (!stopSeen_) {
            stopSeen_ = true;
            {
                std::lock_guard<std::mutex> lock(locks_[2]);
                if (logFd_ >= 0) {
                    const std::string line = FtpLogLine("进入线程等待", fDMESSTISHI, NowText()) + "\n";
                    (void)!::write(logFd_, line.data(), line.size());
                    ::close(logFd_);
                    logFd_ = -1;
                }
            }
            site_->Session.WorkerIdle = true;
            site_->Session.Busy = false;
            // From here on the worker touches nothing until it is resumed: an owner
            // that sees Settled() may set it up for new work.
            settled_ = true;
            // OnEndCmd is posted to the owner, while OnSettled runs right here on the worker.
            if (OnEndCmd) Post([this] { OnEndCmd(*this); });
            if (OnSettled) OnSettled(*this);
        }
        return 1;
    }
    // Leaving the stopped state re-arms the settle report for the next stop.
    stopSeen_ = false;
    if (cmdRunning_) {
        CheckRunning();
        // While a command still waits for its reply, nothing new starts in this pass.
        if (cmdRunning_) return 0;
    }
    // Commands without a protocol request (expansions, markers, cache answers) run one
    // after the other in this pass; the first that starts a request ends it.
    while (!cmdRunning_ && !stop_ && !quit_) {
        std::unique_ptr<TQNCmdDo> next;
        {
            std::lock_guard<std::mutex> lock(locks_[0]);
            next = queue_.TakeFirst();
        }
        if (!next) {
            // The end is reported once for each run of work. The watchdog is disarmed and the
            // remembered remote folder contents are forgotten, so the next work asks the server
            // again.
            if (!endRaised_) {
                endRaised_ = true;
                client_->DisarmWatchdog();
                remoteKnown_.clear();
                if (OnEndCmd) Post([this] { OnEndCmd(*this); });
            }
            break;
        }
        endRaised_ = false;
        if (NeedsSession(next->CmdCode) && !connected_ && hadSession_ && !userStop_ && !userCancel_) {
            // The server dropped the session while work remained: log in again first,
            // as often as the site allows reconnecting.
            const int limit = GetSiteOption(*site_, SiteOpt::ReLogin) != 0 ? GetSiteOption(*site_, SiteOpt::ReLoginCount) : 0;
            if (relogins_ >= limit) {
                WriteLog("大于最大重试次数!", fDMESSERROR);
                ++failed_;
                // A transfer-queue record is released, not freed; its owner keeps it.
                if (!next->FreeAfterRun) static_cast<void>(next.release());  // the transfer queue's
                userCancel_ = true;
                StopWorker("用户断开连接", kBatchFailed);
                break;
            } else {
                ++relogins_;
                WriteLog("服务器断开, 正在重新登录", fDMESSTISHI);
                TCmdList list;
                QueueLogin(false, list);
                // The log-in commands take the command's BatchId, so dropping the batch removes
                // them too; the command itself goes back right behind them at the front.
                for (auto& c : list) c->BatchId = next->BatchId;
                list.push_back(std::move(next));
                std::lock_guard<std::mutex> lock(locks_[0]);
                queue_.Splice(list, 0);
                continue;
            }
        }
        // current_ is a working copy that the dispatch may change.
        current_ = *next;
        current_.Entries = next->Entries;
        // A transfer-queue record stays reachable through queueItem_ so that its state can be
        // updated; a driver-owned record is freed when next goes out of scope.
        if (next->FreeAfterRun) {
            queueItem_ = nullptr;
        } else {
            queueItem_ = next.release();  // the transfer queue's record
        }
        // Each command starts with a clear stop mark, so a stop that was already handled does not
        // abort the next one.
        userStop_ = false;
        cmdFailed_ = false;
        site_->Session.LastCmdCode = current_.CmdCode;
        TDispatch d;
        try {
            d = DispatchCommand();
        } catch (const std::exception& e) {
            // A request the client would not start: the command failed, it is not lost.
            failureText_ = e.what();
            d = TDispatch::Failed;
        }
        // Started means a request is on the wire: the watchdog is armed and the loop ends.
        // ClientRequestDone clears cmdWaiting_, and a later pass completes the command. Done needs
        // nothing more, so the loop goes on to the next command.
        if (d == TDispatch::Started) {
            site_->Session.Busy = true;
            cmdRunning_ = cmdWaiting_ = true;
            client_->ArmWatchdog();
            current_.StartTick = GetTickCount32();
            if (queueItem_) queueItem_->StartTick = current_.StartTick;
            if (OnBeginCmd) Post([this] { OnBeginCmd(*this); });
            break;
        }
        // A command that fails before any request is closed here at once.
        if (d == TDispatch::Failed) {
            cmdFailed_ = true;
            CommandFailed();
        }
    }
    // A batch that just ended is reported now, not at the next timer pass: the queue
    // hands this worker its next item at once.
    if (stop_ && !stopSeen_) thread_.PassSoon();
    // Keep-alives are checked on every pass, idle ones included.
    KeepAliveStep();
    return 0;
}

void TQNFtpDrive::CheckRunning() {
    if (cmdWaiting_) {
        // While the reply is outstanding only the watchdog is checked; when it fires, the session
        // is aborted and the rest of the queue is dropped.
        if (client_->CheckWatchdog()) {
            WriteLog("服务器超时断开", fDMESSTISHI);
            FreeQueue();
        }
        return;
    }
    // The resume probe only asks: a refusal (some servers refuse REST in text mode) is
    // its answer, not a failure.
    const bool probe = current_.CmdCode == FtpCmd::ResumeProbe || current_.CmdCode == FtpCmd::ResumeReset;
    if (cmdFailed_ && !probe)
        CommandFailed();
    else
        CommandSucceeded();
    cmdRunning_ = false;
    site_->Session.Busy = false;
}

void TQNFtpDrive::ClientRequestDone(TFtpRequest rq, uint16_t error) {
    // Only a command that is waiting for its reply takes this: a late or extra request-done is
    // ignored.
    if (!cmdWaiting_) return;
    lastCmdTick_ = GetTickCount32();
    requestDoneSeen_ = true;
    if (client_->ReplyCode() == 426 && userStop_) WriteLog("用户停止传送文件", fDMESSTISHI);
    // A user stop counts as a 426 failure, whatever the client reported.
    int result = userStop_ ? 426 : error;
    // A LIST or RETR that ended with 226 succeeded even when the client flagged an error, unless
    // that error came from writing the local file.
    if ((rq == ftpDirAsync || rq == ftpGetAsync) && client_->ReplyCode() == 226 && !userStop_ && error != kFtpLocalFileError)
        result = 0;
    runningRq_ = rq;
    cmdFailed_ = result != 0;
    cmdWaiting_ = false;
    // The next command starts now, not at the next timer pass.
    thread_.PassSoon();
}

void TQNFtpDrive::KeepAliveStep() {
    // Keep-alives are sent only by an idle, connected, non-batch session that has had at least one
    // reply.
    if (cmdRunning_ || batchMode_ || !Settings.KeepAlive || lastCmdTick_ == 0 || !connected_) return;
    if (Settings.KeepAliveCmd.empty() || Settings.KeepInterVal <= 0) return;
    // With an interval of 60 seconds, the first keep-alive goes out 60 seconds after the last
    // reply.
    if (!TickReached(GetTickCount32(), lastCmdTick_ + uint32_t(Settings.KeepInterVal) * 1000)) return;
    {
        std::lock_guard<std::mutex> lock(locks_[0]);
        // Any queued work makes a keep-alive unnecessary.
        if (!queue_.Empty()) return;
    }
    // The commands are used in turn and wrap around: with two commands, the third keep-alive sends
    // the first one again.
    if (keepAliveIndex_ >= Settings.KeepAliveCmd.size()) keepAliveIndex_ = 0;
    TCmdList list;
    QueueQuote(Settings.KeepAliveCmd[keepAliveIndex_++], list);
    lastCmdTick_ = GetTickCount32();  // one keep-alive per interval, even while it runs
    EnqueueCommands(list);
}

// ---- dispatch ----

void TQNFtpDrive::ApplyProxyAndTls() {
    TQNFtpClient& c = *client_;
    c.HostName = site_->ServerName;
    c.UserName = site_->UserName;
    c.PassWord = site_->PassWord;
    c.Port = site_->Port.empty() ? "21" : site_->Port;
    c.ProxyInUse = false;
    // Each connect starts out direct, and the proxy, if any, is applied on top.
    c.SetConnectionType(ftpDirect);
    if (GetSiteOption(*site_, SiteOpt::UseProxy) != 0 && Proxy) {
        // Type 3 is handled here: the client connects to the proxy as if it were the server and
        // logs in as user@host, adding :port when the port is not 21. User "u", host "h" and port
        // 2121 give "u@h:2121".
        if (Proxy->Type == 3) {
            c.UserName = site_->UserName + "@" + site_->ServerName + (c.Port != "21" ? ":" + c.Port : "");
            c.HostName = Proxy->ServerName;
            c.Port = Proxy->ServerPort;
            c.ProxyInUse = true;
        } else {
            c.ApplyProxy(*Proxy);
        }
    }
    std::string error;
    // A TLS failure is only logged; SetupTls has then left the client without a context.
    if (!c.SetupSiteTls(Trust, error)) WriteLog(error, fDMESSERROR);
}

TQNFtpDrive::TDispatch TQNFtpDrive::DispatchCommand() {
    TQNFtpClient& c = *client_;
    // Per-command client state is reset first, so nothing carries over from the previous command:
    // names, passive mode from the site, the resume option and listing capture.
    c.HostDirName.clear();
    c.HostFileName.clear();
    c.SetPassiveMode(GetSiteOption(*site_, SiteOpt::PasvMode) != 0);
    c.Options &= ~FtpOpt(ftpNoAutoResumeAt);
    c.DisplayFileFlag = false;
    const TQNCmdDo& cmd = current_;
    switch (cmd.CmdCode) {
    case FtpCmd::End:
        return TDispatch::Done;
    case FtpCmd::Connect: {
        ApplyProxyAndTls();
        if (Trim(c.PassWord).empty() && !batchMode_) {
            // Asked before the connection opens: no server waits while the user types.
            std::string answer;
            // A refused or blank answer stops the worker as a user cancel. Done is returned
            // because no request was started.
            if (!Requests || !Requests->RequestPassword(site_->SiteName, answer) || Trim(answer).empty()) {
                userCancel_ = true;
                StopWorker("用户断开连接", kBatchStopped);
                return TDispatch::Done;
            }
            c.PassWord = answer;
        }
        if (c.ProxyInUse)
            WriteLog("正在连接代理服务器 " + (c.ConnectionType() == ftpSocks4 || c.ConnectionType() == ftpSocks5
                                                    ? c.SocksServer
                                                    : c.HostName),
                     fDMESSYIBAN);
        else
            WriteLog("正在连接服务器 " + c.HostName, fDMESSYIBAN);
        if (!batchMode_ && Requests) Requests->ShowSessionState(0);
        sentType_ = 0;
        c.ConnectAsync();  // connect, banner, TLS, USER, PASS
        return TDispatch::Started;
    }
    case FtpCmd::User:
    case FtpCmd::Pass:
        // The connect step logged in already.
        return loggedIn_ ? TDispatch::Done : TDispatch::Failed;
    case FtpCmd::Cwd:
        c.HostDirName = cmd.TargetDir;
        c.CwdAsync();
        return TDispatch::Started;
    case FtpCmd::List:
        listing_.clear();
        // listingDir_ records where this listing is taken; it serves as the cache key and for
        // ExpandListing's folder check.
        listingDir_ = site_->Session.CurRemoteDir;
        // Batches always ask the server; the cache may answer only interactive listings that allow
        // it.
        if (SiteUsesCache() && !batchMode_ && cmd.UseCache && AnswerFromCache()) return TDispatch::Done;
        c.DisplayFileFlag = true;
        c.SetDisplayFileMode(1);
        c.DirAsync();
        return TDispatch::Started;
    case FtpCmd::Download: {
        if (!batchMode_ && Requests) Requests->ShowSessionState(3);
        c.Options |= FtpOpt(ftpNoAutoResumeAt);
        c.HostFileName = JoinRemotePath(Trim(cmd.SourceEntry.Dir), Trim(cmd.SourceEntry.FileName));
        // The driver opens the local file itself and hands it to the client as a stream, so the
        // open flags stay under its control.
        if (!OpenLocalTarget(cmd.RestartOffset)) return TDispatch::Failed;
        c.SetLocalStream(localFd_);
        c.RestartAt = cmd.RestartOffset;
        c.SetBinary(cmd.BinaryMode != 0);
        // A non-zero offset sends REST and then RETR, writing from that offset on.
        cmd.RestartOffset != 0 ? c.RestGetAsync() : c.GetAsync();
        return TDispatch::Started;
    }
    case FtpCmd::Syst:
        c.SystAsync();
        return TDispatch::Started;
    case FtpCmd::Upload: {
        if (!batchMode_ && Requests) Requests->ShowSessionState(3);
        std::string name = Trim(cmd.TargetName);
        // FileNameCase 1 uppercases the remote name and 2 lowercases it. The final name is written
        // back into current_, so the upload record and the SIZE check use it.
        const int nameCase = GetSiteOption(*site_, SiteOpt::FileNameCase);
        if (nameCase == 1) name = UpperCase(name);
        if (nameCase == 2) name = LowerCase(name);
        current_.TargetName = name;
        c.Options |= FtpOpt(ftpNoAutoResumeAt);
        c.HostFileName = JoinRemotePath(cmd.TargetDir, name);
        c.SetLocalFileName(JoinLocalPath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName));
        c.RestartAt = cmd.RestartOffset;
        c.SetBinary(cmd.BinaryMode != 0);
        cmd.RestartOffset != 0 ? c.RestPutAsync() : c.PutAsync();
        return TDispatch::Started;
    }
    case FtpCmd::Mkd:
        c.HostFileName = cmd.TargetName;
        c.MkdAsync();
        return TDispatch::Started;
    case FtpCmd::Dele:
        c.HostFileName = JoinRemotePath(cmd.SourceEntry.Dir, Trim(cmd.SourceEntry.FileName));
        c.DeleAsync();
        return TDispatch::Started;
    case FtpCmd::Rename:
        c.HostFileName = JoinRemotePath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName);
        // A new name without "/" stays inside the entry's folder, while one with "/" is taken as a
        // path: "b.txt" in "/x" becomes "/x/b.txt".
        c.RenameTarget = cmd.TargetName.find('/') == std::string::npos
                             ? JoinRemotePath(cmd.SourceEntry.Dir, cmd.TargetName)
                             : cmd.TargetName;
        c.RenAsync();
        return TDispatch::Started;
    case FtpCmd::Rmd:
        c.HostFileName = JoinRemotePath(cmd.SourceEntry.Dir, Trim(cmd.SourceEntry.FileName));
        c.RmdAsync();
        return TDispatch::Started;
    case FtpCmd::Pwd:
        c.PwdAsync();
        return TDispatch::Started;
    case FtpCmd::Quote:
        c.SetLocalFileName(cmd.TargetName);
        // A raw TYPE changes the session's type behind the driver's back.
        sentType_ = 0;
        c.QuoteAsync();
        return TDispatch::Started;
    case FtpCmd::CdUp:
        c.CDupAsync();
        return TDispatch::Started;
    case FtpCmd::Type: {
        const char letter = cmd.BinaryMode ? 'I' : 'A';
        // The session has that type already: one round trip less per file of a tree.
        if (sentType_ == letter) return TDispatch::Done;
        c.SetBinary(cmd.BinaryMode != 0);
        cmd.BinaryMode ? c.TypeBinaryAsync() : c.TypeAsciiAsync();
        return TDispatch::Started;
    }
    case FtpCmd::Rest:
        c.RestAsync();
        return TDispatch::Started;
    case FtpCmd::ResumeProbe:
    case FtpCmd::ResumeReset:
        c.Options |= FtpOpt(ftpNoAutoResumeAt);
        // The probe sends REST 300, with ResumeSupport at 0 until a 350 comes back; REST 0 then
        // resets the server's offset.
        if (cmd.CmdCode == FtpCmd::ResumeProbe) site_->Session.ResumeSupport = 0;
        c.RestartAt = cmd.CmdCode == FtpCmd::ResumeProbe ? 300 : 0;
        c.RestAsync();
        return TDispatch::Started;
    case FtpCmd::UploadItem:
    case FtpCmd::BatchUploadItem:
        return ExpandUploadItem();
    case FtpCmd::DownloadItem:
    case FtpCmd::BatchDownloadItem:
    case FtpCmd::DeleteItem:
    case FtpCmd::ListOnlyItem:
    case FtpCmd::DownloadUnchecked:
        return ExpandDownloadItem();
    case FtpCmd::ListingDownload:
    case FtpCmd::ListingListed:
    case FtpCmd::ListingDelete:
    case FtpCmd::ListingListOnly:
        return ExpandListing();
    case FtpCmd::BatchEnd:
        // Outside batch mode BatchEnd is a plain marker.
        if (!batchMode_) return TDispatch::Done;
        // Whatever is still queued behind the batch's end is dropped with it.
        FreeQueue();
        // The result is in place before the stop that the queue looks at.
        site_->Session.Result = batchError_ ? 1 : 0;
        batchResult_ = batchError_ ? kBatchFailed : kBatchOk;
        // stop_ makes the next pass settle the worker; that is how the owner sees that the batch
        // is over.
        stop_ = true;
        WriteLog(batchError_ ? "命令出错" : "命令正常结束", fDMESSCMD);
        return TDispatch::Done;
    case FtpCmd::GroupBegin:
        // A failure while a group is open ends the whole batch (CommandFailed).
        groupActive_ = true;
        groupError_ = false;
        return TDispatch::Done;
    case FtpCmd::GroupEnd:
        groupActive_ = false;
        return TDispatch::Done;
    case FtpCmd::SiteOpen:
        return SiteOpen();
    case FtpCmd::SiteClose:
        SiteClose();
        return TDispatch::Done;
    case FtpCmd::SiteFile:
        return SiteFile();
    case FtpCmd::Chmod:
        // ChmodStep builds "SITE CHMOD <mode> <path>" from these fields: the mode goes in
        // HostDirName and the path in HostFileName.
        c.HostDirName = cmd.TargetName;
        c.HostFileName = JoinRemotePath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName);
        c.ChmodStep();
        return TDispatch::Started;
    // Unknown codes finish without any action.
    default:
        return TDispatch::Done;
    }
}

// ---- completion ----

void TQNFtpDrive::CommandSucceeded() {
    TQNFtpClient& c = *client_;
    switch (current_.CmdCode) {
    case FtpCmd::Connect:
        WriteLog("服务连接成功开始登陆", fDMESSTISHI);
        // loggedIn_ lets the User and Pass steps pass. hadSession_ records that a session existed,
        // which allows WorkStep to log in again when it drops.
        loggedIn_ = true;
        hadSession_ = true;
        retries_ = 0;
        break;
    case FtpCmd::List:
        ParseListing();
        break;
    case FtpCmd::Download:
        FinishTransfer(true);
        AfterDownload();
        break;
    case FtpCmd::Upload:
        FinishTransfer(true);
        AfterUpload();
        break;
    case FtpCmd::Mkd:
        if (queueItem_) queueItem_->ItemState = FtpItemState::DirInProgress;
        // A new folder changes the listing of the current folder and of its parent, so both cached
        // listings are invalidated.
        InvalidateDir(site_->Session.CurRemoteDir);
        InvalidateDir(RemoteParent(c.HostFileName));
        break;
    case FtpCmd::Syst: {
        systReply_ = c.LastReply();
        const int stored = GetSiteOption(*site_, SiteOpt::ServerType);
        // A server type stored with the site wins over detection from the SYST reply; 0 means none
        // is stored.
        c.ServerType = stored != 0 ? uint8_t(stored) : DetectServerType(systReply_, 0);
        break;
    }
    case FtpCmd::Pwd:
        site_->Session.CurRemoteDir = c.DirValue();
        break;
    case FtpCmd::Type:
        sentType_ = current_.BinaryMode ? 'I' : 'A';
        break;
    case FtpCmd::Dele:
    case FtpCmd::Rmd:
        // A delete changes the parent's listing; removing a folder also voids the folder's own
        // cached listing.
        InvalidateDir(current_.SourceEntry.Dir);
        if (current_.CmdCode == FtpCmd::Rmd)
            InvalidateDir(JoinRemotePath(current_.SourceEntry.Dir, current_.SourceEntry.FileName));
        if (queueItem_) queueItem_->ItemState = FtpItemState::Done;
        break;
    case FtpCmd::Rename:
        InvalidateDir(current_.SourceEntry.Dir);
        // A rename changes the source folder and the target's folder, which differ when the new
        // name is a path.
        InvalidateDir(RemoteParent(JoinRemotePath(current_.SourceEntry.Dir, current_.TargetName)));
        break;
    case FtpCmd::Chmod:
        InvalidateDir(current_.SourceEntry.Dir);
        WriteLog("设置属性完成", fDMESSTISHI);
        break;
    case FtpCmd::ResumeProbe:
        // Only 350 means REST is accepted; any other successful reply counts as no resume.
        if (c.ReplyCode() == 350) {
            WriteLog("服务连接支持续传", fDMESSTISHI);
            site_->Session.ResumeSupport = 1;
        } else {
            WriteLog("服务连接不支持续传", fDMESSTISHI);
            site_->Session.ResumeSupport = 0;
        }
        break;
    default:
        break;
    }
    // Every completion ends by forgetting the transfer-queue record.
    ReleaseQueueItem();
}

void TQNFtpDrive::CommandFailed() {
    TQNFtpClient& c = *client_;
    // The client's error text is preferred; the last reply is used when there is none.
    const std::string error = c.ErrorMessage().empty() ? c.LastReply() : c.ErrorMessage();
    // retried_ keeps every CmdId that was retried once, so a second failure of the same download
    // takes the normal path.
    if (current_.CmdCode == FtpCmd::Download && !c.Connected() && !userStop_ && !batchMode_ &&
        retried_.insert(current_.CmdId).second) {
        // The session went down under the transfer: once more after the next log-in,
        // from what reached the disk.
        WriteLog("传送中断: " + error, fDMESSTISHI);
        const std::string path = localPath_;
        FinishTransfer(true);
        struct stat st;
        auto again = std::make_unique<TQNCmdDo>(current_);
        // The restart offset is what is on disk now. A file already at or past the expected size
        // starts again from 0, for example 10,000 of 10,000 bytes.
        again->RestartOffset = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
        if (again->SourceEntry.FileSize > 0 && again->RestartOffset >= again->SourceEntry.FileSize) again->RestartOffset = 0;
        // The retry is the driver's own record, even when current_ came from a transfer-queue
        // record.
        again->FreeAfterRun = true;
        TCmdList list;
        auto type = NewCmd(FtpCmd::Type);
        type->BinaryMode = current_.BinaryMode;
        type->BatchId = current_.BatchId;
        list.push_back(std::move(type));
        list.push_back(std::move(again));
        // TYPE and the download go to the front. WorkStep then finds the session gone and puts a
        // log-in ahead of them.
        SpliceFront(list);
        ReleaseQueueItem();
        return;
    }
    WriteLog("发生错误 " + (failureText_.empty() ? error : failureText_), fDMESSERROR);
    failureText_.clear();
    ++failed_;
    if (current_.CmdCode == FtpCmd::Download || current_.CmdCode == FtpCmd::Upload) FinishTransfer(false);
    // A tree walk stops below a folder whose change or listing failed: nothing of it
    // may be done relative to the wrong place.
    DropExpansion(current_.Reserved);
    if (batchMode_) {
        // In a batch any failure drops the rest of the batch's work (the markers stay) and marks
        // the batch as failed.
        DropBatch(current_.BatchId);
        groupError_ = true;
        batchError_ = true;
        site_->Session.Result = 1;
        if (groupActive_) {
            // The batch's end goes with the rest of the queue: its word is said here.
            FreeQueue();
            // A stop that was already recorded stays the result instead of becoming a failure.
            if (batchResult_ != kBatchStopped) batchResult_ = kBatchFailed;
            stop_ = true;
            WriteLog("命令出错", fDMESSCMD);
        }
        ReleaseQueueItem();
        return;
    }
    if (IsLogin(current_.CmdCode)) {
        WriteLog("服务器连接失败", fDMESSERROR);
        DropBatch(current_.BatchId);
        if ((c.TlsError() != 0 && IsFinalTlsError(c.TlsError())) || c.ReplyCode() == 530) {
            // No retry can cure a refused certificate or a refused log-in.
            WriteLog("大于最大重试次数!", fDMESSERROR);
            userCancel_ = true;
            StopWorker("用户断开连接", kBatchFailed);
            ReleaseQueueItem();
            return;
        }
        // A retry needs the site's ReLogin switch, a count below ReLoginCount and no user cancel;
        // ReLoginCount 2 allows two retries.
        const bool again = GetSiteOption(*site_, SiteOpt::ReLogin) != 0 &&
                           retries_ < GetSiteOption(*site_, SiteOpt::ReLoginCount) && !userCancel_;
        if (again) {
            const int seconds = std::max(0, GetSiteOption(*site_, SiteOpt::ReLoginInterval));
            WriteLog("等待" + std::to_string(seconds) + "秒后重试", fDMESSTISHI);
            if (c.Connected()) c.AbortSync();
            // A non-negative ReconnectWaitMs overrides the site's interval. A stop or quit ends
            // the wait and abandons the retry.
            WaitPumping(ReconnectWaitMs >= 0 ? uint32_t(ReconnectWaitMs) : uint32_t(seconds) * 1000);
            if (stop_ || quit_) return;
            ++retries_;
            TCmdList list;
            QueueLogin(false, list);
            // Before the work that waits for the log-in.
            {
                std::lock_guard<std::mutex> lock(locks_[0]);
                queue_.Splice(list, 0);
            }
            WriteLog("正在进行第" + std::to_string(retries_) + "次重试", fDMESSTISHI);
        } else {
            WriteLog("大于最大重试次数!", fDMESSERROR);
            userCancel_ = true;
            StopWorker("用户断开连接", kBatchFailed);
        }
    }
    ReleaseQueueItem();
}

void TQNFtpDrive::ReleaseQueueItem() {
    // Records of transfer queue items are the queue's: the driver only forgets them.
    queueItem_ = nullptr;
}

void TQNFtpDrive::FinishTransfer(bool ok) {
    TQNFtpClient& c = *client_;
    if (localFd_ >= 0) {
        c.SetLocalStream(-1);
        // A failing close turns success into failure, because written data may not have reached
        // the disk.
        if (::close(localFd_) != 0 && ok) ok = false;
        localFd_ = -1;
    }
    RaiseProgress(" ", 100, 1);
    if (!batchMode_ && Requests) Requests->ShowSessionState(ok ? 4 : 5);
    if (ok) {
        if (queueItem_) {
            // On success the item shows the full size, even when the last progress reports were
            // throttled.
            queueItem_->DoneBytes = current_.SourceEntry.FileSize;
            queueItem_->ItemState = FtpItemState::Done;
        }
        return;
    }
    WriteLog("传送文件 " + current_.SourceEntry.FileName + " 出现错误", fDMESSERROR);
    if (queueItem_) queueItem_->ItemState = FtpItemState::Failed;
}

void TQNFtpDrive::AfterDownload() {
    const std::string dir = current_.TargetDir;
    if (OnOUTRenewDisk) Post([this, dir] { OnOUTRenewDisk(*this, dir); });
    // Scanning and opening use localPath_, the file that OpenLocalTarget wrote.
    if (!batchMode_ && Settings.FTPAutoScan && Requests) Requests->ScanFile(localPath_, dir);
    if (current_.AfterAction == FtpAfter::Open && Requests) Requests->OpenFile(localPath_);
    if (current_.AfterAction == FtpAfter::Edit) EditDownloaded();
}

void TQNFtpDrive::AfterUpload() {
    TQNFtpClient& c = *client_;
    // The target folder's cached listing no longer matches the server.
    InvalidateDir(current_.TargetDir);
    const std::string local = JoinLocalPath(current_.SourceEntry.Dir, current_.SourceEntry.FileName);
    if (current_.AfterAction == FtpAfter::DeleteSource) {
        // The source goes only when the server holds all of it: a short upload that the
        // server answered 226 must not cost the user the only copy.
        struct stat st;
        bool verified = false;
        // Only binary uploads are checked, since text mode may change the size through line
        // endings. SIZE is a synchronous call, so events are unwired around it.
        if (current_.BinaryMode && ::stat(local.c_str(), &st) == 0) {
            c.HostFileName = JoinRemotePath(current_.TargetDir, current_.TargetName);
            UnwireClientEvents();
            verified = c.Size() && c.SizeValue() == int64_t(st.st_size);
            RewireClientEvents();
        }
        if (verified) {
            ::unlink(local.c_str());
        } else {
            WriteLog("无法确认上传完整, 保留本地文件 " + local, fDMESSERROR);
            ++failed_;
        }
    }
    // In batch mode the transfer queue records the item when it collects the worker.
    if (!batchMode_) RecordUpload(current_);
}

void TQNFtpDrive::EditDownloaded() {
    if (!Requests || batchMode_) return;
    const std::string path = localPath_;
    // The stamps taken before and after the editor show whether the file was saved; a refusal or
    // an unchanged file uploads nothing.
    const TFileStamp before = StampOf(path);
    const bool upload = Requests->EditFile(path);
    const TFileStamp after = StampOf(path);
    if (!upload || SameStamp(before, after)) {
        if (upload) WriteLog("文件没有修改, 不上传", fDMESSTISHI);
        return;
    }
    auto up = NewCmd(FtpCmd::Upload);
    // Source and target swap, so the temporary copy goes back where it came from. There is no
    // existence question, and the temporary file is deleted once its size is verified.
    up->SourceEntry.Dir = current_.TargetDir;
    up->SourceEntry.FileName = current_.TargetName;
    up->SourceEntry.FileSize = after.Size;
    up->TargetDir = current_.SourceEntry.Dir;
    up->TargetName = current_.SourceEntry.FileName;
    up->ExistCheck = FtpExist::NoCheck;
    up->AfterAction = FtpAfter::DeleteSource;
    up->BinaryMode = 1;
    up->ItemKind = fFUOLDUP;
    TCmdList list;
    auto type = NewCmd(FtpCmd::Type);
    type->BinaryMode = 1;
    list.push_back(std::move(type));
    list.push_back(std::move(up));
    EnqueueCommands(list);
}

// ---- local files ----

bool TQNFtpDrive::PrepareTempRoot() {
    // One private folder per driver: it is made on first use and reused for later opens.
    if (tempRootMade_) return true;
    std::string base = TempRoot;
    if (base.empty()) {
        const char* t = std::getenv("TMPDIR");
        base = t && *t ? t : "/tmp";
    }
    std::string tmpl = JoinLocalPath(base, "tarvolin-edit-XXXXXX");
    // mkdtemp replaces the XXXXXX and creates the folder with access for its owner only.
    if (!::mkdtemp(tmpl.data())) {
        failureText_ = "无法建立临时目录 " + base + ": " + std::strerror(errno);
        return false;
    }
    TempRoot = tmpl;
    tempRootMade_ = true;
    return true;
}

bool TQNFtpDrive::OpenLocalTarget(int64_t offset) {
    const std::string path = JoinLocalPath(current_.TargetDir, current_.TargetName);
    // O_NOFOLLOW refuses a link at the final name, which shows up below as ELOOP.
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    // A resume (offset > 0) opens without creating or truncating, so it fails when the file is
    // missing; a fresh download creates or truncates.
    if (current_.AfterAction == FtpAfter::Open || current_.AfterAction == FtpAfter::Edit)
        flags |= O_CREAT | O_EXCL;  // a private copy: never an existing file
    else if (offset == 0)
        flags |= O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        failureText_ = "无法写入本地文件 " + path + ": " +
                       (errno == ELOOP ? std::string("是符号链接") : std::string(std::strerror(errno)));
        return false;
    }
    // The write position moves to the offset, so the data after REST lands there.
    if (offset > 0 && ::lseek(fd, offset, SEEK_SET) < 0) {
        ::close(fd);
        failureText_ = "无法续传本地文件 " + path;
        return false;
    }
    localFd_ = fd;
    localPath_ = path;
    return true;
}

// A local folder of a tree download: made with its parents, and a real folder, never
// a link that would carry the tree elsewhere.
static bool MakeLocalFolder(const std::string& path) {
    if (!ForceDirectories(path)) return false;
    struct stat st;
    // lstat sees a link itself, so a link to a folder fails the test.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void TQNFtpDrive::InvalidateDir(const std::string& dir) {
    if (cacheFolder_.empty() || dir.empty()) return;
    std::lock_guard<std::mutex> lock(locks_[3]);
    InvalidateCachedListing(cacheFolder_, DirKey(dir), lstIndex_);
}

// ---- expansions ----

void TQNFtpDrive::SkipItem(const char* text, const std::string& sourcePath) {
    WriteLog(text + sourcePath, fDMESSTISHI);
    if (queueItem_) queueItem_->ItemState = FtpItemState::Skipped;
    ++skipped_;
}

bool TQNFtpDrive::DecideTarget(TQNCmdDo& cmd, bool upload, const TQNFileData* target, int64_t& offset) {
    offset = 0;
    if (!target || target->FileSize == 0) return true;  // absent, or empty: nothing to lose
    const std::string sourcePath = upload ? JoinLocalPath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName)
                                          : JoinRemotePath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName);
    TRememberedChoice& remembered = upload ? uploadChoice_ : downloadChoice_;
    std::string newName;
    auto ask = [&] {
        if (!Requests) return TExistAnswer{};
        TOverwriteQuestion q;
        q.TargetDir = cmd.TargetDir;
        q.TargetName = cmd.TargetName;
        CopyFileData(cmd.SourceEntry, q.Source);
        CopyFileData(*target, q.Target);
        q.Direction = upload ? kAskUpload : kAskDownload;
        // TargetNotSmaller lets the question tell the user that the target is at least as large as
        // the source.
        q.TargetNotSmaller = target->FileSize >= cmd.SourceEntry.FileSize;
        return Requests->AskOverwrite(q);  // no lock is held here
    };
    // DecideExisting weighs the site's policy, a choice remembered for this batch and, when
    // needed, the question above; newName is filled only for a rename.
    const TExistAction action = DecideExisting(SiteExistPolicy(*site_), cmd.BatchId, batchMode_,
                                               cmd.SourceEntry.FileSize, target->FileSize, remembered, ask, &newName);
    switch (action) {
    case TExistAction::Skip:
    case TExistAction::SkipEqualLength:
        SkipItem(action == TExistAction::Skip ? "跳过文件" : "长度相同跳过文件", sourcePath);
        return false;
    case TExistAction::Resume:
        // A resume starts at the target's size: a 4,000-byte target of a 10,000-byte source
        // resumes at 4,000, while 10,000 of 10,000 is skipped.
        offset = target->FileSize;
        if (offset >= cmd.SourceEntry.FileSize && cmd.SourceEntry.FileSize > 0) {
            // Nothing left to move: a restart at the end would only be refused.
            WriteLog("长度相同跳过文件" + sourcePath, fDMESSTISHI);
            ++skipped_;
            return false;
        }
        return true;
    case TExistAction::Rename:
        if (Trim(newName).empty()) {
            WriteLog("操作取消", fDMESSTISHI);
            ++skipped_;
            return false;
        }
        // Download names are sanitised for the local file system; upload names go to the server as
        // typed.
        cmd.TargetName = upload ? newName : SanitizeFileName(newName);
        return true;
    default:
        // Overwrite, and any other action, start from offset 0.
        return true;
    }
}

TQNFtpDrive::TDispatch TQNFtpDrive::ExpandUploadItem() {
    TQNCmdDo& cmd = current_;
    // A folder is handled at once by UploadDirectory, and its failure fails the command.
    if (cmd.SourceEntry.IsDir) return UploadDirectory() ? TDispatch::Done : TDispatch::Failed;

    int64_t offset = cmd.RestartOffset;
    // With OffsetPreset the existence decision was made earlier: only a preset skip is honoured,
    // and RestartOffset is used as given.
    if (cmd.OffsetPreset) {
        if (cmd.ExistCheck == FtpExist::Skip) {
            SkipItem("跳过文件", JoinLocalPath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName));
            return TDispatch::Done;
        }
    } else if (cmd.ExistCheck != FtpExist::NoCheck) {
        // An empty TargetDir becomes the session's current remote folder and is fixed into the
        // command, so the upload goes where it was checked.
        std::string dir = Trim(cmd.TargetDir).empty() ? site_->Session.CurRemoteDir : cmd.TargetDir;
        cmd.TargetDir = dir;
        TQNFileData remote;
        bool exists;
        // A folder whose listing UploadDirectory read answers from memory; otherwise a LIST (and
        // if needed a SIZE) is sent synchronously for this one file, with events unwired.
        auto known = remoteKnown_.find(DirKey(dir));
        if (known != remoteKnown_.end()) {
            auto it = known->second.find(cmd.TargetName);
            exists = it != known->second.end();
            if (exists) CopyFileData(it->second, remote);
        } else {
            UnwireClientEvents();
            exists = client_->GetRemoteFileInfo(dir, cmd.TargetName, remote);
            RewireClientEvents();
        }
        if (!DecideTarget(cmd, true, exists ? &remote : nullptr, offset)) return TDispatch::Done;
    }
    const TBinaryChoice choice = ChooseBinary(cmd.SourceEntry.FileName, Settings.FtpFileNameTB, Settings.DefAnsiExtName);
    if (choice.TextForBinaryFile) WriteLog("使用文本方式传送二进制文件", fDMESSERROR);
    if (!batchMode_ && Settings.FTPAutoScan && Requests) Requests->ScanFile(cmd.SourceEntry.FileName, cmd.SourceEntry.Dir);

    TCmdList list;
    auto type = NewCmd(FtpCmd::Type);
    type->BinaryMode = choice.Binary ? 1 : 0;
    type->BatchId = cmd.BatchId;
    list.push_back(std::move(type));
    std::unique_ptr<TQNCmdDo> up;
    // A transfer-queue record becomes the upload command itself and stays the queue's. It takes
    // the target decided here and starts counted at the offset.
    if (queueItem_) {
        up.reset(queueItem_);  // stays the queue's: FreeAfterRun false
        queueItem_ = nullptr;
        up->DoneBytes = offset;
        up->Counted = 1;
        up->TargetName = cmd.TargetName;
        up->TargetDir = cmd.TargetDir;
    } else {
        up = std::make_unique<TQNCmdDo>(cmd);
    }
    up->BinaryMode = choice.Binary ? 1 : 0;
    up->CmdCode = FtpCmd::Upload;
    up->ItemState = FtpItemState::Transferring;
    up->RestartOffset = offset;
    list.push_back(std::move(up));
    // TYPE and the upload run next, ahead of everything queued before.
    SpliceFront(list);
    return TDispatch::Done;
}

bool TQNFtpDrive::UploadDirectory() {
    TQNCmdDo& cmd = current_;
    // A folder deeper than kMaxTreeDepth levels fails instead of being walked.
    if (cmd.SourceEntry.Level > kMaxTreeDepth) {
        failureText_ = "目录层次过深 " + JoinLocalPath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName);
        return false;
    }
    const std::string base = Trim(cmd.TargetDir).empty() ? site_->Session.CurRemoteDir : Trim(cmd.TargetDir);
    const std::string local = JoinLocalPath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName);
    // "/**/": the target folder itself (a copy into the root has no name to make).
    const std::string remote = cmd.TargetName == "/**/"
                                   ? base
                                   : JoinRemotePath(base, cmd.TargetName.empty() ? cmd.SourceEntry.FileName : cmd.TargetName);

    TQNFileDataList dirs, files;
    // The local folder's entries that pass the site's local filter are gathered as folders and
    // files, and each becomes an item of its own below.
    ScanLocalTree(local, dirs, files, cmd.SourceEntry.Level + 1, "",
                  [this](const std::string& name, bool isDir) { return PassesFilter(*filters_, name, isDir, true) ? 1 : 0; },
                  false);

    // The remote folder: made when missing; when it exists its listing answers the
    // existence checks of the files going into it (one listing, not one per file).
    UnwireClientEvents();
    bool ok, madeNow = false;
    std::map<std::string, TQNFileData> known;
    std::string listing;
    if (ListRemote(remote, listing)) {
        WriteLog("目录存在", fDMESSYIBAN);
        ok = true;
        for (const std::string& line : SplitTextLines(listing, true)) {
            TQNFileData e;
            // Entries with unusable names are left out, so a file of such a name is treated as
            // absent.
            if (LineToFileData(line, e, client_->ServerType) && UsableListedName(e.FileName)) known[e.FileName] = e;
        }
    } else {
        ok = client_->MakeDir(remote);
        madeNow = ok;
    }
    RewireClientEvents();
    if (!ok) {
        WriteLog("创建目录失败", fDMESSERROR);
        failureText_ = "创建目录失败 " + remote;
        if (cmd.CmdCode == FtpCmd::BatchUploadItem) batchError_ = true;
        return false;
    }
    WriteLog("创建目录成功", fDMESSYIBAN);
    InvalidateDir(base);
    // The folder's entries answer its files' existence checks until the run of work ends; a folder
    // made just now is remembered as empty.
    remoteKnown_[DirKey(remote)] = std::move(known);
    // A folder whose content a comparison decided: made, and its content left to the
    // items the comparison queued.
    if (cmd.ListingFlag == 1) return true;

    TCmdList list;
    auto add = [&](const TQNFileData& e) {
        auto child = NewCmd(cmd.CmdCode == FtpCmd::BatchUploadItem ? FtpCmd::BatchUploadItem : FtpCmd::UploadItem);
        CopyFileData(e, child->SourceEntry);
        child->SourceEntry.Dir = local;
        child->SourceEntry.Level = cmd.SourceEntry.Level + 1;
        child->TargetDir = remote;
        child->TargetName = e.FileName;
        child->ItemKind = fFUOLDUP;
        // Nothing can exist yet in a folder made just now.
        child->ExistCheck = cmd.ExistCheck == FtpExist::NoCheck || madeNow ? FtpExist::NoCheck : FtpExist::Check;
        child->BatchId = cmd.BatchId;
        child->CmdId = NextCmdId();
        list.push_back(std::move(child));
    };
    // Files come before folders, and the list goes to the front in that order, so a folder's files
    // are sent before its subfolders are walked.
    for (auto& f : files) add(*f);
    for (auto& d : dirs) add(*d);
    // The transfer queue is told about the entries when it owns this item, or for a batch folder;
    // an interactive item uses fTFOUMNMain.
    if (OnOutToUoLList && (queueItem_ || cmd.CmdCode == FtpCmd::BatchUploadItem))
        OnOutToUoLList(*this, queueItem_, list, fFUOLDUP, *site_,
                       cmd.CmdCode == FtpCmd::UploadItem ? fTFOUMNMain : fTFOUMNUOL);
    if (queueItem_) {
        queueItem_->ItemState = FtpItemState::DirInProgress;
        if (!batchMode_) queueItem_->Expanded = 2;
    }
    // Only a plain item runs its content here; a batch folder leaves its content to the transfer
    // queue.
    if (cmd.CmdCode == FtpCmd::UploadItem) SpliceFront(list);
    return true;
}

TQNFtpDrive::TDispatch TQNFtpDrive::ExpandDownloadItem() {
    TQNCmdDo& cmd = current_;
    // A folder that is not a link is walked; a link is handled like a file.
    if (cmd.SourceEntry.IsDir && !IsLink(cmd.SourceEntry)) {
        if (cmd.SourceEntry.Level > kMaxTreeDepth) {
            failureText_ = "目录层次过深 " + JoinRemotePath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName);
            return TDispatch::Failed;
        }
        const bool here = cmd.SourceEntry.FileName == "/**/";
        const std::string path = here ? site_->Session.CurRemoteDir
                                      : JoinRemotePath(Trim(cmd.SourceEntry.Dir), cmd.SourceEntry.FileName);
        std::string localName = cmd.TargetName.empty() ? cmd.SourceEntry.FileName : cmd.TargetName;
        if (here && cmd.TargetName.empty()) localName = RemoteBaseName(path);
        const std::string localBase = Trim(cmd.TargetDir).empty() ? site_->Session.CurLocalDir : cmd.TargetDir;
        const std::string localDir = SafeJoinLocalPath(localBase, localName);
        // Only a real download makes the local folder now; delete, list-only and batch walks do
        // not.
        if (cmd.CmdCode == FtpCmd::DownloadItem) {
            if (!MakeLocalFolder(localDir)) {
                failureText_ = "无法建立本地目录 " + localDir;
                return TDispatch::Failed;
            }
            if (OnOUTRenewDisk) Post([this, localBase] { OnOUTRenewDisk(*this, localBase); });
        }
        // Every step of this folder carries one expansion number: a failure drops the
        // rest of them, so nothing runs relative to the wrong folder.
        const int32_t expansion = ++expansionCounter_ == 0 ? ++expansionCounter_ : expansionCounter_;
        // The folder the session is in before the walk, used by the top level's return step.
        const std::string back = site_->Session.CurRemoteDir;
        TCmdList list;
        auto step = [&](std::unique_ptr<TQNCmdDo> c) {
            c->BatchId = cmd.BatchId;
            c->Reserved = expansion;
            list.push_back(std::move(c));
        };
        // The walk is CWD into the folder, PWD to learn where the server really is, TYPE A, and a
        // LIST that bypasses the cache; ExpandListing then compares that place with the intended
        // path.
        auto cwd = NewCmd(FtpCmd::Cwd);
        cwd->TargetDir = path;
        step(std::move(cwd));
        step(NewCmd(FtpCmd::Pwd));
        auto type = NewCmd(FtpCmd::Type);
        type->BinaryMode = 0;
        step(std::move(type));
        auto dir = NewCmd(FtpCmd::List);
        dir->UseCache = false;
        step(std::move(dir));
        std::unique_ptr<TQNCmdDo> expand;
        if (queueItem_) {
            expand.reset(queueItem_);
            queueItem_ = nullptr;
        } else {
            expand = std::make_unique<TQNCmdDo>(cmd);
        }
        // DownloadItem gives ListingDownload, BatchDownloadItem gives ListingListed, DeleteItem
        // gives ListingDelete, and the rest (list-only, unchecked) give ListingListOnly.
        expand->CmdCode = cmd.CmdCode == FtpCmd::DownloadItem        ? FtpCmd::ListingDownload
                          : cmd.CmdCode == FtpCmd::BatchDownloadItem ? FtpCmd::ListingListed
                          : cmd.CmdCode == FtpCmd::DeleteItem        ? FtpCmd::ListingDelete
                                                                     : FtpCmd::ListingListOnly;
        expand->TargetDir = localBase;
        expand->TargetName = localName;
        expand->SourceEntry.Dir = Trim(cmd.SourceEntry.Dir);
        // OtherDir keeps the path the walk meant to list, for ExpandListing's check.
        expand->SourceEntry.OtherDir = path;
        step(std::move(expand));
        // A folder delete ends with RMD of the folder itself. The delete items for its entries are
        // spliced ahead of it by ExpandListing.
        if (cmd.CmdCode == FtpCmd::DeleteItem) {
            auto rmd = NewCmd(FtpCmd::Rmd);
            rmd->SourceEntry.Dir = RemoteParent(path);
            rmd->SourceEntry.FileName = RemoteBaseName(path);
            step(std::move(rmd));
        }
        // Only the top-level item returns the session to its folder. The return carries no
        // expansion mark, so it still runs after a failed walk.
        if (cmd.SourceEntry.Level == 0 && !back.empty()) {
            // The session goes back to where the user was; never dropped.
            auto ret = NewCmd(FtpCmd::Cwd);
            ret->TargetDir = back;
            ret->BatchId = cmd.BatchId;
            list.push_back(std::move(ret));
            auto pwd = NewCmd(FtpCmd::Pwd);
            pwd->BatchId = cmd.BatchId;
            list.push_back(std::move(pwd));
        }
        SpliceFront(list);
        return TDispatch::Done;
    }
    // A list-only file needs nothing more.
    if (cmd.CmdCode == FtpCmd::ListOnlyItem) return TDispatch::Done;

    int64_t offset = cmd.RestartOffset;
    // Opening and editing download to a fresh "Tmp_" name in the private folder, made free by
    // UniqueFileName with the sanitised extension, always from offset 0.
    if (cmd.CmdCode == FtpCmd::DownloadUnchecked && (cmd.AfterAction == FtpAfter::Open || cmd.AfterAction == FtpAfter::Edit)) {
        if (!PrepareTempRoot()) return TDispatch::Failed;
        cmd.TargetDir = TempRoot;
        std::string base = "Tmp_" + StripFileExt(SanitizeFileName(cmd.SourceEntry.FileName));
        UniqueFileName(TempRoot, base, ExtractFileExt(SanitizeFileName(cmd.SourceEntry.FileName)));
        cmd.TargetName = AddFileExt(base, ExtractFileExt(SanitizeFileName(cmd.SourceEntry.FileName)));
        offset = 0;
    } else if (cmd.CmdCode == FtpCmd::DeleteItem || cmd.CmdCode == FtpCmd::DownloadUnchecked) {
        offset = 0;
    } else {
        // An empty TargetDir means the session's local folder, and local names are always
        // sanitised.
        if (Trim(cmd.TargetDir).empty()) cmd.TargetDir = site_->Session.CurLocalDir;
        cmd.TargetName = SanitizeFileName(cmd.TargetName.empty() ? cmd.SourceEntry.FileName : cmd.TargetName);
        if (cmd.OffsetPreset) {
            if (cmd.ExistCheck == FtpExist::Skip) {
                SkipItem("跳过文件", JoinRemotePath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName));
                return TDispatch::Done;
            }
        } else if (cmd.ExistCheck != FtpExist::NoCheck) {
            TQNFileData local;
            // The local file's size decides here, as the remote file's size does for uploads.
            const bool exists = GetLocalFileInfo(cmd.TargetDir, cmd.TargetName, local);
            if (!DecideTarget(cmd, false, exists ? &local : nullptr, offset)) return TDispatch::Done;
        }
    }
    TCmdList list;
    // A delete needs no TYPE.
    if (cmd.CmdCode != FtpCmd::DeleteItem) {
        const TBinaryChoice choice =
            ChooseBinary(cmd.SourceEntry.FileName, Settings.FtpFileNameTB, Settings.DefAnsiExtName);
        if (choice.TextForBinaryFile) WriteLog("使用文本方式传送二进制文件", fDMESSERROR);
        cmd.BinaryMode = choice.Binary ? 1 : 0;
        auto type = NewCmd(FtpCmd::Type);
        type->BinaryMode = cmd.BinaryMode;
        type->BatchId = cmd.BatchId;
        list.push_back(std::move(type));
    }
    std::unique_ptr<TQNCmdDo> run;
    if (queueItem_) {
        run.reset(queueItem_);
        queueItem_ = nullptr;
        run->TargetName = cmd.TargetName;
        run->TargetDir = cmd.TargetDir;
        run->BinaryMode = cmd.BinaryMode;
    } else {
        run = std::make_unique<TQNCmdDo>(cmd);
    }
    run->CmdCode = cmd.CmdCode == FtpCmd::DeleteItem ? FtpCmd::Dele : FtpCmd::Download;
    run->RestartOffset = offset;
    // With Reserved 0, a failure of this file's command drops none of the remaining steps of any
    // walk.
    run->Reserved = 0;
    list.push_back(std::move(run));
    SpliceFront(list);
    return TDispatch::Done;
}

TQNFtpDrive::TDispatch TQNFtpDrive::ExpandListing() {
    TQNCmdDo& cmd = current_;
    // Only the folder the walk changed into may be expanded: a listing of anywhere
    // else (a change that landed elsewhere) would put its entries in the wrong place.
    if (DirKey(listingDir_) != DirKey(cmd.SourceEntry.OtherDir)) {
        failureText_ = "目录不符, 停止展开: " + cmd.SourceEntry.OtherDir + " (服务器在 " + listingDir_ + ")";
        return TDispatch::Failed;
    }
    if (queueItem_) {
        // An empty folder is finished at once; otherwise its entries are still to run.
        queueItem_->ItemState = parsed_.empty() ? FtpItemState::DirFinished : FtpItemState::DirInProgress;
        if (!batchMode_) queueItem_->Expanded = 2;
    }
    const std::string localDir = SafeJoinLocalPath(cmd.TargetDir, cmd.TargetName);
    TCmdList list;
    for (auto& e : parsed_) {
        // List-only keeps folders only and walks the tree without its files.
        if (cmd.CmdCode == FtpCmd::ListingListOnly && !e->IsDir) continue;
        auto child = NewCmd(cmd.CmdCode == FtpCmd::ListingDownload   ? FtpCmd::DownloadItem
                            : cmd.CmdCode == FtpCmd::ListingDelete   ? FtpCmd::DeleteItem
                                                                    : FtpCmd::ListOnlyItem);
        CopyFileData(*e, child->SourceEntry);
        child->SourceEntry.Level = cmd.SourceEntry.Level + 1;
        // A link is removed or fetched as itself, never walked into.
        if (IsLink(*e)) child->SourceEntry.IsDir = false;
        child->TargetDir = localDir;
        child->TargetName = e->FileName;
        child->ItemKind = cmd.CmdCode == FtpCmd::ListingDelete ? fFUOLDELEftp : fFUOLDDOWN;
        child->ExistCheck = cmd.ExistCheck == FtpExist::NoCheck ? FtpExist::NoCheck : FtpExist::Check;
        child->BatchId = cmd.BatchId;
        child->CmdId = NextCmdId();
        list.push_back(std::move(child));
    }
    // The transfer queue gets the entries of an interactive download it owns, and those of every
    // batch folder.
    if (OnOutToUoLList && (cmd.CmdCode == FtpCmd::ListingDownload || cmd.CmdCode == FtpCmd::ListingListed) &&
        (queueItem_ || cmd.CmdCode == FtpCmd::ListingListed))
        OnOutToUoLList(*this, queueItem_, list, fFUOLDDOWN, *site_,
                       cmd.CmdCode == FtpCmd::ListingDownload ? fTFOUMNMain : fTFOUMNUOL);
    // A batch folder's entries belong to the transfer queue, which runs each as an item.
    if (cmd.CmdCode != FtpCmd::ListingListed) SpliceFront(list);
    ReleaseQueueItem();
    return TDispatch::Done;
}

void TQNFtpDrive::SpliceFront(TCmdList& list) {
    std::lock_guard<std::mutex> lock(locks_[0]);
    // Position 0: the list runs next, in its own order, ahead of everything queued before.
    queue_.Splice(list, 0);
}

int32_t TQNFtpDrive::NextCmdId() {
    std::lock_guard<std::mutex> lock(locks_[0]);
    // Command ids come from the batch counter, under the same lock.
    return queue_.NextNumber();
}

bool TQNFtpDrive::ListRemote(const std::string& dir, std::string& text) {
    // Worker, events unwired: a LIST of dir that must really be a folder (a CWD first:
    // LIST of a file name would list the file).
    TQNFtpClient& c = *client_;
    const std::string back = site_->Session.CurRemoteDir;
    c.HostDirName = dir;
    // After a failed CWD the session has not moved, so no return step is needed.
    if (!c.Cwd()) return false;
    auto savedFile = c.OnDisplayFile;
    c.OnDisplayFile = [&text](TCustomFtpCli& cl, std::string& block) {
        if (cl.RequestType() == ftpDirAsync) text += block;
    };
    c.DisplayFileFlag = true;
    c.SetDisplayFileMode(1);
    c.HostFileName.clear();
    // A 226 reply counts as a listing even when the call reported failure.
    const bool listed = c.Dir() || c.ReplyCode() == 226;
    c.OnDisplayFile = savedFile;
    c.DisplayFileFlag = false;
    if (!back.empty()) {
        c.HostDirName = back;
        c.Cwd();
    }
    return listed;
}

// ---- listings ----

bool TQNFtpDrive::AnswerFromCache() {
    TQNFileDataList entries;
    bool found;
    {
        std::lock_guard<std::mutex> lock(locks_[3]);
        // The cached text is parsed with the same remote filter and server type as a live listing.
        found = LookupCachedListing(cacheFolder_, DirKey(listingDir_), lstIndex_,
                                    [this](const std::string& name, bool isDir) {
                                        return PassesFilter(*filters_, name, isDir, false);
                                    },
                                    client_->ServerType, entries);
    }
    if (!found) return false;
    WriteLog("使用缓存", fDMESSCMD);
    // The cached entries take the place of a parsed listing for the owner.
    parsed_ = std::move(entries);
    DeliverListing();
    return true;
}

void TQNFtpDrive::ParseListing() {
    const std::string dir = listingDir_;
    // Interactive listings are cached raw, with the folder as their first line, keyed by the
    // folder without a trailing slash.
    if (!batchMode_ && SiteUsesCache() && !dir.empty()) {
        std::lock_guard<std::mutex> lock(locks_[3]);
        SaveCachedListing(cacheFolder_, DirKey(dir), DirKey(dir) + "\r\n" + listing_, lstIndex_);
    }
    parsed_.clear();
    try {
        std::vector<std::string> lines = SplitTextLines(listing_, true);
        // Bare "." and ".." lines are dropped before parsing; parsed names are checked again
        // below.
        std::erase_if(lines, [](const std::string& l) { return l == "." || l == ".."; });
        const uint8_t type = client_->ServerType;
        // An unknown server type is shown under type 0's name.
        const size_t typeIndex = type < FtpServerTypeNames.size() ? type : 0;
        WriteLog("正在解析服务器目录 " + dir + " 采用 " + std::string(FtpServerTypeNames[typeIndex]) + " 模式",
                 fDMESSTISHI);
        const bool big = Settings.UseBigList && !batchMode_;
        if (big) WriteLog("大目录模式", fDMESSTISHI);
        else if (!batchMode_ && lines.size() > size_t(kBigListingLines))
            WriteLog(CountText("目录返回文件达到 %d 行建议使用大目录模式。", int(lines.size())), fDMESSTISHI);
        for (const std::string& line : lines) {
            auto e = std::make_unique<TQNFileData>();
            // A line that does not parse is logged unless it contains "total", which carries no
            // entry.
            if (!LineToFileData(line, *e, type)) {
                if (UpperCase(line).find("TOTAL") == std::string::npos)
                    WriteLog("无法识别目录信息 " + line, fDMESSERROR);
                continue;
            }
            if (e->FileName == "." || e->FileName == "..") continue;
            if (!UsableListedName(e->FileName)) {
                // A name no real entry can have ("a/b", "../x"): a path in disguise.
                WriteLog("无法识别目录信息 " + line, fDMESSERROR);
                ++failed_;
                continue;
            }
            e->Dir = dir;
            // Filtering comes after the name check; entries that are filtered out are neither
            // delivered nor expanded.
            if (!PassesFilter(*filters_, e->FileName, e->IsDir, false)) continue;
            parsed_.push_back(std::move(e));
        }
        if (!batchMode_ && lines.size() > size_t(kBigListingLines))
            WriteLog(CountText("共 %d 行有效。", int(parsed_.size())), fDMESSTISHI);
        // In big-listing mode folders come first, then names compared without case; the stable
        // sort keeps the server's order among equal names.
        if (big)
            std::stable_sort(parsed_.begin(), parsed_.end(), [](const auto& a, const auto& b) {
                if (a->IsDir != b->IsDir) return a->IsDir;
                return LowerCase(a->FileName) < LowerCase(b->FileName);
            });
        DeliverListing();
    } catch (const std::exception&) {
    }
    WriteLog("目录解析完成", fDMESSTISHI);
}

void TQNFtpDrive::DeliverListing() {
    if (!OnFtpDirListOut) return;
    const bool big = Settings.UseBigList && !batchMode_;
    // The entries are copied because parsed_ is rewritten by the next listing while the posted
    // callback may still run.
    auto copy = std::make_shared<std::vector<TQNFileData>>();
    copy->reserve(parsed_.size());
    for (auto& e : parsed_) {
        copy->emplace_back();
        CopyFileData(*e, copy->back());
        copy->back().DateTime = e->DateTime;
    }
    Post([this, copy, big] {
        const size_t n = copy->size();
        // Entry i of n reports i*100/n, so the fourth of 4 entries shows 75 before End reports
        // 100.
        for (size_t i = 0; i < n; ++i)
            OnFtpDirListOut(*this, &(*copy)[i], big ? fFDONowEX : fFDONow, int(i * 100 / n));
        OnFtpDirListOut(*this, n ? &copy->back() : nullptr, big ? fFDOEndEX : fFDOEnd, 100);
    });
}

// ---- site to site ----

TQNFtpDrive::TDispatch TQNFtpDrive::SiteOpen() {
    // An open without a second site does nothing.
    if (!current_.SiteToSite || !current_.OtherSite) return TDispatch::Done;
    // A non-empty refusal names why this pair of sites may not be used, and the open fails.
    const std::string refusal = SiteToSiteRefusal(*site_, *current_.OtherSite);
    if (!refusal.empty()) {
        failureText_ = refusal;
        WriteLog("互传发生错误", fDMESSERROR);
        return TDispatch::Failed;
    }
    if (!second_) second_ = std::make_unique<TQNFtpClient>(*thread_.Loop());
    TQNFtpClient& s = *second_;
    const TFTPMangeData& other = *current_.OtherSite;
    s.HostName = other.ServerName;
    s.UserName = other.UserName;
    s.PassWord = other.PassWord;
    s.Port = other.Port.empty() ? "21" : other.Port;
    s.Timeout = TimeoutSeconds;
    s.StopFlag = &thread_.StopRequested;
    // Replies from the second server are logged with a prefix and collected in secondLines_, where
    // SiteFile looks for its final replies.
    s.OnDisplay = [this](TCustomFtpCli&, std::string& msg) {
        if (!msg.empty() && (msg[0] == '>' || msg[0] == '<')) {
            WriteLog("[互传] " + msg, msg[0] == '>' ? fDMESSCMD : fDMESSYIBAN);
            if (msg[0] == '<') secondLines_.push_back(msg);
        }
    };
    if (!s.Connect()) {
        WriteLog("互传发生错误", fDMESSERROR);
        failureText_ = s.ErrorMessage().empty() ? s.LastReply() : s.ErrorMessage();
        return TDispatch::Failed;
    }
    s.Options |= FtpOpt(ftpNoAutoResumeAt);
    s.RestartAt = 300;
    if (s.RunAndWait([&s] { s.RestAsync(); }) && s.ReplyCode() == 350) WriteLog("互传服务器支持续传", fDMESSTISHI);
    s.RestartAt = 0;
    s.RunAndWait([&s] { s.RestAsync(); });
    s.RunAndWait([&s] { s.TypeBinaryAsync(); });
    siteReady_ = true;
    return TDispatch::Done;
}

void TQNFtpDrive::SiteClose() {
    siteReady_ = false;
    if (second_) {
        // QUIT gets 5 seconds, and the client is dropped either way.
        if (second_->Connected()) {
            second_->Timeout = 5;
            second_->RunAndWait([this] { second_->QuitAsync(); });
        }
        second_.reset();
    }
}

// "h1,h2,h3,h4,p1,p2" from a 227 reply's parentheses; empty unless it is six numbers
// of 0 to 255.
static std::string PasvTuple(const std::string& reply) {
    // "227 Entering Passive Mode (10,0,0,5,19,137)" gives "10,0,0,5,19,137", while "(1,2,3)" gives
    // "". The text ends at the first ")" after "(".
    const size_t open = reply.find('(');
    const size_t close = reply.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return {};
    const std::string text = reply.substr(open + 1, close - open - 1);
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Each part must be 1 to 3 digits with a value of at most 255, so signs, spaces and empty
        // parts fail.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return {};
        ++parts;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts == 6 ? text : std::string();
}

// The final reply of a transfer that a raw command started: the 1xx came already, the
// 226 (or the failure) arrives on its own and is picked from the lines shown.
static int FinalCodeIn(const std::vector<std::string>& lines, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // The code sits after the two-character reply prefix. A code of 2xx to 5xx followed by a
        // space or the end of the line is final, which skips continuation lines such as "226-".
        if (l.size() >= 5 && l[2] >= '2' && l[2] <= '5' && std::isdigit((unsigned char)l[3]) &&
            std::isdigit((unsigned char)l[4]) && (l.size() == 5 || l[5] == ' '))
            return std::stoi(l.substr(2, 3));
    }
    return 0;
}

TQNFtpDrive::TDispatch TQNFtpDrive::SiteFile() {
    if (!siteReady_ || !second_) {
        failureText_ = "互传服务器没有连接";
        return TDispatch::Failed;
    }
    TQNFtpClient& c = *client_;
    TQNFtpClient& s = *second_;
    const std::string from = JoinRemotePath(current_.SourceEntry.Dir, current_.SourceEntry.FileName);
    const std::string to = JoinRemotePath(current_.TargetDir, current_.TargetName);
    // Every step is a synchronous call on the worker, so request-done stays unwired until the end;
    // every exit rewires it.
    UnwireClientEvents();
    auto fail = [&](const std::string& why) {
        RewireClientEvents();
        failureText_ = why;
        return TDispatch::Failed;
    };
    std::vector<std::string> hereLines;
    auto savedDisplay = c.OnDisplay;
    // The source server's replies are gathered as well and are still shown through the previous
    // handler.
    c.OnDisplay = [&hereLines, savedDisplay](TCustomFtpCli& cl, std::string& msg) {
        if (!msg.empty() && msg[0] == '<') hereLines.push_back(msg);
        if (savedDisplay) savedDisplay(cl, msg);
    };
    auto restore = [&] { c.OnDisplay = savedDisplay; };
    if (!c.RunAndWait([&c] { c.TypeBinaryAsync(); })) return fail("TYPE I: " + c.LastReply());
    sentType_ = 'I';
    // The source server goes passive, and its address is handed to the target with PORT, so the
    // file travels between the two servers without passing through this client.
    if (!c.SendQuote("PASV") || c.ReplyCode() != 227) return fail("PASV: " + c.LastReply());
    const std::string pasv = c.LastReply();
    // The server's address goes to the other server as it came: only six numbers of at
    // most 255 pass, nothing else of the reply reaches that command line.
    const std::string relay = PasvTuple(pasv);
    if (relay.empty()) return fail("PASV: " + pasv);
    if (!s.SendQuote("PORT " + relay) || s.ReplyCode() >= 300)
        return fail("PORT: " + s.LastReply());
    const size_t secondFrom = secondLines_.size();
    if (!s.SendQuote("STOR " + to) || s.ReplyCode() >= 300) return fail("STOR: " + s.LastReply());
    // A reply of 200 or more to STOR is already final; a 1xx leaves the final reply still to come.
    const bool storFinal = s.ReplyCode() >= 200;
    const size_t hereFrom = hereLines.size();
    if (!c.SendQuote("RETR " + from) || c.ReplyCode() >= 300) {
        // When the source refuses, the STOR waiting on the target is aborted.
        s.RunAndWait([&s] { s.AbortXferAsync(); });
        return fail("RETR: " + c.LastReply());
    }
    // Both servers answer twice: 150 when the transfer starts, 226 when it ended. The
    // transfer is done only when both final replies came, so that no later reply is
    // taken for the answer to another command.
    int hereFinal = c.ReplyCode() >= 200 ? c.ReplyCode() : 0;
    int thereFinal = storFinal ? s.ReplyCode() : 0;
    // Both final replies must arrive within WatchdogSeconds (at least 1 second); a stop, the
    // deadline or either session closing ends the wait.
    const uint32_t deadline = GetTickCount32() + uint32_t(std::max(WatchdogSeconds, 1)) * 1000;
    thread_.Loop()->PumpUntil(
        [&] {
            // The search starts one line past the command's first reply (the 150 already seen), so
            // that reply is not taken for the final one.
            if (!hereFinal) hereFinal = FinalCodeIn(hereLines, hereFrom + 1);
            if (!thereFinal) thereFinal = FinalCodeIn(secondLines_, secondFrom + 1);
            return (hereFinal && thereFinal) || thread_.StopRequested || TickReached(GetTickCount32(), deadline) ||
                   !c.Connected() || !s.Connected();
        },
        std::chrono::milliseconds(uint32_t(std::max(WatchdogSeconds, 1)) * 1000));
    restore();
    RewireClientEvents();
    // Anything other than 2xx from both servers fails, including 0 for a reply that never came, as
    // in "226/0".
    if (hereFinal < 200 || hereFinal >= 300 || thereFinal < 200 || thereFinal >= 300) {
        failureText_ = "互传 " + from + " 没有完成 (" + std::to_string(hereFinal) + "/" + std::to_string(thereFinal) + ")";
        return TDispatch::Failed;
    }
    WriteLog("传送 " + from + " 成功", fDMESSTISHI);
    return TDispatch::Done;
}

} // namespace tq
