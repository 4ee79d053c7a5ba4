#pragma once
// TMainFm: the main window's logic. Start-up and shutdown order, the commands of the
// menus, toolbar and tray, the messages other processes send (single instance, browser
// and shell hand-over, the drop window), the clipboard watcher, adding jobs, the
// completion action, find, the HTML export, the imports and the URL history.
//
// Plain C++: the Qt window implements TMainView and TUserPrompts and forwards its
// events here, so every command is tested without a display. Everything runs on the
// main thread; the refresh and close timers are the window's, started and stopped on
// request.

#include "config/TQnOption.h"
#include "download/GloatData.h"
#include "platform/Desktop.h"
#include "platform/InstanceChannel.h"
#include "ui/MainFrameDownLoad.h"
#include "ui/UiServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tq {

// Texts of the main window.
inline constexpr const char* kMsgFtpOff = "您的FTP功能已经关闭请在选项中设置，然后重新启动云棹。";
inline constexpr const char* kAskStopDownloads = "您确定要停止正在下载的连接吗？";
inline constexpr const char* kAskRedownload = "重新下载会删除已经下载的文件是否继续?";
inline constexpr const char* kMsgPackNextStart = "下载启动云棹时将自动整理数据库，可能启动速度会慢一些。";
inline constexpr const char* kMsgBackupDone = "备份完成";
// Followed by what could not be copied or written and why.
inline constexpr const char* kMsgBackupFailed = "备份失败: ";
inline constexpr const char* kMsgNotToRunning = "不能添加到正在下载视图";
inline constexpr const char* kMsgNothingFound = "中没有要查找的内容";
inline constexpr const char* kMsgCannotMoveFile = "无法移动文件";
inline constexpr const char* kAskSameSettings = "其他URL是否采用同样设置";
inline constexpr const char* kAskUploadFiles = "您确定要上传这些文件吗？";
inline constexpr const char* kCountdownFormat = "%d 秒后%s";
inline constexpr const char* kMsgModeChanged = "云棹启动模式已经改变,请重新启动云棹";

// Where a job to add comes from.
enum class TAddSource { NewCommand = 1, Clipboard = 2, Browser = 3, DropWindow = 4, Batch = 5, LinkPicker = 6 };

// The commands of the menus, toolbar, tray and status bar.
enum class TCommand {
    // File
    ExportHtml, ImportFolder, ImportFile, UrlHistory, PackNextStart, BackupNow, Exit,
    // Jobs
    NewJob, NewBatch, StartAll, StopAll, Start, Stop, Edit, Move, Delete, Schedule, MoveTop, MoveBottom,
    MoveUp, MoveDown, Redownload, CopyFiles, CopyUrl, OpenDir, OpenFile, VirusCheck, PasteUrl,
    // Categories
    ClassOpenDir, NewClass, ClassMove, ClassDelete, ClassProperties, Find, FindNext,
    // Options
    TextToolBar, ShowDropWindow, ShowDLMenu, ShowDLTool, ShowFTPMenu, ShowFTPTool, SpeedLimit,
    AutoPowerOff, AutoHangUp, WatchClipboard, WatchBrowser, FunctionWizard, Options,
    // Help
    About,
    // Window
    ShowHide, ShowDownloadPane, ShowFtpPane,
    // Every FTP command (download-only mode)
    Ftp,
};

// Enabled / visible / checked state of a command.
struct TCommandState {
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
};

// The menu-enabling rule of the job menus: tokens in an entry's internal name.
//   "_S_"   disabled when no job is selected
//   "_DN_"  hidden unless the running category is shown
//   "_NDN_" hidden when the running category is shown
//   "_NR_"  disabled unless the selected job is not running (State 1 or 6)
//   "_NOK_" disabled when the selected job is completed (State 3, or 7 and above)
//   "_R_"   disabled unless the selected job is running or waiting (State 1 or 6)
TCommandState MenuTokenState(const std::string& internalName, bool runningShown, bool hasSelection,
                             int32_t selectedState);

// The clipboard watcher's rule: a trimmed single line of at most 2 KB without control
// characters that is a URL of a kind the program downloads (http, https, ftp, ftps,
// ftpes) with a host; empty when the text is none.
std::string ClipboardURL(const std::string& text);

// A page's links as the browser hands them over: lines end at carriage returns (text
// after the last one is dropped), the first line is dropped, the rest are pairs of URL
// and link text. A pair is offered when its URL holds "HTTP" or "FTP" (upper case) and,
// for kind 4, ".SWF". An odd last line (a URL without its text) is kept with no text.
std::vector<TPageLink> ParsePageLinks(const std::string& text, int kind);

// What the controller asks of the window itself.
class TMainView {
public:
    virtual ~TMainView() = default;
    // ShowMainWindow: restore, show and bring to the front (the drop window stays on top).
    virtual void RestoreWindow() = 0;
    // Hides to the tray; without a tray the window is minimised instead.
    virtual void HideWindow() = 0;
    virtual bool WindowVisible() const = 0;
    virtual void SetRefreshTimer(bool on) = 0;
    // The 100-ms close timer (one shot, restarted per phase).
    virtual void StartCloseTimer() = 0;
    // Issues a close request again once the current event has been handled.
    virtual void PostCloseRequest() = 0;
    // Ends the application (after the release).
    virtual void QuitApplication() = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    virtual std::string ClipboardText() const = 0;
    // Opens a file, folder or URL with the desktop's default program.
    virtual void OpenPath(const std::string& path) = 0;
    // Shows the download pane (the FTP pane does not exist in this build).
    virtual void ShowDownloadPane() = 0;
    // The options that the window's look follows changed (menus, toolbar, ticks).
    virtual void ApplyViewOptions() = 0;
    // The application font and the log panes' colours from the options.
    virtual void ApplyFontAndColours() = 0;
    virtual void ShowDropWindow(bool show) = 0;
    // Activity: the tray icon and the drop window's graph.
    virtual void SetActivity(bool active) = 0;
    // The total download speed for the speed graph, the drop window and the status bar.
    virtual void ShowSpeed(int64_t bytesPerSecond) = 0;
    virtual void SetDropProgress(int percent) = 0;
    // A desktop notification (nothing when no service runs).
    virtual void Notify(const std::string& summary, const std::string& body) = 0;
    // Keeps the computer from sleeping while downloads run.
    virtual void InhibitSleep(bool on) = 0;
};

// The start-up choices of the command line.
struct TMainStart {
    std::string DataDir;   // the working directory (empty: SetupPath or the default)
    bool DllCall = false;  // "/DLLCALL"
    bool UpNow = false;    // "/UPNOW"
    int32_t Pid = 0;       // this process, written to WinHandle
    std::string ProgramPath;
};

class TMainFm {
public:
    TMainFm(TQNoption& options, TDesktopServices& desktop, TUserPrompts& prompts, TMainView& view,
            TDownloadFrameView& frameView, TDriverFactory factory = {});
    ~TMainFm();
    TMainFm(const TMainFm&) = delete;
    TMainFm& operator=(const TMainFm&) = delete;

    // ---- lifecycle ----
    // Window creation: working directory, backup, packing check. False when the
    // working directory cannot be made.
    bool Create(const TMainStart& start);
    // First show: opens the store and shows the tree and the last category. False with
    // the message shown when the store cannot be opened (the program ends).
    bool FirstShow();
    const std::string& WorkDir() const { return workDir_; }
    TGloatData& Manager() { return *g_; }
    TMFDLoad& Frame() { return *frame_; }
    bool Started() const { return started_; }

    // ---- timers ----
    void RefreshTimer();
    void CloseTimer();
    // The clock (tests inject one): milliseconds of a monotonic clock.
    void SetClock(std::function<uint32_t()> clock);

    // ---- closing ----
    // A close request (window close, "退出", the tray): true when the window may close.
    bool CloseQuery();
    // The desktop session ends (or the process was asked to end): an orderly shutdown
    // without dialogs, bounded in time.
    void SessionEnd();
    bool ReadyToClose() const { return readyToClose_; }
    bool SessionEnding() const { return sessionEnding_; }
    bool PoweringOff() const { return poweringOff_; }

    // ---- commands ----
    void Execute(TCommand command);
    TCommandState State(TCommand command) const;
    // The job menu's rule for an entry's internal name (the name-token rule).
    TCommandState JobMenuState(const std::string& internalName) const;

    // ---- jobs from outside ----
    // Algorithm of adding a job; source NewCommand starts with an empty URL.
    void AddNewJob(TAddSource source, const std::string& url, const std::string& referer = "");
    // The clipboard changed.
    void ClipboardChanged(const std::string& text);
    // A message from another process or the drop window; the answer goes back to it.
    int32_t HandleMessage(const TInstanceMessage& message);
    // A URL dropped on the drop window (message 4044).
    void DroppedURL(const std::string& text);

    // ---- the search ----
    const std::string& FindText() const { return findText_; }

    // The text the clipboard last held, ours or another program's.
    const std::string& LastClipText() const { return lastClipText_; }
    void SetClipboard(const std::string& text);

    // ---- failures ----
    // A command or a timer failed with what (a file or the registry could not be
    // written): said in a message box; the program goes on.
    void ReportFailure(const std::string& what);
    // What the engine caught and went on from: written to standard error and shown as a
    // desktop notice (the engine does not repeat a line that keeps coming).
    void EngineLog(const std::string& line);

private:
    void EditJob(int32_t jobID, bool schedule);
    void StartSelected();
    void StopSelected();
    void FindJobs(bool next);
    void ExportHtml();
    void ImportFolder();
    void ImportFile();
    void ShowUrlHistory();
    void NewClass();
    void PageLinks(const std::string& text, int kind);
    void BatchJobs();
    // Adds jobs for URLs with one dialog for the first and its settings for the rest.
    void AddUrls(const std::vector<std::string>& urls, TAddSource source);
    void FunctionWizard();
    void OptionsDialog();
    void CompletionAction(const std::string& action);
    void ClosePhase1();
    bool ClosePhase2();
    void Release();
    bool ToggleOption(int index);
    void ShowSpeed();
    void StartupPacking();
    uint32_t Now() const;
    bool AnyJobInProgress();
    int32_t SelectedState() const;

    TQNoption& options_;
    TDesktopServices& desktop_;
    TUserPrompts& prompts_;
    TMainView& view_;
    TDownloadFrameView& frameView_;
    TDriverFactory factory_;
    std::function<uint32_t()> clock_;

    std::string workDir_;
    std::unique_ptr<TGloatData> g_;
    std::unique_ptr<TMFDLoad> frame_;

    // Window state.
    TMainStart start_;
    bool started_ = false;
    bool exitRequested_ = false;
    bool sessionEnding_ = false;
    bool stopRequested_ = false;
    bool closing_ = false;       // the shutdown phases have begun
    bool closeAsked_ = false;    // the close questions were asked in this shutdown
    bool readyToClose_ = false;
    bool released_ = false;
    bool poweringOff_ = false;
    uint32_t phase2Start_ = 0;
    std::string lastClipText_;
    std::string editingURL_;
    std::string findText_;
    size_t findNext_ = 0;
    TFindArgs findArgs_;
    int speedTicks_ = 0;
    bool active_ = false;
};

} // namespace tq
