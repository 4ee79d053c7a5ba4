#include "download/QNCliDrive.h"

#include "download/HttpProtqn.h"
#include "download/JobFiles.h"
#include "download/JobValidator.h"
#include "download/QNDownFtpcli.h"
#include "ftp/FtpUrlParts.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"
#include "platform/EventLoop.h"
#include "platform/TlsContext.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

TBlockRange RangeOf(const TQNComponent& c)
{
    TBlockRange r;
    r.FirstBlock = c.FirstBlock;
    r.LastBlock = c.LastBlock;
    r.RangeBlocks = c.RangeBlocks;
    r.RangeStart = c.RangeStart;
    r.RangeLength = c.RangeLength;
    r.RangeToEnd = c.RangeToEnd != 0;
    return r;
}

void CloseFile(TQNComponent& c)
{
    if (c.FileStream >= 0)
        ::close(c.FileStream);
    c.FileStream = -1;
}

char KindMark(TDisplayMessTypeDef kind)
{
    switch (kind) {
    case fDMESSYIBAN: return ']';
    case fDMESSTISHI: return '(';
    case fDMESSERROR: return ')';
    case fDMESSCMD: return '{';
    default: return '[';
    }
}

// Logged on every connection that runs TLS without checking the certificate.
const char* const kInsecureWarning = "警告: 不检查服务器证书, 无法确认连接的是真正的服务器";

// The kErrTls... code when a request failed because of TLS in a way every retry meets
// again (a refused certificate, a handshake refused for good), else 0.
int FinalTlsError(TQNComponent& c, int error)
{
    if (IsFinalTlsError(error))
        return error;
    if (c.FClientKind == kQNClientFtp && IsFinalTlsError(static_cast<TQNDNFtpClient&>(c).TlsError()))
        return static_cast<TQNDNFtpClient&>(c).TlsError();
    return 0;
}

// The cause of the failure that reached a limit, added to the limit's line.
std::string LastCause(const std::string& cause)
{
    return cause.empty() ? std::string() : " (最后的错误: " + cause + ")";
}

// A command line as the connection log shows it: secrets are not written out.
std::string LogSafeCommand(const std::string& line)
{
    const std::string upper = UpperCase(line);
    for (const char* secret : {"PASS ", "AUTHORIZATION:", "PROXY-AUTHORIZATION:", "COOKIE:"})
        if (upper.rfind(secret, 0) == 0)
            return TrimRight(line.substr(0, std::string(secret).size())) + " ****";
    return line;
}

} // namespace

bool ProxyServesHttp(int32_t type)
{
    return type == 0 || type == 1 || type == 2 || type == 7 || type == 8;
}

bool ProxyServesFtp(int32_t type)
{
    return type == 0 || (type >= 3 && type <= 8);
}

int32_t RetryWaitPeriods(int32_t retryDelay, int64_t retryAfterSeconds)
{
    if (retryAfterSeconds <= 0)
        return retryDelay;
    const int64_t ms = std::min<int64_t>(retryAfterSeconds, int64_t(kMaxRetryWaitPeriods) * kRetryPeriodMs) * 1000;
    const int64_t periods = std::min<int64_t>((ms + kRetryPeriodMs - 1) / kRetryPeriodMs, kMaxRetryWaitPeriods);
    return std::max<int32_t>(retryDelay, int32_t(periods));
}

QNCliDrive::QNCliDrive(TDLMangeData& job, std::string storeDir)
    : job_(job), storeDir_(std::move(storeDir)),
      thread_(std::make_unique<THDThread>([this] { return WorkerPass(); }))
{
}

QNCliDrive::~QNCliDrive()
{
    if (started_ && !ended_) {
        StopAll();
        thread_->WaitEnded(std::chrono::seconds(30));
    }
    thread_.reset();  // joins; connections left over go with the loop's thread gone
}

void QNCliDrive::Configure(TDriverSettings settings)
{
    if (!Trim(settings.AnonPassword).empty())
        AnonPassword = settings.AnonPassword;
    CheckDisk = settings.CheckDisk;
    Passive = settings.Passive;
    httpProxy_ = std::move(settings.HttpProxy);
    ftpProxy_ = std::move(settings.FtpProxy);
    proxyList_ = std::move(settings.ProxyList);
    proxyTurn_ = 0;
    trust_ = settings.TlsTrust();
    httpAgent_ = std::move(settings.HttpAgent);
    httpCookie_ = std::move(settings.HttpCookie);
    httpHeaders_ = std::move(settings.HttpHeaders);
    tls_.reset();
    tlsSessions_.reset();
}

bool QNCliDrive::OpenJob(int protocol, bool fresh)
{
    if (protocol < 1 || protocol > 3 || job_.BlockFileName.empty() || job_.TempFileName.empty())
        return false;
    TRecordGuard record(job_.Lock.Mutex);
    job_.Protocol = protocol;
    // HTTPS runs on the HTTP client: the URL's scheme tells it to start TLS.
    protocol_ = protocol == 1 ? 1 : 2;
    // An ftp:// job whose proxy speaks only HTTP is fetched over HTTP through it.
    ftpViaHttp_ = false;
    if (protocol == 1) {
        if (job_.MultiProxy && !proxyList_.empty()) {
            bool ftpFits = false, httpFits = false;
            for (const auto& p : proxyList_) {
                ftpFits = ftpFits || ProxyServesFtp(p->Type);
                httpFits = httpFits || p->Type == 1 || p->Type == 2;
            }
            ftpViaHttp_ = !ftpFits && httpFits;
        } else if (job_.UseProxy && ftpProxy_) {
            ftpViaHttp_ = ftpProxy_->Type == 1 || ftpProxy_->Type == 2;
        }
        if (ftpViaHttp_)
            protocol_ = 2;
    }
    job_.FtpViaHttpProxy = ftpViaHttp_ ? 1 : 0;
    mapPath_ = SafeJoinLocalPath(storeDir_, job_.BlockFileName);
    curURL_ = job_.URL;
    curUser_ = job_.UserName;
    curPass_ = job_.Password;
    curReferer_ = job_.Referer;
    useAuth_ = job_.UseLogin != 0;
    SplitCurrentURL();
    userHost_ = curHost_;
    userKind_ = curKind_;
    if (curPort_.empty())
        curPort_ = std::to_string(job_.Port > 0 ? job_.Port : DefaultPort(curKind_));
    urlChanged_ = false;
    redirectPending_ = switchToFtp_ = false;
    redirects_ = 0;
    wholeWithoutRange_ = false;
    gotData_ = false;
    job_.FreshStart = fresh ? 1 : 0;
    if (!mapFile_.Open(mapPath_, fresh))
        return false;
    {
        std::lock_guard<std::mutex> g(mapMu_);
        if (!fresh && !job_.SizeUnknown && job_.FileSize > 0 && job_.Initialized) {
            // A map that does not fit the stored length starts the job over.
            if (!mapFile_.Load(job_.FileSize, map_))
                job_.FreshStart = 1;
        } else {
            map_.Setup(0);
            if (!fresh)
                job_.FreshStart = 1;
        }
        job_.DoneSize = job_.FreshStart ? 0 : map_.DoneBytes();
    }
    // The version the partial file holds; a fresh start learns the server's anew.
    validator_ = job_.FreshStart ? TFileValidator{} : ReadJobValidator(ReadExdSection(storeDir_, job_.ExdNumber));
    restartPending_ = false;
    fileRestarts_ = 0;
    shortEndAt_ = -1;
    redirectChain_.assign(1, curURL_);
    maxConns_ = ClampMaxConnections(job_.MaxConnections);
    headerPhase_ = true;
    headerStarted_ = headerRequestEnded_ = allDone_ = startOthers_ = false;
    // A run that ended right after renaming the finished file (the process was killed
    // before the job was filed) finds every block done, no partial file and the final
    // file at its full length: the job is complete without asking the server again.
    alreadyRenamed_ = false;
    if (!job_.FreshStart && map_.BlockCount() > 0 && map_.AllDone() && !EntryExists(PartialPath())) {
        struct stat st {};
        if (::stat(FinalPath().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == job_.FileSize)
            alreadyRenamed_ = allDone_ = true;
    }
    stopRequested_ = stopInProgress_ = false;
    job_.Failed = job_.Completed = 0;
    job_.StopDone = 0;
    opened_ = true;
    return true;
}

// CurURL split into the target of requests; a port or a user in the URL wins.
void QNCliDrive::SplitCurrentURL()
{
    TURLParts parts = SplitURL(curURL_);
    curKind_ = KindOfScheme(parts.Proto);
    curHost_ = parts.Host;
    curPath_ = parts.Path.empty() ? "/" : parts.Path;
    if (!parts.Port.empty())
        curPort_ = parts.Port;
    else if (IsFtpKind(curKind_) || (IsHttpKind(curKind_) && urlChanged_))
        curPort_ = std::to_string(DefaultPort(curKind_));
    if (!parts.User.empty()) {
        curUser_ = parts.User;
        curPass_ = parts.Pass;
        useAuth_ = true;
    }
}

void QNCliDrive::StartThread()
{
    {
        TRecordGuard record(job_.Lock.Mutex);
        job_.ThreadEnded = 0;
        job_.Running = 1;
        if (!opened_) {
            job_.Failed = 1;
            stopRequested_ = true;
        }
        lastPeriodTick_ = GetTickCount32();
        lastStamp_ = job_.PeriodStamp;
    }
    started_ = true;
    thread_->Start();
}

void QNCliDrive::StopAll()
{
    thread_->Post([this] {
        TRecordGuard record(job_.Lock.Mutex);
        RequestStop();
    });
}

bool QNCliDrive::Ended() const
{
    return ended_ || !started_;
}

void QNCliDrive::StopConnection(int i)
{
    thread_->Post([this, i] {
        TRecordGuard record(job_.Lock.Mutex);
        if (ended_ || i < 0 || size_t(i) >= conns_.size())
            return;
        TQNComponent& c = *conns_[size_t(i)].Cli;
        c.Stopped = 1;
        if (conns_[size_t(i)].Active && !c.RequestDone)
            c.AbortRequest();
    });
}

void QNCliDrive::EnableConnection(int i)
{
    thread_->Post([this, i] {
        TRecordGuard record(job_.Lock.Mutex);
        if (ended_ || i < 0 || size_t(i) >= conns_.size())
            return;
        conns_[size_t(i)].Cli->Stopped = 0;
        conns_[size_t(i)].Cli->ErrorCount = 0;  // its error limit counts afresh
    });
}

bool QNCliDrive::WaitEnded(std::chrono::milliseconds timeout)
{
    return thread_->WaitEnded(timeout);
}

std::vector<uint8_t> QNCliDrive::CopyBlockMap() const
{
    std::lock_guard<std::mutex> g(mapMu_);
    return map_.Bytes();
}

std::vector<std::vector<std::string>> QNCliDrive::CopyConnLogs() const
{
    std::lock_guard<std::mutex> g(logMu_);
    return connLogs_;
}

size_t QNCliDrive::ConnLogCount() const
{
    std::lock_guard<std::mutex> g(logMu_);
    return connLogs_.size();
}

std::vector<std::string> QNCliDrive::CopyConnLog(size_t conn, size_t from) const
{
    std::lock_guard<std::mutex> g(logMu_);
    if (conn >= connLogs_.size() || from >= connLogs_[conn].size())
        return {};
    const auto& log = connLogs_[conn];
    return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
}

size_t QNCliDrive::ConnLogLength(size_t conn) const
{
    std::lock_guard<std::mutex> g(logMu_);
    return conn < connLogs_.size() ? connLogs_[conn].size() : 0;
}

std::string QNCliDrive::PartialPath() const
{
    return JobFilePath(job_.SavePath, job_.TempFileName);
}

std::string QNCliDrive::FinalPath() const
{
    return JobFilePath(job_.SavePath, job_.FileName);
}

void QNCliDrive::Log(int i, const std::string& text, TDisplayMessTypeDef kind)
{
    if (Trim(text).empty() || i < 0)
        return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::lock_guard<std::mutex> g(logMu_);
    if (size_t(i) >= connLogs_.size())
        connLogs_.resize(size_t(i) + 1);
    // Lines carry the servers' words (replies, header lines, names): no control
    // character of theirs reaches the window or a terminal.
    connLogs_[size_t(i)].push_back(std::string(1, KindMark(kind)) + stamp + " : " + PrintableText(text));
}

void QNCliDrive::RequestStop()
{
    stopRequested_ = true;
}

void QNCliDrive::FailJob(int i, const std::string& why)
{
    if (!why.empty())
        Log(i, why, fDMESSERROR);
    job_.Failed = 1;
    RequestStop();
}

void QNCliDrive::FileChanged(TQNComponent* c, const std::string& why, bool abort)
{
    if (restartPending_ || stopRequested_)
        return;
    restartPending_ = true;
    // Should the run end before it starts over, the next start is fresh all the same.
    job_.FreshStart = 1;
    job_.Initialized = 0;
    Log(c->ConnIndex, std::string(kFileChangedText) + ", 从头重新下载: " + why, fDMESSERROR);
    if (abort)
        c->AbortRequest();
    thread_->PassSoon();
}

// Every connection goes, with the blocks and the bytes of the old version; the first
// phase learns the new file as on a fresh start. A file that keeps changing fails the
// job rather than being fetched again and again.
void QNCliDrive::RestartFromZero()
{
    if (++fileRestarts_ > kMaxFileChangeRestarts) {
        restartPending_ = false;
        FailJob(0, std::string(kFileChangedText) + ", 已经从头下载 " + std::to_string(kMaxFileChangeRestarts)
                       + " 次, 它仍在改变: 停止下载");
        return;
    }
    // (restartPending_ stays set while the aborts run: what their connections still
    // deliver is dropped.)
    for (auto& conn : conns_) {
        CloseFile(*conn.Cli);
        conn.Cli->AbortRequest();
    }
    conns_.clear();
    job_.ActiveCount = 0;
    {
        std::lock_guard<std::mutex> g(mapMu_);
        map_.Setup(0);
        job_.DoneSize = 0;
    }
    mapFile_.Save(map_);
    SetPartialFileSize(PartialPath(), 0);  // nothing of the old version stays behind
    job_.FreshStart = 1;
    job_.Initialized = 0;
    job_.RangesOK = 0;
    job_.SizeUnknown = 0;
    validator_ = {};
    maxConns_ = ClampMaxConnections(job_.MaxConnections);
    shortEndAt_ = -1;
    wholeWithoutRange_ = false;
    serverFileTime_ = -1;
    allDone_ = false;
    headerPhase_ = true;
    headerStarted_ = headerRequestEnded_ = startOthers_ = false;
    restartPending_ = false;
}

TFileValidator QNCliDrive::AnswerValidator(TQNComponent& c) const
{
    if (c.FClientKind == kQNClientHttp) {
        const auto& h = static_cast<const THttpCli&>(c);
        return HttpValidator(h.ETag(), h.LastModified(), h.Date());
    }
    TFileValidator v;
    v.FtpTime = c.FServerFileTime;
    return v;
}

std::string QNCliDrive::AnswerChange(TQNComponent& c)
{
    const TFileValidator got = AnswerValidator(c);
    if (std::string change = ValidatorChange(validator_, got); !change.empty())
        return change;
    if (c.FClientKind == kQNClientHttp) {
        const auto& h = static_cast<const THttpCli&>(c);
        if (h.StatusCode() == 200 && !AnswerKeepsIfRange(h.IfRangeSent(), got))
            return "对 If-Range: " + h.IfRangeSent() + " 的回答是整个文件 (200)";
    }
    if (!headerPhase_ && !job_.SizeUnknown && job_.FileSize > 0) {
        const int64_t length = c.OS_FileLength();
        if (length >= 0 && length != job_.FileSize)
            return "文件长度 " + std::to_string(job_.FileSize) + " -> " + std::to_string(length);
    }
    return {};
}

// The validators go with the job, so a resume can tell whether the file is the same.
void QNCliDrive::KeepValidator(const TFileValidator& v)
{
    validator_ = v;
    if (storeDir_.empty() || job_.ExdNumber <= 0 || ReadJobValidator(ReadExdSection(storeDir_, job_.ExdNumber)) == v)
        return;
    if (!SaveJobValidator(job_, storeDir_, v))
        Log(0, "无法保存文件的校验信息: " + ExdFileName(storeDir_, job_.ExdNumber), fDMESSTISHI);
}

bool QNCliDrive::ShortEnd(TQNComponent& c, std::string& cause)
{
    const int64_t at = c.RangeStart + c.Received;
    cause = "数据在此段结束之前就结束了: 收到 " + std::to_string(c.Received) + " 字节, 此段共 "
            + std::to_string(c.RangeLength) + " 字节 (" + Trim(c.OS_LastResponse()) + ")";
    if (at == shortEndAt_) {
        // Twice the same end: the file ends there, not where the run knows its end.
        FileChanged(&c, "文件在第 " + std::to_string(at) + " 字节处结束, 而不是 " + std::to_string(job_.FileSize)
                            + " 字节", false);
        return false;
    }
    shortEndAt_ = at;
    return true;
}

// ---- the pass ----

int QNCliDrive::WorkerPass()
{
    int result;
    bool completed;
    {
        TRecordGuard record(job_.Lock.Mutex);
        result = Pass();
        completed = result == kPassThreadEnd && job_.Completed;
        UpdateIdle();
    }
    // Raised outside the record's lock: the handler may take the manager's locks.
    if (completed && OnFinish)
        OnFinish(this, "OK");
    if (result == kPassThreadEnd)
        ended_ = true;
    return result;
}

void QNCliDrive::UpdateIdle()
{
    bool idle = true;
    for (const auto& conn : conns_)
        idle = idle && (!conn.Active || conn.Cli->RequestDone || !conn.Cli->FGotData);
    allIdle_ = idle;
}

int QNCliDrive::Pass()
{
    job_.StopDone = 0;
    if (allDone_)
        RequestStop();
    if (HandleStop())
        return kPassThreadEnd;
    if (restartPending_) {
        RestartFromZero();
        return 0;
    }
    if (switchToFtp_) {
        switchToFtp_ = false;
        SwitchToFtp();
        return 0;
    }
    if (headerPhase_ && !headerStarted_) {
        headerStarted_ = true;
        FirstPhase();
        return 0;
    }
    if (stopInProgress_)
        return 0;
    if (startOthers_) {
        startOthers_ = false;
        for (size_t i = 1; i < conns_.size(); ++i)
            if (conns_[i].Active)
                StartConn(int(i));
    }
    PeriodTick();
    CheckConnections();
    if (headerPhase_ || stopRequested_)
        return 0;
    mapFile_.SaveIfChanged(map_);
    AssignWork(-1);
    return 0;
}

void QNCliDrive::FirstPhase()
{
    {
        std::lock_guard<std::mutex> g(mapMu_);
        map_.FreeNotDone();
    }
    int first = conns_.empty() ? NewConnection() : 0;
    if (!job_.Initialized && !job_.FreshStart)
        job_.FreshStart = 1;
    if (urlChanged_) {
        urlChanged_ = false;
        TakeServerName();
    }
    if (job_.FreshStart) {
        validator_ = {};  // the first answer gives the file's
        TQNComponent& c = *conns_[0].Cli;
        SetRange(c, TBlockRange{}, false);
        // "bytes=0-" rather than no range: some servers announce ranges only in a 206
        // (or only to a request that asks for one), and the whole file comes either way.
        c.OS_RangeBegin(c.FClientKind == kQNClientHttp && !wholeWithoutRange_ ? "0" : "");
        MakeActive(first, true);
        StartConn(first);
    } else {
        MakeActive(first, false);
        AssignWork(first);
    }
}

// A stop aborts every active connection, saves the map, and once every connection is
// idle ends the run (completing the file when every block is done).
bool QNCliDrive::HandleStop()
{
    if (stopRequested_ && !stopInProgress_) {
        stopInProgress_ = true;
        for (auto& conn : conns_) {
            conn.Cli->Stopped = 1;
            if (conn.Active)
                conn.Cli->AbortRequest();
        }
        mapFile_.Save(map_);
    }
    if (!stopInProgress_)
        return false;
    bool anyActive = false;
    for (size_t i = 0; i < conns_.size(); ++i) {
        TQNComponent& c = *conns_[i].Cli;
        if (!conns_[i].Active)
            continue;
        TQNCliState st = c.OS_State();
        if ((st == QNCliReady || st == QNCliNoConnect) && c.RequestDone) {
            CloseFile(c);
            MakeActive(int(i), false);
        } else {
            anyActive = true;
        }
    }
    if (anyActive)
        return false;
    FinishRun();
    return true;
}

void QNCliDrive::FinishRun()
{
    stopRequested_ = stopInProgress_ = false;
    {
        std::lock_guard<std::mutex> g(mapMu_);
        job_.DoneSize = map_.DoneBytes();
        map_.FreeNotDone();
    }
    if (mapFile_.IsOpen())
        mapFile_.Save(map_);
    mapFile_.Close();
    for (auto& conn : conns_)
        CloseFile(*conn.Cli);
    conns_.clear();
    if (job_.Failed && !allDone_)
        DropEmptyPartial();
    if (allDone_ && !job_.Failed)
        CompleteFile();
    job_.StopDone = 1;
    job_.ThreadEnded = 1;
    job_.Running = 0;
}

// A job that failed before any block was done leaves no partial file behind: it holds
// nothing (at most the holes of a sparse file), and the next start begins from nothing.
void QNCliDrive::DropEmptyPartial()
{
    {
        std::lock_guard<std::mutex> g(mapMu_);
        if (gotData_ || map_.DoneBytes() > 0 || job_.DoneSize > 0)
            return;
    }
    const std::string path = PartialPath();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (::unlink(path.c_str()) == 0) {
        job_.FreshStart = 1;
        job_.Initialized = 0;
    }
}

void QNCliDrive::CompleteFile()
{
    if (alreadyRenamed_) {
        struct stat st {};
        job_.Completed = 1;
        if (::stat(FinalPath().c_str(), &st) == 0)
            job_.FileDate = PackFileDate(LocalDateTimeFields(st.st_mtime));
        return;
    }
    // The name is recorded before each rename is tried, never after: see OpenJob.
    const bool record = !storeDir_.empty() && job_.ExdNumber > 0;
    TCompletion done = CompletePartialFile(job_.SavePath, job_.TempFileName, job_.FileName,
                                           [&](const std::string& name) {
                                               if (record && name != job_.FileName)
                                                   ExdWriteText(job_, storeDir_, "SaveFileName", name);
                                           });
    if (!done.Ok) {
        Log(0, "完成文件改名失败: " + std::to_string(done.Error), fDMESSERROR);
        job_.Failed = 1;
        return;
    }
    if (done.NameChanged)
        job_.FileName = done.FileName;
    job_.Completed = 1;
    job_.FileDate = done.FileDate;
    if (serverFileTime_ >= 0) {
        // The file keeps the server's modification time (MDTM); the job shows it.
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(serverFileTime_), 0}};
        if (::utimensat(AT_FDCWD, FinalPath().c_str(), times, 0) == 0)
            job_.FileDate = PackFileDate(LocalDateTimeFields(time_t(serverFileTime_)));
    }
}

// A fresh start after a redirect saves under the name of the new URL when the job asks
// for the server's name.
void QNCliDrive::TakeServerName()
{
    TURLInfo info;
    if (AnalyseURL(curURL_, info) == ukUnsupported)
        return;
    AdoptServerName(DecodePercentText(info.FileName));
}

// The server's name (of a redirect or of Content-Disposition) replaces the job's on a
// fresh start when the job asks for it. It is sanitised into one plain name inside the
// save folder; the partial file gets a free name beside it, and a final name that is
// taken by then gets the usual free number at completion: nothing is replaced.
void QNCliDrive::AdoptServerName(const std::string& raw)
{
    if (!job_.UseServerName || !job_.FreshStart || Trim(raw).empty())
        return;
    const std::string name = SanitizeFileName(raw);
    if (name == job_.FileName)
        return;
    const std::string oldPartial = PartialPath();
    std::string base = name;
    UniqueFileName(job_.SavePath, base, kPartialFileExt);
    job_.FileName = name;
    job_.TempFileName = AddFileExt(base, kPartialFileExt);
    job_.NamesChanged = 1;
    if (!storeDir_.empty()) {
        ExdWriteText(job_, storeDir_, "TempFIleName", job_.TempFileName);
        ExdWriteText(job_, storeDir_, "SaveFileName", job_.FileName);
    }
    // The old partial file of a fresh start holds nothing worth keeping.
    struct stat st {};
    if (::lstat(oldPartial.c_str(), &st) == 0 && S_ISREG(st.st_mode) && oldPartial != PartialPath())
        ::unlink(oldPartial.c_str());
}

// A new period starts when the manager's stamp changes; a manager that never sets
// one (0) leaves the driver to its own 1.2-s clock.
void QNCliDrive::PeriodTick()
{
    if (job_.PeriodStamp != 0) {
        if (job_.PeriodStamp == lastStamp_)
            return;
        lastStamp_ = job_.PeriodStamp;
    } else {
        uint32_t now = GetTickCount32();
        if (!TickReached(now, lastPeriodTick_ + kRetryPeriodMs))
            return;
        lastPeriodTick_ = now;
    }
    NewPeriod();
}

// Retries wait whole periods; the speed budget starts again.
void QNCliDrive::NewPeriod()
{
    for (auto& conn : conns_) {
        TQNComponent& c = *conn.Cli;
        if (c.RetryPending && --c.RetryCountdown <= 0) {
            c.RetryCountdown = 0;
            c.RetryPending = 0;
        }
    }
    if (job_.SpeedLimited || speedWasLimited_)
        ResumeSpeedPaused();
    periodBytes_ = 0;
    speedWasLimited_ = job_.SpeedLimited != 0;
    // Small pieces keep a budget's overshoot small; without a limit, large ones.
    const size_t piece = job_.SpeedLimited
        ? size_t(std::clamp<int64_t>(job_.SpeedBudget / 16, 4096, 512 * 1024)) : 0;
    for (auto& conn : conns_)
        conn.Cli->LimitReadPiece(piece);
}

void QNCliDrive::PauseForSpeed(TConn& conn)
{
    if (conn.SpeedPaused)
        return;
    conn.SpeedPaused = true;
    conn.Cli->PauseReceive(true);
}

void QNCliDrive::ResumeSpeedPaused()
{
    const uint32_t now = GetTickCount32();
    for (auto& conn : conns_) {
        if (!conn.SpeedPaused)
            continue;
        conn.SpeedPaused = false;
        if (!conn.Active || conn.Cli->Stopped)
            continue;
        TQNComponent& c = *conn.Cli;
        // The pause was ours: it does not count as silence of the server.
        if (c.FTicksValid && c.FLastDataTick)
            c.SetTicks(0, now);
        c.PauseReceive(false);
    }
}

void QNCliDrive::CheckConnections()
{
    uint32_t now = GetTickCount32();
    for (size_t i = 0; i < conns_.size(); ++i) {
        TQNComponent& c = *conns_[i].Cli;
        if (c.RetryPending)
            continue;
        if (headerPhase_ && headerRequestEnded_ && i == 0) {
            if (redirectPending_) {
                FollowRedirect();
                return;
            }
            // The first request failed and its delay is over: learn the file again.
            headerRequestEnded_ = false;
            headerStarted_ = false;
            c.StopReason = 0;
            return;
        }
        if (!conns_[i].Active)
            continue;
        if (c.StopReason == 3) {
            CloseFile(c);
            ReleaseRange(c);
            c.StopReason = 0;
            MakeActive(int(i), false);
            continue;
        }
        if (!c.FTicksValid || c.RequestDone || conns_[i].SpeedPaused)
            continue;
        uint32_t connectTick = c.FConnectTick, dataTick = c.FLastDataTick;
        if (connectTick && job_.ConnectTimeout > 0 &&
            (now - connectTick) / 1000 > uint32_t(job_.ConnectTimeout)) {
            Log(int(i), "连接超时", fDMESSERROR);
            c.SetTicks(0, 0);
            c.AbortRequest();
        } else if (dataTick && job_.DataTimeout > 0 &&
                   (now - dataTick) / 1000 > uint32_t(job_.DataTimeout)) {
            Log(int(i), "数据超时", fDMESSERROR);
            c.SetTicks(0, 0);
            c.AbortRequest();
        }
    }
}

// The first request was redirected: the job's target moves and the first phase runs
// again. Every redirect of the run counts; past the limit, or to a scheme no connection
// speaks, the job fails rather than asking the same server again and again.
bool QNCliDrive::FollowRedirect()
{
    redirectPending_ = false;
    headerRequestEnded_ = false;
    headerStarted_ = false;
    conns_[0].Cli->StopReason = 0;
    const std::string url = redirectURL_;
    TURLParts parts = SplitURL(url);
    const int kind = url.find("://") == std::string::npos ? ukUnsupported : KindOfScheme(parts.Proto);
    const bool http = IsHttpKind(kind);
    const bool ftp = IsFtpKind(kind);
    if (!http && !ftp) {
        FailJob(0, "发生错误无法支持的文件重定向" + std::to_string(redirectStatus_) + ": " + url);
        return false;
    }
    if (++redirects_ > kMaxJobRedirects) {
        const bool loop = std::find(redirectChain_.begin(), redirectChain_.end(), url) != redirectChain_.end();
        FailJob(0, (loop ? "重定向循环: " : "重定向次数过多: ") + std::string("已经跟随了 ")
                       + std::to_string(kMaxJobRedirects) + " 次重定向, 第 " + std::to_string(redirects_) + " 次 ("
                       + std::to_string(redirectStatus_) + ") 又要到 " + url);
        return false;
    }
    redirectChain_.push_back(url);
    const std::string oldHost = curHost_;
    const int oldKind = curKind_;
    Log(0, "重定向到" + url, fDMESSCMD);
    urlChanged_ = true;
    curURL_ = url;
    // Credentials belong to the server they were given for, and never leave TLS for a
    // connection in clear, not even those the new URL carries (they came over TLS).
    const TCredentialCarry carry = CarryCredentials(SchemeOf(oldKind), oldHost, parts.Proto, parts.Host);
    if (carry == TCredentialCarry::OtherHost && parts.User.empty()) {
        curUser_.clear();
        curPass_.clear();
        useAuth_ = false;
    }
    SplitCurrentURL();
    if (carry == TCredentialCarry::LeavesTls) {
        if (useAuth_ || !curUser_.empty() || !curPass_.empty())
            Log(0, std::string("从 ") + SchemeOf(oldKind) + ":// 重定向到 " + parts.Proto + "://，不再发送用户名和密码",
                fDMESSTISHI);
        curUser_.clear();
        curPass_.clear();
        useAuth_ = false;
    }
    TURLInfo info;
    if (AnalyseURL(url, info) != ukUnsupported) {
        curReferer_ = std::string(SchemeOf(kind)) + "://" + UrlHost(info.Host);
        if (!Trim(info.Dir).empty())
            curReferer_ += "/" + info.Dir;
    }
    if (ftp) {
        const TproxyData* p = conns_[0].Proxy;
        ftpViaHttp_ = protocol_ == 2 && p && (p->Type == 1 || p->Type == 2);
        job_.FtpViaHttpProxy = ftpViaHttp_ ? 1 : 0;
        switchToFtp_ = protocol_ == 2 && !ftpViaHttp_;
    } else {
        ftpViaHttp_ = false;
    }
    std::lock_guard<std::mutex> g(mapMu_);
    map_.FreeNotDone();
    return true;
}

// After a redirect to ftp://: one FTP connection replaces the HTTP ones; the first
// connection's log goes on.
void QNCliDrive::SwitchToFtp()
{
    for (auto& conn : conns_) {
        CloseFile(*conn.Cli);
        conn.Cli->AbortRequest();
    }
    conns_.clear();
    job_.ActiveCount = 0;
    {
        std::lock_guard<std::mutex> g(logMu_);
        connLogs_.resize(std::min<size_t>(connLogs_.size(), 1));
    }
    protocol_ = 1;
    job_.Protocol = 1;
    {
        std::lock_guard<std::mutex> g(mapMu_);
        map_.FreeNotDone();
    }
    MakeActive(NewConnection(), true);
    headerPhase_ = true;
    headerStarted_ = false;
    headerRequestEnded_ = false;
}

// ---- connections ----

int QNCliDrive::NewConnection()
{
    std::unique_ptr<TQNComponent> cli;
    if (protocol_ == 1) {
        auto ftp = std::make_unique<TQNDNFtpClient>(thread_->Loop());
        ftp->MultiThreaded = true;
        ftp->SetClient(kQNClientFtp, ftp.get());
        ftp->FPassive = Passive ? 1 : 0;
        cli = std::move(ftp);
    } else {
        auto http = std::make_unique<THttpCli>(thread_->Loop());
        http->MultiThreaded = true;
        http->SetClient(kQNClientHttp, http.get());
        http->OnTlsDone = [this](THttpCli* h, int error) { TlsDone(*h, error); };
        http->OnTrace = [this](THttpCli* h, const std::string& text) { Log(h->ConnIndex, text, fDMESSTISHI); };
        cli = std::move(http);
    }
    TQNComponent* c = cli.get();
    c->ConnIndex = int32_t(conns_.size());
    c->RequestDone = 1;  // nothing runs yet
    c->OSQN_OnDocBegin = [this](TQNComponent* s) { DocBegin(s); };
    c->OSQN_OnDocData = [this](TQNComponent* s, const char* d, int32_t n) { DocData(s, d, n); };
    c->OSQN_OnRequestDone = [this](TQNComponent* s, TFtpRequest, int error, bool) { RequestDone(s, error); };
    c->OSQN_OnLocationChange = [this](TQNComponent* s) { LocationChange(s); };
    c->OSQN_OnHeaderData = [this](TQNComponent* s) {
        if (s->FClientKind == kQNClientHttp)
            Log(s->ConnIndex, s->OS_LastResponse(), fDMESSTISHI);
    };
    c->OSQN_OnCommand = [this](TQNComponent* s, std::string& line) {
        Log(s->ConnIndex, LogSafeCommand(line), fDMESSCMD);
    };
    c->OSQN_OnSessionConnected = [this](TQNComponent* s, int error) {
        if (error == 0)
            Log(s->ConnIndex, "已经连接", fDMESSTISHI);
    };
    c->onDisplayMess = [this](TQNComponent* s, const std::string& text, TDisplayMessTypeDef kind) {
        Log(s->ConnIndex, text, kind);
    };
    c->OSQN_QNCLIOutMessage = c->onDisplayMess;
    conns_.push_back(TConn{std::move(cli), false});
    {
        std::lock_guard<std::mutex> g(logMu_);
        if (connLogs_.size() < conns_.size())
            connLogs_.resize(conns_.size());
    }
    if (int32_t(conns_.size()) > peakConns_)
        peakConns_ = int32_t(conns_.size());
    return int(conns_.size()) - 1;
}

void QNCliDrive::MakeActive(int i, bool active)
{
    if (conns_[size_t(i)].Active == active)
        return;
    conns_[size_t(i)].Active = active;
    job_.ActiveCount += active ? 1 : -1;
}

void QNCliDrive::SetRange(TQNComponent& c, const TBlockRange& r, bool keepProgress)
{
    std::lock_guard<std::recursive_mutex> g(c.FLock);
    c.FirstBlock = r.FirstBlock;
    c.LastBlock = r.LastBlock;
    c.RangeBlocks = r.RangeBlocks;
    c.RangeStart = r.RangeStart;
    c.RangeLength = r.RangeLength;
    c.RangeToEnd = r.RangeToEnd ? 1 : 0;
    if (!keepProgress) {
        c.Received = 0;
        c.BlocksDone = 0;
        c.RangeFinished = 0;
        c.OS_RangeBegin(std::to_string(r.RangeStart));
        // A closed range: the server sends no more than the range's blocks, so a range
        // taken over late costs no bytes beyond it (a later take-over that shortens
        // this range still cuts the rest off at the new end).
        if (r.RangeLength > 0 && job_.FileSize > 0 && !job_.SizeUnknown)
            c.OS_RangeEnd(std::to_string(
                std::min<int64_t>(job_.FileSize, int64_t(r.LastBlock + 1) * kBlockSize) - 1));
    }
}

// The blocks of the range not yet complete become free for other connections.
void QNCliDrive::ReleaseRange(TQNComponent& c)
{
    {
        std::lock_guard<std::mutex> g(mapMu_);
        for (int32_t b = c.FirstBlock + c.BlocksDone; b <= c.LastBlock; ++b)
            if (map_.At(b) != kBlockDone)
                map_.Set(b, kBlockFree);
        map_.ReleaseOwner(uint8_t(c.ConnIndex));
    }
    SetRange(c, TBlockRange{}, false);
}

// The proxy of the next connection start: the rotation list with MultiProxy (entries
// that cannot carry this kind of connection are passed over), else the job's proxy.
const TproxyData* QNCliDrive::NextProxy(uint8_t clientKind)
{
    auto serves = [clientKind](const TproxyData& p) {
        return clientKind == kQNClientHttp ? ProxyServesHttp(p.Type) : ProxyServesFtp(p.Type);
    };
    if (job_.MultiProxy && !proxyList_.empty()) {
        for (size_t n = 0; n < proxyList_.size(); ++n) {
            if (proxyTurn_ >= proxyList_.size())
                proxyTurn_ = 0;
            const TproxyData& p = *proxyList_[proxyTurn_++];
            if (serves(p))
                return p.Type == 0 ? nullptr : &p;
        }
        return nullptr;
    }
    if (!job_.UseProxy)
        return nullptr;
    const TproxyData* p = clientKind == kQNClientFtp || (ftpViaHttp_ && job_.Protocol == 1 && ftpProxy_ &&
                                                          (ftpProxy_->Type == 1 || ftpProxy_->Type == 2))
        ? ftpProxy_.get() : httpProxy_.get();
    return p && p->Type != 0 && serves(*p) ? p : nullptr;
}

void QNCliDrive::StartConn(int i)
{
    TConn& conn = conns_[size_t(i)];
    TQNComponent& c = *conn.Cli;
    c.SetTicks(0, 0);
    c.RetryCountdown = 0;
    c.RetryPending = 0;
    if (conn.SpeedPaused) {
        conn.SpeedPaused = false;
        c.PauseReceive(false);
    }
    conn.Proxy = NextProxy(c.FClientKind);
    // Once the first answer gave the length, further blocks need not list the file.
    c.FKnownFileSize = !headerPhase_ && !job_.SizeUnknown ? job_.FileSize : 0;
    if (c.FClientKind == kQNClientFtp)
        ConfigureFtp(static_cast<TQNDNFtpClient&>(c), conn.Proxy);
    else
        ConfigureHttp(static_cast<THttpCli&>(c), conn.Proxy);
    if (c.FClientKind == kQNClientFtp && !IsUsableHost(curHost_)) {
        // No look-up can resolve it ("[::1" unclosed, "[zz::1]"): the same on every retry.
        FailJob(i, "下载失败, 重试无法解决: bad host \"" + PrintableText(curHost_) + "\"");
        return;
    }
    if (!PrepareTls(i))
        return;
    c.LimitReadPiece(job_.SpeedLimited
        ? size_t(std::clamp<int64_t>(job_.SpeedBudget / 16, 4096, 512 * 1024)) : 0);
    c.FLocalFileName = job_.TempFileName;
    c.RequestDone = 0;
    if (conn.Proxy)
        Log(i, "正在连接代理服务器 " + conn.Proxy->ServerName, fDMESSYIBAN);
    else
        Log(i, "正在连接服务器 " + curHost_, fDMESSYIBAN);
    c.FGotData = 0;
    c.FIdle = 1;
    c.StopReason = 0;
    c.StopCode = 0;
    try {
        c.StartRequest();
    } catch (const std::exception& e) {
        // The client refused to start: the attempt counts as a failed request.
        Log(i, e.what(), fDMESSERROR);
        RequestDone(&c, httperrBusy);
    }
}

void QNCliDrive::ConfigureFtp(TQNDNFtpClient& f, const TproxyData* proxy)
{
    f.HostName = curHost_;
    f.Port = curPort_;
    // The URL's path is percent-encoded and starts in the login folder; the server gets
    // the name as it is, relative to that folder, which this connection never leaves.
    f.HostFileName = FtpUrlPath(curPath_);
    f.UserName = curUser_.empty() ? "anonymous" : curUser_;
    f.PassWord = curPass_.empty() ? AnonPassword : curPass_;
    f.FAnonPass = AnonPassword;
    f.FPassive = Passive ? 1 : 0;
    // Set once: a session kept from the last range ends only when the way changes.
    f.SetConnectionType(!proxy ? ftpDirect
                        : proxy->Type >= 3 && proxy->Type <= 6 ? ftpProxy
                        : proxy->Type == 7 ? ftpSocks4 : ftpSocks5);
    f.ProxyServer.clear();
    f.ProxyUserName.clear();
    f.ProxyPassWord.clear();
    f.SocksServer.clear();
    f.SocksUserCode.clear();
    f.SocksPassword.clear();
    f.ViaProxy = 0;
    if (!proxy)
        return;
    f.ViaProxy = 1;
    if (proxy->Type >= 3 && proxy->Type <= 6) {
        f.ProxyServer = proxy->ServerName;
        f.ProxyPort = proxy->ServerPort;
        f.ProxyLogin = TFtpProxyLogin(proxy->Type);
        f.ProxyUserName = proxy->UserName;
        f.ProxyPassWord = proxy->PassWord;
    } else {
        f.SocksServer = proxy->ServerName;
        f.SocksPort = proxy->ServerPort;
        if (proxy->Authenticate) {
            f.SocksUserCode = proxy->UserName;
            f.SocksPassword = proxy->PassWord;
        }
    }
}

void QNCliDrive::ConfigureHttp(THttpCli& h, const TproxyData* proxy)
{
    h.TargetHost = curHost_;
    h.TargetPort = curPort_;
    h.TargetPath = curPath_;
    h.TargetScheme = ftpViaHttp_ ? "ftp" : curKind_ == ukHttps ? "https" : "http";
    h.URL = curURL_;
    h.Agent = httpAgent_.empty() ? StrOptDefault(soUserAgent) : httpAgent_;
    h.Accept = "*/*";
    h.Reference = curReferer_;
    const bool userHost = CarryCredentials(SchemeOf(userKind_), userHost_, SchemeOf(curKind_), curHost_)
                          == TCredentialCarry::Keep;
    h.Cookie = userHost ? httpCookie_ : std::string();
    h.ExtraHeaders = userHost ? httpHeaders_ : TRequestHeaders();
    h.NoCache = true;
    h.IfRange = validator_.IfRange;
    h.TargetUser = useAuth_ ? curUser_ : std::string();
    h.TargetPass = useAuth_ ? curPass_ : std::string();
    h.Username.clear();
    h.Password.clear();
    h.Proxy.clear();
    h.ProxyUsername.clear();
    h.ProxyPassword.clear();
    h.UseQNExProxyMode = false;
    h.SocksServer.clear();
    h.SocksUsercode.clear();
    h.SocksPassword.clear();
    h.SocksAuthentication = false;
    h.UseProxy = proxy != nullptr;
    if (!proxy)
        return;
    if (proxy->Type == 1 || proxy->Type == 2) {
        h.UseQNExProxyMode = proxy->Type == 2;
        h.Proxy = proxy->ServerName;
        h.ProxyPort = proxy->ServerPort;
        h.ProxyUsername = proxy->UserName;
        h.ProxyPassword = proxy->PassWord;
    } else {
        h.SocksServer = proxy->ServerName;
        h.SocksPort = proxy->ServerPort;
        h.SocksLevel = proxy->Type == 7 ? "4" : "5";
        if (proxy->Authenticate) {
            h.SocksAuthentication = true;
            h.SocksUsercode = proxy->UserName;
            h.SocksPassword = proxy->PassWord;
        }
    }
}

// ---- TLS ----

bool QNCliDrive::PrepareTls(int i)
{
    TQNComponent& c = *conns_[size_t(i)].Cli;
    const bool tls = IsTlsKind(curKind_);
    if (tls && c.FClientKind == kQNClientHttp && ftpViaHttp_) {
        // The proxy would fetch the file itself and see the login in clear.
        FailJob(i, std::string(SchemeOf(curKind_)) + ":// 不能经过 HTTP 代理下载");
        return false;
    }
    if (tls && !EnsureTls(i))
        return false;
    if (c.FClientKind == kQNClientHttp) {
        // (The FTP client warns of its own after each handshake.)
        if (tls && trust_.Insecure)
            Log(i, kInsecureWarning, fDMESSTISHI);
        // Also for http://: a redirect the client follows on its own may lead to https://.
        auto& h = static_cast<THttpCli&>(c);
        h.Tls = tls_;
        h.TlsSessions = tlsSessions_;
        return true;
    }
    auto& f = static_cast<TQNDNFtpClient&>(c);
    f.Encryption = curKind_ == ukFtps ? TFtpEncryption::Implicit
                 : curKind_ == ukFtpes ? TFtpEncryption::ExplicitRequired
                                       : TFtpEncryption::Plain;
    f.TlsContext = tls ? tls_ : nullptr;
    f.TlsSessions = tls ? tlsSessions_ : nullptr;
    return true;
}

bool QNCliDrive::EnsureTls(int i)
{
    if (tls_)
        return true;
    std::string error;
    tls_ = TTlsContext::Create(TTlsTrust{trust_.CaFile, trust_.Insecure}, &error);
    if (!tls_) {
        FailJob(i, "无法建立安全连接: " + error);
        return false;
    }
    tlsSessions_ = std::make_shared<TTlsSessionCache>();
    return true;
}

void QNCliDrive::TlsDone(THttpCli& h, int error)
{
    const TTcpSocket* s = h.CtrlSocket();
    if (error) {
        Log(h.ConnIndex, "TLS 握手失败: " + (s ? s->ErrorText(error) : SocketErrorText(error)), fDMESSERROR);
        return;
    }
    Log(h.ConnIndex, "TLS 连接已建立: " + s->TlsVersion() + " " + s->TlsCipher()
                         + (s->TlsSessionReused() ? " (会话复用)" : ""), fDMESSTISHI);
}

// ---- assigning work ----

void QNCliDrive::AssignWork(int given)
{
    int idle = given;
    if (idle < 0) {
        ReleaseIdleBlocks();
        for (size_t i = 0; i < conns_.size(); ++i) {
            TQNComponent& c = *conns_[i].Cli;
            if (conns_[i].Active && c.RangeFinished && !conns_[i].AwaitEnd) {
                if (!c.RequestDone)
                    c.AbortRequest();
                else
                    MakeActive(int(i), false);
                break;
            }
        }
        if (stopRequested_)
            return;
        for (size_t i = 0; i < conns_.size() && idle < 0; ++i) {
            TQNComponent& c = *conns_[i].Cli;
            if (!conns_[i].Active && !c.Stopped && !c.RetryPending && c.RequestDone)
                idle = int(i);
        }
        if (idle < 0) {
            if (int32_t(conns_.size()) >= maxConns_)
                return;
            idle = NewConnection();
        }
    }
    TQNComponent& c = *conns_[size_t(idle)].Cli;
    TWorkScan scan = ScanForWork(map_);
    if (scan.AllDone) {
        for (const auto& conn : conns_)
            if (conn.AwaitEnd)
                return;  // the last range's data must end first: the file may be longer
        allDone_ = true;
        thread_->PassSoon();  // the run ends now, not at the next pass: the next job waits for the slot
        return;
    }
    if (!job_.RangesOK && !headerPhase_) {
        // Without ranges the file can only come whole, from its start, on one connection.
        for (auto& conn : conns_)
            if (conn.Active)
                return;
        if (!scan.FreeRun)
            return;
        std::lock_guard<std::mutex> g(mapMu_);
        map_.Setup(job_.FileSize);
        job_.DoneSize = 0;
        TBlockRange whole = MakeRange(0, map_.BlockCount() - 1, map_.BlockCount(), job_.FileSize);
        SetRange(c, whole, false);
        c.OS_RangeBegin("");
        MarkRange(map_, whole, uint8_t(c.ConnIndex));
    } else if (scan.FreeRun) {
        SetRange(c, *scan.FreeRun, false);
        std::lock_guard<std::mutex> g(mapMu_);
        MarkRange(map_, *scan.FreeRun, uint8_t(c.ConnIndex));
    } else {
        if (!TakeOver(idle))
            return;
    }
    MakeActive(idle, true);
    StartConn(idle);
}

// Idle connections that never received data let go of their blocks; one that keeps
// failing without data is switched off when the job says so.
void QNCliDrive::ReleaseIdleBlocks()
{
    if (conns_.size() <= 1)
        return;
    for (size_t i = 0; i < conns_.size(); ++i) {
        TQNComponent& c = *conns_[i].Cli;
        if (conns_[i].Active || c.Stopped || c.FGotData)
            continue;
        {
            std::lock_guard<std::mutex> g(mapMu_);
            map_.ReleaseOwner(uint8_t(c.ConnIndex));
        }
        if (job_.StopConnAtMax && job_.ConnMaxErrors > 0 && c.ErrorCount >= job_.ConnMaxErrors) {
            c.Stopped = 1;
            c.AbortRequest();
            std::string text = "该线程%d次无数据自动关闭";
            text.replace(text.find("%d"), 2, std::to_string(c.ErrorCount));
            Log(int(i), text, fDMESSCMD);
        }
    }
}

bool QNCliDrive::TakeOver(int idle)
{
    std::vector<TRunningRange> running;
    std::vector<size_t> owners;
    for (size_t i = 0; i < conns_.size(); ++i) {
        TQNComponent& c = *conns_[i].Cli;
        if (!conns_[i].Active || c.RangeFinished || c.RequestDone || int(i) == idle)
            continue;
        running.push_back({RangeOf(c), c.BlocksDone});
        owners.push_back(i);
    }
    auto plan = PlanTakeOver(running, map_.BlockCount(), map_.TotalSize());
    if (!plan)
        return false;
    TQNComponent& victim = *conns_[owners[plan->Victim]].Cli;
    TQNComponent& taker = *conns_[size_t(idle)].Cli;
    // One connection's FLock at a time (SetRange takes it): holding the victim's while
    // the taker's is taken would order two FLocks both ways across take-overs.
    SetRange(victim, plan->Kept, true);
    SetRange(taker, plan->Given, false);
    std::lock_guard<std::mutex> m(mapMu_);
    MarkRange(map_, plan->Given, uint8_t(taker.ConnIndex));
    return true;
}

// ---- connection events ----

void QNCliDrive::DocBegin(TQNComponent* c)
{
    TRecordGuard record(job_.Lock.Mutex);
    const int i = c->ConnIndex;
    if (!job_.StartTick)
        job_.StartTick = GetTickCount32();
    if (stopRequested_ || restartPending_)
        return;
    // The FTP block download itself fails a retrieve the server would not position;
    // an HTTP server may answer a range with the whole file.
    THttpCli* h = c->FClientKind == kQNClientHttp ? static_cast<THttpCli*>(c) : nullptr;
    if (h && h->StatusCode() != 200 && h->StatusCode() != 206) {
        // 204, a 3xx without a Location, ...: no document, whatever the length says.
        c->StopCode = h->StatusCode();
        c->AbortRequest();
        return;
    }
    const bool whole = h && h->StatusCode() != 206;
    if (headerPhase_) {
        // A resume that meets another file fails in EvaluateHeader, which says so.
        const bool changed = !job_.FreshStart && !AnswerChange(*c).empty();
        if (h) {
            job_.RangesOK = (h->StatusCode() == 206 ||
                             LowerCase(h->AcceptRanges()).find("bytes") != std::string::npos) ? 1 : 0;
            // A chunked answer to the range asked for has no length to split by, whatever
            // it announces.
            if (h->Chunked() && h->StatusCode() != 206)
                job_.RangesOK = 0;
            AdoptServerName(h->DispositionName());
        } else {
            job_.RangesOK = c->FResumeSupported ? 1 : 0;
            serverFileTime_ = c->FServerFileTime;
        }
        if (whole && c->RangeStart > 0)
            job_.RangesOK = 0;  // asked for a range, got the whole file
        if (job_.RangesOK) {
            job_.CanResume = 1;
        } else {
            maxConns_ = 1;
            if (!changed)
                Log(i, "无法取得续传标志", fDMESSERROR);
        }
        c->WaitingHeader = 1;
        if (!EvaluateHeader(*c)) {
            job_.Failed = 1;
            RequestStop();
            c->AbortRequest();
            return;
        }
        c->WaitingHeader = 0;
        startOthers_ = true;
        thread_->PassSoon();
        headerPhase_ = false;
    } else if (const std::string change = AnswerChange(*c); !change.empty()) {
        // Never a byte of another version into the file.
        FileChanged(c, change);
        return;
    } else if (whole && c->RangeStart > 0) {
        // The server ignored the range: this connection's data would land at the wrong
        // offset. Only one connection from the file's start can go on.
        job_.RangesOK = 0;
        maxConns_ = 1;
        Log(i, "无法取得续传标志", fDMESSERROR);
        c->StopReason = 3;
        c->AbortRequest();
        for (auto& conn : conns_) {
            TQNComponent& o = *conn.Cli;
            if (!conn.Active || &o == c || o.RequestDone)
                continue;
            if (o.RangeStart == 0 && !o.RangeFinished) {
                // It reads from the start anyway: it takes the rest of the file.
                std::lock_guard<std::recursive_mutex> lo(o.FLock);
                std::lock_guard<std::mutex> m(mapMu_);
                const int32_t last = map_.BlockCount() - 1;
                SetRange(o, MakeRange(0, last, map_.BlockCount(), map_.TotalSize()), true);
                for (int32_t b = o.FirstBlock + o.BlocksDone + 1; b <= last; ++b)
                    if (map_.At(b) != kBlockDone)
                        map_.Set(b, uint8_t(o.ConnIndex));
            } else {
                o.StopReason = 3;
                o.AbortRequest();
            }
        }
        return;
    }
    Log(i, "开始接收数据", fDMESSYIBAN);
    if (c->FileStream < 0) {
        c->FileStream = OpenPartialFile(PartialPath(), false);
        if (c->FileStream < 0) {
            const int e = errno;
            c->StopReason = kStopDiskWrite;
            c->AbortRequest();
            FailJob(i, e == ENOENT ? std::string("错误:以前下载的文件不存在!!!!!") : FileErrorText(e, job_.SavePath, 0));
        }
    }
}

bool QNCliDrive::EvaluateHeader(TQNComponent& c)
{
    const int i = c.ConnIndex;
    const int64_t length = c.OS_FileLength();
    if (!job_.FreshStart) {
        if (DecideResume(job_.FileSize, map_, length) != TResumeDecision::Resume) {
            job_.FreshStart = 1;
            job_.Initialized = 0;
            Log(i, "错误:服务器文件长度改变!!!!!", fDMESSERROR);
            return false;
        }
        if (const std::string change = AnswerChange(c); !change.empty()) {
            // The blocks done are of the old version: they are dropped at the next start.
            job_.FreshStart = 1;
            job_.Initialized = 0;
            Log(i, std::string("错误:") + kFileChangedText + ", 下次开始时从头下载: " + change, fDMESSERROR);
            return false;
        }
        if (validator_.Empty())
            KeepValidator(AnswerValidator(c));  // a job of an older version kept none
        if (::access(PartialPath().c_str(), F_OK) != 0) {
            c.StopReason = 4;
            Log(i, "错误:以前下载的文件不存在!!!!!", fDMESSERROR);
            return false;
        }
        if (!job_.RangesOK) {
            // The whole file comes again from its start.
            std::lock_guard<std::mutex> g(mapMu_);
            map_.Setup(length);
            TBlockRange all = MakeRange(0, map_.BlockCount() - 1, map_.BlockCount(), length);
            SetRange(c, all, false);
            MarkRange(map_, all, uint8_t(i));
            job_.DoneSize = 0;
        }
        MakeActive(i, true);
        return true;
    }
    job_.Initialized = 1;
    {
        std::lock_guard<std::mutex> g(mapMu_);
        if (!map_.Setup(length)) {
            Log(i, "文件长度未知", fDMESSERROR);
            return false;
        }
    }
    const std::string path = PartialPath();
    if (length > 0) {
        if (!SetPartialFileSize(path, length)) {
            // Said as it is: a folder the user may not write to is no lack of space.
            Log(i, FileErrorText(errno, job_.SavePath, length), fDMESSERROR);
            return false;
        }
        if (CheckDisk) {
            TCheckDiskResult r = tq::CheckDisk(path, length);
            if (!r.Ok) {
                const bool space = r.Error == ENOSPC || r.Error == EDQUOT || r.Error == EIO;
                Log(i, space ? r.Message : FileErrorText(r.Error, job_.SavePath, length), fDMESSERROR);
                return false;
            }
        }
    } else {
        // An HTTP length of 0 is known: the document is empty (it completes the same way).
        if (length < 0 || c.FClientKind != kQNClientHttp)
            Log(i, "文件长度未知", fDMESSERROR);
        maxConns_ = 1;
        // The data are written from 0 as they come: a longer partial file of an attempt
        // before must not leave its tail behind the end of this one.
        if (!SetPartialFileSize(path, 0)) {
            Log(i, FileErrorText(errno, job_.SavePath, 0), fDMESSERROR);
            return false;
        }
    }
    c.FileStream = OpenPartialFile(path, true);
    if (c.FileStream < 0) {
        Log(i, FileErrorText(errno, job_.SavePath, length), fDMESSERROR);
        return false;
    }
    job_.SizeUnknown = length > 0 ? 0 : 1;
    job_.FileSize = length > 0 ? length : 0;
    job_.DoneSize = 0;
    KeepValidator(AnswerValidator(c));
    std::vector<TBlockRange> ranges = SplitBlocks(length, job_.RangesOK ? maxConns_ : 1);
    // A small file is split into fewer ranges than allowed (one for 5 blocks or fewer):
    // the run keeps to that many connections.
    maxConns_ = std::max<int32_t>(1, std::min<int32_t>(maxConns_, int32_t(ranges.size())));
    for (size_t k = 0; k < ranges.size(); ++k) {
        int n = k == 0 ? i : NewConnection();
        TQNComponent& conn = *conns_[size_t(n)].Cli;
        SetRange(conn, ranges[k], false);
        MakeActive(n, true);
        if (length > 0) {
            std::lock_guard<std::mutex> g(mapMu_);
            MarkRange(map_, ranges[k], uint8_t(n));
        }
    }
    job_.FreshStart = 0;
    return true;
}

void QNCliDrive::DocData(TQNComponent* c, const char* data, int32_t n)
{
    TRecordGuard record(job_.Lock.Mutex);
    if (headerPhase_ || stopRequested_ || restartPending_ || n <= 0)
        return;
    if (c->RangeFinished) {
        if (conns_[size_t(c->ConnIndex)].AwaitEnd)
            FileChanged(c, "服务器发送的数据超过了文件的长度 " + std::to_string(job_.FileSize) + " 字节");
        return;
    }
    StoreData(c, data, n);
    if (job_.SpeedLimited && !c->RangeFinished && !stopRequested_) {
        periodBytes_ += n;
        if (periodBytes_ >= int64_t(job_.SpeedBudget) - kSpeedBudgetSlack)
            PauseForSpeed(conns_[size_t(c->ConnIndex)]);
    }
}

void QNCliDrive::StoreData(TQNComponent* c, const char* data, int32_t n)
{
    std::lock_guard<std::recursive_mutex> g(c->FLock);
    job_.NoDataCount = 0;
    gotData_ = true;
    if (job_.SizeUnknown) {
        if (c->FileStream < 0 || !WriteAt(c->FileStream, c->Received, data, size_t(n))) {
            WriteFailed(c, c->FileStream < 0 ? EBADF : errno);
            return;
        }
        c->Received += n;
        std::lock_guard<std::mutex> m(mapMu_);
        map_.GrowTo(c->Received);
        // Every block but a partial last one is done: no count over the whole map for
        // each piece.
        job_.DoneSize = c->Received - c->Received % kBlockSize;
        return;
    }
    const TBlockRange range = RangeOf(*c);
    const TPieceClip clip = ClipPiece(range, c->Received, n);
    // FTP reads on to the file's end: bytes past the end of the last range are a longer
    // file than the one whose blocks the run holds.
    const bool ftpTail = c->FClientKind == kQNClientFtp && range.LastBlock >= map_.BlockCount() - 1;
    if (ftpTail && clip.Count < n) {
        FileChanged(c, "服务器发送的数据超过了文件的长度 " + std::to_string(job_.FileSize) + " 字节");
        return;
    }
    if (clip.Count > 0 &&
        (c->FileStream < 0 || !WriteAt(c->FileStream, clip.Offset, data, size_t(clip.Count)))) {
        WriteFailed(c, c->FileStream < 0 ? EBADF : errno);
        return;
    }
    {
        std::lock_guard<std::mutex> m(mapMu_);
        // Only blocks this piece completes add to the done size.
        for (int32_t b = c->BlocksDone; b < clip.BlocksDone; ++b)
            if (map_.At(range.FirstBlock + b) != kBlockDone)
                job_.DoneSize += map_.BlockLength(range.FirstBlock + b);
        const int32_t next = range.FirstBlock + clip.BlocksDone;
        const bool nextWasDone = !clip.Finished && map_.At(next) == kBlockDone;
        MarkPiece(map_, range, clip);
        if (nextWasDone && map_.At(next) != kBlockDone)
            job_.DoneSize -= map_.BlockLength(next);  // being received again
    }
    c->Received = clip.Received;
    c->BlocksDone = clip.BlocksDone;
    if (clip.Finished) {
        c->RangeFinished = 1;
        if (ftpTail)
            conns_[size_t(c->ConnIndex)].AwaitEnd = true;  // its end must come next
        else
            c->AbortRequest();  // the server would go on sending past the range
    }
}

// A piece could not be written: the job stops, saying why (a full disk with what the
// job still needs).
void QNCliDrive::WriteFailed(TQNComponent* c, int error)
{
    c->StopReason = kStopDiskWrite;
    c->AbortRequest();
    const int64_t needed = job_.SizeUnknown ? 0 : std::max<int64_t>(job_.FileSize - job_.DoneSize, 0);
    FailJob(c->ConnIndex, error == EBADF ? std::string(kWriteFailedText) : FileErrorText(error, job_.SavePath, needed));
}

// In the first phase the driver follows a redirect itself (so it can count them and
// take the server's name); later connections already ask the final URL.
void QNCliDrive::LocationChange(TQNComponent* c)
{
    TRecordGuard record(job_.Lock.Mutex);
    if (c->FClientKind != kQNClientHttp)
        return;
    if (!headerPhase_ || c->ConnIndex != 0 || redirectPending_) {
        // The client follows this one itself: an https:// target needs the job's trust.
        // (Raised at the header's end and again as the client sets out: once is enough.)
        auto* h = static_cast<THttpCli*>(c);
        if (h->State() == httpNotConnected || LowerCase(h->Location()).rfind("https://", 0) != 0)
            return;
        if (!EnsureTls(c->ConnIndex)) {
            c->AbortRequest();
            return;
        }
        if (trust_.Insecure)
            Log(c->ConnIndex, kInsecureWarning, fDMESSTISHI);
        h->Tls = tls_;
        h->TlsSessions = tlsSessions_;
        return;
    }
    redirectPending_ = true;
    redirectURL_ = c->OS_Locate();
    redirectStatus_ = c->Os_stateCode();
    c->AbortRequest();
}

void QNCliDrive::RequestDone(TQNComponent* c, int error)
{
    TRecordGuard record(job_.Lock.Mutex);
    thread_->PassSoon();  // the idle connection gets work without waiting for the tick
    const int i = c->ConnIndex;
    c->FIdle = 1;
    CloseFile(*c);
    conns_[size_t(i)].AwaitEnd = false;
    if (restartPending_) {
        c->RequestDone = 1;  // it goes with the restart; its end is no failure
        return;
    }
    if (redirectPending_ && i == 0 && headerPhase_) {
        c->StopReason = 6;
        headerRequestEnded_ = true;
        c->RequestDone = 1;
        return;
    }
    const int status = c->StopCode ? c->StopCode : c->Os_stateCode();
    bool failed = error != 0 || status > 399;
    if (c->RangeFinished)
        failed = false;
    if (headerPhase_)
        failed = true;
    std::string shortCause;  // the data ended cleanly before the range did
    if (!failed && !stopRequested_) {
        if (job_.SizeUnknown) {
            std::lock_guard<std::mutex> m(mapMu_);
            map_.FinishUnknown(c->Received);
            job_.FileSize = c->Received;
            job_.SizeUnknown = 0;
            job_.DoneSize = map_.DoneBytes();
            c->RangeFinished = 1;
        } else if (c->Received < c->RangeLength) {
            if (c->FClientKind == kQNClientFtp) {
                if (!ShortEnd(*c, shortCause)) {
                    c->RequestDone = 1;
                    return;
                }
            } else {
                shortCause = "服务器只发送了此段 " + std::to_string(c->RangeLength) + " 字节中的 "
                             + std::to_string(c->Received) + " 字节";
            }
            Log(i, "发生错误", fDMESSERROR);
            failed = true;
        }
        if (!failed) {
            c->RangeFinished = 1;
            Log(i, "此模块下载完毕", fDMESSCMD);
            c->SetTicks(0, 0);
        }
    }
    if (failed && !stopRequested_ && c->Stopped) {
        // Stopped by the user or by its error limit: its range goes back to the free blocks.
        Log(i, "用户停止", fDMESSERROR);
        if (headerPhase_)
            headerRequestEnded_ = true;
        else
            c->StopReason = 3;
    } else if (failed && !stopRequested_) {
        c->SetTicks(0, 0);
        ++c->ErrorCount;
        ++job_.FailureCount;
        const int code = c->StopCode ? c->StopCode : error ? error : status;
        // Every failed attempt says why, so a user sees the cause while it retries and
        // the last error line of a failed job names it.
        const std::string cause = shortCause.empty() ? c->OS_FailureText(error) : shortCause;
        if (!shortCause.empty())
            Log(i, "发生错误: " + cause, fDMESSERROR);  // no error code: the server said the transfer was complete
        else
            Log(i, "发生错误 Socket Error=" + std::to_string(code) + (cause.empty() ? "" : ": " + cause),
                fDMESSERROR);
        const bool serverSaid416 = c->FClientKind == kQNClientHttp && status == 416 &&
                                   (c->StopCode == 416 || static_cast<const THttpCli*>(c)->StatusFromServer());
        if (serverSaid416 && headerPhase_ && job_.FreshStart && c->RangeStart == 0 && !wholeWithoutRange_) {
            // "bytes=0-" unsatisfiable: the document is empty (or the server dislikes
            // ranges on it). Asked again at once without a range; not a failure.
            --c->ErrorCount;
            --job_.FailureCount;
            wholeWithoutRange_ = true;
            headerRequestEnded_ = true;
            c->RetryCountdown = 0;
            c->RetryPending = 0;
            c->RequestDone = 1;
            return;
        }
        if (c->OS_NotFound()) {
            Log(i, "无法找到文件!", fDMESSYIBAN);
            FailJob(i, "无法找到文件! (" + cause + ")");
        } else if (const int tlsError = FinalTlsError(*c, error)) {
            // The same certificate, the same refusal, comes back on every try.
            if (IsCertificateError(tlsError))
                FailJob(i, "证书错误, 不再重试: " + SocketErrorText(tlsError));
            else
                FailJob(i, "TLS 握手被服务器拒绝, 不再重试: " + cause);
        } else if (serverSaid416 && !headerPhase_) {
            // A range past the end of the file it had: the file got shorter meanwhile.
            FileChanged(c, "请求的范围超出了服务器上的文件 (416)", false);
            c->RequestDone = 1;
            return;
        } else if (serverSaid416) {
            // The range asked for is past the server's end: its file is shorter than the
            // one this job holds blocks of. The next start begins from nothing.
            job_.FreshStart = 1;
            job_.Initialized = 0;
            FailJob(i, "错误:服务器文件长度改变!!!!!");
        } else if (c->OS_FailureIsFinal(error)) {
            // A later connection refused while others still work (a server that allows
            // only so many connections may say 403 to the extra ones): only this one
            // gives up, its blocks go to the others. Otherwise the job ends.
            bool othersWork = false;
            for (size_t k = 0; k < conns_.size() && !headerPhase_; ++k)
                othersWork = othersWork || (int(k) != i && conns_[k].Active && !conns_[k].Cli->Stopped);
            if (othersWork) {
                c->Stopped = 1;
                Log(i, "此连接不再重试: " + cause, fDMESSCMD);
            } else {
                FailJob(i, "下载失败, 重试无法解决: " + cause);
            }
        } else if (job_.StopOnMaxRetries && job_.MaxRetries > 0 && job_.FailureCount >= job_.MaxRetries) {
            FailJob(i, "大于最大重试次数" + std::to_string(job_.MaxRetries) + LastCause(cause));
        } else if (!c->FGotData && ++job_.NoDataCount >= job_.MaxNoData && job_.StopOnMaxNoData &&
                   job_.MaxNoData > 0) {
            FailJob(i, "大于最大无数据读取次数" + std::to_string(job_.MaxNoData) + LastCause(cause));
        }
        if (!stopRequested_) {
            // A busy server may say how long to wait; the wait stays within the limits.
            int32_t wait = job_.RetryDelay;
            // (The status is the server's: a 503 page is aborted at its first piece.)
            if (c->FClientKind == kQNClientHttp && status == 503)
                wait = RetryWaitPeriods(job_.RetryDelay, static_cast<const THttpCli*>(c)->RetryAfter());
            if (!c->Stopped)
                Log(i, std::to_string(wait) + "秒钟后重试", fDMESSYIBAN);
            if (job_.SizeUnknown && !headerPhase_) {
                // Data without a length can only come again from the start.
                std::lock_guard<std::mutex> m(mapMu_);
                map_.Setup(0);
                job_.DoneSize = 0;
                job_.FreshStart = 1;
                headerPhase_ = true;
            }
            if (headerPhase_)
                headerRequestEnded_ = true;
            else
                c->StopReason = 3;  // its range goes back to the free blocks
            c->RetryCountdown = wait;
            c->RetryPending = wait > 0 ? 1 : 0;
        }
    }
    c->RequestDone = 1;
}

} // namespace tq
