/*
 * Drives the main window: it creates the working folders and the download engine, runs the refresh
 * and close timers, answers menu commands and instance messages, and turns clipboard, drop and
 * browser URLs into jobs. Create must run before FirstShow, which opens the store and sets
 * started_; every command but Exit and ShowHide waits for started_. Closing is a state machine
 * over closing_, stopRequested_, readyToClose_ and released_: CloseQuery starts it, CloseTimer
 * stops the workers in two phases, and Release saves and frees the engine once. TMainLocks guard
 * each access to the store.
 */
#include "ui/MainFm.h"

#include "download/JobFiles.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"
#include "ftp/FtpMangeSave.h"
#include "platform/EventLoop.h"
#include "ui/AppEntry.h"
#include "ui/ClassCommands.h"
#include "ui/HtmlExport.h"
#include "ui/JobColumns.h"
#include "ui/NewDownLoad.h"
#include "ui/OptionForm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tq {

namespace {

// Clipboard texts longer than this are not URLs anyone copied on purpose.
constexpr size_t kMaxClipURL = 2048;
// The second close phase waits this long for the workers, then gives up waiting.
constexpr uint32_t kMaxWorkerWaitMs = 10000;
// Used instead of kMaxWorkerWaitMs when the desktop session is ending.
constexpr uint32_t kMaxSessionEndWaitMs = 5000;
// The count handed to the countdown prompt before the completion action closes the program.
constexpr int kCompletionCountdown = 15;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string DefaultWorkDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is taken only when it is absolute; a relative or empty value falls back to
    // .local/share under the home folder.
    if (xdg && *xdg == '/') return JoinLocalPath(xdg, "tarvolin");
    return JoinLocalPath(JoinLocalPath(HomeDir(), ".local/share"), "tarvolin");
}

std::string FolderOf(const std::string& path) {
    // Examples: "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and "x" with no slash gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Internal names of the job commands, read by the name-token rule.
const char* JobCommandName(TCommand c) {
    // Each name carries the tokens MenuTokenState reads: _S_ needs a selection, _R_ a running job,
    // _NR_ a job not running, _NOK_ one not completed, _DN_ shows only in the running view.
    switch (c) {
    case TCommand::Start: return "Start_S_NR_NOK_";
    case TCommand::Stop: return "Stop_S_R_";
    case TCommand::Edit: return "Edit_S_NR_";
    case TCommand::Schedule: return "Schedule_S_NR_NOK_";
    case TCommand::Move: return "Move_S_";
    case TCommand::Delete: return "Delete_S_";
    case TCommand::MoveTop: return "MoveTop_S_DN_";
    case TCommand::MoveBottom: return "MoveBottom_S_DN_";
    case TCommand::MoveUp: return "MoveUp_S_DN_";
    case TCommand::MoveDown: return "MoveDown_S_DN_";
    case TCommand::Redownload: return "Redownload_S_";
    case TCommand::CopyFiles: return "CopyFiles_S_";
    case TCommand::CopyUrl: return "CopyUrl_S_";
    case TCommand::OpenDir: return "OpenDir_S_";
    case TCommand::OpenFile: return "OpenFile_S_";
    case TCommand::VirusCheck: return "VirusCheck_S_";
    // Commands outside this list get null and take their state from the switch in State.
    default: return nullptr;
    }
}

// Where a job record's file ends up when an edit gives it a new folder or name: the
// completed file (or the partial file of an unfinished job) moves, never over another
// file. False when it could not move; a file that no longer exists has nothing to move.
bool MoveEditedJobFile(const TDLMangeData& before, TDLMangeData& after) {
    // Only the low byte of State is compared with kJobCompleted.
    const bool completed = (before.State & 0xFF) == kJobCompleted;
    std::string name = completed ? before.FileName : before.TempFileName;
    // With no file on disk only the record changes, and only a completed job's new name is
    // sanitized.
    if (name.empty() || !FileExists(JobFilePath(before.SavePath, name))) {
        if (completed) after.FileName = SanitizeFileName(after.FileName);
        return true;
    }
    name = SanitizeFileName(name);
    if (before.SavePath != after.SavePath) {
        // Failing to bring the file into the new folder ends the edit before any name is changed.
        if (!CopyFileToDir(before.SavePath, after.SavePath, name, true)) return false;
    }
    if (!completed) {
        // An unfinished job keeps its partial file's name; only its folder may have changed.
        after.TempFileName = name;
        return true;
    }
    const std::string wanted = SanitizeFileName(after.FileName);
    if (wanted != name) {
        std::string base = StripFileExt(wanted);
        const std::string ext = ExtractFileExt(wanted);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string free = base;
            // Each attempt asks UniqueFileName for a free name, then renames without replacing;
            // EEXIST means the name was taken in between, so another is tried, up to 100 times.
            UniqueFileName(after.SavePath, free, ext);
            const std::string target = AddFileExt(free, ext);
            int error = 0;
            if (RenameNoReplace(JobFilePath(after.SavePath, name), JobFilePath(after.SavePath, target), error)) {
                name = target;
                break;
            }
            if (error != EEXIST) break;  // the file keeps the name it has
        }
    }
    // If every rename failed, name still holds the file's current name, so the record matches the
    // disk.
    after.FileName = name;
    return true;
}

} // namespace

TCommandState MenuTokenState(const std::string& internalName, bool runningShown, bool hasSelection,
                             int32_t selectedState) {
    TCommandState s;
    const std::string name = UpperCase(internalName);
    // Waiting counts as running here, and any state from 7 up counts as completed.
    const bool running = selectedState == kJobRunning || selectedState == kJobWaiting;
    const bool completed = selectedState == kJobCompleted || selectedState >= 7;
    // Example: "Stop_S_R_" with a selected job in kJobWaiting stays enabled; with a completed one
    // _R_ disables it.
    if (Contains(name, "_S_") && !hasSelection) s.Enabled = false;
    // _NDN_ hides the command in the running view, _DN_ hides it everywhere else.
    if (Contains(name, "_NDN_")) {
        if (runningShown) s.Visible = false;
    } else if (Contains(name, "_DN_") && !runningShown) {
        s.Visible = false;
    }
    // Without a selected job the state tokens have nothing to allow.
    if (Contains(name, "_NR_") && (!hasSelection || running)) s.Enabled = false;
    if (Contains(name, "_NOK_") && (!hasSelection || completed)) s.Enabled = false;
    if (Contains(name, "_R_") && (!hasSelection || !running)) s.Enabled = false;
    return s;
}

std::string ClipboardURL(const std::string& text) {
    const std::string t = Trim(text);
    // Trimmed first, so an address copied with surrounding spaces or a newline still passes; the
    // trimmed text is what is returned.
    if (t.empty() || t.size() > kMaxClipURL) return {};
    // Any control character inside, a tab or line break between two addresses for example, rejects
    // the whole text.
    for (char c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    // Any kind a job can fetch (http, https, ftp, ftps, ftpes), its scheme first.
    TURLInfo info;
    if (!IsDownloadKind(AnalyseURL(t, info)) || info.Host.empty()) return {};
    return t;
}

std::vector<TPageLink> ParsePageLinks(const std::string& text, int kind) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Only '\r' ends a line; text after the last '\r' is not taken as a line.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    std::vector<TPageLink> links;
    // Index 0 is skipped and the rest pair up: "head\rurl\rtext\r" gives one link with URL url and
    // text text.
    for (size_t i = 1; i < lines.size(); i += 2) {
        TPageLink link;
        link.URL = Trim(lines[i]);
        if (i + 1 < lines.size()) link.Text = Trim(lines[i + 1]);
        const std::string upper = UpperCase(link.URL);
        // The upper-cased URL must contain HTTP or FTP somewhere; for kind 4 it must also contain
        // .SWF.
        if (!Contains(upper, "HTTP") && !Contains(upper, "FTP")) continue;
        if (kind == 4 && !Contains(upper, ".SWF")) continue;
        links.push_back(std::move(link));
    }
    return links;
}

TMainFm::TMainFm(TQNoption& options, TDesktopServices& desktop, TUserPrompts& prompts,
                 TMainView& view, TDownloadFrameView& frameView, TDriverFactory factory)
    : options_(options), desktop_(desktop), prompts_(prompts), view_(view), frameView_(frameView),
      factory_(std::move(factory)) {}

TMainFm::~TMainFm() {
    // An exception escaping a destructor would call std::terminate, so anything Release throws is
    // only printed.
    try {
        Release();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvolin: %s\n", e.what());
    }
}

void TMainFm::ReportFailure(const std::string& what) {
    std::fprintf(stderr, "tarvolin: %s\n", what.c_str());
    // Printed to stderr as well as shown, so the message stays when no one reads the box.
    prompts_.Inform(what);
}

void TMainFm::EngineLog(const std::string& line) {
    std::fprintf(stderr, "tarvolin: %s\n", line.c_str());
    view_.Notify(kAppCaption, line);
}

void TMainFm::SetClock(std::function<uint32_t()> clock) {
    clock_ = std::move(clock);
    // Before Create there is no engine yet; Create passes the stored clock on when it builds one.
    if (g_ && clock_) g_->SetClock(clock_, {});
}

// Falls back to the system tick count when no clock was set.
uint32_t TMainFm::Now() const { return clock_ ? clock_() : GetTickCount32(); }

// ---- lifecycle ----

bool TMainFm::Create(const TMainStart& start) {
    // start_ is kept for later: FirstShow reads UpNow and HandleMessage the Pid.
    start_ = start;
    // The working directory: the command line's, else SetupPath when it exists, else
    // the default, which SetupPath then records.
    if (!start.DataDir.empty()) {
        workDir_ = start.DataDir;
    } else {
        const std::string setup = Trim(options_.ReadStrOpt(soSetupPath));
        // A recorded SetupPath that no longer exists is replaced by the default, which is written
        // back.
        if (!setup.empty() && DirExists(setup)) {
            workDir_ = setup;
        } else {
            workDir_ = DefaultWorkDir();
            options_.WriteStrOpt(soSetupPath, workDir_);
        }
    }
    // Every folder the engine and backups use is created with mode 0700; any one that cannot be
    // made ends Create with false, before an engine exists.
    for (const std::string& dir : {workDir_, JoinLocalPath(workDir_, kDownloadDirName),
                                   JoinLocalPath(workDir_, kFtpDataDirName),
                                   JoinLocalPath(JoinLocalPath(workDir_, kFtpDataDirName), "Log"),
                                   JoinLocalPath(JoinLocalPath(workDir_, kFtpDataDirName), "QueQueData"),
                                   JoinLocalPath(workDir_, kBackupDirName)})
        if (!DirExists(dir) && !ForceDirectories(dir, 0700)) return false;
    options_.WriteIntOpt(ioWinHandle, start.Pid);
    if (!start.ProgramPath.empty()) {
        options_.WriteStrOpt(soPath, FolderOf(start.ProgramPath));
        options_.WriteStrOpt(soExe, start.ProgramPath);
    }
    // The engine is built only after the folders exist and the options carry the pid and, when
    // known, the program's path.
    g_ = std::make_unique<TGloatData>(workDir_, options_, desktop_, factory_);
    if (clock_) g_->SetClock(clock_, {});
    g_->OnLog = [this](const std::string& line) { EngineLog(line); };
    // The frame keeps a reference to *g_, so Release resets frame_ before g_.
    frame_ = std::make_unique<TMFDLoad>(*g_, options_, prompts_, desktop_, frameView_);
    frame_->SetClipboard = [this](const std::string& t) { SetClipboard(t); };
    frame_->OpenPath = [this](const std::string& p) { view_.OpenPath(p); };
    frame_->NewCategoryCommand = [this] { NewClass(); };
    frame_->JobCompleted = [this](const TJobSnapshot& j) { view_.Notify("下载完成", j.FileName); };
    frame_->JobFailed = [this](const TJobSnapshot& j) { view_.Notify("下载失败", j.FileName + "\n" + j.URL); };
    // The engine's completion choice runs through CompletionAction, which ignores it once closing
    // has begun.
    g_->OnShutdownChoice = [this](const std::string& action) { CompletionAction(action); };
    // Without an FTP transfer queue the downloads alone decide that all work is done.
    g_->FtpQueueIdle = [] { return true; };

    // The welcome window shows while the rest starts.
    if (options_.ReadIntOpt(ioShowFlag) == 1) prompts_.Welcome();

    // A damaged site tree is rebuilt (or refused) before a backup could copy it over a
    // good copy: the backups are what a rebuild starts from.
    std::string siteNote;
    CheckSiteStore(workDir_, &siteNote);
    if (!siteNote.empty()) prompts_.Inform(siteNote);
    // Daily backup, then the packing check.
    int32_t bakID = options_.ReadIntOpt(ioLastBakID);
    std::string backupError;
    // BackupData updates bakID in place; it is stored only on success, and a failure without text
    // stays silent.
    if (BackupData(workDir_, false, options_.ReadIntOpt(ioMaxBak), bakID, &backupError))
        options_.WriteIntOpt(ioLastBakID, bakID);
    else if (!backupError.empty())
        prompts_.Inform(kMsgBackupFailed + backupError);
    StartupPacking();
    // The function wizard once, when asked for at the last run (not when a browser
    // started us). Links are claimed only on the user's request in the options, never here.
    if (!start.DllCall && options_.ReadIntOpt(ioSOR) == 1) {
        // The flag is cleared before the wizard opens, so the wizard is shown once even if the
        // program ends while it is open.
        options_.WriteIntOpt(ioSOR, 0);
        prompts_.FunctionWizard();
    }
    return true;
}

void TMainFm::StartupPacking() {
    const double today = NowDateTime();
    const double last = options_.ReadFloatOpt(ioLastPackDate);
    // A first run records today instead of packing at once.
    if (last == 0) {
        options_.WriteFloatOpt(ioLastPackDate, today);
    } else if (today - last > options_.ReadIntOpt(ioPackDataInterVal)) {
        options_.WriteIntOpt(ioLastPack, 1);
    }
    // ioLastPack is also the user's "pack at next start" toggle, so it is read after the interval
    // check may have set it.
    if (options_.ReadIntOpt(ioLastPack) != 1) return;
    int32_t bakID = options_.ReadIntOpt(ioLastBakID);
    std::string message;
    if (BackupData(workDir_, true, options_.ReadIntOpt(ioMaxBak), bakID, &message))
        options_.WriteIntOpt(ioLastBakID, bakID);
    else if (!message.empty())
        prompts_.Inform(kMsgBackupFailed + message);
    // Each step clears message so one step's text is never shown again after the next.
    message.clear();
    if (!PackDownloadStore(workDir_, &message) && !message.empty()) prompts_.Inform(message);
    message.clear();
    // A rebuilt site tree is told as well as a failure.
    PackSiteStore(workDir_, &message);
    if (!message.empty()) prompts_.Inform(message);
    // The request is cleared and the date reset even when a step failed, so packing comes again
    // only after another interval.
    options_.WriteIntOpt(ioLastPack, 0);
    options_.WriteFloatOpt(ioLastPackDate, today);
}

bool TMainFm::FirstShow() {
    // Once started it does nothing more; after a failed OpenStore started_ stays false and the
    // next call tries again.
    if (started_) return true;
    if (!g_->OpenStore()) {
        prompts_.Inform(g_->LastError());
        return false;
    }
    started_ = true;
    frame_->SetUpFrame();
    int32_t last = options_.ReadIntOpt(ioLastDLTreeViewID);
    // A missing or deleted last category falls back to the running list.
    if (last <= 0 || !g_->Store().FindClass(last)) last = kRunningClassID;
    frame_->ShowClass(last, true);
    frame_->ReloadClassTree();
    view_.SetRefreshTimer(true);
    view_.ShowDownloadPane();
    view_.ShowDropWindow(options_.ReadIntOpt(ioShowDropFm) == 1);
    view_.ApplyViewOptions();
    // What the clipboard holds at start is not a new copy for the watcher.
    lastClipText_ = view_.ClipboardText();
    if (start_.UpNow) prompts_.Inform(kMsgFtpOff);
    return true;
}

// ---- timers ----

void TMainFm::RefreshTimer() {
    // Nothing refreshes before FirstShow or once closing has begun.
    if (!g_ || !started_ || closing_) return;
    frame_->TimerViewReNewTimer(Now());
    const bool active = g_->RunningCount() > 0;
    // Activity and sleep inhibition change only on an edge, not on every tick.
    if (active != active_) {
        active_ = active;
        view_.SetActivity(active);
        view_.InhibitSleep(active);
    }
    // The speed display updates on every second tick whose phase is 0.
    if (g_->TickPhase() == 0 && ++speedTicks_ % 2 == 0) ShowSpeed();
}

void TMainFm::ShowSpeed() {
    view_.ShowSpeed(g_->TotalSpeed());
    int64_t size = 0, done = 0;
    for (const TJobSnapshot& s : g_->Snapshot(false)) {
        // Only running jobs with a positive size count: 300 of 1000 and 200 of 1000 give 500 of
        // 2000, 25 percent.
        if (s.State != kJobRunning || s.FileSize <= 0) continue;
        size += s.FileSize;
        done += s.DoneSize;
    }
    view_.SetDropProgress(size > 0 ? static_cast<int>(std::clamp<int64_t>(PercentOf(done, size), 0, 100)) : 0);
}

// ---- closing ----

bool TMainFm::AnyJobInProgress() {
    TMainLocks lock(*g_, {1});
    // A run that has just ended still shows State 1 until the next refresh.
    for (const TJobSnapshot& s : g_->Snapshot(false))
        if (s.State == kJobRunning && s.Running) return true;
    return false;
}

bool TMainFm::CloseQuery() {
    if (released_) return true;
    if (!sessionEnding_) {
        // With ioMustMenuClose 1 a plain window close only hides the window; Exit, a session end
        // or the timer's own close request go through.
        if (!exitRequested_ && !readyToClose_ && options_.ReadIntOpt(ioMustMenuClose) == 1) {
            view_.HideWindow();
            return false;
        }
        // Reset so a later plain close of the window hides it again.
        exitRequested_ = false;
    }
    // Before FirstShow there are no workers to wait for, so release happens at once.
    if (!g_ || !started_) {
        Release();
        return true;
    }
    // Asked once per shutdown: the second, automatic request must pass silently.
    if (!closeAsked_ && !sessionEnding_) {
        if (AnyJobInProgress() && !prompts_.Confirm(kAskStopDownloads)) return false;
    }
    closeAsked_ = true;
    // The first pass only starts the close timer and refuses; CloseTimer posts another close
    // request once the workers are done, and that pass releases.
    if (!readyToClose_) {
        if (!closing_) {
            closing_ = true;
            stopRequested_ = true;
            view_.SetRefreshTimer(false);
            view_.StartCloseTimer();
        }
        return false;
    }
    Release();
    return true;
}

void TMainFm::ClosePhase1() {
    TMainLocks lock(*g_, {1});
    // Cleared first so the next CloseTimer goes to phase 2 instead of stopping again.
    stopRequested_ = false;
    g_->StopAll();
    g_->Tick();
    frame_->ReloadRows();
    // The phase 2 wait is measured from here.
    phase2Start_ = Now();
}

bool TMainFm::ClosePhase2() {
    TMainLocks lock(*g_, {1});
    g_->StopAll();
    g_->Tick();
    // Example: with the session ending, phase 2 gives up 5000 ms after phase 1 even if some worker
    // has not ended.
    const uint32_t limit = sessionEnding_ ? kMaxSessionEndWaitMs : kMaxWorkerWaitMs;
    // Workers still writing their maps: freeing them now would free under them.
    return g_->AllEnded() || Now() - phase2Start_ >= limit;
}

void TMainFm::CloseTimer() {
    if (!g_ || readyToClose_) return;
    // The first timer tick runs phase 1 and rearms; every later tick polls phase 2 until it allows
    // closing.
    if (stopRequested_) {
        ClosePhase1();
        view_.StartCloseTimer();
        return;
    }
    if (!ClosePhase2()) {
        view_.StartCloseTimer();
        return;
    }
    readyToClose_ = true;
    // At session end the program quits directly; otherwise a new close request makes CloseQuery
    // release, now without asking.
    if (sessionEnding_) {
        Release();
        view_.QuitApplication();
    } else {
        view_.PostCloseRequest();
    }
}

void TMainFm::SessionEnd() {
    if (released_) return;
    sessionEnding_ = true;
    // Before FirstShow nothing runs, so the program quits at once.
    if (!g_ || !started_) {
        Release();
        view_.QuitApplication();
        return;
    }
    // Phase 1 runs immediately instead of at a timer tick, and CloseQuery's questions are skipped
    // while sessionEnding_ is set.
    if (!closing_) {
        closing_ = true;
        view_.SetRefreshTimer(false);
        ClosePhase1();
    }
    view_.StartCloseTimer();
}

void TMainFm::Release() {
    if (released_) return;
    // Set first so a second call, from CloseQuery, CloseTimer or the destructor, returns at once.
    released_ = true;
    if (g_ && started_) {
        try {
            // Progress, job order and tree are saved under locks 3 and 4 while the engine still
            // exists.
            TMainLocks locks(*g_, {3, 4});
            g_->SaveAllProgress();
            g_->Store().SaveJobOrder();
            g_->Store().SaveTree();
        } catch (const std::exception& e) {
            // The window is going: no box any more, the journal keeps the cause.
            std::fprintf(stderr, "tarvolin: 无法保存类别树: %s\n", e.what());
        }
        options_.WriteIntOpt(ioMainSele, 0);
    }
    view_.ShowDropWindow(false);
    frame_.reset();
    try {
        g_.reset();  // joins what is left and saves the final progress
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvolin: %s\n", e.what());
    }
    // ioECA receives 1 only when this run is powering off.
    options_.WriteIntOpt(ioECA, poweringOff_ ? 1 : 0);
    // Only now, with every store saved, may the computer go off.
    if (poweringOff_) desktop_.ShutdownSystem(kShutdownPowerOff);
}

void TMainFm::CompletionAction(const std::string& action) {
    if (closing_) return;
    view_.RestoreWindow();
    // A cancelled countdown leaves everything running.
    if (!prompts_.CloseCountdown(kCompletionCountdown, action)) return;
    // Only with ioStutDown 1 does the countdown lead to closing, and then to the power-off inside
    // Release after saving.
    if (options_.ReadIntOpt(ioStutDown) == 1) {
        poweringOff_ = true;
        exitRequested_ = true;
        view_.PostCloseRequest();
    }
}

// ---- commands ----

int32_t TMainFm::SelectedState() const {
    TJobSnapshot s;
    // -1 when no job is focused, so neither the running nor the completed rule sees a state.
    if (!frame_ || !frame_->FocusedJob(s)) return -1;
    return ShownState(s);
}

TCommandState TMainFm::JobMenuState(const std::string& internalName) const {
    const bool has = frame_ && !frame_->SelectedJobIDs().empty();
    TCommandState s = MenuTokenState(internalName, frame_ && frame_->RunningShown(), has, SelectedState());
    return s;
}

TCommandState TMainFm::State(TCommand c) const {
    TCommandState s;
    if (const char* name = JobCommandName(c)) {
        s = JobMenuState(name);
        // Virus check also needs a scanner configured, and Open file a completed focused job,
        // beyond the name tokens.
        if (c == TCommand::VirusCheck && Trim(options_.ReadStrOpt(soDownloadScanner)).empty()) s.Enabled = false;
        if (c == TCommand::OpenFile && SelectedState() != kJobCompleted) s.Enabled = false;
        return s;
    }
    switch (c) {
    case TCommand::PackNextStart: s.Checked = options_.ReadIntOpt(ioLastPack) == 1; break;
    case TCommand::TextToolBar: s.Checked = options_.ReadIntOpt(ioTextToolBar) == 1; break;
    case TCommand::ShowDropWindow: s.Checked = options_.ReadIntOpt(ioShowDropFm) == 1; break;
    case TCommand::ShowDLMenu: s.Checked = options_.ReadIntOpt(ioShowDLMenu) == 1; break;
    case TCommand::ShowDLTool: s.Checked = options_.ReadIntOpt(ioShowDLTool) == 1; break;
    case TCommand::ShowFTPMenu: s.Checked = options_.ReadIntOpt(ioShowFTPMenu) == 1; break;
    case TCommand::ShowFTPTool: s.Checked = options_.ReadIntOpt(ioShowFTPTool) == 1; break;
    case TCommand::SpeedLimit: s.Checked = options_.ReadIntOpt(ioUseSpeed) == 1; break;
    case TCommand::AutoPowerOff: s.Checked = options_.ReadIntOpt(ioStutDown) == 1; break;
    case TCommand::AutoHangUp: s.Checked = options_.ReadIntOpt(ioHangup) == 1; break;
    case TCommand::WatchClipboard: s.Checked = options_.ReadIntOpt(ioWATCHCLIP) == 1; break;
    case TCommand::WatchBrowser: s.Checked = options_.ReadIntOpt(ioDropALL) == 1; break;
    case TCommand::ClassOpenDir:
    // Category commands depend on the frame's focus rather than on name tokens.
    case TCommand::ClassProperties: s.Enabled = frame_ && frame_->FocusedClass() != 0; break;
    case TCommand::ClassMove:
    case TCommand::ClassDelete: s.Enabled = frame_ && frame_->ClassCanMoveOrDelete(); break;
    default: break;
    }
    return s;
}

bool TMainFm::ToggleOption(int index) {
    // Any stored value other than 1 counts as off: 0 or 2 both toggle to 1.
    const bool on = options_.ReadIntOpt(index) != 1;
    options_.WriteIntOpt(index, on ? 1 : 0);
    return on;
}

void TMainFm::SetClipboard(const std::string& text) {
    // Our own writes must not come back as a URL to download.
    lastClipText_ = text;
    view_.SetClipboardText(text);
}

void TMainFm::Execute(TCommand c) {
    if (!g_) return;
    // Before FirstShow only Exit and ShowHide act; everything else would touch an unopened store.
    if (!started_ && c != TCommand::Exit && c != TCommand::ShowHide) return;
    switch (c) {
    case TCommand::ExportHtml: ExportHtml(); break;
    case TCommand::ImportFolder: ImportFolder(); break;
    case TCommand::ImportFile: ImportFile(); break;
    case TCommand::UrlHistory: ShowUrlHistory(); break;
    case TCommand::PackNextStart:
        if (ToggleOption(ioLastPack)) prompts_.Inform(kMsgPackNextStart);
        break;
    case TCommand::BackupNow: {
        int32_t bakID = options_.ReadIntOpt(ioLastBakID);
        std::string error;
        bool done = false;
        {
            TMainLocks locks(*g_, {3, 4});
            g_->SaveAllProgress();
            done = BackupData(workDir_, true, options_.ReadIntOpt(ioMaxBak), bakID, &error);
        }
        if (done) options_.WriteIntOpt(ioLastBakID, bakID);
        prompts_.Inform(done ? std::string(kMsgBackupDone) : kMsgBackupFailed + error);
        break;
    }
    case TCommand::Exit:
        exitRequested_ = true;
        view_.PostCloseRequest();
        break;
    case TCommand::NewJob: AddNewJob(TAddSource::NewCommand, ""); break;
    case TCommand::NewBatch: BatchJobs(); break;
    case TCommand::FunctionWizard: FunctionWizard(); break;
    case TCommand::Options: OptionsDialog(); break;
    case TCommand::About: prompts_.About(); break;
    case TCommand::PasteUrl: {
        const std::string url = ClipboardURL(view_.ClipboardText());
        view_.RestoreWindow();
        // Without a valid URL the raw trimmed clipboard text still goes to the dialog for the user
        // to correct.
        AddNewJob(TAddSource::Browser, url.empty() ? Trim(view_.ClipboardText()) : url);
        break;
    }
    case TCommand::StartAll:
    case TCommand::StopAll: {
        std::vector<int32_t> all;
        // StartAll and StopAll select every shown row and then take the selected-jobs path.
        for (int r = 0; r < frame_->RowCount(); ++r) all.push_back(frame_->RowJob(r)->JobID);
        frame_->SelectJobs(all);
        c == TCommand::StartAll ? StartSelected() : StopSelected();
        break;
    }
    case TCommand::Start: StartSelected(); break;
    case TCommand::Stop: StopSelected(); break;
    case TCommand::Edit: EditJob(frame_->FocusedJobID(), false); break;
    case TCommand::Schedule: EditJob(frame_->FocusedJobID(), true); break;
    case TCommand::Move: frame_->MoveSelectedJobs(); break;
    case TCommand::Delete: frame_->DeleteSelected(); break;
    case TCommand::MoveTop: frame_->MoveSelectedUp(true); break;
    case TCommand::MoveBottom: frame_->MoveSelectedDown(true); break;
    case TCommand::MoveUp: frame_->MoveSelectedUp(false); break;
    case TCommand::MoveDown: frame_->MoveSelectedDown(false); break;
    case TCommand::Redownload:
        if (!frame_->SelectedJobIDs().empty() && prompts_.Confirm(kAskRedownload)) frame_->RedownloadSelected();
        break;
    case TCommand::CopyFiles: frame_->CopyCompletedFiles(); break;
    case TCommand::CopyUrl: frame_->CopySelectedURL(); break;
    case TCommand::OpenDir: {
        TJobSnapshot s;
        if (frame_->FocusedJob(s)) view_.OpenPath(s.SavePath);
        break;
    }
    case TCommand::OpenFile: {
        TJobSnapshot s;
        if (frame_->FocusedJob(s) && ShownState(s) == kJobCompleted) view_.OpenPath(JobFilePath(s.SavePath, s.FileName));
        break;
    }
    case TCommand::VirusCheck: {
        TJobSnapshot s;
        if (frame_->FocusedJob(s)) g_->ScanFile(JobFilePath(s.SavePath, s.FileName));
        break;
    }
    case TCommand::ClassOpenDir: frame_->OpenClassDir(); break;
    case TCommand::NewClass: NewClass(); break;
    case TCommand::ClassMove: frame_->MoveClass(); break;
    case TCommand::ClassDelete: frame_->DeleteClass(); break;
    case TCommand::ClassProperties: frame_->ClassProperties(); break;
    case TCommand::Find: FindJobs(false); break;
    case TCommand::FindNext: FindJobs(true); break;
    case TCommand::TextToolBar: ToggleOption(ioTextToolBar); view_.ApplyViewOptions(); break;
    case TCommand::ShowDropWindow: view_.ShowDropWindow(ToggleOption(ioShowDropFm)); view_.ApplyViewOptions(); break;
    case TCommand::ShowDLMenu: ToggleOption(ioShowDLMenu); view_.ApplyViewOptions(); break;
    case TCommand::ShowDLTool: ToggleOption(ioShowDLTool); view_.ApplyViewOptions(); break;
    case TCommand::ShowFTPMenu: ToggleOption(ioShowFTPMenu); view_.ApplyViewOptions(); break;
    case TCommand::ShowFTPTool: ToggleOption(ioShowFTPTool); view_.ApplyViewOptions(); break;
    case TCommand::SpeedLimit: ToggleOption(ioUseSpeed); view_.ApplyViewOptions(); break;
    case TCommand::AutoPowerOff: ToggleOption(ioStutDown); view_.ApplyViewOptions(); break;
    case TCommand::AutoHangUp: ToggleOption(ioHangup); view_.ApplyViewOptions(); break;
    case TCommand::WatchClipboard:
        ToggleOption(ioWATCHCLIP);
        lastClipText_ = view_.ClipboardText();  // what is there now is not a new copy
        view_.ApplyViewOptions();
        break;
    case TCommand::WatchBrowser: ToggleOption(ioDropALL); view_.ApplyViewOptions(); break;
    case TCommand::ShowHide:
        if (view_.WindowVisible()) view_.HideWindow();
        else view_.RestoreWindow();
        break;
    case TCommand::ShowDownloadPane: view_.ShowDownloadPane(); break;
    case TCommand::ShowFtpPane:
    case TCommand::Ftp:
        prompts_.Inform(kMsgFtpOff);
        view_.ShowDownloadPane();
        break;
    }
}

void TMainFm::StartSelected() {
    const std::vector<int32_t> ids = frame_->SelectedJobIDs();
    // Starting and stopping apply only in the running view.
    if (!frame_->RunningShown() || ids.empty()) return;
    g_->StartJobs(ids);
    // After StartJobs, each job starts at once only if a running slot is free; the rest wait for
    // the tick.
    for (int32_t id : ids) g_->StartIfSlotFree(id);
    frame_->ReloadRows();
}

void TMainFm::StopSelected() {
    const std::vector<int32_t> ids = frame_->SelectedJobIDs();
    if (!frame_->RunningShown() || ids.empty()) return;
    g_->StopJobs(ids);
    frame_->ReloadRows();
}

void TMainFm::EditJob(int32_t jobID, bool schedule) {
    if (jobID == 0) return;
    const bool running = frame_->RunningShown();
    const int32_t classID = frame_->ShownClass();
    TJobList loaded;
    TJobData* job = nullptr;
    // In the running view the live job is used; in another category its list is loaded into
    // loaded, which lives to the end of this method.
    if (running) {
        job = g_->FindJob(jobID);
    } else if (TQNIndexData* c = g_->Store().FindClass(classID)) {
        g_->Store().LoadClassJobList(*c, loaded);
        for (auto& j : loaded)
            if (j->Data && j->Data->JobID == jobID) job = j.get();
    }
    if (!job || !job->Data) return;
    // A running job whose driver has not ended cannot be edited.
    if (running && job->Driver && !job->Driver->Ended()) return;

    // The dialog edits a copy taken under the record's lock, never the live record.
    auto copy = NewDLMangeData();
    {
        std::lock_guard<std::recursive_mutex> lock(job->Data->Lock.Mutex);
        CopyDLMangeData(*job->Data, *copy, false);
    }
    if (schedule) {
        // Scheduling is editing with the state forced to scheduled and start mode 2.
        copy->State = kJobScheduled;
        copy->StartMode = 2;
    }
    // Busy marks the live job while the dialog is open and is cleared afterwards whether or not
    // the user confirmed.
    if (running) g_->RunState(*job).Busy = 1;
    TJobDialogArgs args;
    args.Editing = true;
    args.PresetClassID = kDoneClassID;
    args.Classes = ClassItemsOf(g_->Store());
    editingURL_ = copy->URL;
    const bool ok = prompts_.JobDialog(*copy, args);
    editingURL_.clear();
    // The refresh ran while the dialog was open: look the job up again.
    if (running) {
        job = g_->FindJob(jobID);
        if (!job) return;
        g_->RunState(*job).Busy = 0;
    }
    if (!ok) return;
    ForceDirectories(copy->SavePath);
    // Lock 4 is held from here to the end of the edit.
    TMainLocks locks(*g_, {4});
    // before is read only after the dialog, so an update of the live record meanwhile is what the
    // file move compares against.
    TDLMangeData before;
    {
        std::lock_guard<std::recursive_mutex> lock(job->Data->Lock.Mutex);
        CopyDLMangeData(*job->Data, before, false);
    }
    // A failed move leaves the live record unchanged and tells the user.
    if ((before.SavePath != copy->SavePath || before.FileName != copy->FileName) &&
        !MoveEditedJobFile(before, *copy)) {
        prompts_.Inform(kMsgCannotMoveFile);
        return;
    }
    const std::string oldAddress = JobAddress(before.URL, before.Port);
    {
        std::lock_guard<std::recursive_mutex> lock(job->Data->Lock.Mutex);
        CopyDLMangeData(*copy, *job->Data, false);
        job->Data->NamesChanged = 1;
    }
    if (schedule && running) job->StartPending = 0;
    g_->Store().UpdateJobRecords(*job->Index, 3, running && g_->RootNode() ? g_->RootNode()->DataFile.get() : nullptr);
    const std::string newAddress = JobAddress(copy->URL, copy->Port);
    if (oldAddress != newAddress) {
        // The history follows the job's address, or the old one would be refused forever.
        std::string classText, date;
        SplitUrlHistoryLine(g_->Store().RemoveUrlHistory(oldAddress), classText, date);
        // The new history entry keeps the old date and names the running list or the shown
        // category.
        std::string cls = std::to_string(running ? kRunningClassID : classID);
        g_->Store().CheckUrlHistory(newAddress, cls, date.empty() ? nullptr : &date, true);
    }
    frame_->ReloadRows();
}

// ---- adding jobs ----

void TMainFm::AddNewJob(TAddSource source, const std::string& url, const std::string& referer) {
    if (!g_ || !started_ || closing_) return;
    // Only the New command skips the duplicate check; a URL from anywhere else is refused when the
    // engine reports it as a duplicate.
    if (source != TAddSource::NewCommand) {
        const TAddJobResult dup = g_->CheckDuplicate(url);
        if (dup.Status == TAddJobResult::TStatus::Duplicate) {
            prompts_.Inform(dup.Message);
            return;
        }
    }
    auto record = NewDLMangeData();
    record->URL = url;
    if (!Trim(referer).empty()) {
        record->Referer = referer;
        record->HasReferer = 1;
    }
    TJobDialogArgs args;
    args.Editing = false;
    args.PresetClassID = kDoneClassID;
    args.Classes = ClassItemsOf(g_->Store());
    if (!prompts_.JobDialog(*record, args)) {
        // A cancelled browser add writes 5566 to ioT2 only when ioUSEIEOPEN is 0.
        if (source == TAddSource::Browser && options_.ReadIntOpt(ioUSEIEOPEN) == 0)
            options_.WriteIntOpt(ioT2, 5566);
        return;
    }
    // The save folder is created before adding; its result is not checked here.
    ForceDirectories(record->SavePath);
    const TAddJobResult r = g_->AddNewJob(*record, true);
    if (r.Status != TAddJobResult::TStatus::Added) {
        prompts_.Inform(r.Message);
        return;
    }
    frame_->JobAdded(r.JobID);
    // Starts at once only if a running slot is free.
    g_->StartIfSlotFree(r.JobID);
}

void TMainFm::ClipboardChanged(const std::string& text) {
    if (!started_ || closing_ || options_.ReadIntOpt(ioWATCHCLIP) != 1) return;
    // Repeated notices of the same text, and our own writes recorded by SetClipboard, are ignored.
    if (text == lastClipText_) return;
    lastClipText_ = text;
    const std::string url = ClipboardURL(text);
    // The URL open in the edit dialog is ignored, as are addresses the engine does not watch.
    if (url.empty() || url == editingURL_ || !g_->IsWatchedURL(url)) return;
    view_.RestoreWindow();
    AddNewJob(TAddSource::Clipboard, url);
}

void TMainFm::DroppedURL(const std::string& text) {
    const std::string url = ClipboardURL(text);
    if (url.empty() || !started_) return;
    // With ioWATCHIE 1 every dropped download URL is taken; otherwise only watched ones.
    if (options_.ReadIntOpt(ioWATCHIE) != 1 && !g_->IsWatchedURL(url)) return;
    view_.RestoreWindow();
    AddNewJob(TAddSource::DropWindow, url);
}

void TMainFm::PageLinks(const std::string& text, int kind) {
    const std::vector<TPageLink> links = ParsePageLinks(text, kind);
    if (links.empty()) return;
    std::vector<std::string> chosen;
    // The picker gets soWatchType and returns the URLs the user ticked in chosen.
    if (!prompts_.LinkPicker(links, options_.ReadStrOpt(soWatchType), chosen)) return;
    AddUrls(chosen, TAddSource::LinkPicker);
}

void TMainFm::BatchJobs() {
    std::vector<std::string> urls;
    if (!prompts_.BatchDialog(urls) || urls.empty()) return;
    AddUrls(urls, TAddSource::Batch);
}

void TMainFm::AddUrls(const std::vector<std::string>& urls, TAddSource source) {
    // The first URL goes through the job dialog; a batch gives its settings to all the
    // others, a page's links when the user agrees. Address, name, referer, port and login
    // belong to each URL: the dialog's own logic recomputes them without showing it.
    const bool batch = source == TAddSource::Batch;
    std::unique_ptr<TDLMangeData> settings;
    bool reuse = batch, asked = false;
    // The records are added together at the end (or when the user cancels a later
    // dialog): a batch of thousands costs one pass over the store, not one per URL.
    std::vector<std::unique_ptr<TDLMangeData>> pending;
    const auto addPending = [&] {
        std::vector<const TDLMangeData*> records;
        for (const auto& r : pending) records.push_back(r.get());
        // The batch was checked once, at its first URL; the others are added as given.
        const std::vector<TAddJobResult> results = g_->AddNewJobs(records, !batch);
        bool slots = true;
        for (const TAddJobResult& r : results) {
            if (r.Status != TAddJobResult::TStatus::Added) continue;
            frame_->JobAdded(r.JobID);
            // Once the running limit is reached, the tick starts the rest.
            if (slots) slots = g_->StartIfSlotFree(r.JobID);
        }
    };
    for (size_t i = 0; i < urls.size(); ++i) {
        const std::string url = ClipboardURL(urls[i]);
        if (url.empty()) continue;
        // In a batch only the URL shown in the dialog is checked; otherwise every URL is checked
        // unless settings are being reused.
        const bool checked = !batch || !settings;
        // With the settings reused, the batch add finds the duplicates itself; a URL
        // that would show the dialog is checked before it is shown.
        if (checked && !(reuse && settings)) {
            TAddJobResult dup = g_->CheckDuplicate(url);
            // A URL already pending in this run counts as a duplicate too, since the engine cannot
            // see records not yet added.
            if (std::any_of(pending.begin(), pending.end(), [&](const auto& r) { return r->URL == url; }))
                dup.Status = TAddJobResult::TStatus::Duplicate;
            if (dup.Status == TAddJobResult::TStatus::Duplicate) {
                // A duplicate first URL ends a batch with a message; a page's duplicate link is
                // skipped silently.
                if (batch) {
                    prompts_.Inform(dup.Message);
                    return;
                }
                continue;
            }
        }
        auto record = NewDLMangeData();
        // Example: a page with three links, answered yes, shows one dialog and fills the other two
        // through TDLFormLogic; all three are added by one addPending call.
        if (reuse && settings) {
            CopyDLMangeData(*settings, *record, false);
            TJobDialogArgs args;
            args.Editing = true;
            args.Classes = ClassItemsOf(g_->Store());
            TDLFormLogic logic(*record, options_, args);
            logic.FirstShow();
            logic.UrlChanged(url);
            // A URL the dialog logic rejects, with a non-empty Ok() message, is dropped without
            // asking.
            if (!logic.Ok().empty()) continue;
        } else {
            record->URL = url;
            TJobDialogArgs args;
            args.PresetClassID = kDoneClassID;
            args.Classes = ClassItemsOf(g_->Store());
            if (!prompts_.JobDialog(*record, args)) {
                // Cancel stops the run but still adds what was already confirmed.
                addPending();
                return;
            }
            settings = NewDLMangeData();
            CopyDLMangeData(*record, *settings, false);
            // The same-settings question is asked at most once and only when further URLs follow.
            if (!batch && !asked && i + 1 < urls.size()) {
                asked = true;
                bool dontAsk = false;
                reuse = prompts_.AskBox(kAskSameSettings, 0, dontAsk) == kAnswerYes;
            }
        }
        ForceDirectories(record->SavePath);
        pending.push_back(std::move(record));
    }
    addPending();
}

void TMainFm::FunctionWizard() {
    const TWizardResult r = prompts_.FunctionWizard();
    // The view is rebuilt only when the wizard saved; a mode change is only told, as it needs a
    // restart.
    if (r.Saved) view_.ApplyViewOptions();
    if (r.ModeChanged) prompts_.Inform(kMsgModeChanged);
}

void TMainFm::OptionsDialog() {
    TOptionResult r;
    prompts_.OptionsDialog(r);
    // Applied either way: "取消" does not undo a reset or the actions that wrote at once.
    // Limits, schedules and watchers read their options as they run.
    if (r.ViewChanged || r.OptionsReset) view_.ApplyViewOptions();
    // The drop window follows ioShowDropFm as the dialog left it.
    if (r.DropWindowChanged || r.OptionsReset) view_.ShowDropWindow(options_.ReadIntOpt(ioShowDropFm) == 1);
    if (r.ColoursChanged || r.FontChanged || r.OptionsReset) view_.ApplyFontAndColours();
}

int32_t TMainFm::HandleMessage(const TInstanceMessage& m) {
    switch (m.Number) {
    // The reply is whatever HandleHandOver returns; the window is restored after the hand-over.
    case 4045: {
        // The second instance reads T1 to know it has been taken over.
        const int32_t answer = HandleHandOver(options_, start_.Pid);
        view_.RestoreWindow();
        return answer;
    }
    case 74: {
        // Kinds 2 and 4 carry a list of links for the picker; any other kind is a single URL.
        if (m.Kind == 2 || m.Kind == 4) {
            view_.RestoreWindow();
            PageLinks(m.Text, m.Kind);
            return 1;
        }
        const std::string upper = UpperCase(m.Text);
        // Texts with these two markers are declined with 0, as is every URL while ioWATCHIE is not
        // 1.
        if (Contains(upper, "FTP_SEARCH.EXE?") || Contains(upper, "SNAPSHOT.EXE?")) return 0;
        if (options_.ReadIntOpt(ioWATCHIE) != 1) return 0;
        const std::string url = ClipboardURL(m.Text);
        if (url.empty()) return 0;
        view_.RestoreWindow();
        // m.Extra goes to AddNewJob as the referer.
        AddNewJob(TAddSource::Browser, url, m.Extra);
        return 1;
    }
    case 4044:
        DroppedURL(m.Text);
        return 1;
    case 1286:
    case 1287:
        view_.RestoreWindow();
        prompts_.Inform(kMsgFtpOff);
        return 1;
    case 1288:
        view_.RestoreWindow();
        return 1;
    default:
        return 0;
    }
}

// ---- find, export, imports, history ----

void TMainFm::FindJobs(bool next) {
    if (!next) {
        TFindArgs args = findArgs_;
        args.Text = findText_;
        if (!prompts_.FindDialog(args)) return;
        findArgs_ = args;
        findText_ = args.Text;
        findNext_ = 0;
    } else if (findText_.empty()) {
        FindJobs(false);
        return;
    }
    const TFindArgs ticks = next ? TFindArgs{} : findArgs_;
    const std::string wanted = UpperCase(findText_);
    TMainLocks locks(*g_, {1, 2, 3, 4});
    // The search resumes after the previous hit and stops at the last row without wrapping; a miss
    // resets findNext_ to 0 so the next search starts from the top.
    for (size_t i = findNext_; i < static_cast<size_t>(frame_->RowCount()); ++i) {
        const TJobSnapshot& j = *frame_->RowJob(static_cast<int>(i));
        if ((ticks.InName && Contains(UpperCase(j.FileName), wanted)) ||
            (ticks.InURL && Contains(UpperCase(j.URL), wanted)) ||
            (ticks.InComment && Contains(UpperCase(j.Comment), wanted))) {
            frame_->SelectJobs({j.JobID});
            frame_->SelectJobRow(true, false);
            findNext_ = i + 1;
            return;
        }
    }
    findNext_ = 0;
    prompts_.Inform(frame_->ShownClassCaption() + kMsgNothingFound);
}

void TMainFm::ExportHtml() {
    TExportArgs args;
    args.Classes = ClassItemsOf(g_->Store());
    args.ClassID = frame_->ShownClass();
    if (!prompts_.ExportDialog(args)) return;
    // Without All a category must be chosen; ID 0 exports nothing.
    if (!args.All && args.ClassID == 0) return;
    std::vector<TExportSection> sections;
    {
        // Sections are collected under locks 1 and 3; the file is written after they are released.
        TMainLocks locks(*g_, {1, 3});
        sections = CollectExportSections(*g_, args.ClassID, args.All, args.WithSubclasses);
    }
    if (!WriteHtmlExport(args.FileName, sections)) {
        prompts_.Inform("无法写入文件 " + args.FileName);
        return;
    }
    if (args.ShowWhenDone) view_.OpenPath(args.FileName);
}

void TMainFm::NewClass() {
    TClassDialogArgs args;
    args.Mode = TClassDialogMode::New;
    args.Classes = ClassItemsOf(g_->Store());
    // The focused category, else the shown one, is the preset parent and supplies the preset
    // folder.
    args.SelectedID = frame_->FocusedClass() ? frame_->FocusedClass() : frame_->ShownClass();
    if (const TQNIndexData* c = g_->Store().FindClass(args.SelectedID)) args.Dir = c->SavePath;
    if (!prompts_.ClassDialog(args)) return;
    TMainLocks locks(*g_, {4, 3});
    // With NoParent the category goes to the top level, parent 0.
    const int32_t parent = args.NoParent ? 0 : args.SelectedID;
    if (!NewCategory(g_->Store(), parent, Trim(args.Name), Trim(args.Dir))) {
        prompts_.Inform(kMsgCannotMove);
        return;
    }
    frame_->ReloadClassTree();
}

void TMainFm::ImportFolder() {
    std::string dir = desktop_.GetDownloadFolder();
    // The folder must still exist after the dialog; it is imported as a category.
    if (!prompts_.ChooseFolder(dir) || !DirExists(dir)) return;
    TMainLocks locks(*g_, {4, 3});
    if (ImportFolderAsCategory(g_->Store(), dir)) frame_->ReloadClassTree();
}

void TMainFm::ImportFile() {
    // Files are imported only into a stored category, never into the running list.
    if (frame_->RunningShown()) {
        prompts_.Inform(kMsgNotToRunning);
        return;
    }
    std::string file;
    if (!prompts_.ChooseOpenFile(file)) return;
    TMainLocks locks(*g_, {4, 3});
    TQNIndexData* c = g_->Store().FindClass(frame_->ShownClass());
    if (c && ImportFileJob(g_->Store(), *c, file)) frame_->ReloadRows();
}

void TMainFm::ShowUrlHistory() {
    const std::string name = JoinLocalPath(g_->DownloadDir(), kUrlHistoryFile);
    std::ifstream in(name, std::ios::binary);
    if (!in) return;
    std::vector<TUrlHistoryLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line holds the URL before its last '*' and the date after the first '|' following it:
        // "u*x|d" gives URL u and date d; lines without '*' are skipped.
        const size_t star = line.rfind('*');
        if (star == std::string::npos) continue;
        TUrlHistoryLine h;
        h.URL = line.substr(0, star);
        const size_t bar = line.find('|', star);
        h.Date = bar == std::string::npos ? std::string() : line.substr(bar + 1);
        lines.push_back(std::move(h));
    }
    in.close();
    // A true result from the window empties the history file, replacing it atomically with empty
    // text.
    if (prompts_.UrlHistoryWindow(lines)) ReplaceFileAtomically(name, "");
}

} // namespace tq
