#include "ftp/FtpCliqn.h"

#include "foundation/UrlUtils.h"
#include "ftp/FtpReply.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace tq {

namespace {

constexpr size_t kReplyBufferLimit = 4095;   // a reply line longer than this is refused
constexpr size_t kIoPiece = 512 * 1024;       // one read or write of the data connection
constexpr int kPiecesPerEvent = 64;           // then other events get their turn
constexpr size_t kSendQueueHigh = 1024 * 1024;
constexpr uint32_t kTicketWaitMs = 500;       // an upload's close waits this long for TLS 1.3 tickets

std::string WinsockText(int error) {
    return SocketErrorText(error) + " (Winsock error #" + std::to_string(error) + ")";
}

std::string ErrnoText(int e) { return std::strerror(e); }

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

TSocksLevel SocksLevelOf(TFtpConnectionType t) {
    switch (t) {
    case ftpSocks4: return TSocksLevel::Socks4;
    case ftpSocks4A: return TSocksLevel::Socks4A;
    case ftpSocks5: return TSocksLevel::Socks5;
    default: return TSocksLevel::None;
    }
}

// Raw commands that set up a data connection the client does not manage: those of the
// site-to-site relay (PASV on one server, PORT and the transfer commands on the two).
// Over TLS the two servers would have to run a TLS handshake with each other, which
// they cannot without commands of their own, so a TLS session refuses them.
bool IsRelayCommand(const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    for (char& ch : verb) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    for (const char* v : {"PORT", "EPRT", "PASV", "EPSV", "RETR", "STOR", "STOU", "APPE"})
        if (verb == v) return true;
    return false;
}

} // namespace

TFtpEncryption FtpEncryptionOfKind(int urlKind) {
    if (urlKind == ukFtps) return TFtpEncryption::Implicit;
    if (urlKind == ukFtpes) return TFtpEncryption::ExplicitRequired;
    return TFtpEncryption::Plain;
}

TCustomFtpCli::TCustomFtpCli(TEventLoop& loop) : FLoop(loop), FAlive(std::make_shared<bool>(true)) {
    FControlSocket = std::make_unique<TTcpSocket>(FLoop);
}

TCustomFtpCli::~TCustomFtpCli() {
    *FAlive = false;
    if (FCloseWaitTimer) FLoop.CancelTimer(FCloseWaitTimer);
    CancelAbortTimer();
    FDataSocket.reset();
    FListenSocket.reset();
    FControlSocket.reset();
    FRetired.clear();
    DropLocalStream();
}

// ---- properties ----

// Both only name the local side of the next transfer: a running one keeps its own.
void TCustomFtpCli::SetLocalFileName(const std::string& name) {
    FLocalStreamFd = -1;
    FLocalFileName = name;
}

void TCustomFtpCli::SetLocalStream(int fd) { FLocalStreamFd = fd < 0 ? -1 : fd; }

void TCustomFtpCli::SetConnectionType(TFtpConnectionType type) {
    if (FConnected) {
        RaiseClientError("FTP component connected");
        return;
    }
    FConnectionType = type <= ftpSocks5 ? type : ftpDirect;
    if (FConnectionType != ftpDirect) FPassiveMode = true;
}

void TCustomFtpCli::SetPassiveMode(bool on) { FPassiveMode = FConnectionType != ftpDirect ? true : on; }

// ---- events and reports ----

void TCustomFtpCli::SetState(TFtpClientState s) {
    if (s == FState) return;
    FState = s;
    if (OnStateChange) OnStateChange(*this);
}

void TCustomFtpCli::SendCommandLine(const std::string& cmd) {
    std::string c = cmd;
    if (OnCommand) OnCommand(*this, c);
    Display("> " + c);
    if (FControlSocket && FControlSocket->State() == TSocketState::Connected) FControlSocket->Send(c + "\r\n");
}

void TCustomFtpCli::Display(const std::string& msg) {
    if (OnDisplay) {
        std::string m = msg;
        OnDisplay(*this, m);
    }
}

void TCustomFtpCli::AskReadyToTransmit(bool& cancel) {
    if (OnReadyToTransmit) OnReadyToTransmit(*this, cancel);
}

void TCustomFtpCli::DisplayFile(const std::string& msg) {
    if (OnDisplayFile) {
        std::string m = msg;
        OnDisplayFile(*this, m);
    }
}

void TCustomFtpCli::ReportError(const std::string& msg) {
    if (OnError) {
        std::string m = msg;
        OnError(*this, m);
    }
}

void TCustomFtpCli::ReportTls(const std::string& msg) { Display("! " + msg); }

void TCustomFtpCli::RaiseClientError(const std::string& msg) {
    if (OnError)
        ReportError(msg);
    else
        throw FtpException(msg);
}

void TCustomFtpCli::FailStart(const std::string& msg, int code) {
    // Inside a multi-step request, or when errors go to OnError, the request ends now
    // with its request-done; otherwise the caller learns it from the exception.
    if (FErrorMessage.empty()) FErrorMessage = msg;
    FReplyCode = code;
    FRequestResult = code;
    if (!InPlan() && !OnError) throw FtpException(msg);
    Display("! " + msg);
    if (OnError) ReportError(msg);
    FRequestDone = false;
    FinishRequest(code);
}

bool TCustomFtpCli::EnsureReady() {
    if (FState == fcsReady || FState == fcsInternalReady) return true;
    RaiseClientError("FTP component not ready");
    return false;
}

void TCustomFtpCli::ReportBgException(const std::exception& e) {
    bool canClose = true;
    if (OnBgException) OnBgException(*this, e, canClose);
}

void TCustomFtpCli::Guard(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ReportBgException(e);
    }
}

bool TCustomFtpCli::WaitReady() {
    FWaitDeadline = GetTickCount32() + uint32_t(std::max(Timeout, 0)) * 1000;
    auto ready = [this] { return FState == fcsReady || FState == fcsInternalReady; };
    auto stopped = [this] { return FLoop.Quitting() || (StopFlag && StopFlag->load()); };
    bool stop = false;
    for (;;) {
        if (ready()) return FRequestResult == 0;
        if (stopped()) {
            stop = true;
            break;
        }
        const uint32_t now = GetTickCount32();
        if (Timeout > 0 && TickReached(now, FWaitDeadline)) break;
        // Short slices: a transfer in progress moves the deadline on.
        uint32_t slice = 100;
        if (Timeout > 0) slice = std::min<uint32_t>(slice, FWaitDeadline - now);
        FLoop.PumpUntil([&] { return ready() || stopped(); }, std::chrono::milliseconds(std::max<uint32_t>(slice, 1)));
    }
    Abort();
    FErrorMessage = stop ? "426 Operation aborted." : "426 Timeout";
    FReplyCode = 426;
    FRequestResult = 426;
    return false;
}

bool TCustomFtpCli::ReportProgress() {
    if (Timeout > 0) FWaitDeadline = GetTickCount32() + uint32_t(Timeout) * 1000;
    bool abort = false;
    if (OnProgress) OnProgress(*this, FBytesMoved + std::max<int64_t>(FArgs.RestartAt, 0), abort);
    if (!abort) return true;
    Display("! Abort requested");
    if (!FLocalError) {
        FLocalError = kFtpAbortedByApp;
        SetErrorOnce("426 Transfer aborted by application");
    }
    DropDataSocket(true);
    if (FDataDirection == 2)
        UploadCompletionTest();
    else
        DownloadCompletionTest();
    return false;
}

void TCustomFtpCli::ReportTransferStats() {
    FStopTick = GetTickCount32();
    Display("! " + TransferStatsText(FBytesMoved, FStartTick, FStopTick));
}

void TCustomFtpCli::SetErrorOnce(const std::string& msg) {
    if (FErrorMessage.empty()) FErrorMessage = msg;
}

void TCustomFtpCli::SetReplyError(const std::string& reply, int code) {
    FLastReply = reply;
    FReplyCode = code;
    FRequestResult = code;
    SetErrorOnce(reply);
}

bool TCustomFtpCli::ArgumentsSafe(std::initializer_list<const std::string*> args) {
    for (const std::string* a : args)
        if (HasCommandBreak(*a)) return false;
    return true;
}

// ---- request bookkeeping ----

void TCustomFtpCli::TakeArgs() {
    if (InPlan() || !(FState == fcsReady || FState == fcsInternalReady)) return;
    FArgs.HostDir = HostDirName;
    FArgs.HostFile = HostFileName;
    FArgs.LocalFile = FLocalFileName;
    FArgs.LocalStream = FLocalStreamFd;
    FArgs.RenameTarget = RenameTarget;
    FArgs.RestartAt = RestartAt;
    FArgs.Type = FTypeLetter;
    FArgs.NoAutoResume = (Options & FtpOpt(ftpNoAutoResumeAt)) != 0;
}

void TCustomFtpCli::SetRestartAt(int64_t offset) {
    FArgs.RestartAt = offset;
    RestartAt = offset;
}

void TCustomFtpCli::FinishRequest(int code) {
    if (FRequestDone) return;
    FRequestDone = true;
    if (code == 0 && InPlan()) {
        if (FState != fcsAbort) SetState(fcsInternalReady);
        RunNextStep();
        return;
    }
    EndRequest(code);
}

void TCustomFtpCli::EndRequest(int code) {
    FRequestDone = true;
    SetState(fcsReady);
    DropDataSocket(true);
    DropListenSocket();
    FAbortRepliesDue = 0;
    CancelAbortTimer();
    if (InPlan() && FSavedCode >= 0) {
        FLastReply = FSavedReply;
        FReplyCode = FSavedCode;
    }
    FPlan.clear();
    FPlanPos = 0;
    FNext = rhNone;
    FRequestResult = code;
    PostRequestDone(code);
}

void TCustomFtpCli::PostRequestDone(int code) {
    std::weak_ptr<bool> alive = FAlive;
    const TFtpRequest rq = FRequestType;
    FLoop.Post([this, alive, rq, code] {
        auto a = alive.lock();
        if (!a || !*a) return;
        Guard([&] {
            if (OnRequestDone) OnRequestDone(*this, rq, uint16_t(code));
        });
    });
}

void TCustomFtpCli::SendCmdAsync(TFtpRequest rq, TFtpStep step, const std::string& cmd,
                                 std::initializer_list<int> ok, TDoneHandler done) {
    if (cmd != "ABOR" && cmd != "STAT" && cmd != "QUIT") {
        if (!EnsureReady()) return;
        if (!FConnected) {
            if (!InPlan()) FRequestType = rq;
            FailStart("FTP component not connected", 500);
            return;
        }
    }
    if (!InPlan()) FRequestType = rq;
    if (HasCommandBreak(cmd)) {
        FailStart("Refused: CR, LF or NUL in an argument of " + cmd.substr(0, cmd.find_first_of(" \r\n")), kFtpBadArgument);
        return;
    }
    FCurrentStep = step;
    FOkCodes.assign(ok.begin(), ok.end());
    if (FOkCodes.size() > 16) FOkCodes.resize(16);
    FRequestDone = false;
    FNext = rhEvaluate;
    FDone = done;
    FErrorMessage.clear();
    FReplyLines.clear();
    SetState(fcsWaitingReply);
    SendCommandLine(cmd);
}

// ---- multi-step requests ----

void TCustomFtpCli::StartPlan(TFtpRequest rq, std::initializer_list<TFtpStep> steps) {
    const auto has = [&](TFtpStep s) { return std::find(steps.begin(), steps.end(), s) != steps.end(); };
    if (FConnected && has(ftpStepOpen)) {
        if (!EnsureReady()) return;
        FRequestType = rq;
        FailStart("FTP component already connected", 500);
        return;
    }
    if (!EnsureReady()) return;
    TakeArgs();
    // Every text that goes into a command line is checked before anything is sent.
    if (!ArgumentsSafe({&FArgs.HostFile, &FArgs.HostDir, &UserName, &PassWord, &HostName, &ProxyUserName,
                        &ProxyPassWord}) ||
        (has(ftpStepRenTo) && HasCommandBreak(FArgs.RenameTarget)) ||
        (has(ftpStepQuote) && HasCommandBreak(FArgs.LocalFile))) {
        FRequestType = rq;
        FErrorMessage.clear();
        FailStart("Refused: CR, LF or NUL in a command argument", kFtpBadArgument);
        return;
    }
    // The log-in grows the steps its session needs: the proxy's own log-in and the
    // naming of the target before USER; data protection after PASS (or, in a session
    // logged in by single requests, before the first data connection); FEAT, which
    // tells whether MLSD may list, right after the log-in. Steps that turn out to have
    // nothing to do are passed over when their turn comes (StepApplies).
    const bool proxyLogin = FConnectionType == ftpProxy && ProxyLogin != ftpProxyUserAtHost;
    const bool tls = Encryption != TFtpEncryption::Plain;
    FPlan.clear();
    for (TFtpStep s : steps) {
        if (s == ftpStepUser && proxyLogin)
            FPlan.insert(FPlan.end(), {ftpStepProxyUser, ftpStepProxyPass, ftpStepProxyOpen});
        if (s == ftpStepPort && tls && !has(ftpStepPass)) FPlan.insert(FPlan.end(), {ftpStepPbsz, ftpStepProt});
        FPlan.push_back(s);
        if (s == ftpStepPass && tls) FPlan.insert(FPlan.end(), {ftpStepPbsz, ftpStepProt});
        if (s == ftpStepPass && UseMlsd) FPlan.insert(FPlan.end(), {ftpStepFeat, ftpStepOptsUtf8});
    }
    FPlanPos = 0;
    FTlsError = 0;
    FSavedReply = FLastReply;
    FSavedCode = -1;
    FRequestType = rq;
    FRequestResult = 0;
    FCurrentStep = ftpStepNone;
    FSequenceResult = 0;
    FLastReply.clear();
    FErrorMessage.clear();
    RunNextStep();
}

// Runs after each step of a plan has ended with 0 (and once at the start).
void TCustomFtpCli::RunNextStep() {
    const TFtpStep prev = FCurrentStep;
    if (FState == fcsAbort) {
        FPlanPos = FPlan.size();
        FSequenceResult = 426;
        FErrorMessage = "426 Operation aborted.";
    } else if (FRequestResult != 0) {
        // Only a QUIT still to come is run after a failed step.
        FSequenceResult = FRequestResult;
        const auto quit = std::find(FPlan.begin() + std::ptrdiff_t(FPlanPos), FPlan.end(), ftpStepQuit);
        FPlanPos = quit != FPlan.end() && prev != ftpStepQuit ? size_t(quit - FPlan.begin()) : FPlan.size();
    }
    ExtractResult();

    while (FPlanPos < FPlan.size()) {
        const TFtpStep s = FPlan[FPlanPos++];
        if (!StepApplies(s, prev)) continue;
        FCurrentStep = s;
        if ((s == ftpStepGet || s == ftpStepPut || s == ftpStepAppend) && prev == ftpStepRest &&
            (FArgs.RestartAt < 0 || FRestReplyCode != 350))
            SetRestartAt(0);   // the server did not take the offset: start from the beginning
        else if (s == ftpStepGet && prev != ftpStepRest)
            SetRestartAt(0);
        RunStep(s);
        return;
    }
    EndRequest(FSequenceResult);
}

// Whether a step of a plan has something to do when its turn comes; prev is the step
// run last.
bool TCustomFtpCli::StepApplies(TFtpStep step, TFtpStep prev) const {
    switch (step) {
    case ftpStepProxyUser: return !ProxyUserName.empty();   // the proxy wants no log-in of its own
    case ftpStepProxyPass: return prev == ftpStepProxyUser && FLoginReplyCode == 331;
    // "SITE user@host" named the user already.
    case ftpStepUser: return !(FConnectionType == ftpProxy && ProxyLogin == ftpProxySiteUserAtHost);
    // A log-in answered 230 (or 220 by a proxy) wants no password.
    case ftpStepPass: return !((prev == ftpStepUser || prev == ftpStepProxyOpen) && FLoginReplyCode != 331);
    case ftpStepCwd: return !FArgs.HostDir.empty();
    case ftpStepPbsz:
    case ftpStepProt: return DataProtectionDue();
    case ftpStepOptsUtf8: return FFeatures.Utf8;
    default: return true;
    }
}

void TCustomFtpCli::RunStep(TFtpStep step) {
    switch (step) {
    case ftpStepOpen: OpenAsync(); break;
    case ftpStepProxyUser: SendCmdAsync(ftpUserAsync, ftpStepProxyUser, "USER " + ProxyUserName, {331, 230}); break;
    case ftpStepProxyPass: SendCmdAsync(ftpPassAsync, ftpStepProxyPass, "PASS " + ProxyPassWord, {230, 202}); break;
    case ftpStepProxyOpen: {
        std::string target = ProxyLogin == ftpProxySiteUserAtHost ? ProxyTargetText(UserName, HostName, Port)
                                                                   : ProxyTargetText("", HostName, Port).substr(1);
        SendCmdAsync(ftpUserAsync, ftpStepProxyOpen, (ProxyLogin == ftpProxyOpenHost ? "OPEN " : "SITE ") + target, {});
        break;
    }
    case ftpStepUser: UserAsync(); break;
    case ftpStepPass: PassAsync(); break;
    case ftpStepPbsz: SendCmdAsync(ftpPbszAsync, ftpStepPbsz, "PBSZ 0", {200}); break;
    case ftpStepProt: SendCmdAsync(ftpProtAsync, ftpStepProt, "PROT P", {200}); break;
    case ftpStepFeat: FeatAsync(); break;
    case ftpStepOptsUtf8: OptsUtf8Async(); break;
    case ftpStepCwd: CwdAsync(); break;
    case ftpStepCDup: CDupAsync(); break;
    case ftpStepTypeSet: TypeSetAsync(); break;
    case ftpStepPort: PortAsync(); break;
    case ftpStepRest: RestAsync(); break;
    case ftpStepGet: GetStep(); break;
    case ftpStepPut: PutStep(); break;
    case ftpStepAppend: AppendStep(); break;
    case ftpStepDir: DirStep(); break;
    case ftpStepLs: LsStep(); break;
    case ftpStepSyst: SystAsync(); break;
    case ftpStepMkd: MkdAsync(); break;
    case ftpStepRmd: RmdAsync(); break;
    case ftpStepRenFrom: RenFromAsync(); break;
    case ftpStepRenTo: RenToAsync(); break;
    case ftpStepSize: SizeAsync(); break;
    case ftpStepMdtm: MdtmAsync(); break;
    case ftpStepDele: DeleAsync(); break;
    case ftpStepPwd: PwdAsync(); break;
    case ftpStepAbortXfer: AbortXferAsync(); break;
    case ftpStepQuote: QuoteAsync(); break;
    case ftpStepQuit:
        // The request reports the reply of its last real step, not QUIT's 221.
        FSavedReply = FLastReply;
        FSavedCode = FReplyCode;
        QuitAsync();
        break;
    case ftpStepNone: break;
    }
}

void TCustomFtpCli::ExtractResult() {
    if (FRequestResult != 0) return;
    switch (FCurrentStep) {
    case ftpStepSize: {
        int64_t v = 0;
        FSizeValue = ParseSizeReply(FLastReply, v) ? v : -1;
        break;
    }
    case ftpStepMdtm: {
        int64_t v = 0;
        FMdtmValue = ParseMdtmReply(FLastReply, v) ? v : -1;
        break;
    }
    case ftpStepFeat: FFeatures = ParseFeatReply(FReplyLines); break;
    case ftpStepCwd:
    case ftpStepMkd:
    case ftpStepCDup: FDirValue = ParseQuotedDir(FLastReply); break;
    // Some servers name the folder without quotes: a session that learnt nothing would
    // take its paths from the root.
    case ftpStepPwd: FDirValue = ParsePwdReply(FLastReply); break;
    default: break;
    }
}

// ---- control connection ----

void TCustomFtpCli::OpenAsync() {
    if (!EnsureReady()) return;
    if (!InPlan()) FRequestType = ftpOpenAsync;
    if (FConnected) {
        FailStart("FTP component already connected", 500);
        return;
    }
    FRequestDone = false;
    FRecvBuffer.clear();
    FMultiLineCode = 0;
    FRequestResult = 0;
    FDnsResult.clear();
    FQuitting = false;
    FAborted = false;
    FOutOfStep = false;
    FAbortRepliesDue = 0;
    CancelAbortTimer();
    FFeatures = TFtpFeatures{};
    FMlsdRefused = false;
    FControlTls = FDataTls = false;
    FTlsError = 0;
    if (Encryption != TFtpEncryption::Plain) {
        // Without a context there is no TLS to do, and plain text was not asked for.
        if (!TlsContext || TlsContext->IsServer()) {
            FailStart("TLS was asked for, but the client has no TLS context", 500);
            return;
        }
        // Through an FTP proxy AUTH TLS would secure the way to the proxy only.
        if (FConnectionType == ftpProxy) {
            FailStart("Refused: TLS cannot go through an FTP proxy", 500);
            return;
        }
    }

    // A fresh socket per session: nothing of the last one can raise events into this one.
    if (FControlSocket) Retire(std::move(FControlSocket));
    FControlSocket = std::make_unique<TTcpSocket>(FLoop);
    TTcpSocket& s = *FControlSocket;
    s.OnDnsLookupDone = [this](int e) { Guard([&] { ControlLookupDone(e); }); };
    s.OnSessionConnected = [this](int e) { Guard([&] { ControlConnected(e); }); };
    s.OnDataAvailable = [this](int) { Guard([&] { ControlDataAvailable(); }); };
    s.OnSessionClosed = [this](int e) { Guard([&] { ControlClosed(e); }); };

    const TSocksLevel socks = SocksLevelOf(FConnectionType);
    if (socks != TSocksLevel::None) {
        // The SOCKS server reaches the host; the socket looks the name up itself.
        s.SetSocks(socks, SocksServer, SocksPort, SocksUserCode, SocksPassword);
        SetState(fcsWaitingBanner);
        try {
            s.Connect(HostName, Port, LocalAddr == "0.0.0.0" ? "" : LocalAddr);
        } catch (const std::exception& e) {
            SetReplyError(std::string("500 ") + typeid(e).name() + ": " + e.what(), 500);
            FinishRequest(500);
        }
        return;
    }
    SetState(fcsDnsLookup);
    s.DnsLookup(FConnectionType == ftpProxy ? ProxyServer : HostName);
}

void TCustomFtpCli::ControlLookupDone(int error) {
    if (FState != fcsDnsLookup) return;
    if (error != 0) {
        SetReplyError("500 " + WinsockText(error), 500);
        FinishRequest(error > 0 ? error : 500);
        return;
    }
    FDnsResult = FControlSocket->DnsResult();
    const std::string port = (FConnectionType == ftpProxy && !ProxyPort.empty()) ? ProxyPort : Port;
    SetState(fcsWaitingBanner);
    try {
        FControlSocket->Connect(FDnsResult, port, LocalAddr == "0.0.0.0" ? "" : LocalAddr);
    } catch (const std::exception& e) {
        SetReplyError(std::string("500 ") + typeid(e).name() + ": " + e.what(), 500);
        FinishRequest(500);
    }
}

void TCustomFtpCli::ControlConnected(int error) {
    if (error != 0) {
        SetReplyError("500 " + WinsockText(error), 500);
        FinishRequest(error > 0 ? error : 500);
        SetState(fcsReady);
        return;
    }
    FConnected = true;
    FEpsvRefused = false;   // a new session: the server may be another one
    if (Encryption == TFtpEncryption::Implicit) StartControlTls();   // the banner comes over TLS
}

void TCustomFtpCli::ControlDataAvailable() {
    char buf[4096];
    for (;;) {
        if (!FControlSocket) return;
        ssize_t n = FControlSocket->Receive(buf, sizeof buf);
        if (n == 0) {
            FControlSocket->Close();
            return;
        }
        if (n < 0) return;
        FRecvBuffer.append(buf, size_t(n));
        TTcpSocket* sock = FControlSocket.get();
        std::string line;
        while (FControlSocket.get() == sock && TakeReplyLine(FRecvBuffer, (Options & FtpOpt(ftpAcceptLF)) != 0, line)) {
            FLastReply = line;
            if (OnResponse) OnResponse(*this);
            HandleReplyLine(line);
            if (FControlSocket.get() != sock || sock->State() != TSocketState::Connected) return;
        }
        if (FRecvBuffer.size() >= kReplyBufferLimit) {
            // No line end in a full buffer: the server is not speaking FTP.
            FRecvBuffer.clear();
            SetReplyError("500 Reply line too long", 500);
            FControlSocket->Abort();
            return;
        }
    }
}

void TCustomFtpCli::HandleReplyLine(const std::string& line) {
    // A multi-line reply ends at the line with its own code and a blank (not "-").
    const TReplyLine r = ClassifyReplyLine(line);
    bool final = false;
    if (FMultiLineCode != 0) {
        if (r.HasCode && r.Code == FMultiLineCode && !r.Continuation && (line.size() == 3 || line[3] == ' ')) {
            FMultiLineCode = 0;
            final = true;
        }
    } else if (r.HasCode) {
        if (r.Continuation)
            FMultiLineCode = r.Code;
        else
            final = true;
    }

    if (FState == fcsWaitingBanner) {
        Display("< " + line);
        if (!final) return;
        FReplyCode = r.Code;
        if (r.Code != 220) {
            SetErrorOnce(line);
            FRequestResult = r.Code;
            FControlSocket->Close();
            return;
        }
        SetState(fcsConnected);
        if (OnSessionConnected) OnSessionConnected(*this, 0);
        if (Encryption == TFtpEncryption::ExplicitIfOffered || Encryption == TFtpEncryption::ExplicitRequired) {
            FBanner = line;
            SendAuthTls();
            return;
        }
        FinishRequest(0);
        return;
    }
    // Every line of the reply awaited (FEAT lists its features on the lines before the last).
    constexpr size_t kMaxReplyLines = 256;
    if (FState == fcsWaitingReply && FReplyLines.size() < kMaxReplyLines) FReplyLines.push_back(line);
    if (FState != fcsWaitingReply || !final) {
        // A whole reply while nothing was asked: the next command's reply can no longer
        // be told from it.
        if (final && FState != fcsWaitingReply && FState != fcsAbort && FConnected) FOutOfStep = true;
        Display("< " + line);
        return;
    }
    switch (FNext) {
    case rhEvaluate: EvaluateReply(); break;
    case rhDataFirst: DataFirstReply(); break;
    case rhDataSecond: DataSecondReply(); break;
    case rhStorReply: StorReply(); break;
    case rhStorFinal: StorFinalReply(); break;
    case rhAuthTls: AuthTlsReply(); break;
    case rhAbortReplies: AbortTransferReply(); break;
    case rhNone:
        Display("< " + line);
        RaiseClientError("Program error: FNext is nil");
        break;
    }
}

void TCustomFtpCli::EvaluateReply() {
    Display("< " + FLastReply);
    const TReplyLine r = ClassifyReplyLine(FLastReply);
    FReplyCode = r.Code;
    if (FCurrentStep == ftpStepPort && FEpsvSent && (r.Code == 500 || r.Code == 502)) {
        // EPSV unknown or not implemented: PASV now and for the rest of the session.
        FEpsvSent = false;
        FEpsvRefused = true;
        SetState(fcsInternalReady);
        SendCmdAsync(FRequestType, ftpStepPort, "PASV", {200, 227, 229}, FDone);
        return;
    }
    bool ok;
    if (FOkCodes.empty())
        ok = r.Code < 500;
    else
        ok = std::find(FOkCodes.begin(), FOkCodes.end(), r.Code) != FOkCodes.end();
    // FEAT in a log-in only tells what may be used, and after "OPTS UTF8 ON" names are
    // UTF-8 either way: their refusal fails nothing.
    const bool probeRefused = InPlan() && (FCurrentStep == ftpStepFeat || FCurrentStep == ftpStepOptsUtf8) && !ok;
    if (probeRefused) ok = true;
    if (ok) {
        FRequestResult = 0;
    } else {
        FRequestResult = r.Code;
        SetErrorOnce(FLastReply);
    }
    if (FPassiveMode && (r.Code == 227 || r.Code == 229)) FPasvReply = FLastReply;
    if (FCurrentStep == ftpStepRest) FRestReplyCode = r.Code;
    if (FCurrentStep == ftpStepProt) {
        if (ok)
            FDataTls = true;
        else
            ReportError("PROT P refused (" + FLastReply + "): the data connections cannot be protected");
    }
    if (FCurrentStep == ftpStepUser || FCurrentStep == ftpStepProxyUser || FCurrentStep == ftpStepProxyOpen)
        FLoginReplyCode = r.Code;
    ExtractResult();
    if (probeRefused && FCurrentStep == ftpStepFeat) FFeatures = TFtpFeatures{};
    if (FDone == dhQuit && ok) {
        FQuitting = true;
        FControlSocket->Close();   // the request ends when the connection has closed
        return;
    }
    FinishRequest(FRequestResult);
}

void TCustomFtpCli::ControlClosed(int error) {
    FControlTls = FDataTls = false;
    if (IsTlsError(error)) FTlsError = error;
    if (FConnected) {
        FConnected = false;
        if (FState != fcsAbort) SetState(fcsNotConnected);
        if (OnSessionClosed) OnSessionClosed(*this, error);
    }
    if (FState != fcsAbort) SetState(fcsInternalReady);
    if (error != 0) {
        SetReplyError("500 Control connection closed. " + WinsockText(error), 500);
    } else if (!FRequestDone && FRequestResult == 0 && !FQuitting &&
               !(FDone == dhQuit && FState != fcsAbort)) {
        // A request cut short by the server (or by Abort) has not succeeded; only
        // QUIT may end with the close alone, even without its 221.
        if (FAborted)
            SetReplyError("426 Operation aborted.", 426);
        else
            SetReplyError("421 Control connection closed.", 421);
    }
    FinishRequest(FRequestResult);
    if (FState == fcsInternalReady && !InPlan()) SetState(fcsReady);
}

void TCustomFtpCli::Abort() {
    const bool running = !FRequestDone;
    SetState(fcsAbort);
    FAborted = true;
    FAbortRepliesDue = 0;
    CancelAbortTimer();
    DropLocalStream();
    bool closeEventFollows = false;
    if (FControlSocket) {
        TSocketState cs = FControlSocket->State();
        if (cs == TSocketState::DnsLookup) {
            FControlSocket->CancelDnsLookup();
            FControlSocket->OnSessionConnected = nullptr;
        } else if (cs != TSocketState::Closed) {
            FControlSocket->Abort();
            closeEventFollows = true;
        }
    }
    DropDataSocket(true);
    DropListenSocket();
    DropLocalStream();
    FConnected = false;
    FControlTls = FDataTls = false;
    SetState(fcsReady);
    // Without a close event nothing else would end the running request.
    if (running && !closeEventFollows) {
        SetReplyError("426 Operation aborted.", 426);
        FinishRequest(426);
    }
}

// ---- ending a download early, keeping the session ----

bool TCustomFtpCli::InStep() const {
    return FConnected && !FOutOfStep && (FState == fcsReady || FState == fcsInternalReady) && FRequestDone &&
           FRecvBuffer.empty() && FMultiLineCode == 0 && FControlSocket &&
           FControlSocket->State() == TSocketState::Connected;
}

void TCustomFtpCli::CancelAbortTimer() {
    if (FAbortTimer) FLoop.CancelTimer(FAbortTimer);
    FAbortTimer = 0;
}

void TCustomFtpCli::AbortTransfer() {
    if (FAbortRepliesDue > 0) return;
    if (FRequestDone) return;   // the request has ended already; its done is on its way
    const bool download = FDataDirection == 1 && FState == fcsWaitingReply &&
                          (FNext == rhDataFirst || FNext == rhDataSecond) &&
                          (FCurrentStep == ftpStepGet || FCurrentStep == ftpStepDir || FCurrentStep == ftpStepLs);
    if (!download || !FConnected || !FControlSocket || FControlSocket->State() != TSocketState::Connected) {
        Abort();
        return;
    }
    // Closing the data connection ends the transfer for any server; ABOR then brings
    // the replies to a known count: the transfer's final one (426 or 226, unless it came
    // already) and ABOR's own (225 or 226).
    DropDataSocket(true);
    DropListenSocket();
    DropLocalStream();
    if (!FLocalError) FLocalError = kFtpAbortedByApp;
    SetErrorOnce("426 Transfer aborted by application");
    FAbortRepliesDue = FFinalReply ? 1 : 2;
    FNext = rhAbortReplies;
    SendCommandLine("ABOR");
    std::weak_ptr<bool> alive = FAlive;
    FAbortTimer = FLoop.AddTimer(AbortReplyWaitMs, [this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        FAbortTimer = 0;
        if (FAbortRepliesDue <= 0) return;
        Guard([&] {
            // Whatever comes later would be read as the answer to the next command.
            Display("! No complete answer to ABOR: the session is closed");
            Abort();
        });
    });
}

void TCustomFtpCli::AbortTransferReply() {
    Display("< " + FLastReply);
    const int code = ClassifyReplyLine(FLastReply).Code;
    if (code >= 100 && code <= 199) return;   // the transfer's late 1xx: no final reply
    if (--FAbortRepliesDue > 0) return;
    CancelAbortTimer();
    FReplyCode = code;
    // ABOR itself refused or answered oddly: the count of replies may be wrong.
    if (code < 200 || code > 299) FOutOfStep = true;
    SetRestartAt(0);
    FRequestResult = kFtpAbortedByApp;
    FinishRequest(kFtpAbortedByApp);
}

// ---- TLS ----

void TCustomFtpCli::SendAuthTls() {
    SetState(fcsWaitingReply);
    FNext = rhAuthTls;
    SendCommandLine("AUTH TLS");
}

void TCustomFtpCli::AuthTlsReply() {
    Display("< " + FLastReply);
    const int code = ClassifyReplyLine(FLastReply).Code;
    FReplyCode = code;
    FNext = rhNone;
    if (code == 234) {
        StartControlTls();
        return;
    }
    if (Encryption == TFtpEncryption::ExplicitIfOffered && code >= 400) {
        ReportTls("AUTH TLS refused (" + FLastReply + "): the session goes on without TLS");
        // The connect succeeded: it ends with the banner, not with the refusal.
        FLastReply = FBanner;
        FReplyCode = 220;
        FinishRequest(0);
        return;
    }
    // Required: the log-in is never sent in clear. The close ends the request.
    const std::string text = "AUTH TLS refused (" + FLastReply + "): not logging in without TLS";
    FErrorMessage = FLastReply + " (AUTH TLS refused: not logging in without TLS)";
    SetReplyError(FLastReply, code >= 400 ? code : 500);
    Display("! " + text);
    ReportError(text);
    FControlSocket->Close();
}

void TCustomFtpCli::StartControlTls() {
    // Nothing received before the handshake may count as a reply over TLS (a reply
    // injected behind the 234 is dropped).
    FRecvBuffer.clear();
    FMultiLineCode = 0;
    TTlsStart start;
    start.Context = TlsContext;
    start.ServerName = HostName;
    if (TlsSessions) {
        // A pool of this client's own in the shared cache: its data connections resume
        // from the pool of the control connection, and servers that insist on that
        // refuse a data connection that finds the pool emptied by the job's other
        // connections. The client's next log-in still resumes from it.
        start.Sessions = TlsSessions;
        start.SessionKey = HostName + ":" + Port + "#" + std::to_string(reinterpret_cast<uintptr_t>(this));
    }
    FControlSocket->OnTlsStarted = [this](int e) { Guard([&] { ControlTlsStarted(e); }); };
    try {
        FControlSocket->StartTls(start);
    } catch (const TSocketException& e) {
        ControlTlsFailed(kErrTlsSetup, std::string("TLS: ") + e.what());
    }
}

void TCustomFtpCli::ControlTlsStarted(int error) {
    if (error != 0) {
        ControlTlsFailed(error, "TLS: " + FControlSocket->ErrorText(error));
        return;
    }
    FControlTls = true;
    TTcpSocket& s = *FControlSocket;
    ReportTls("TLS established: " + s.TlsVersion() + ", " + s.TlsCipher() +
              (s.TlsSessionReused() ? ", session resumed" : ""));
    if (TlsContext->Trust().Insecure)
        ReportTls("Warning: the server's certificate was not checked (insecure); anyone on the way can read "
                  "and change the session");
    // Implicit: the banner follows over TLS. Explicit: the connect is done, USER may go.
    if (Encryption != TFtpEncryption::Implicit) FinishRequest(0);
}

// The session ends as a failed connect. The socket is closed and raises nothing more
// (it keeps TlsErrorDetail for whoever reads ControlSocket()).
void TCustomFtpCli::ControlTlsFailed(int error, const std::string& text) {
    FTlsError = error;
    Display("! " + text);
    ReportError(text);
    SetReplyError("500 " + text, 500);
    if (FControlSocket->State() != TSocketState::Closed) {
        // StartTls refused to begin: the socket is still open.
        FControlSocket->OnSessionClosed = nullptr;
        FControlSocket->Abort();
    }
    FRecvBuffer.clear();
    FControlTls = FDataTls = false;
    const bool wasConnected = FConnected;
    FConnected = false;
    if (FState != fcsAbort) SetState(fcsNotConnected);
    if (wasConnected && OnSessionClosed) OnSessionClosed(*this, error);
    FinishRequest(500);
}

// The data connection is connected, or the server has accepted the transfer command:
// once both are true, TLS starts on it (the FTP client is always the TLS client, also on
// a connection it accepted). The handshake waits for the server's 1xx reply, as FTP over
// TLS has it: a server may drop a data connection on which bytes arrive before the
// transfer has started, taking them for the close of a client that went away.
void TCustomFtpCli::SecureDataSocket() {
    if (!FDataSocket || FDataReady || FDataSocket->TlsStarted()) return;
    if (FDataSocket->State() != TSocketState::Connected) return;
    if (!FDataTls) {
        DataSocketReady();
        return;
    }
    const bool accepted = FDataDirection == 2 ? FStorAccepted : FDataDirection == 1 && FTransferAccepted;
    if (!accepted) return;
    TTlsStart start;
    start.Context = TlsContext;
    start.ServerName = HostName;
    // Servers may insist that the data connection resumes the control connection's
    // session (it proves both come from the same client).
    start.ShareSessionOf = FControlSocket.get();
    FDataSocket->OnTlsStarted = [this](int e) {
        Guard([&] {
            if (e != 0) {
                DataTlsFailed(e);
                return;
            }
            if (FDataSocket)
                Display("! Data connection: " + FDataSocket->TlsVersion() +
                        (FDataSocket->TlsSessionReused() ? ", session resumed" : ", new session"));
            DataSocketReady();
        });
    };
    try {
        FDataSocket->StartTls(start);
    } catch (const TSocketException& e) {
        Display(std::string("! ") + e.what());
        DataTlsFailed(kErrTlsSetup);
    }
}

// Bytes may move on the data connection now.
void TCustomFtpCli::DataSocketReady() {
    FDataReady = true;
    if (!FPassiveMode) {
        AttachAcceptedData();
    } else if (FDataDirection == 2) {
        FDataUp = true;
        if (FStorAccepted) UploadSend();
    }
}

// The transfer cannot move a byte: it ends with the server's final reply (or at once
// when that came already), failed, whatever the server says.
void TCustomFtpCli::DataTlsFailed(int error) {
    FTlsError = error;
    const std::string text =
        "Data connection TLS failed: " + (FDataSocket ? FDataSocket->ErrorText(error) : SocketErrorText(error));
    Display("! " + text);
    ReportError(text);
    if (!FLocalError) {
        FLocalError = kFtpLocalFileError;
        SetErrorOnce("550 " + text);
    }
    DropDataSocket(true);
    if (FDataDirection == 2)
        UploadCompletionTest();
    else if (FDataDirection == 1)
        DownloadCompletionTest();
}

int TCustomFtpCli::DataTlsEnd(int error) {
    FTlsError = error;
    const std::string text =
        "Data connection: " + (FDataSocket ? FDataSocket->ErrorText(error) : SocketErrorText(error));
    Display("! " + text);
    ReportError(text);
    SetErrorOnce("426 " + text);
    return 426;
}

// ---- single commands ----

void TCustomFtpCli::UserAsync() {
    if (UserName.empty()) {
        if (!InPlan()) FRequestType = ftpUserAsync;
        FailStart("UserName emtpy", 500);
        return;
    }
    std::string cmd = "USER ";
    if (FConnectionType == ftpProxy && ProxyLogin == ftpProxyUserAtHost)
        cmd += ProxyTargetText(UserName, HostName, Port);
    else
        cmd += UserName;
    SendCmdAsync(ftpUserAsync, ftpStepUser, cmd, {331, 230});
}

void TCustomFtpCli::PassAsync() {
    if (PassWord.empty()) {
        if (!InPlan()) FRequestType = ftpPassAsync;
        FailStart("Password emtpy", 500);
        return;
    }
    SendCmdAsync(ftpPassAsync, ftpStepPass, "PASS " + PassWord, {230, 202});
}

void TCustomFtpCli::CwdAsync() {
    TakeArgs();
    if (FArgs.HostDir.empty()) {
        if (!InPlan()) FRequestType = ftpCwdAsync;
        FailStart("HostDirName emtpy", 500);
        return;
    }
    SendCmdAsync(ftpCwdAsync, ftpStepCwd, "CWD " + FArgs.HostDir, {200, 250, 257});
}

void TCustomFtpCli::FeatAsync() {
    FFeatures = TFtpFeatures{};
    SendCmdAsync(ftpFeatAsync, ftpStepFeat, "FEAT", {211});
}

void TCustomFtpCli::OptsUtf8Async() { SendCmdAsync(ftpOptsAsync, ftpStepOptsUtf8, "OPTS UTF8 ON", {200, 202}); }

void TCustomFtpCli::MdtmAsync() {
    TakeArgs();
    FMdtmValue = -1;
    SendCmdAsync(ftpMdtmAsync, ftpStepMdtm, "MDTM " + FArgs.HostFile, {213});
}

void TCustomFtpCli::SystAsync() { SendCmdAsync(ftpSystAsync, ftpStepSyst, "SYST", {215}); }

void TCustomFtpCli::SizeAsync() {
    TakeArgs();
    FSizeValue = 0;
    SendCmdAsync(ftpSizeAsync, ftpStepSize, "SIZE " + FArgs.HostFile, {213});
}

void TCustomFtpCli::TypeSetAsync() {
    TakeArgs();
    SendCmdAsync(ftpTypeSetAsync, ftpStepTypeSet, std::string("TYPE ") + FArgs.Type, {200});
}
void TCustomFtpCli::TypeBinaryAsync() { SetBinary(true); TypeSetAsync(); }
void TCustomFtpCli::TypeAsciiAsync() { SetBinary(false); TypeSetAsync(); }
void TCustomFtpCli::MkdAsync() {
    TakeArgs();
    SendCmdAsync(ftpMkdAsync, ftpStepMkd, "MKD " + FArgs.HostFile, {250, 257});
}
void TCustomFtpCli::RmdAsync() {
    TakeArgs();
    SendCmdAsync(ftpRmdAsync, ftpStepRmd, "RMD " + FArgs.HostFile, {250, 257});
}
void TCustomFtpCli::DeleAsync() {
    TakeArgs();
    SendCmdAsync(ftpDeleAsync, ftpStepDele, "DELE " + FArgs.HostFile, {250, 257});
}
void TCustomFtpCli::AbortXferAsync() { SendCmdAsync(ftpAbortXferAsync, ftpStepAbortXfer, "ABOR", {}); }
// The raw command travels in LocalFileName.
void TCustomFtpCli::QuoteAsync() {
    TakeArgs();
    if (FControlTls && IsRelayCommand(FArgs.LocalFile)) {
        if (!InPlan()) FRequestType = ftpQuoteAsync;
        FailStart("Refused on a TLS session: a raw PORT, PASV or transfer command (the site-to-site relay) "
                  "cannot carry TLS",
                  kFtpRelayRefused);
        return;
    }
    SendCmdAsync(ftpQuoteAsync, ftpStepQuote, FArgs.LocalFile, {});
}
void TCustomFtpCli::PwdAsync() { SendCmdAsync(ftpPwdAsync, ftpStepPwd, "PWD", {250, 257}); }
void TCustomFtpCli::CDupAsync() { SendCmdAsync(ftpCDupAsync, ftpStepCDup, "CDUP", {200, 250, 257}); }
void TCustomFtpCli::RenFromAsync() {
    TakeArgs();
    SendCmdAsync(ftpRenFromAsync, ftpStepRenFrom, "RNFR " + FArgs.HostFile, {350});
}
void TCustomFtpCli::RenToAsync() {
    TakeArgs();
    SendCmdAsync(ftpRenToAsync, ftpStepRenTo, "RNTO " + FArgs.RenameTarget, {200, 250, 257});
}

void TCustomFtpCli::QuitAsync() {
    DropLocalStream();
    if (!FConnected) {
        // Nothing to leave: the request ends at once.
        if (!InPlan()) FRequestType = ftpQuitAsync;
        FRequestDone = false;
        FRequestResult = 0;
        FinishRequest(0);
        return;
    }
    SendCmdAsync(ftpQuitAsync, ftpStepQuit, "QUIT", {221}, dhQuit);
}

void TCustomFtpCli::RestAsync() {
    TakeArgs();
    FCurrentStep = ftpStepRest;
    if (!(FRequestType == ftpRestPutAsync || FRequestType == ftpRestartPutAsync) && !FArgs.NoAutoResume) {
        struct stat st;
        SetRestartAt(::stat(FArgs.LocalFile.c_str(), &st) == 0 ? int64_t(st.st_size) : -1);
    }
    if (FArgs.RestartAt < 0) {
        if (!InPlan()) FRequestType = ftpRestAsync;
        FRequestDone = false;
        FNext = rhEvaluate;
        FDone = dhNone;
        FRestReplyCode = 0;
        FRequestResult = 0;
        FinishRequest(0);
        return;
    }
    SendCmdAsync(ftpRestAsync, ftpStepRest, "REST " + std::to_string(FArgs.RestartAt), {});
}

// ---- multi-step requests ----

// Each multi-step request is its list of steps, run in this order by RunNextStep. The
// request-done carries the kind given here (AppendFileAsync reports a transmit, and
// FileSizeAsync a SIZE).
void TCustomFtpCli::ConnectAsync() { StartPlan(ftpConnectAsync, {ftpStepOpen, ftpStepUser, ftpStepPass}); }
void TCustomFtpCli::SystemAsync() {
    StartPlan(ftpSystemAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepSyst, ftpStepQuit});
}
void TCustomFtpCli::ReceiveAsync() {
    StartPlan(ftpReceiveAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepTypeSet, ftpStepPort,
                                ftpStepGet, ftpStepQuit});
}
void TCustomFtpCli::RestartGetAsync() {
    StartPlan(ftpRestartGetAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepTypeSet, ftpStepPort,
                                   ftpStepRest, ftpStepGet, ftpStepQuit});
}
void TCustomFtpCli::TransmitAsync() {
    StartPlan(ftpTransmitAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepTypeSet, ftpStepPort,
                                 ftpStepPut, ftpStepQuit});
}
void TCustomFtpCli::RestartPutAsync() {
    StartPlan(ftpRestartPutAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepTypeSet, ftpStepPort,
                                   ftpStepRest, ftpStepPut, ftpStepQuit});
}
void TCustomFtpCli::AppendFileAsync() {
    StartPlan(ftpTransmitAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepTypeSet, ftpStepPort,
                                 ftpStepAppend, ftpStepQuit});
}
void TCustomFtpCli::DirectoryAsync() {
    StartPlan(ftpDirectoryAsync,
              {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepPort, ftpStepDir, ftpStepQuit});
}
void TCustomFtpCli::ListAsync() {
    StartPlan(ftpListAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepPort, ftpStepLs, ftpStepQuit});
}
void TCustomFtpCli::MkdirAsync() {
    StartPlan(ftpMkdirAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepMkd, ftpStepQuit});
}
void TCustomFtpCli::RmdirAsync() {
    StartPlan(ftpRmdirAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepRmd, ftpStepQuit});
}
void TCustomFtpCli::DeleteAsync() {
    StartPlan(ftpDeleteAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepDele, ftpStepQuit});
}
void TCustomFtpCli::DoQuoteAsync() {
    StartPlan(ftpDoQuoteAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepQuote, ftpStepQuit});
}
void TCustomFtpCli::RenameAsync() {
    StartPlan(ftpRenameAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepRenFrom, ftpStepRenTo,
                               ftpStepQuit});
}
void TCustomFtpCli::FileSizeAsync() {
    StartPlan(ftpSizeAsync, {ftpStepOpen, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepSize, ftpStepQuit});
}
// On an open session.
void TCustomFtpCli::GetAsync() { StartPlan(ftpGetAsync, {ftpStepPort, ftpStepGet}); }
void TCustomFtpCli::RestGetAsync() { StartPlan(ftpRestGetAsync, {ftpStepPort, ftpStepRest, ftpStepGet}); }
void TCustomFtpCli::PutAsync() { StartPlan(ftpPutAsync, {ftpStepPort, ftpStepPut}); }
void TCustomFtpCli::RestPutAsync() { StartPlan(ftpRestPutAsync, {ftpStepPort, ftpStepRest, ftpStepPut}); }
void TCustomFtpCli::AppendAsync() { StartPlan(ftpAppendAsync, {ftpStepPort, ftpStepAppend}); }
void TCustomFtpCli::DirAsync() { StartPlan(ftpDirAsync, {ftpStepPort, ftpStepDir}); }
void TCustomFtpCli::LsAsync() { StartPlan(ftpLsAsync, {ftpStepPort, ftpStepLs}); }
void TCustomFtpCli::RenAsync() { StartPlan(ftpRenAsync, {ftpStepRenFrom, ftpStepRenTo}); }

// ---- data connection ----

std::unique_ptr<TTcpSocket> TCustomFtpCli::NewDataSocket() {
    auto s = std::make_unique<TTcpSocket>(FLoop);
    const TSocksLevel socks = SocksLevelOf(FConnectionType);
    if (socks != TSocksLevel::None) s->SetSocks(socks, SocksServer, SocksPort, SocksUserCode, SocksPassword);
    return s;
}

void TCustomFtpCli::Retire(std::unique_ptr<TTcpSocket> s) {
    if (!s) return;
    s->OnDnsLookupDone = nullptr;
    s->OnSessionConnected = nullptr;
    s->OnDataAvailable = nullptr;
    s->OnDataSent = nullptr;
    s->OnSessionClosed = nullptr;
    s->OnSessionAvailable = nullptr;
    s->OnTlsStarted = nullptr;
    FRetired.push_back(std::move(s));
    std::weak_ptr<bool> alive = FAlive;
    FLoop.Post([this, alive] {
        auto a = alive.lock();
        if (a && *a) FRetired.clear();
    });
}

void TCustomFtpCli::DropDataSocket(bool reset) {
    if (FCloseWaitTimer) {
        FLoop.CancelTimer(FCloseWaitTimer);
        FCloseWaitTimer = 0;
    }
    if (FDataSocket) {
        std::unique_ptr<TTcpSocket> s = std::move(FDataSocket);
        if (s->State() != TSocketState::Closed) {
            if (reset)
                s->Abort();
            else
                s->Close();
        }
        Retire(std::move(s));
    }
    FDataClosed = true;
    FDataReady = false;
}

void TCustomFtpCli::DropListenSocket() {
    if (!FListenSocket) return;
    std::unique_ptr<TTcpSocket> s = std::move(FListenSocket);
    if (s->State() != TSocketState::Closed) s->Abort();
    Retire(std::move(s));
}

void TCustomFtpCli::DropLocalStream() {
    if (FLocalFd >= 0 && !FExternalStream) {
        if (::close(FLocalFd) != 0 && !FLocalError && FState != fcsAbort) {
            // A delayed write error shows up here; the data did not reach the disk.
            FLocalError = kFtpLocalFileError;
            SetErrorOnce("550 Error writing local file: " + ErrnoText(errno));
        }
        FLocalFd = -1;
    }
}

std::string TCustomFtpCli::DataTargetHost() const {
    // Through SOCKS the control peer is the SOCKS server: the data connection goes to
    // the same host the control connection was made to.
    if (SocksLevelOf(FConnectionType) != TSocksLevel::None) return HostName;
    return FControlSocket ? FControlSocket->PeerAddr() : std::string();
}

void TCustomFtpCli::PortAsync() {
    if (!EnsureReady()) return;
    if (!FConnected) {
        if (!InPlan()) FRequestType = ftpPortAsync;
        FailStart("FTP component not connected", 500);
        return;
    }
    if (!InPlan() && DataProtectionDue()) {
        // A data connection of a TLS session needs PBSZ and PROT first.
        StartPlan(ftpPortAsync, {ftpStepPort});
        return;
    }
    DropDataSocket(true);
    DropListenSocket();
    FDataDirection = 0;
    std::string cmd;
    FEpsvSent = false;
    if (FPassiveMode) {
        // EPSV names no address, so it serves IPv6 and address-rewriting NATs alike;
        // a server that does not know it gets PASV (see EvaluateReply).
        FEpsvSent = !FEpsvRefused;
        cmd = FEpsvSent ? "EPSV" : "PASV";
    } else {
        const std::string local = FControlSocket->LocalAddr();
        FListenSocket = NewDataSocket();
        FListenSocket->SetLinger(true, 10);
        try {
            FListenSocket->Listen(local, "0");
        } catch (const std::exception& e) {
            if (!InPlan()) FRequestType = ftpPortAsync;
            FailStart(std::string("500 ") + typeid(e).name() + ": " + e.what(), 500);
            return;
        }
        FListenSocket->OnSessionAvailable = [this](int) { Guard([&] { AcceptData(); }); };
        // PORT carries IPv4 only; an IPv6 control connection needs EPRT.
        cmd = FormatPortCommand(local, FListenSocket->LocalPort());
        if (cmd.empty()) cmd = FormatEprtCommand(local, FListenSocket->LocalPort());
        if (cmd.empty()) {
            if (!InPlan()) FRequestType = ftpPortAsync;
            FailStart("500 No PORT or EPRT form for the local address " + local, 500);
            return;
        }
    }
    FBytesMoved = 0;
    SendCmdAsync(ftpPortAsync, ftpStepPort, cmd, {200, 227, 229});
}

bool TCustomFtpCli::ConnectPassiveData(std::function<void(int)> onConnected) {
    std::string addr;
    int port = 0;
    const std::string host = DataTargetHost();
    // A 229 (EPSV) names the port only: the data connection goes where the control one went.
    const bool extended = ClassifyReplyLine(FPasvReply).Code == 229;
    if (extended ? !ParseEpsvReply(FPasvReply, port) : !ParsePasvReply(FPasvReply, addr, port)) {
        SetReplyError("550 No usable PASV reply: " + FPasvReply, 550);
        return false;
    }
    FPasvReplyAddr = extended ? host : addr;
    FPasvReplyPort = port;
    DropDataSocket(true);
    FDataSocket = NewDataSocket();
    FDataSocket->SetLinger(false, 0);
    FDataSocket->OnSessionConnected = [this, cb = std::move(onConnected)](int e) { Guard([&] { cb(e); }); };
    try {
        FDataSocket->Connect(host, std::to_string(port), LocalAddr == "0.0.0.0" ? "" : LocalAddr);
    } catch (const std::exception& e) {
        SetReplyError(std::string("550 ") + typeid(e).name() + ": " + e.what(), 550);
        return false;
    }
    FDataClosed = false;
    FDataReady = false;
    FDataInputSeen = false;
    return true;
}

// Accepts the server's connection to our listening socket (active mode). A connection
// from any other address is turned away and the listener keeps waiting. Some servers
// connect as soon as PORT is answered, before the transfer command: the connection
// then waits, paused, for the step that uses it.
void TCustomFtpCli::AcceptData() {
    if (!FListenSocket) return;
    std::unique_ptr<TTcpSocket> s = FListenSocket->Accept();
    if (!s) return;
    if (FConnectionType == ftpDirect && FControlSocket && s->PeerAddr() != FControlSocket->PeerAddr()) {
        Display("! Data connection from " + s->PeerAddr() + " refused");
        s->Abort();
        Retire(std::move(s));
        return;
    }
    DropListenSocket();
    FDataSocket = std::move(s);
    FDataSocket->Pause();
    FDataClosed = false;
    FDataReady = false;
    FDataInputSeen = false;
    SecureDataSocket();
}

// Each drained send queue pulls the next piece of the upload; a send error ends it.
void TCustomFtpCli::InstallUploadSentHandler() {
    if (!FDataSocket) return;
    FDataSocket->OnDataSent = [this](int e) {
        Guard([&] {
            if (e != 0) {
                Display("! Error #" + std::to_string(e) + " sending data");
                FDataCloseError = e;
                DropDataSocket(true);
                UploadCompletionTest();
                return;
            }
            UploadSend();
        });
    };
}

void TCustomFtpCli::AttachAcceptedData() {
    if (!FDataSocket || FPassiveMode || !FDataReady) return;
    if (FDataDirection == 2) {
        FDataSocket->OnDataAvailable = [this](int) { Guard([&] { UploadDataInput(); }); };
        InstallUploadSentHandler();
        FDataSocket->OnSessionClosed = [this](int e) { Guard([&] { UploadDataClosed(e); }); };
        FDataSocket->SetLinger(false, 10);
        FDataSocket->Resume();
        FDataUp = true;
        if (FStorAccepted && FStartTick == 0) {
            FStartTick = GetTickCount32();
            std::weak_ptr<bool> alive = FAlive;
            FLoop.Post([this, alive] {
                auto a = alive.lock();
                if (a && *a) Guard([&] { UploadSend(); });
            });
        }
    } else if (FDataDirection == 1) {
        InstallDownloadHandlers();
        if (FTransferAccepted) FDataSocket->Resume();
        FStartTick = GetTickCount32();
    }
}

// ---- downloads: RETR, LIST, NLST ----

void TCustomFtpCli::GetStep() { StartDownload(ftpGetAsync, "RETR"); }
void TCustomFtpCli::DirStep() {
    FListedByMlsd = UseMlsd && FFeatures.Mlsd && !FMlsdRefused && !FListOnce;
    FListOnce = false;
    StartDownload(ftpDirAsync, FListedByMlsd ? "MLSD" : "LIST");
}
void TCustomFtpCli::LsStep() { StartDownload(ftpLsAsync, "NLST"); }

bool TCustomFtpCli::CheckLocalWritable() {
    // Checked before the command so a plain mistake fails at once; the file itself is
    // only opened (and truncated) once the server has accepted the transfer.
    struct stat st;
    const char* name = FArgs.LocalFile.c_str();
    if (::stat(name, &st) == 0) return !S_ISDIR(st.st_mode) && ::access(name, W_OK) == 0;
    if (FArgs.RestartAt > 0) return false;
    std::string dir = FArgs.LocalFile;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool TCustomFtpCli::OpenLocalForDownload() {
    int fd;
    if (FArgs.RestartAt > 0) {
        fd = ::open(FArgs.LocalFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && ::lseek(fd, FArgs.RestartAt, SEEK_SET) < 0) {
            ::close(fd);
            fd = -1;
        }
    } else {
        fd = ::open(FArgs.LocalFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0) return false;
    FLocalFd = fd;
    return true;
}

// The transfer's local stream: the caller's when one was given for the request, else
// the file, which the transfer opens itself.
void TCustomFtpCli::TakeLocalStream() {
    DropLocalStream();
    FExternalStream = FArgs.LocalStream >= 0;
    FLocalFd = FArgs.LocalStream;
}

void TCustomFtpCli::StartDownload(TFtpRequest rq, const char* dataCommand) {
    TakeArgs();
    if (!InPlan()) FRequestType = rq;
    if (!FConnected) {
        FailStart(FDataCommand + ": not connected", 500);
        return;
    }
    if (FArgs.LocalFile.empty() && !DisplayFileFlag && FArgs.LocalStream < 0) {
        FailStart("LocalFileName empty", 500);
        return;
    }
    if (!ArgumentsSafe({&FArgs.HostFile})) {
        FailStart("Refused: CR, LF or NUL in an argument of " + std::string(dataCommand), kFtpBadArgument);
        return;
    }
    TakeLocalStream();
    FCurrentStep = rq == ftpGetAsync ? ftpStepGet : rq == ftpDirAsync ? ftpStepDir : ftpStepLs;
    FDataDirection = 1;
    FDataCommand = dataCommand;
    FFinalReply = false;
    FDataClosed = false;
    FRequestDone = false;
    FBytesMoved = 0;
    FDataCloseError = 0;
    FTransferAccepted = false;
    FLocalError = 0;
    FAppend = false;
    FStartTick = FStopTick = GetTickCount32();

    if (!DisplayFileFlag && !FExternalStream) {
        DropLocalStream();
        FLocalError = 0;
        if (!CheckLocalWritable()) {
            SetReplyError("Unable to open local file " + FArgs.LocalFile, kFtpLocalFileError);
            DropDataSocket(true);
            FinishRequest(kFtpLocalFileError);
            return;
        }
    }
    if (FPassiveMode) {
        if (!ConnectPassiveData([this](int e) {
                if (e != 0) {
                    // Keep reading the control connection: the server answers the
                    // command it already has, and that reply ends the request.
                    SetReplyError("Unable to establish data connection, error #" + std::to_string(e),
                                  kFtpLocalFileError);
                    FLocalError = kFtpLocalFileError;
                    DropDataSocket(true);
                    return;
                }
                // Handlers first: a close during the wait for TLS is seen too.
                InstallDownloadHandlers();
                FStartTick = GetTickCount32();
                SecureDataSocket();
            })) {
            DropDataSocket(true);
            FinishRequest(kFtpLocalFileError);
            return;
        }
    } else if (FListenSocket || FDataSocket) {
        FDataDirection = 1;
        FDataClosed = false;
        AttachAcceptedData();
    } else {
        SetReplyError("Unable to establish data connection, error #0", kFtpLocalFileError);
        FinishRequest(kFtpLocalFileError);
        return;
    }
    SetState(fcsWaitingReply);
    FNext = rhDataFirst;
    SendCommandLine(FArgs.HostFile.empty() ? FDataCommand : FDataCommand + " " + FArgs.HostFile);
}

void TCustomFtpCli::InstallDownloadHandlers() {
    if (!FDataSocket) return;
    FDataSocket->OnDataAvailable = [this](int) { Guard([&] { DownloadDataAvailable(); }); };
    FDataSocket->OnSessionClosed = [this](int e) { Guard([&] { DownloadDataClosed(e); }); };
    if (!FTransferAccepted) FDataSocket->Pause();   // nothing is written before the server's yes
}

void TCustomFtpCli::DataFirstReply() {
    Display("< " + FLastReply);
    const int code = ClassifyReplyLine(FLastReply).Code;
    FReplyCode = code;
    if (code == 125 || (code >= 150 && code <= 159)) {
        FNext = rhDataSecond;
        DownloadAccepted();
        return;
    }
    if (FDataCommand == "MLSD" && (code == 500 || code == 501 || code == 502) && InPlan()) {
        // Offered but not understood after all: this listing and the later ones go by
        // LIST, on a new data connection. 501 is MLSD's "not a folder": LIST shows the
        // file, this once.
        if (code == 501)
            FListOnce = true;
        else
            FMlsdRefused = true;
        FListedByMlsd = false;
        Display("! MLSD refused: listing by LIST");
        FNext = rhNone;
        DropDataSocket(true);
        DropListenSocket();
        // Back to the plan's PORT step before this listing: a new data connection, then the listing again.
        while (FPlanPos > 0 && FPlan[FPlanPos - 1] != ftpStepPort) --FPlanPos;
        if (FPlanPos > 0) --FPlanPos;
        FRequestResult = 0;
        FErrorMessage.clear();
        FinishRequest(0);
        return;
    }
    RefuseTransfer(code);
}

void TCustomFtpCli::DownloadAccepted() {
    FTransferAccepted = true;
    if (!DisplayFileFlag && !FExternalStream && !FLocalError) {
        if (!OpenLocalForDownload()) {
            SetReplyError("Unable to open local file " + FArgs.LocalFile, kFtpLocalFileError);
            FLocalError = kFtpLocalFileError;
            DropDataSocket(true);
            return;
        }
    }
    if (FDataSocket) FDataSocket->Resume();
    SecureDataSocket();
}

// The server refused to open the transfer: nothing was moved, the local file is
// left as it was.
void TCustomFtpCli::RefuseTransfer(int code) {
    SetErrorOnce(FLastReply);
    FNext = rhNone;
    DropDataSocket(true);
    DropLocalStream();
    SetRestartAt(0);
    FRequestResult = code;
    FinishRequest(code);
}

// The server's final reply says the transfer failed; a local error found on the
// way takes precedence as the result.
void TCustomFtpCli::FailTransfer(int code, const std::string& logLine) {
    SetErrorOnce(FLastReply);
    DropLocalStream();
    DropDataSocket(true);
    Display(logLine);
    FRequestResult = FLocalError ? FLocalError : code;
    FinishRequest(FRequestResult);
}

void TCustomFtpCli::DataSecondReply() {
    Display("< " + FLastReply);
    const int code = ClassifyReplyLine(FLastReply).Code;
    FReplyCode = code;
    if (code == 125 || code == 226 || code == 250) {
        FFinalReply = true;
        DownloadCompletionTest();
        return;
    }
    FailTransfer(code, "! RETR/LIST/NLST Failed");
}

void TCustomFtpCli::DownloadDataAvailable() {
    if (!FDataSocket) return;
    if (!FTransferAccepted) {
        FDataSocket->Pause();
        return;
    }
    if (FIoBuffer.size() < kIoPiece) FIoBuffer.resize(kIoPiece);
    for (int piece = 0; piece < kPiecesPerEvent; ++piece) {
        if (!ReportProgress() || !FDataSocket) return;
        ssize_t n = FDataSocket->Receive(FIoBuffer.data(), FIoBuffer.size());
        if (n > 0) {
            FBytesMoved += n;
            if (HasLocalStream() && !WriteAll(FLocalFd, FIoBuffer.data(), size_t(n))) {
                LocalTransferError("! Error writing local file", ErrnoText(errno));
                return;
            }
            if (DisplayFileFlag) DeliverDisplayData(FIoBuffer.data(), size_t(n));
            continue;
        }
        if (n == 0) return;   // the close event follows
        const int e = FDataSocket->LastError();
        if (e == EAGAIN || e == EWOULDBLOCK) return;
        if (IsTlsError(e)) {
            FDataCloseError = DataTlsEnd(e);
        } else {
            Display("! Data: Receive error " + std::to_string(e));
            FDataCloseError = e;
        }
        FDataSocket->Shutdown();
        return;
    }
}

void TCustomFtpCli::LocalTransferError(const std::string& note, const std::string& error) {
    Display(note);
    if (!FLocalError) {
        FLocalError = kFtpLocalFileError;
        SetErrorOnce("550 " + note.substr(2) + ": " + error);
    }
    DropDataSocket(true);
    if (FDataDirection == 2)
        UploadCompletionTest();
    else
        DownloadCompletionTest();
    AwaitFinalReplyBriefly();
}

// After a local failure the transfer's final reply is still read, so that the session
// stays in step; but a server that had not yet taken the data connection when it was
// reset may never give one. The failure is known already: the wait is short, and a
// session left without that reply is closed.
void TCustomFtpCli::AwaitFinalReplyBriefly() {
    if (FRequestDone || FAbortTimer) return;
    std::weak_ptr<bool> alive = FAlive;
    FAbortTimer = FLoop.AddTimer(AbortReplyWaitMs, [this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        FAbortTimer = 0;
        if (FRequestDone) return;
        Guard([&] {
            Display("! No final answer to the failed transfer: the session is closed");
            FRequestResult = FLocalError ? FLocalError : 426;
            Abort();
        });
    });
}

void TCustomFtpCli::DeliverDisplayData(const char* data, size_t len) {
    if (FDisplayFileMode == 1) {
        if (OnDisplayData)
            OnDisplayData(*this, data, len);
        else
            DisplayFile(std::string(data, len));
        return;
    }
    size_t i = 0;
    while (i < len) {
        size_t j = i;
        while (j < len && data[j] != '\r' && data[j] != '\n') ++j;
        DisplayFile(std::string(data + i, j - i));
        while (j < len && (data[j] == '\r' || data[j] == '\n')) ++j;
        i = j;
    }
}

void TCustomFtpCli::DownloadDataClosed(int error) {
    // The socket reports the close only after its data have been read. Over TLS a close
    // without close_notify is an error: the data may have been cut short on the way.
    if (!FDataCloseError) FDataCloseError = IsTlsError(error) ? DataTlsEnd(error) : error;
    if (FDataSocket) Retire(std::move(FDataSocket));
    FDataClosed = true;
    DownloadCompletionTest();
}

void TCustomFtpCli::DownloadCompletionTest() {
    if (!FFinalReply || !FDataClosed || FRequestDone) return;
    ReportTransferStats();
    SetRestartAt(0);
    DropLocalStream();
    const int result = FLocalError ? FLocalError : FDataCloseError;
    FRequestResult = result;
    FinishRequest(result);
}

// ---- uploads: STOR, APPE ----

void TCustomFtpCli::PutStep() { StartUpload(false); }
void TCustomFtpCli::AppendStep() { StartUpload(true); }

void TCustomFtpCli::StartUpload(bool append) {
    TakeArgs();
    FAppend = append;
    FRequestType = append ? ftpAppendAsync : ftpPutAsync;
    if (!FConnected) {
        FailStart("STOR/APPE: not connected", 500);
        return;
    }
    if (FArgs.LocalFile.empty() && FArgs.LocalStream < 0) {
        FailStart("LocalFileName empty", 500);
        return;
    }
    if (!ArgumentsSafe({&FArgs.HostFile})) {
        FailStart(std::string("Refused: CR, LF or NUL in an argument of ") + (append ? "APPE" : "STOR"), kFtpBadArgument);
        return;
    }
    TakeLocalStream();
    FCurrentStep = append ? ftpStepAppend : ftpStepPut;
    FDataDirection = 2;
    FFinalReply = FDataClosed = FRequestDone = FDataUp = FStorAccepted = FEof = false;
    FStartTick = 0;
    FBytesMoved = 0;
    FDataCloseError = 0;
    FLocalError = 0;

    bool cancel = false;
    AskReadyToTransmit(cancel);
    if (cancel) {
        FErrorMessage = "426 Transmit cancelled by application";
        FReplyCode = 426;
        Display("! " + FErrorMessage);
        FinishRequest(426);
        return;
    }
    if (!FExternalStream) {
        DropLocalStream();
        FLocalError = 0;
        FLocalFd = ::open(FArgs.LocalFile.c_str(), O_RDONLY | O_CLOEXEC);
        int openError = FLocalFd < 0 ? errno : 0;
        // A folder opens but cannot be read: refused before STOR, while the session
        // is still in step (a failure after the server's 150 may leave it waiting).
        struct stat st;
        if (FLocalFd >= 0 && ::fstat(FLocalFd, &st) == 0 && S_ISDIR(st.st_mode)) {
            DropLocalStream();
            openError = EISDIR;
        }
        if (openError != 0) {
            FErrorMessage = "426 Unable to open local file " + FArgs.LocalFile + ": " + ErrnoText(openError);
            FReplyCode = 426;
            Display("! " + FErrorMessage);
            DropDataSocket(true);
            FinishRequest(426);
            return;
        }
    }
    if (FArgs.RestartAt > 0 && ::lseek(FLocalFd, FArgs.RestartAt, SEEK_SET) < 0) {
        FErrorMessage = "426 Unable to open local file " + FArgs.LocalFile;
        FReplyCode = 426;
        DropLocalStream();
        DropDataSocket(true);
        FinishRequest(426);
        return;
    }
    if (FPassiveMode) {
        // STOR goes out once the data connection is up; the request is busy meanwhile.
        SetState(fcsWaitingReply);
        FNext = rhNone;
        if (!ConnectPassiveData([this](int e) {
                if (e != 0) {
                    SetReplyError("Unable to establish data connection, error #" + std::to_string(e), 550);
                    DropDataSocket(true);
                    DropLocalStream();
                    FinishRequest(550);
                    return;
                }
                FStartTick = GetTickCount32();
                FDataSocket->OnDataAvailable = [this](int) { Guard([&] { UploadDataInput(); }); };
                FDataSocket->OnSessionClosed = [this](int err) { Guard([&] { UploadDataClosed(err); }); };
                // STOR goes now; TLS and the bytes wait for the server's 1xx.
                SecureDataSocket();
                SendStorCommand();
            })) {
            FReplyCode = 426;
            FLastReply = "426" + FLastReply.substr(std::min<size_t>(3, FLastReply.size()));
            DropDataSocket(true);
            DropLocalStream();
            FinishRequest(426);
        }
        return;
    }
    if (!FListenSocket && !FDataSocket) {
        SetReplyError("Unable to establish data connection, error #0", 550);
        DropLocalStream();
        FinishRequest(550);
        return;
    }
    FDataDirection = 2;
    AttachAcceptedData();
    SendStorCommand();
}

void TCustomFtpCli::SendStorCommand() {
    SetState(fcsWaitingReply);
    FNext = rhStorReply;
    SendCommandLine((FAppend ? "APPE " : "STOR ") + FArgs.HostFile);
}

void TCustomFtpCli::StorReply() {
    Display("< " + FLastReply);
    const int code = ClassifyReplyLine(FLastReply).Code;
    FReplyCode = code;
    if (code == 150 || code == 125) {
        FStorAccepted = true;
        FNext = rhStorFinal;
        SecureDataSocket();
        if (FPassiveMode) {
            InstallUploadSentHandler();
            UploadSend();
        } else if (FDataUp && FStartTick == 0) {
            FStartTick = GetTickCount32();
            std::weak_ptr<bool> alive = FAlive;
            FLoop.Post([this, alive] {
                auto a = alive.lock();
                if (a && *a) Guard([&] { UploadSend(); });
            });
        }
        return;
    }
    RefuseTransfer(code);
}

void TCustomFtpCli::UploadSend() {
    if (!HasLocalStream() || !FDataSocket || FEof || !FStorAccepted || !FDataUp) return;
    if (!ReportProgress()) return;
    if (FIoBuffer.size() < kIoPiece) FIoBuffer.resize(kIoPiece);
    while (FDataSocket && FDataSocket->SendQueueSize() < kSendQueueHigh) {
        ssize_t n = ::read(FLocalFd, FIoBuffer.data(), FIoBuffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            LocalTransferError("! Error reading file", ErrnoText(errno));
            return;
        }
        if (n == 0) {
            FEof = true;
            CloseUploadData();
            return;
        }
        FBytesMoved += n;
        FDataSocket->Send(std::string_view(FIoBuffer.data(), size_t(n)));
    }
}

// Nothing is expected from the server on an upload's data connection; what comes is
// read and dropped (TLS records such as session tickets are taken by the read).
void TCustomFtpCli::UploadDataInput() {
    char sink[2048];
    FDataInputSeen = true;
    while (FDataSocket && FDataSocket->Receive(sink, sizeof sink) > 0) {
    }
    if (FCloseWaitTimer && FDataSocket && FEof) {
        FLoop.CancelTimer(FCloseWaitTimer);
        FCloseWaitTimer = 0;
        FDataSocket->Close();
    }
}

// The upload's end: what is queued goes, then close_notify, then the close. A TLS 1.3
// server sends its session tickets after the handshake, when it has our Finished; if
// they reach a socket we have already closed, our side answers with a reset, and the
// reset destroys upload bytes the server has not read yet. So a short upload waits for
// that first input (briefly: a server may send no tickets) before it closes.
void TCustomFtpCli::CloseUploadData() {
    if (!FDataSocket) return;
    if (FDataTls && !FDataInputSeen && FDataSocket->TlsVersion() == "TLSv1.3") {
        std::weak_ptr<bool> alive = FAlive;
        FCloseWaitTimer = FLoop.AddTimer(kTicketWaitMs, [this, alive] {
            auto a = alive.lock();
            if (!a || !*a) return;
            FCloseWaitTimer = 0;
            if (FDataSocket && FEof) Guard([&] { FDataSocket->Close(); });
        });
        return;
    }
    FDataSocket->Close();
}

void TCustomFtpCli::UploadDataClosed(int error) {
    DropLocalStream();
    if (!FEof && error == 0 && !FLocalError && !FDataCloseError) {
        // The server closed before the whole file went: whatever it says, the copy is short.
        FLocalError = 426;
        SetErrorOnce("426 Data connection closed before the whole file was sent");
    }
    if (!FDataCloseError) FDataCloseError = IsTlsError(error) ? DataTlsEnd(error) : error;
    if (FDataSocket) Retire(std::move(FDataSocket));
    FDataClosed = true;
    UploadCompletionTest();
}

void TCustomFtpCli::StorFinalReply() {
    Display("< " + FLastReply);
    const int code = ClassifyReplyLine(FLastReply).Code;
    FReplyCode = code;
    if (code == 226 || code == 250) {
        FFinalReply = true;
        UploadCompletionTest();
        return;
    }
    FailTransfer(code, "! STOR Failed");
}

void TCustomFtpCli::UploadCompletionTest() {
    if (!FFinalReply || !FDataClosed || FRequestDone) return;
    ReportTransferStats();
    SetRestartAt(0);
    DropLocalStream();
    const int result = FLocalError ? FLocalError : FDataCloseError;
    FRequestResult = result;
    FinishRequest(result);
}

// ---- synchronous layer ----

bool TFtpClient::RunAndWait(const std::function<void()>& proc) {
    try {
        proc();
    } catch (const std::exception&) {
        return false;
    }
    return WaitReady();
}

} // namespace tq
