#pragma once
// The FTP protocol engine: one control connection, at most one data connection.
// Every request is started asynchronously and ends with exactly one request-done,
// posted to the client's event loop so it never runs inside the socket event that
// ended the request. TFtpClient adds a time limit and synchronous calls that pump
// the loop until the client is ready again.

#include "ftp/FtpReply.h"
#include "platform/EventLoop.h"
#include "platform/TcpSocket.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq {

enum TFtpRequest : uint8_t {
    ftpNone, ftpOpenAsync, ftpUserAsync, ftpPassAsync, ftpCwdAsync, ftpConnectAsync,
    ftpReceiveAsync, ftpDirAsync, ftpLsAsync, ftpPortAsync, ftpGetAsync, ftpDirectoryAsync,
    ftpListAsync, ftpSystemAsync, ftpSystAsync, ftpQuitAsync, ftpAbortXferAsync, ftpSizeAsync,
    ftpPutAsync, ftpAppendAsync, ftpFileSizeAsync, ftpRqAbort, ftpMkdAsync, ftpRmdAsync,
    ftpRenameAsync, ftpDeleAsync, ftpRenAsync, ftpRenToAsync, ftpRenFromAsync, ftpDeleteAsync,
    ftpMkdirAsync, ftpRmdirAsync, ftpPwdAsync, ftpQuoteAsync, ftpCDupAsync, ftpDoQuoteAsync,
    ftpTransmitAsync, ftpTypeSetAsync, ftpRestAsync, ftpRestGetAsync, ftpRestartGetAsync,
    ftpRestPutAsync, ftpRestartPutAsync, ftpPbszAsync, ftpProtAsync, ftpFeatAsync, ftpOptsAsync, ftpMdtmAsync
};

enum TFtpOption : uint8_t { ftpAcceptLF, ftpNoAutoResumeAt };
// A set of TFtpOption: bit (1 << option).
using TFtpOptions = uint32_t;
constexpr TFtpOptions FtpOpt(TFtpOption o) { return TFtpOptions(1) << o; }

enum TFtpShareMode : uint8_t {
    ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone
};
enum TFtpConnectionType : uint8_t { ftpDirect, ftpProxy, ftpSocks4, ftpSocks4A, ftpSocks5 };

// TLS on the control and data connections. The values are those stored in the site
// record's encryption slot (SiteOpt::Encryption).
enum class TFtpEncryption : uint8_t {
    Plain = 0,              // no TLS
    ExplicitIfOffered = 1,  // AUTH TLS after the banner; a refusal (4xx, 5xx) goes on in plain, logged
    ExplicitRequired = 2,   // AUTH TLS after the banner; a refusal fails the connection (ftpes://)
    Implicit = 3,           // TLS from the first byte, before the banner (ftps://, port 990)
};

// The encryption a URL kind asks for: ftps:// Implicit, ftpes:// ExplicitRequired,
// anything else Plain.
TFtpEncryption FtpEncryptionOfKind(int urlKind);

// How the login names the target when ConnectionType is ftpProxy (the proxy kinds
// 3 to 6 of a proxy entry).
enum TFtpProxyLogin : uint8_t {
    ftpProxyUserAtHost = 3,      // USER user@host[:port], PASS password
    ftpProxyOpenHost = 4,        // [proxy login], OPEN host[:port], USER, PASS
    ftpProxySiteHost = 5,        // [proxy login], SITE host[:port], USER, PASS
    ftpProxySiteUserAtHost = 6,  // [proxy login], SITE user@host[:port], PASS
};

enum TFtpClientState : uint8_t {
    fcsNotConnected = 0, fcsReady = 1, fcsInternalReady = 2, fcsDnsLookup = 3, fcsConnected = 4,
    fcsAbort = 5, fcsInternalAbort = 6, fcsWaitingBanner = 7, fcsWaitingReply = 8
};

// One protocol step of a request. A multi-step request is a list of them, walked in
// order by one runner (see the plans in FtpCliqn.cpp). The proxy steps run before USER
// when the proxy login needs them.
enum TFtpStep : uint8_t {
    ftpStepNone = 0, ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepSize, ftpStepMkd,
    ftpStepRmd, ftpStepRenFrom, ftpStepRenTo, ftpStepGet, ftpStepDir, ftpStepQuit, ftpStepSyst,
    ftpStepDele, ftpStepPwd, ftpStepQuote, ftpStepPut, ftpStepTypeSet, ftpStepRest, ftpStepCDup,
    ftpStepLs, ftpStepAppend, ftpStepPort, ftpStepAbortXfer,
    ftpStepProxyUser, ftpStepProxyPass, ftpStepProxyOpen,
    ftpStepPbsz, ftpStepProt,  // "PBSZ 0", "PROT P": after the log-in of a TLS session
    ftpStepFeat, ftpStepMdtm,
    ftpStepOptsUtf8            // "OPTS UTF8 ON": after FEAT in a log-in, when UTF8 is offered
};

class FtpException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Local error codes that are not server replies.
constexpr int kFtpLocalFileError = 550;   // a local file could not be opened, read or written
constexpr int kFtpAbortedByApp = 426;     // OnProgress asked to stop
constexpr int kFtpBadArgument = 501;      // an argument would break the command line
constexpr int kFtpRelayRefused = 534;     // a PORT/PASV relay (site-to-site) on a TLS session

class TCustomFtpCli {
public:
    explicit TCustomFtpCli(TEventLoop& loop);
    virtual ~TCustomFtpCli();
    TCustomFtpCli(const TCustomFtpCli&) = delete;
    TCustomFtpCli& operator=(const TCustomFtpCli&) = delete;

    // Published properties.
    std::string HostName;
    std::string Port = "ftp";
    std::string LocalAddr = "0.0.0.0";
    std::string UserName;
    std::string PassWord;
    // A request takes HostDirName, HostFileName, LocalFileName, RenameTarget, RestartAt,
    // Binary and ftpNoAutoResumeAt once, when it starts: set while it runs, they are
    // for the next request.
    std::string HostDirName;
    std::string HostFileName;
    // The new name for RNTO (RenToAsync, RenAsync, RenameAsync).
    std::string RenameTarget;
    bool DisplayFileFlag = false;
    TFtpShareMode ShareMode = ftpShareExclusive;  // kept; Linux has no sharing modes
    TFtpOptions Options = FtpOpt(ftpAcceptLF);
    std::string ProxyServer;
    std::string ProxyPort = "ftp";
    TFtpProxyLogin ProxyLogin = ftpProxyUserAtHost;
    std::string ProxyUserName, ProxyPassWord;     // proxy's own login (kinds 4 to 6); empty: none
    std::string SocksServer, SocksPort, SocksUserCode, SocksPassword;
    // Offset for REST and for opening the local file. Read when a request starts; the
    // client writes back what it used (the local file's size for an automatic REST, 0
    // once a transfer has ended).
    int64_t RestartAt = 0;
    bool ProxyInUse = false;                      // read by the session driver's log text
    // TLS: set before the login. Encryption other than Plain needs TlsContext (a client
    // context; its trust decides the certificate checks). TlsSessions, when set, keeps
    // this client's sessions (a pool of its own in the cache, which may be shared, e.g.
    // by a job's connections), so that its next log-in resumes; data connections always
    // resume their control connection's session.
    TFtpEncryption Encryption = TFtpEncryption::Plain;
    // Directory listings (Dir, DirAsync, DirectoryAsync) by MLSD where the server offers
    // it: the log-in sequences then ask FEAT (a refusal changes nothing; UTF8 offered
    // brings "OPTS UTF8 ON", whose refusal changes nothing either), and a listing
    // refused with 500 or 502 goes again by LIST, as does every later one of the session
    // (501, "not a folder", goes again by LIST this once: LIST shows a file).
    // ListedByMlsd tells how the last listing's lines are to be read (MlsdLineToFileData
    // or the listing parser). Off: LIST only, and no FEAT in the log-in.
    bool UseMlsd = false;
    std::shared_ptr<TTlsContext> TlsContext;
    std::shared_ptr<TTlsSessionCache> TlsSessions;

    const std::string& LocalFileName() const { return FLocalFileName; }
    void SetLocalFileName(const std::string& name);
    // A caller-owned file descriptor used as the local file of the transfers that start
    // from now on, until SetLocalFileName; never closed here.
    void SetLocalStream(int fd);
    bool Binary() const { return FTypeLetter == 'I'; }
    void SetBinary(bool on) { FTypeLetter = on ? 'I' : 'A'; }
    TFtpConnectionType ConnectionType() const { return FConnectionType; }
    void SetConnectionType(TFtpConnectionType type);
    bool PassiveMode() const { return FPassiveMode; }
    void SetPassiveMode(bool on);
    uint8_t DisplayFileMode() const { return FDisplayFileMode; }
    void SetDisplayFileMode(uint8_t mode) { FDisplayFileMode = mode > 1 ? 0 : mode; }

    // Read-only state.
    const std::string& ErrorMessage() const { return FErrorMessage; }
    const std::string& LastReply() const { return FLastReply; }
    int ReplyCode() const { return FReplyCode; }
    int RequestResult() const { return FRequestResult; }
    TFtpClientState State() const { return FState; }
    TFtpRequest RequestType() const { return FRequestType; }
    int64_t BytesMoved() const { return FBytesMoved; }
    int64_t SizeValue() const { return FSizeValue; }
    // The file's time from the last MDTM (seconds since 1970, UTC); -1 when unreadable.
    int64_t MdtmValue() const { return FMdtmValue; }
    // What the server offered in its answer to FEAT in this session (nothing known
    // before FEAT, after a refusal, and after a new connect).
    const TFtpFeatures& Features() const { return FFeatures; }
    // The last listing (Dir...) came by MLSD.
    bool ListedByMlsd() const { return FListedByMlsd; }
    const std::string& DirValue() const { return FDirValue; }
    const std::string& DnsResult() const { return FDnsResult; }
    const std::string& PasvReply() const { return FPasvReply; }
    // The address and port the last 227 reply named (for site-to-site transfers only;
    // our own data connections go to the control connection's peer).
    const std::string& PasvReplyAddr() const { return FPasvReplyAddr; }
    int PasvReplyPort() const { return FPasvReplyPort; }
    bool Connected() const { return FConnected; }
    // The control connection runs over TLS (implicit, or AUTH TLS accepted); data
    // connections do too once PROT P was accepted.
    bool ControlTls() const { return FControlTls; }
    bool DataTls() const { return FDataTls; }
    // The kErrTls... code (or errno) of the TLS failure that ended the last request of
    // this session, 0 when none: IsCertificateError tells a refused certificate, which
    // no retry can cure, from a network failure. Cleared when a request sequence or a
    // connect starts.
    int TlsError() const { return FTlsError; }
    TTcpSocket& ControlSocket() { return *FControlSocket; }
    TEventLoop& Loop() const { return FLoop; }

    // Events.
    std::function<void(TCustomFtpCli&, std::string& msg)> OnDisplay, OnDisplayFile, OnError;
    // Whole received pieces of a display transfer in mode 1, without copies; when set it
    // takes the place of OnDisplayFile for them (bulk downloads into a block).
    std::function<void(TCustomFtpCli&, const char* data, size_t len)> OnDisplayData;
    std::function<void(TCustomFtpCli&, std::string& cmd)> OnCommand;
    std::function<void(TCustomFtpCli&)> OnResponse, OnStateChange;
    std::function<void(TCustomFtpCli&, int error)> OnSessionConnected, OnSessionClosed;
    std::function<void(TCustomFtpCli&, TFtpRequest rq, uint16_t error)> OnRequestDone;
    std::function<void(TCustomFtpCli&, int64_t count, bool& abort)> OnProgress;
    std::function<void(TCustomFtpCli&, bool& cancel)> OnReadyToTransmit;
    std::function<void(TCustomFtpCli&, const std::exception& e, bool& canClose)> OnBgException;

    // The one wait of every client: pumps the client's loop until the request under way
    // has ended (true when it succeeded). A stop (StopFlag turned true, the loop quitting)
    // aborts it with "426 Operation aborted."; Timeout seconds without progress abort it
    // with "426 Timeout". Progress moves the deadline on, so a slow transfer goes on.
    int32_t Timeout = 15;  // seconds; 0 waits without a limit
    const std::atomic<bool>* StopFlag = nullptr;  // set by the owner of a worker thread
    bool WaitReady();
    // The tick until which the wait under way may run.
    uint32_t WaitDeadline() const { return FWaitDeadline; }

    // Operations.
    virtual void SendCommandLine(const std::string& cmd);
    virtual void Display(const std::string& msg);
    virtual void AskReadyToTransmit(bool& cancel);
    virtual void DisplayFile(const std::string& msg);
    virtual void ReportError(const std::string& msg);
    // What TLS did that the user should see (established with version and cipher, an
    // AUTH TLS refusal that the session goes on without, the unchecked certificate of an
    // insecure context). Default: a "! " line of OnDisplay.
    virtual void ReportTls(const std::string& msg);
    virtual bool ReportProgress();
    virtual void ReportTransferStats();
    virtual void ReportBgException(const std::exception& e);
    virtual void PortAsync();
    virtual void OpenAsync();
    virtual void UserAsync();
    virtual void PassAsync();
    virtual void ConnectAsync();
    virtual void QuitAsync();
    virtual void Abort();
    virtual void GetAsync();
    virtual void GetStep();
    virtual void ReceiveAsync();
    virtual void PutAsync();
    virtual void PutStep();
    virtual void TransmitAsync();
    virtual void AppendAsync();
    virtual void AppendStep();
    virtual void AppendFileAsync();
    virtual void DirStep();
    virtual void DirAsync();
    virtual void LsStep();
    virtual void LsAsync();
    virtual void TypeSetAsync();
    virtual void TypeBinaryAsync();
    virtual void TypeAsciiAsync();
    virtual void PwdAsync();
    virtual void CwdAsync();
    virtual void CDupAsync();
    virtual void DirectoryAsync();
    virtual void ListAsync();
    virtual void SystAsync();
    virtual void SystemAsync();
    virtual void SizeAsync();
    virtual void FileSizeAsync();
    virtual void MkdAsync();
    virtual void MkdirAsync();
    virtual void RmdAsync();
    virtual void RmdirAsync();
    virtual void DeleAsync();
    virtual void DeleteAsync();
    virtual void RenFromAsync();
    virtual void RenToAsync();
    virtual void RenAsync();
    virtual void RenameAsync();
    virtual void QuoteAsync();
    virtual void DoQuoteAsync();
    virtual void AbortXferAsync();
    virtual void RestAsync();
    virtual void RestGetAsync();
    virtual void RestartGetAsync();
    virtual void RestPutAsync();
    virtual void RestartPutAsync();
    // FEAT: a refusal (500, 502) fails the request and leaves Features() unknown.
    virtual void FeatAsync();
    // "OPTS UTF8 ON": names travel as UTF-8 (ours always are); a refusal fails the request.
    virtual void OptsUtf8Async();
    // MDTM HostFileName: MdtmValue().
    virtual void MdtmAsync();

    // Ends a running download (RETR, LIST, NLST) before the server's end of file and
    // keeps the session: the data connection is closed, ABOR goes out, and the replies
    // still due (the transfer's final reply, then ABOR's) are read so that the control
    // connection stays in step. The request ends with kFtpAbortedByApp. ABOR answered
    // other than 2xx leaves the session out of step; no answer within AbortReplyWaitMs
    // closes it (Abort). Without a download under way it is Abort; while one such end
    // is under way it does nothing.
    void AbortTransfer();
    uint32_t AbortReplyWaitMs = 5000;   // also the wait for a final reply after a local failure
    // The control connection is open, no request runs and every reply received answered
    // a command of ours: the next command's reply cannot be mistaken. Off after a reply
    // that came while nothing was asked, until the next connect.
    bool InStep() const;

protected:
    // Which routine reads the next final reply.
    enum TReplyHandler : uint8_t {
        rhNone, rhEvaluate, rhDataFirst, rhDataSecond, rhStorReply, rhStorFinal, rhAuthTls, rhAbortReplies
    };
    enum TDoneHandler : uint8_t { dhNone, dhQuit };

    // The arguments of the request under way, taken from the properties when it starts.
    struct TFtpRequestArgs {
        std::string HostDir, HostFile, LocalFile, RenameTarget;
        int LocalStream = -1;        // SetLocalStream: the caller's descriptor in place of LocalFile
        int64_t RestartAt = 0;
        char Type = 'I';
        bool NoAutoResume = false;   // ftpNoAutoResumeAt
    };

    void SetState(TFtpClientState s);
    void RaiseClientError(const std::string& msg);
    // A request that cannot start: reports the error and, unless the caller is told
    // by an exception, ends the request at once with code.
    void FailStart(const std::string& msg, int code);
    bool EnsureReady();
    void SendCmdAsync(TFtpRequest rq, TFtpStep step, const std::string& cmd, std::initializer_list<int> ok,
                      TDoneHandler done = dhNone);
    // A request (or a step of one) has ended: a plan goes on with its next step when
    // the code is 0, anything else ends the request (EndRequest).
    void FinishRequest(int code);
    void EndRequest(int code);
    void PostRequestDone(int code);
    // Takes the request's arguments from the properties, unless a request is under way
    // (a plan running, or the client not ready: the call will be refused).
    void TakeArgs();
    // The offset the request uses, written back to RestartAt for the caller.
    void SetRestartAt(int64_t offset);
    // Multi-step requests: StartPlan lays out the steps (adding the proxy, TLS and FEAT
    // steps the log-in needs) and RunNextStep walks them, one step per call, passing
    // over those with nothing to do (StepApplies).
    void StartPlan(TFtpRequest rq, std::initializer_list<TFtpStep> steps);
    void RunNextStep();
    bool InPlan() const { return !FPlan.empty(); }
    bool StepApplies(TFtpStep step, TFtpStep prev) const;
    void RunStep(TFtpStep step);
    void ExtractResult();
    void SetErrorOnce(const std::string& msg);
    void SetReplyError(const std::string& reply, int code);

    // Control connection.
    void ControlLookupDone(int error);
    void ControlConnected(int error);
    void ControlDataAvailable();
    void ControlClosed(int error);
    void HandleReplyLine(const std::string& line);
    void EvaluateReply();

    // TLS on the control connection: right after the connect (implicit) or after the
    // banner's "AUTH TLS" was answered 234 (explicit). Any failure closes the session:
    // nothing goes on in plain text once TLS was asked for and agreed.
    void SendAuthTls();
    void AuthTlsReply();
    void StartControlTls();
    void ControlTlsStarted(int error);
    void ControlTlsFailed(int error, const std::string& text);
    // PBSZ/PROT steps are due: the control connection is secured, data not yet.
    bool DataProtectionDue() const { return FControlTls && !FDataTls; }
    // TLS on the data connection (when PROT P is on) before any byte moves, then
    // DataSocketReady. A failure ends the transfer.
    void SecureDataSocket();
    void DataSocketReady();
    void DataTlsFailed(int error);
    // A TLS error that ended a data connection, as the transfer's result (426).
    int DataTlsEnd(int error);

    // Data connection.
    std::unique_ptr<TTcpSocket> NewDataSocket();
    void DropDataSocket(bool reset);
    void DropListenSocket();
    void Retire(std::unique_ptr<TTcpSocket> s);
    bool ConnectPassiveData(std::function<void(int)> onConnected);
    void StartDownload(TFtpRequest rq, const char* dataCommand);
    void StartUpload(bool append);
    void DataFirstReply();
    void DataSecondReply();
    void AbortTransferReply();
    void CancelAbortTimer();
    void RefuseTransfer(int code);
    void InstallUploadSentHandler();
    void FailTransfer(int code, const std::string& logLine);
    void DownloadAccepted();
    void DownloadDataAvailable();
    void DownloadDataClosed(int error);
    void DownloadCompletionTest();
    void InstallDownloadHandlers();
    void SendStorCommand();
    void StorReply();
    void StorFinalReply();
    void UploadSend();
    void UploadDataInput();
    void CloseUploadData();
    void UploadDataClosed(int error);
    void UploadCompletionTest();
    void AcceptData();
    void AttachAcceptedData();
    void DeliverDisplayData(const char* data, size_t len);
    void LocalTransferError(const std::string& note, const std::string& error);
    void AwaitFinalReplyBriefly();
    bool OpenLocalForDownload();
    void TakeLocalStream();
    bool CheckLocalWritable();
    void DropLocalStream();
    bool HasLocalStream() const { return FLocalFd >= 0; }
    std::string DataTargetHost() const;
    bool ArgumentsSafe(std::initializer_list<const std::string*> args);
    // Runs a socket or posted handler, turning an escaping exception into OnBgException.
    void Guard(const std::function<void()>& fn);

    TEventLoop& FLoop;
    std::shared_ptr<bool> FAlive;
    std::unique_ptr<TTcpSocket> FControlSocket;
    std::unique_ptr<TTcpSocket> FDataSocket;
    std::unique_ptr<TTcpSocket> FListenSocket;
    std::vector<std::unique_ptr<TTcpSocket>> FRetired;

    std::string FLocalFileName;
    char FTypeLetter = 'I';
    TFtpConnectionType FConnectionType = ftpDirect;
    bool FPassiveMode = false;
    uint8_t FDisplayFileMode = 0;
    bool FAppend = false;
    uint32_t FStartTick = 0, FStopTick = 0;
    TFtpClientState FState = fcsReady;
    int FReplyCode = 0;
    int FRequestResult = 0;
    TFtpRequestArgs FArgs;
    std::vector<TFtpStep> FPlan;     // the steps of the running multi-step request
    size_t FPlanPos = 0;             // the next one to look at
    TFtpStep FCurrentStep = ftpStepNone;
    int FSequenceResult = 0;
    bool FRequestDone = false;
    TFtpRequest FRequestType = ftpNone;
    int FLocalStreamFd = -1;         // SetLocalStream, for the next transfers
    int FLocalFd = -1;               // the running transfer's local stream
    bool FExternalStream = false;    // FLocalFd is the caller's: never closed here
    std::string FRecvBuffer;
    int FMultiLineCode = 0;   // code of an open "ddd-" reply, 0 when none
    std::string FLastReply;
    std::string FSavedReply;
    int FSavedCode = -1;
    std::string FPasvReply, FPasvReplyAddr;
    int FPasvReplyPort = 0;
    bool FEpsvRefused = false;       // the server answered EPSV with 500/502: PASV from then on
    bool FEpsvSent = false;          // the running port step sent EPSV
    int FDataCloseError = 0;
    std::string FDataCommand;
    bool FConnected = false;
    bool FControlTls = false;        // the control connection's handshake is done
    bool FDataTls = false;           // PROT P accepted: data connections start TLS
    bool FDataReady = false;         // the data socket is connected and secured when it must be
    bool FDataInputSeen = false;     // the upload's data connection has had input
    TimerId FCloseWaitTimer = 0;     // an upload's close waits for the server's TLS tickets
    int FTlsError = 0;
    std::string FBanner;             // the 220 line, while AUTH TLS is asked
    bool FQuitting = false;          // QUIT was accepted; the close ends the request
    bool FAborted = false;           // Abort was called in this session
    bool FOutOfStep = false;         // a reply came that no command of ours asked for
    int FAbortRepliesDue = 0;        // AbortTransfer: final replies still to read
    TimerId FAbortTimer = 0;         // AbortTransfer: the wait for them
    int64_t FBytesMoved = 0;
    int64_t FSizeValue = 0;
    int64_t FMdtmValue = -1;
    TFtpFeatures FFeatures;
    bool FListedByMlsd = false;
    bool FMlsdRefused = false;               // MLSD answered 500/502 in this session
    bool FListOnce = false;                  // MLSD said 501 (no folder): the retry lists by LIST
    std::vector<std::string> FReplyLines;   // the lines of the reply being read (FEAT)
    std::string FDirValue;
    std::string FErrorMessage;
    std::string FDnsResult;
    TReplyHandler FNext = rhNone;
    TDoneHandler FDone = dhNone;
    std::vector<int> FOkCodes;
    int FRestReplyCode = 0;
    int FLoginReplyCode = 0;  // reply to the step that named the user (USER or the proxy's SITE)
    // Transfer flags.
    bool FFinalReply = false, FDataClosed = false, FEof = false, FStorAccepted = false, FDataUp = false;
    uint8_t FDataDirection = 0;      // of the transfer using the data connection: 1 in, 2 out
    bool FTransferAccepted = false;  // the server accepted RETR/LIST/NLST; data may be taken
    int FLocalError = 0;             // a client-side failure during the transfer (code)
    std::vector<char> FIoBuffer;
    std::string FLinePending;        // line-mode display: text after the last line end
    uint32_t FWaitDeadline = 0;      // of the wait under way (WaitReady)
};

class TFtpClient : public TCustomFtpCli {
public:
    explicit TFtpClient(TEventLoop& loop) : TCustomFtpCli(loop) {}

    bool MultiThreaded = false;    // kept for callers; every client pumps its own loop

    // Starts a request and waits for its end (WaitReady); false when it failed or could
    // not start.
    bool RunAndWait(const std::function<void()>& proc);

    bool Connect() { return RunAndWait([this] { ConnectAsync(); }); }
    bool Cwd() { return RunAndWait([this] { CwdAsync(); }); }
    bool Pwd() { return RunAndWait([this] { PwdAsync(); }); }
    bool AbortSync() { return RunAndWait([this] { Abort(); }); }
    bool Dir() { return RunAndWait([this] { DirAsync(); }); }
    bool Mkd() { return RunAndWait([this] { MkdAsync(); }); }
    bool Size() { return RunAndWait([this] { SizeAsync(); }); }
    bool Quote() { return RunAndWait([this] { QuoteAsync(); }); }
};

} // namespace tq
