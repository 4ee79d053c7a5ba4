#pragma once
// QNCliDrive runs one download job: a first connection learns the file's length and
// whether ranges work, the blocks are split among the job's connections, received
// pieces are written at their offsets and marked in the block map (kept on disk, so a
// stopped job resumes), idle connections take over free runs or halves of running
// ranges, and a complete file is renamed to its final name. Everything but the public
// entry points below runs on the job's worker thread.
//
// TLS (https://, ftps://, ftpes://, also after a redirect): one context per run, made
// from the trust of the settings when the first connection needs it, and one session
// cache that the run's connections share, so the first connection's session resumes on
// the others. A refused certificate fails the job at once; other TLS failures are
// retried like network errors, except a handshake the server refuses for good (no common
// version or cipher), which fails the job at once too. Credentials never follow a
// redirect from TLS to clear text.
//
// One file, one version: the validators of the first answer (download/JobValidator.h) are
// kept with the job; every ranged request carries If-Range, and every answer is checked
// against them and against the file's length. A file that changes while the job runs
// is dropped and fetched again from nothing (a few times at most); one that changed
// since the last run stops the job, whose next start begins from nothing. FTP has no
// If-Range: a retrieve that brings more bytes than the file has, or ends early twice at
// the same byte, shows the change.
//
// Locks: the worker changes the job record only while it holds the record's Lock
// (each pass and each connection event runs under it); the driver's own locks (the
// map's, the logs', a connection's FLock) are taken inside it, never before it. So a
// reader on another thread may hold the record's Lock and then copy the map or logs.
// A driver must not be destroyed under the record's Lock while its worker still runs.

#include "download/BlockMap.h"
#include "download/HDThread.h"
#include "download/JobDriver.h"
#include "download/JobValidator.h"
#include "download/QNDataSaveDataDefUnit.h"
#include "download/RangePlan.h"
#include "download/TQNComponent.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tq {

class THttpCli;
class TQNDNFtpClient;
class TTlsContext;
class TTlsSessionCache;

constexpr uint32_t kRetryPeriodMs = 1200;  // retries and limits count in these periods

// What a connection start goes through: nothing, an HTTP proxy, an FTP proxy or SOCKS.
// Type 1 and 2 serve HTTP connections only (an ftp:// job then runs over HTTP), 3 to 6
// FTP connections only; 0 (direct), 7 and 8 serve both.
bool ProxyServesHttp(int32_t type);
bool ProxyServesFtp(int32_t type);

// The longest wait before a retry, in periods: what the options allow for the retry
// delay. A server's Retry-After asks no longer than this.
constexpr int32_t kMaxRetryWaitPeriods = 100;
// The periods a connection waits after a 503 that asked for retryAfterSeconds: at least
// the job's retry delay, at most kMaxRetryWaitPeriods (never less than the delay).
int32_t RetryWaitPeriods(int32_t retryDelay, int64_t retryAfterSeconds);

// Redirects one run follows before the job fails.
constexpr int kMaxJobRedirects = 10;
// Times one run starts over because the server's file changed before the job fails.
constexpr int kMaxFileChangeRestarts = 3;
// The log's words for a file that changed on the server.
inline constexpr const char* kFileChangedText = "服务器上的文件已改变";
// Bytes short of the budget at which a period's reading pauses.
constexpr int32_t kSpeedBudgetSlack = 600;

class QNCliDrive : public TJobDriver {
public:
    // storeDir holds the job's block-map file and its INI file.
    QNCliDrive(TDLMangeData& job, std::string storeDir);
    ~QNCliDrive() override;  // stops the job and joins its thread
    QNCliDrive(const QNCliDrive&) = delete;
    QNCliDrive& operator=(const QNCliDrive&) = delete;

    // Raised on the worker thread with "OK" once the file is complete and renamed.
    std::function<void(QNCliDrive* sender, const std::string& text)> OnFinish;

    std::string AnonPassword = "tarvolin@example.com";
    bool CheckDisk = false;  // reserve the whole length before a fresh start
    bool Passive = true;     // FTP data connections

    // Before OpenJob: the anonymous password, the disk check, passive mode, the proxies
    // the manager resolved from the options and the trust of TLS connections.
    void Configure(TDriverSettings settings) override;
    // Prepares a run: protocol 1 (FTP), 2 (HTTP) or 3 (HTTPS; the URL's scheme decides
    // TLS for every protocol); fresh drops any old map, otherwise the map in the store is
    // loaded and only the blocks not done are fetched. False when the job cannot run
    // (unsupported protocol, no map file).
    bool OpenJob(int protocol, bool fresh) override;
    bool CanUseTls() const override { return true; }
    void StartThread() override;
    // From any thread: the stop is posted to the worker; the map is saved there.
    void StopAll() override;
    // The run is over (OnFinish already raised), or it was never started.
    bool Ended() const override;
    bool AllIdle() const override { return allIdle_.load(); }
    // True once the worker ended the run (the job's fields are then final).
    bool WaitEnded(std::chrono::milliseconds timeout);
    // From any thread: stops one connection (its range goes back to the free blocks) or
    // lets it work again. An index outside the connection list is ignored.
    void StopConnection(int i) override;
    void EnableConnection(int i) override;

    // For display: copies taken under the map's and the logs' locks.
    std::vector<uint8_t> CopyBlockMap() const override;
    std::vector<std::vector<std::string>> CopyConnLogs() const override;
    size_t ConnLogCount() const override;
    std::vector<std::string> CopyConnLog(size_t conn, size_t from) const override;
    size_t ConnLogLength(size_t conn) const override;
    // The most connections the run had at once.
    int32_t PeakConnections() const { return peakConns_.load(); }

private:
    struct TConn {
        std::unique_ptr<TQNComponent> Cli;
        bool Active = false;
        bool SpeedPaused = false;    // its sockets wait for the next period
        // FTP: its range ends at the file's end and is complete; the end of the data
        // must show that the file is no longer before the run completes.
        bool AwaitEnd = false;
        const TproxyData* Proxy = nullptr;  // what its current request goes through
    };
    using TRecordGuard = std::lock_guard<std::recursive_mutex>;

    int WorkerPass();
    int Pass();
    void FirstPhase();
    bool HandleStop();
    void FinishRun();
    void CompleteFile();
    void DropEmptyPartial();
    void PeriodTick();
    void NewPeriod();
    void PauseForSpeed(TConn& conn);
    void ResumeSpeedPaused();
    void CheckConnections();
    bool FollowRedirect();
    void SplitCurrentURL();
    void TakeServerName();
    void AdoptServerName(const std::string& raw);
    void SwitchToFtp();
    void ReleaseIdleBlocks();
    const TproxyData* NextProxy(uint8_t clientKind);
    void AssignWork(int given);
    bool TakeOver(int idle);

    int NewConnection();
    void StartConn(int i);
    void ConfigureFtp(TQNDNFtpClient& f, const TproxyData* proxy);
    void ConfigureHttp(THttpCli& h, const TproxyData* proxy);
    // The TLS of a connection about to start; false when the job failed instead.
    bool PrepareTls(int i);
    // The run's context and session cache, made at the first need; false (the job
    // failed, the reason logged) when the trust cannot be loaded.
    bool EnsureTls(int i);
    void TlsDone(THttpCli& h, int error);
    void MakeActive(int i, bool active);
    void SetRange(TQNComponent& c, const TBlockRange& r, bool keepProgress);
    void ReleaseRange(TQNComponent& c);
    void RequestStop();
    void FailJob(int i, const std::string& why);
    // The server's file is not the one this run fetches: the run starts over (at the
    // next pass, outside the connection's event).
    void FileChanged(TQNComponent* c, const std::string& why, bool abort = true);
    void RestartFromZero();
    // Why the answer of a connection shows another file than the run's (its validators,
    // a whole answer to If-Range, its length once the run knows it); empty when it is
    // the same file.
    std::string AnswerChange(TQNComponent& c);
    TFileValidator AnswerValidator(TQNComponent& c) const;
    void KeepValidator(const TFileValidator& v);
    // FTP: the data of a range ended cleanly before the range did (RETR reads to the
    // file's end); false when the run starts over instead.
    bool ShortEnd(TQNComponent& c, std::string& cause);

    void DocBegin(TQNComponent* c);
    bool EvaluateHeader(TQNComponent& c);
    void DocData(TQNComponent* c, const char* data, int32_t n);
    void StoreData(TQNComponent* c, const char* data, int32_t n);
    void WriteFailed(TQNComponent* c, int error);
    void RequestDone(TQNComponent* c, int error);
    void LocationChange(TQNComponent* c);
    void UpdateIdle();
    void Log(int i, const std::string& text, TDisplayMessTypeDef kind);
    std::string PartialPath() const;
    std::string FinalPath() const;

    TDLMangeData& job_;
    std::string storeDir_;
    std::unique_ptr<THDThread> thread_;
    std::vector<TConn> conns_;

    mutable std::mutex mapMu_;  // the map as the display copies it
    TBlockMap map_;
    TBlockMapFile mapFile_;
    std::string mapPath_;
    mutable std::mutex logMu_;
    std::vector<std::vector<std::string>> connLogs_;

    std::string curURL_, curHost_, curPath_, curPort_, curUser_, curPass_, curReferer_;
    int curKind_ = 0;  // of curURL_ (foundation/UrlUtils.h ukHttp, ukHttps...)
    bool useAuth_ = false;
    bool urlChanged_ = false;
    bool ftpViaHttp_ = false;  // an ftp:// URL asked through an HTTP proxy
    int protocol_ = 2;

    TTransferTrust trust_;
    // The job's request headers (Configure); its cookie and headers go to the host of the
    // job's URL only (userKind_, userHost_), not to another one a redirect names.
    std::string httpAgent_, httpCookie_;
    TRequestHeaders httpHeaders_;
    std::string userHost_;
    int userKind_ = 0;
    std::shared_ptr<TTlsContext> tls_;
    std::shared_ptr<TTlsSessionCache> tlsSessions_;

    std::unique_ptr<TproxyData> httpProxy_, ftpProxy_;
    TproxyList proxyList_;
    size_t proxyTurn_ = 0;

    // The first request's redirect, taken over from the connection.
    bool redirectPending_ = false;
    std::string redirectURL_;
    int redirectStatus_ = 0;
    int redirects_ = 0;
    std::vector<std::string> redirectChain_;  // the URLs this run was sent to

    TFileValidator validator_;     // of the file this run fetches, kept with the job
    bool restartPending_ = false;  // the file changed: the next pass starts over
    int fileRestarts_ = 0;
    int64_t shortEndAt_ = -1;      // FTP: the file offset where a range's data last ended early
    bool switchToFtp_ = false;
    bool wholeWithoutRange_ = false;  // the first request asks no range (after a 416 to "bytes=0-")
    bool gotData_ = false;            // a piece of this run reached the partial file

    // Speed limit of the current period.
    uint32_t lastStamp_ = 0;
    int64_t periodBytes_ = 0;
    bool speedWasLimited_ = false;
    std::atomic<bool> allIdle_{true};
    std::atomic<bool> ended_{false};
    int32_t maxConns_ = 1;
    std::atomic<int32_t> peakConns_{0};
    uint32_t lastPeriodTick_ = 0;

    bool headerPhase_ = true;
    bool headerStarted_ = false;
    bool headerRequestEnded_ = false;
    bool allDone_ = false;
    bool alreadyRenamed_ = false;  // the last run renamed the file but was not filed
    int64_t serverFileTime_ = -1;  // FTP: the file's time by MDTM (UTC seconds), -1 when none
    bool startOthers_ = false;
    bool stopRequested_ = false;
    bool stopInProgress_ = false;
    bool opened_ = false;
    std::atomic<bool> started_{false};
};

} // namespace tq
