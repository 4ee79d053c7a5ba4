#pragma once
// TOptionForm: the options dialog ("选项窗口") without its widgets. A tree of pages,
// one table row per setting (page, control, option, range, caption, message) that
// drives loading, checking and storing alike, and the actions that write at once
// (proxy entries, the font, the desktop integration, the reset of every option).
//
// Values are loaded when the dialog is first shown and written only by Ok(), after
// every page has passed its checks: a refused confirm writes nothing. All values go
// through one registry handle, the writes in one transaction, so a failing disk leaves
// the old settings whole. The immediate actions are not undone by "取消".
//
// Questions, pickers and the small dialogs go through TOptionPrompts; the Qt dialog
// (ui/qt/OptionDialog.h) shows the values of this class and forwards each action.

#include "config/TQnOption.h"
#include "platform/Desktop.h"
#include "platform/DesktopEntries.h"
#include "ui/ListEditor.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tq {

// Texts of the dialog.
inline constexpr const char* kMsgSpeedInvalid = "速度限制输入值无效";
inline constexpr const char* kMsgSpeedRange = "速度限制值应在0.6到102400之间";
inline constexpr const char* kMsgTimeRange = "时间必须在\"00:00到23:59!\"";
inline constexpr const char* kMsgModeNextStart = "云棹的模式将在下次启动时改变";
inline constexpr const char* kAskResetAll = "恢复后所有选项将变为初始状态,你确定要恢复吗?";
inline constexpr const char* kAskDeleteProxy = "确认删除选定项目?";
inline constexpr const char* kMsgDefaultNoEdit = "默认项目不可以编辑";
inline constexpr const char* kMsgDefaultNoDelete = "默认项目不可以删除";
inline constexpr const char* kMsgFontChanged = "字体选项已经改变，请重新启动云棹!";
inline constexpr const char* kMsgShellFailed = "系统外壳设置失败：";
inline constexpr const char* kNeverDial = "云棹从不自动拨号";
inline constexpr const char* kMsgAgentOneLine = "浏览器标识不能包含换行符";

// A proxy default that names no entry.
constexpr int32_t kNoDefaultProxy = -1;
// A click this close to the left edge of a default cell chooses that default.
constexpr int kDefaultCellClickWidth = 20;

// The nodes of the page tree, in tree order: the value is the node's absolute index
// (what LastOptionSele stores).
enum class TOptionPage : int {
    GlobalInfo, Global, DialUp, Proxy, TextFiles, Windows, FontColour, VirusScan, Shell, Sound,
    DownloadInfo, Connection, Watch, Schedule, DownloadAdvanced,
    FtpInfo, Queue, KeepAlive, Editors, Sync, FtpAdvanced,
};
constexpr int kOptionPageCount = 21;

struct TOptionNode {
    TOptionPage Page;
    int Level;                // 0 top level, 1 below it
    const char* Caption;
    const char* Description;  // top-level nodes only
};
const std::array<TOptionNode, kOptionPageCount>& OptionNodes();

enum class TOptionControl {
    Tick,        // a check box: 1 / 0
    Spin,        // a number in [Min, Max]
    Radio,       // a group of radio buttons (Items): the item index
    Text,        // a text line
    File,        // a text line with "..." (chooser filtered by Filter); kept trimmed
    List,        // a list editor (TListEditor) of a ";"-list
    DialogList,  // a ";"-list edited in its own dialog, opened by a button (Caption)
    Time,        // "在" [hour] "点" [minute] Suffix: hour * 100 + minute
    DayMask,     // "每天" and the seven days: a decimal digit mask
    Colour,      // a colour field: 0x00BBGGRR, a click opens a chooser
    Speed,       // a text of digits and "." (a float option)
    DialEntry,   // kNeverDial, then the system's dial-up entries (a string option)
};

enum class TOptionStore { Int, Str, Float };

struct TOptionSetting {
    TOptionPage Page;
    TOptionControl Control;
    TOptionStore Store;
    int Index;                  // IntOpt or StrOpt, by Store
    const char* Caption;
    const char* Suffix = "";    // text after a spin or a time
    int32_t Min = 0;            // spin range
    int32_t Max = 0;
    const char* Items = "";     // radio captions, "|"-separated
    const char* Filter = "";    // file chooser filter ("" any file)
    const char* Message = "";   // shown when the value fails its check (a Text: one that
                                // will be a header line, and must not hold CR, LF or NUL)
    bool SameLine = false;      // laid out after the previous setting, on its line
    bool Hidden = false;        // loaded and stored, never shown
};
const std::vector<TOptionSetting>& OptionSettings();

// Index of the setting of an option in OptionSettings(), -1 when none shows it.
int FindOptionSetting(TOptionStore store, int index);

// The sound events as the sound page groups them.
struct TSoundGroup {
    const char* Caption;
    int First;  // events First..Last
    int Last;
};
inline constexpr TSoundGroup kSoundGroups[] = {{"下载管理", seJOBRIGHT, seALLOK}, {"FTP客户端", seBC, seEUOL}};

// The value of one setting while the dialog is open.
struct TOptionValue {
    int32_t Number = 0;           // tick, spin, radio, colour, dial-up entry index
    std::string Text;             // text, file, speed
    std::string Hour, Minute;     // time
    bool EveryDay = false;        // day mask: "每天" (the single days are then off and disabled)
    std::array<bool, 7> Days{};   // day mask: Monday .. Sunday
    std::vector<std::string> Items;  // dialog list
};

enum class TTimePart { Hour, Minute };

// What keeps "确定" from writing: the setting (-1: nothing) and the message.
struct TOptionProblem {
    int Setting = -1;
    TTimePart Part = TTimePart::Hour;
    std::string Message;
    explicit operator bool() const { return Setting >= 0; }
};

// Days: the mask of the digits (units Monday ... millions Sunday); 1111111 every day.
int32_t DayMaskValue(bool everyDay, const std::array<bool, 7>& days);
void SplitDayMask(int32_t mask, bool& everyDay, std::array<bool, 7>& days);
// "" when the text is a valid hour (digits, below 24) / minute (below 60), else
// kMsgTimeRange.
std::string CheckTimeText(const std::string& text, TTimePart part);
// The speed text's value; kMsgSpeedInvalid or kMsgSpeedRange when it has none.
std::string ParseSpeedText(const std::string& text, double& value);
// A speed as the field shows it: "3", "0.6", "102400".
std::string FormatSpeedText(double value);
// Whether a click x pixels right of a default cell's left edge chooses the default.
inline bool DefaultCellHit(int x) { return x >= 0 && x < kDefaultCellClickWidth; }

// What the main window must apply at once when the dialog has closed (either way:
// the immediate actions and a reset change options even when cancelled).
struct TOptionResult {
    bool Confirmed = false;       // closed with "确定"
    bool ViewChanged = false;     // menus, toolbars, text labels, speed-graph scale, toggles
    bool DropWindowChanged = false;
    bool ShowDropWindow = false;  // ShowDropFm after the dialog
    bool ColoursChanged = false;  // log colours and background
    bool FontChanged = false;     // FontName / FontSize (applies fully after a restart)
    bool SpeedLimitChanged = false;
    bool StartModeChanged = false;  // NoAutoCreateFtp: applies at the next start
    bool ProxiesChanged = false;  // entries or defaults
    bool OptionsReset = false;    // every option went back to its default
};

// What the dialog asks of the user and of the small dialogs.
class TOptionPrompts {
public:
    virtual ~TOptionPrompts() = default;
    // Yes / No; true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    virtual void Inform(const std::string& text) = 0;
    // A file to open; filter as "*.wav" ("" any file). fileName holds the current
    // choice and receives the new one.
    virtual bool ChooseFile(const std::string& filter, std::string& fileName) = 0;
    // colour: 0x00BBGGRR in and out.
    virtual bool ChooseColour(int32_t& colour) = 0;
    // "设置字体": the font dialog with the current name and size.
    virtual bool ChooseFont(std::string& name, int32_t& size) = 0;
    // "代理设置" on the entry; true with the entry changed when confirmed.
    virtual bool ProxyDialog(TproxyData& entry) = 0;
    // "不监视下列文件" on the list; true with the list replaced when confirmed.
    virtual bool NoWatchDialog(std::vector<std::string>& files) = 0;
};

class TOptionForm {
public:
    // options: the store (a copy of it is used); desktop: plays the sounds; shell: the
    // desktop entries of "系统外壳"; dialEntries: the system's dial-up entries.
    TOptionForm(const TQNoption& options, TDesktopServices& desktop, TDesktopEntries& shell,
                TOptionPrompts& prompts, std::vector<std::string> dialEntries);

    // The first show: the page LastOptionSele (out of range: the first) is selected
    // and every value is loaded. Later calls do nothing.
    void FirstShow();

    // ---- pages ----
    int SelectedNode() const { return selectedNode_; }
    TOptionPage SelectedPage() const { return static_cast<TOptionPage>(selectedNode_); }
    void SelectNode(int node);

    // ---- values (the widgets set plain values directly) ----
    TOptionValue& Value(int setting) { return values_.at(static_cast<size_t>(setting)); }
    const TOptionValue& Value(int setting) const { return values_.at(static_cast<size_t>(setting)); }
    TListEditor& List(int setting) { return lists_[setting]; }
    // "每天" ticked or not: the single days are cleared either way.
    void SetEveryDay(int setting, bool on);
    // Leaving an hour or minute field: "" or the message to show (the field then keeps
    // the focus).
    std::string TimeFieldLeft(int setting, TTimePart part) const;
    // The dial-up chooser: kNeverDial first, then the entries.
    const std::vector<std::string>& DialChoices() const { return dialChoices_; }

    // ---- proxies (written at once, except the defaults) ----
    const TproxyList& Proxies() const { return proxies_; }
    int32_t DefaultHttpProxy() const { return defaultHttp_; }
    int32_t DefaultFtpProxy() const { return defaultFtp_; }
    void AddProxy();
    void EditProxy(int row);
    void DeleteProxy(int row);
    // A click x pixels into the "HTTP默认" (http) or "FTP默认" cell of row.
    void DefaultCellClicked(int row, bool http, int x);

    // ---- sounds ----
    std::array<std::string, kSoundOptCount> Sounds;
    // "播放": plays the file (nothing for a blank one).
    void PlaySound(const std::string& file);

    // ---- pickers and immediate actions ----
    // "..." of a File setting, the colour field of a Colour setting, the button of a
    // DialogList setting.
    void ChooseFile(int setting);
    void ChooseColour(int setting);
    void EditDialogList(int setting);
    // "..." of the sound file: the chosen file becomes the event's sound.
    void ChooseSoundFile(int event);
    // "设置字体": written at once.
    void ChooseFont();
    // "将所有变量恢复到初始设置".
    void ResetAll();
    // "系统外壳": "激活该功能" / "激活右键菜单" (on) and "取消该设置" (off).
    void SetShellEntry(TDesktopEntry entry, bool on);
    bool ShellEntryRegistered(TDesktopEntry entry) const { return shell_.Registered(entry); }
    // "设为默认的下载程序".
    void MakeDefaultDownloader();

    // ---- closing ----
    // The first check every page fails, in table order; nothing when all pass.
    TOptionProblem Check() const;
    // "确定": when a check fails, shows its message, selects its page and returns false
    // (LastProblem() says which field); otherwise writes every value, tells a changed
    // start mode, and returns true.
    bool Ok();
    const TOptionProblem& LastProblem() const { return problem_; }
    // Either way, when the dialog goes: LastOptionSele, the proxy entries released,
    // and Result() filled.
    void Close();
    const TOptionResult& Result() const { return result_; }

private:
    void Load();
    void Store();
    // The options the main window follows, as they are now.
    std::map<std::string, std::string> Watched() const;

    TQNoption options_;
    TDesktopServices& desktop_;
    TDesktopEntries& shell_;
    TOptionPrompts& prompts_;
    std::vector<std::string> dialChoices_;
    std::vector<TOptionValue> values_;
    std::map<int, TListEditor> lists_;
    TproxyList proxies_;
    int32_t defaultHttp_ = kNoDefaultProxy;
    int32_t defaultFtp_ = kNoDefaultProxy;
    int selectedNode_ = 0;
    int32_t shownStartMode_ = 0;
    bool shown_ = false;
    bool closed_ = false;
    bool proxiesChanged_ = false;
    bool reset_ = false;
    std::map<std::string, std::string> watchedAtOpen_;
    TOptionProblem problem_;
    TOptionResult result_;
};

} // namespace tq
