/*
 * Backs the options dialog without its widgets: a table of pages and a table of setting rows drive
 * how each option is loaded, checked and stored, according to its control kind. FirstShow takes a
 * snapshot of the watched registry values, restores the last page and calls Load, which fills
 * values_ (indexed like the row table) and also the list boxes, proxies, default proxies and
 * sounds. The widgets edit values_ through Value and the pickers. Ok runs Check and then either
 * jumps to the page of the first problem or calls Store inside one registry transaction. Close
 * compares the watched values with the snapshot to report what changed, while proxy list edits,
 * the font, a reset and shell entries are written at once through their own objects, not by Store.
 */
#include "ui/OptionForm.h"

#include "download/RequestHeaders.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace tq {

namespace {

using P = TOptionPage;
using C = TOptionControl;
using S = TOptionStore;

// Seven decimal 1s, one digit per day as DayMaskValue builds them; it is both the "every day"
// marker and what seven ticked days add up to, so SplitDayMask reads either as every day.
constexpr int32_t kEveryDayMask = 1111111;
constexpr double kSpeedMin = 0.5999;  // "0.6", with room for the float's rounding
constexpr double kSpeedMax = 102400;
// Load shows a stored speed of 0 as this value. FormatSpeedText also falls back to "3" when
// formatting fails.
constexpr double kSpeedShownForZero = 3;
// Upper bound for the open-ended spin boxes in the table below; Load clamps stored values into
// [Min, Max].
constexpr int32_t kMaxBig = 999999;

const char* const kFileOfProgram = "";  // programs have no extension here: any file

} // namespace

// The page tree. Ok turns a row's Page value into a node index, so the rows must stay in the order
// of the TOptionPage values. The three rows with 0 in the second field are the only ones that
// carry a description text.
const std::array<TOptionNode, kOptionPageCount>& OptionNodes() {
    // A function-local static is built once, on first call, and is shared by every form.
    static const std::array<TOptionNode, kOptionPageCount> nodes = {{
        {P::GlobalInfo, 0, "全局设置", "该类是设置云棹两个模块通用的信息."},
        {P::Global, 1, "全局设置", ""},
        {P::DialUp, 1, "拨号与断开", ""},
        {P::Proxy, 1, "代理服务器", ""},
        {P::TextFiles, 1, "文本文件/二进制文件", ""},
        {P::Windows, 1, "窗口对话框", ""},
        {P::FontColour, 1, "字体与颜色", ""},
        {P::VirusScan, 1, "病毒检查", ""},
        {P::Shell, 1, "系统外壳", ""},
        {P::Sound, 1, "声音设置", ""},
        {P::DownloadInfo, 0, "下载管理", "该类是为了设置所有下载相关的信息"},
        {P::Connection, 1, "连接", ""},
        {P::Watch, 1, "监视", ""},
        {P::Schedule, 1, "定时下载", ""},
        {P::DownloadAdvanced, 1, "高级选项", ""},
        {P::FtpInfo, 0, "FTP客户端", "该类是为了设置所有FTP客户端相关的信息."},
        {P::Queue, 1, "计划", ""},
        {P::KeepAlive, 1, "保持连接与自定义命令", ""},
        {P::Editors, 1, "编辑与查看", ""},
        {P::Sync, 1, "定时同步", ""},
        {P::FtpAdvanced, 1, "高级选项", ""},
    }};
    return nodes;
}

// One row per setting, page by page in the order the pages lay them out. The proxy
// list, the sounds, the font and the desktop integration are not single options and
// have their own members.
const std::vector<TOptionSetting>& OptionSettings() {
    // A row's position in this table is its setting number. values_, lists_, FindOptionSetting,
    // Check's Setting and the picker calls all use that number, so inserting a row renumbers every
    // row after it. SameLine rows are placed after the previous row, and Hidden rows are loaded
    // and stored but not checked when they are times.
    static const std::vector<TOptionSetting> table = {
        // 全局设置
        {.Page = P::Global, .Control = C::Radio, .Store = S::Int, .Index = ioNoAutoCreateFtp,
         .Caption = "选择启动模式", .Items = "云棹完全模式|云棹下载模式"},
        {.Page = P::Global, .Control = C::Tick, .Store = S::Int, .Index = ioStutDown, .Caption = "完成所有任务后关机"},
        {.Page = P::Global, .Control = C::Tick, .Store = S::Int, .Index = ioMustMenuClose, .Caption = "必须使用菜单退出"},
        {.Page = P::Global, .Control = C::Tick, .Store = S::Int, .Index = ioAutoPackData, .Caption = "每隔"},
        {.Page = P::Global, .Control = C::Spin, .Store = S::Int, .Index = ioPackDataInterVal, .Caption = "",
         .Suffix = "天自动整理数据记录文件", .Min = 1, .Max = 100, .SameLine = true},
        // 拨号与断开
        {.Page = P::DialUp, .Control = C::Tick, .Store = S::Int, .Index = ioHangup, .Caption = "完成所有任务后断开"},
        {.Page = P::DialUp, .Control = C::DialEntry, .Store = S::Str, .Index = soDialup, .Caption = "连接："},
        {.Page = P::DialUp, .Control = C::Spin, .Store = S::Int, .Index = ioRetry, .Caption = "如果失败重新连接",
         .Suffix = "次", .Min = 1, .Max = kMaxBig},
        {.Page = P::DialUp, .Control = C::Spin, .Store = S::Int, .Index = ioWt, .Caption = "重新拨号间隔",
         .Suffix = "秒", .Min = 1, .Max = kMaxBig},
        {.Page = P::DialUp, .Control = C::Tick, .Store = S::Int, .Index = ioErrorSp,
         .Caption = "如果连接失败停止一切后续操作"},
        // 文本文件/二进制文件
        {.Page = P::TextFiles, .Control = C::List, .Store = S::Str, .Index = soDefAnsiExtName,
         .Caption = "文本文件扩展名"},
        {.Page = P::TextFiles, .Control = C::Radio, .Store = S::Int, .Index = ioFtpFileNameTB, .Caption = "传送类型",
         .Items = "文本|二进制|自动识别"},
        // 窗口对话框
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowDeleDialog, .Caption = "显示删除确认窗口"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowDropFm, .Caption = "显示拖动窗口"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioTextToolBar, .Caption = "工具栏显示文本标签"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowDLMenu, .Caption = "显示下载菜单"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowDLTool, .Caption = "显示下载工具栏"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowFTPMenu, .Caption = "显示FTP客户端菜单"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowFTPTool, .Caption = "显示FTP客户端工具栏"},
        {.Page = P::Windows, .Control = C::Tick, .Store = S::Int, .Index = ioShowFlag, .Caption = "显示欢迎界面"},
        // 字体与颜色
        {.Page = P::FontColour, .Control = C::Spin, .Store = S::Int, .Index = ioBL, .Caption = "示波图比例",
         .Suffix = "K", .Min = 3, .Max = kMaxBig},
        {.Page = P::FontColour, .Control = C::Colour, .Store = S::Int, .Index = ioMessBlue, .Caption = "状态"},
        {.Page = P::FontColour, .Control = C::Colour, .Store = S::Int, .Index = ioMessGreen, .Caption = "命令"},
        {.Page = P::FontColour, .Control = C::Colour, .Store = S::Int, .Index = ioMessRed, .Caption = "错误"},
        {.Page = P::FontColour, .Control = C::Colour, .Store = S::Int, .Index = ioMessBlack, .Caption = "信息"},
        {.Page = P::FontColour, .Control = C::Colour, .Store = S::Int, .Index = ioBackGround, .Caption = "背景的颜色"},
        // 病毒检查
        {.Page = P::VirusScan, .Control = C::File, .Store = S::Str, .Index = soDownloadScanner, .Caption = "查毒程序",
         .Filter = kFileOfProgram},
        {.Page = P::VirusScan, .Control = C::Text, .Store = S::Str, .Index = soDownloadScannerArgs, .Caption = "参数"},
        {.Page = P::VirusScan, .Control = C::Text, .Store = S::Str, .Index = soDownloadScanType, .Caption = "扩展名"},
        {.Page = P::VirusScan, .Control = C::Tick, .Store = S::Int, .Index = ioDownloadAutoScan,
         .Caption = "下载完毕自动查毒"},
        {.Page = P::VirusScan, .Control = C::Radio, .Store = S::Int, .Index = ioDownloadScanMode, .Caption = "检查",
         .Items = "检查所有文件|只检查指定扩展名文件"},
        {.Page = P::VirusScan, .Control = C::Tick, .Store = S::Int, .Index = ioFTPAutoScan, .Caption = "拖动传送自动查毒"},
        {.Page = P::VirusScan, .Control = C::Tick, .Store = S::Int, .Index = ioFTPDialog, .Caption = "显示确认对话框"},
        // 连接
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioMaxCanRunJob,
         .Caption = "最多同时运行任务数", .Min = 1, .Max = 100},
        {.Page = P::Connection, .Control = C::Tick, .Store = S::Int, .Index = ioPASVMODE, .Caption = "FTP下载使用PASV模式"},
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioMaxError, .Caption = "最大错误次数",
         .Min = 1, .Max = 100},
        {.Page = P::Connection, .Control = C::Tick, .Store = S::Int, .Index = ioMaxErrorEnd,
         .Caption = "超过最大错误次数停止", .SameLine = true},
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioMaxNoDataGet, .Caption = "最大无数据次数",
         .Min = 1, .Max = 100},
        {.Page = P::Connection, .Control = C::Tick, .Store = S::Int, .Index = ioMaxNoDataGetEnd,
         .Caption = "超过最大无数据次数时停止", .SameLine = true},
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioDLRJG, .Caption = "如发生错误等待秒数",
         .Min = 1, .Max = 100},
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioOneThreadMaxError,
         .Caption = "附加线程最大无数据错误次数", .Min = 1, .Max = 100},
        {.Page = P::Connection, .Control = C::Tick, .Store = S::Int, .Index = ioOneThreadMaxErrorEnd,
         .Caption = "超过附加线程最大无数据错误次数时停止", .SameLine = true},
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioDLCTimeOut, .Caption = "连接超时",
         .Suffix = "秒", .Min = 1, .Max = 100},
        {.Page = P::Connection, .Control = C::Spin, .Store = S::Int, .Index = ioDLDTimeOut, .Caption = "数据超时",
         .Suffix = "秒", .Min = 1, .Max = 100, .SameLine = true},
        {.Page = P::Connection, .Control = C::Tick, .Store = S::Int, .Index = ioUseSpeed, .Caption = "启动速度限制"},
        {.Page = P::Connection, .Control = C::Speed, .Store = S::Float, .Index = ioSpeed, .Caption = "最大速度",
         .Suffix = "k/秒", .Message = kMsgSpeedRange, .SameLine = true},
        {.Page = P::Connection, .Control = C::File, .Store = S::Str, .Index = soCAFile, .Caption = "CA证书文件",
         .Filter = "*.pem *.crt *.cer"},
        {.Page = P::Connection, .Control = C::Tick, .Store = S::Int, .Index = ioNoCertCheck,
         .Caption = "不检查服务器证书"},
        // Blank: the program's own name and version.
        {.Page = P::Connection, .Control = C::Text, .Store = S::Str, .Index = soUserAgent,
         .Caption = "浏览器标识 (User-Agent)", .Message = kMsgAgentOneLine},
        // 监视
        {.Page = P::Watch, .Control = C::Tick, .Store = S::Int, .Index = ioWATCHCLIP, .Caption = "自动监视剪贴版"},
        {.Page = P::Watch, .Control = C::Tick, .Store = S::Int, .Index = ioWATCHIE, .Caption = "自动监视Internet Explorer"},
        {.Page = P::Watch, .Control = C::Tick, .Store = S::Int, .Index = ioWATCHIEALT, .Caption = "使用ALT按钮"},
        {.Page = P::Watch, .Control = C::Tick, .Store = S::Int, .Index = ioUSEIEOPEN, .Caption = "使用浏览器打开取消的网址"},
        {.Page = P::Watch, .Control = C::DialogList, .Store = S::Str, .Index = soNWFileList,
         .Caption = "不监视下列表中的文件"},
        {.Page = P::Watch, .Control = C::Radio, .Store = S::Int, .Index = ioDropALL, .Caption = "拖动窗口",
         .Items = "只接受下面指定的扩展名|接受任意形式拖动"},
        {.Page = P::Watch, .Control = C::Text, .Store = S::Str, .Index = soWatchType, .Caption = "监视下面的扩展名"},
        // 定时下载
        {.Page = P::Schedule, .Control = C::Tick, .Store = S::Int, .Index = ioDLBegin, .Caption = "开始时间"},
        {.Page = P::Schedule, .Control = C::Time, .Store = S::Int, .Index = ioDLBeginTIme, .Caption = "在",
         .Suffix = "分  (24小时制)", .Message = kMsgTimeRange},
        {.Page = P::Schedule, .Control = C::DayMask, .Store = S::Int, .Index = ioDLDay, .Caption = "每天"},
        {.Page = P::Schedule, .Control = C::Tick, .Store = S::Int, .Index = ioDLEnd, .Caption = "停止时间(开始后)"},
        {.Page = P::Schedule, .Control = C::Time, .Store = S::Int, .Index = ioDLEndTime, .Caption = "在",
         .Suffix = "分结束  (24小时制)", .Message = kMsgTimeRange},
        // 高级选项 (下载)
        {.Page = P::DownloadAdvanced, .Control = C::Text, .Store = S::Str, .Index = soAnonymousPD,
         .Caption = "密名FTP登录的密码"},
        {.Page = P::DownloadAdvanced, .Control = C::Tick, .Store = S::Int, .Index = ioBSetFileSize,
         .Caption = "开始下载前检查可用空间"},
        {.Page = P::DownloadAdvanced, .Control = C::Tick, .Store = S::Int, .Index = ioChineseAuto,
         .Caption = "汉字自动识别", .Hidden = true},
        // 计划
        {.Page = P::Queue, .Control = C::Spin, .Store = S::Int, .Index = ioMaxOneServerOpen,
         .Caption = "每个站点最大连接个数", .Min = 1, .Max = 99},
        {.Page = P::Queue, .Control = C::Spin, .Store = S::Int, .Index = ioMaxThread, .Caption = "最大使用线程个数",
         .Min = 1, .Max = 99},
        // 保持连接与自定义命令
        {.Page = P::KeepAlive, .Control = C::Tick, .Store = S::Int, .Index = ioKeepAlive, .Caption = "保持连接"},
        {.Page = P::KeepAlive, .Control = C::Spin, .Store = S::Int, .Index = ioKeepInterVal, .Caption = "间隔",
         .Suffix = "秒", .Min = 1, .Max = kMaxBig, .SameLine = true},
        {.Page = P::KeepAlive, .Control = C::List, .Store = S::Str, .Index = soKeepAliveCmd, .Caption = "保持连接的命令"},
        {.Page = P::KeepAlive, .Control = C::List, .Store = S::Str, .Index = soDefCmd, .Caption = "自定义命令",
         .SameLine = true},
        // 编辑与查看
        {.Page = P::Editors, .Control = C::File, .Store = S::Str, .Index = soDefTextEdit, .Caption = "文本编辑查看器",
         .Filter = kFileOfProgram},
        {.Page = P::Editors, .Control = C::File, .Store = S::Str, .Index = soDefhtmEdit, .Caption = "html编辑器查看",
         .Filter = kFileOfProgram},
        {.Page = P::Editors, .Control = C::Tick, .Store = S::Int, .Index = ioAllTextMustUseDef,
         .Caption = "所有文本文件(ASCII)必须使用此编辑器"},
        // 定时同步
        {.Page = P::Sync, .Control = C::Tick, .Store = S::Int, .Index = ioFtpBegin, .Caption = "开始时间"},
        {.Page = P::Sync, .Control = C::Time, .Store = S::Int, .Index = ioFtpBeginTIme, .Caption = "在",
         .Suffix = "分  (24小时制)", .Message = kMsgTimeRange},
        {.Page = P::Sync, .Control = C::DayMask, .Store = S::Int, .Index = ioFtpDay, .Caption = "每天"},
        {.Page = P::Sync, .Control = C::Tick, .Store = S::Int, .Index = ioFtpEnd, .Caption = "停止时间(开始后)",
         .Hidden = true},
        {.Page = P::Sync, .Control = C::Time, .Store = S::Int, .Index = ioFtpEndTime, .Caption = "在",
         .Suffix = "分结束  (24小时制)", .Message = kMsgTimeRange, .Hidden = true},
        {.Page = P::Sync, .Control = C::Tick, .Store = S::Int, .Index = ioTimeUPUse, .Caption = "每隔"},
        {.Page = P::Sync, .Control = C::Spin, .Store = S::Int, .Index = ioTimeUPInterval, .Caption = "",
         .Suffix = "分进行传送", .Min = 1, .Max = kMaxBig, .SameLine = true},
        // 高级选项 (FTP)
        {.Page = P::FtpAdvanced, .Control = C::Radio, .Store = S::Int, .Index = ioDClick, .Caption = "双击文件操作",
         .Items = "无影响|传送|打开|编辑"},
        {.Page = P::FtpAdvanced, .Control = C::Tick, .Store = S::Int, .Index = ioFileSizeAuto,
         .Caption = "FTP文件大小自动设置"},
        {.Page = P::FtpAdvanced, .Control = C::Tick, .Store = S::Int, .Index = ioUseBigList, .Caption = "大目录模式"},
    };
    return table;
}

// Only Str is told apart from the other stores, so Int and Float rows share one index space. For
// example, (S::Int, ioSpeed) finds the Float speed row.
int FindOptionSetting(TOptionStore store, int index) {
    const auto& table = OptionSettings();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].Index == index && (table[i].Store == S::Str) == (store == S::Str)) return static_cast<int>(i);
    // The setting is not in the table. Callers in this file only pass indexes that the table
    // holds.
    return -1;
}

// Day i becomes decimal digit i counted from the units. For example, days 0 and 2 ticked give 1 +
// 100 = 101. Each digit is 0 or 1, so seven days stay below int32 overflow.
int32_t DayMaskValue(bool everyDay, const std::array<bool, 7>& days) {
    if (everyDay) return kEveryDayMask;
    int32_t mask = 0, digit = 1;
    for (bool day : days) {
        if (day) mask += digit;
        digit *= 10;
    }
    return mask;
}

// The reverse of DayMaskValue: day i is ticked only when decimal digit i is exactly 1. Under
// "every day" all seven days are cleared, just as SetEveryDay clears them. For example, 101 gives
// days 0 and 2.
void SplitDayMask(int32_t mask, bool& everyDay, std::array<bool, 7>& days) {
    everyDay = mask == kEveryDayMask;
    int32_t rest = mask;
    for (bool& day : days) {
        day = !everyDay && rest % 10 == 1;
        rest /= 10;
    }
}

namespace {

// A decimal number of digits only; false for anything else (or an absurd length).
bool DigitsValue(const std::string& text, int& value) {
    // At most six digits keeps std::stoi inside int, so it cannot throw here. A sign, spaces or an
    // empty text are rejected.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoi(text);
    return true;
}

// The number a time part holds after the checks; a stored value the dialog never
// checked (a hidden field) comes back exactly, sign included.
int32_t TimePartValue(const std::string& text) {
    // from_chars reads a leading '-' and stops at the first non-digit, so "-5" gives -5 and "12ab"
    // gives 12. Text with no leading number, or one out of range, gives 0.
    int32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc() ? v : 0;
}

} // namespace

// An empty string means valid. Hours must be 0 to 23 and minutes 0 to 59, written with digits
// only. "7" and "07" pass, while "24", "+5" and " 5" fail.
std::string CheckTimeText(const std::string& text, TTimePart part) {
    int v = 0;
    if (!DigitsValue(text, v) || v >= (part == TTimePart::Hour ? 24 : 60)) return kMsgTimeRange;
    return {};
}

// The trimmed text must be one fixed-notation number, read to its end. "1e3" stops at the 'e' and
// is refused as invalid, not out of range. value is written only on success, and an empty return
// means the speed is accepted.
std::string ParseSpeedText(const std::string& text, double& value) {
    const std::string t = Trim(text);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return kMsgSpeedInvalid;
    if (v < kSpeedMin || v > kSpeedMax) return kMsgSpeedRange;
    value = v;
    return {};
}

// to_chars with fixed notation and no precision gives the shortest text that reads back to the
// same double: 0.6 gives "0.6" and 3.0 gives "3". The fixed form of any finite double fits the
// buffer.
std::string FormatSpeedText(double value) {
    char buffer[512];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("3");
}

// ---- TOptionForm ----

TOptionForm::TOptionForm(const TQNoption& options, TDesktopServices& desktop, TDesktopEntries& shell,
                         TOptionPrompts& prompts, std::vector<std::string> dialEntries)
    : options_(options), desktop_(desktop), shell_(shell), prompts_(prompts),
      values_(OptionSettings().size()) {
    // Choice 0 is the "never dial" entry. Load searches the real entries from index 1, and Store
    // writes an empty name for choice 0.
    dialChoices_.push_back(kNeverDial);
    for (std::string& e : dialEntries) dialChoices_.push_back(std::move(e));
}

// Runs once per form. The snapshot must come before Load, so that Close compares against the state
// the dialog opened with.
void TOptionForm::FirstShow() {
    if (shown_) return;
    shown_ = true;
    watchedAtOpen_ = Watched();
    const int32_t last = options_.ReadIntOpt(ioLastOptionSele);
    // A stored page outside the tree (for example from older settings) falls back to the first
    // node.
    selectedNode_ = (last < 0 || last >= kOptionPageCount) ? 0 : last;
    Load();
    // Taken after Load, so Ok can tell whether the user changed the start mode and show the
    // next-start notice.
    shownStartMode_ = Value(FindOptionSetting(S::Int, ioNoAutoCreateFtp)).Number;
}

void TOptionForm::SelectNode(int node) {
    // Out-of-range nodes are ignored, so selectedNode_ always stays a valid index into
    // OptionNodes.
    if (node >= 0 && node < kOptionPageCount) selectedNode_ = node;
}

void TOptionForm::Load() {
    // One registry handle serves every read below.
    TRegistry reg(options_.RegistryPath());
    const auto& table = OptionSettings();
    for (size_t i = 0; i < table.size(); ++i) {
        const TOptionSetting& s = table[i];
        TOptionValue v;
        switch (s.Control) {
        // Only a stored 1 counts as ticked; any other number loads as unticked.
        case C::Tick: v.Number = options_.ReadIntOpt(s.Index, &reg) == 1 ? 1 : 0; break;
        case C::Spin: v.Number = std::clamp(options_.ReadIntOpt(s.Index, &reg), s.Min, s.Max); break;
        case C::Radio:
        case C::Colour: v.Number = options_.ReadIntOpt(s.Index, &reg); break;
        case C::Text: v.Text = options_.ReadStrOpt(s.Index, &reg); break;
        case C::File: v.Text = Trim(options_.ReadStrOpt(s.Index, &reg)); break;
        // List rows keep their text in lists_ under the row number, so their values_ entry stays
        // default.
        case C::List: lists_[static_cast<int>(i)].SetText(options_.ReadStrOpt(s.Index, &reg)); break;
        case C::DialogList: SplitSemicolonList(options_.ReadStrOpt(s.Index, &reg), v.Items, true); break;
        case C::Time: {
            // Times are stored as hour * 100 + minute: 1730 becomes "17" and "30", and 905 becomes
            // "9" and "5". A negative stored value keeps its sign in both parts.
            const int32_t t = options_.ReadIntOpt(s.Index, &reg);
            v.Hour = std::to_string(t / 100);
            v.Minute = std::to_string(t % 100);
            break;
        }
        case C::DayMask: SplitDayMask(options_.ReadIntOpt(s.Index, &reg), v.EveryDay, v.Days); break;
        case C::Speed: {
            const double speed = options_.ReadFloatOpt(s.Index, &reg);
            v.Text = FormatSpeedText(speed == 0 ? kSpeedShownForZero : speed);
            break;
        }
        case C::DialEntry: {
            const std::string name = options_.ReadStrOpt(s.Index, &reg);
            // The search starts after the "never dial" entry. An empty or unknown connection name
            // selects choice 0.
            const auto it = std::find(dialChoices_.begin() + 1, dialChoices_.end(), name);
            v.Number = (it == dialChoices_.end() || name.empty()) ? 0 : static_cast<int32_t>(it - dialChoices_.begin());
            break;
        }
        }
        values_[i] = std::move(v);
    }

    // Reloaded from scratch, because ResetAll calls Load again.
    proxies_.clear();
    options_.LoadProxyList(proxies_, &reg);
    const auto known = [this](int32_t id) {
        return std::any_of(proxies_.begin(), proxies_.end(), [id](const auto& p) { return p->ID == id; });
    };
    defaultHttp_ = options_.ReadIntOpt(ioDefaultForHttp, &reg);
    defaultFtp_ = options_.ReadIntOpt(ioDefaultForFtp, &reg);
    // A default that names a proxy missing from the list becomes kNoDefaultProxy, so DeleteProxy
    // and Store never keep a dangling ID.
    if (!known(defaultHttp_)) defaultHttp_ = kNoDefaultProxy;
    if (!known(defaultFtp_)) defaultFtp_ = kNoDefaultProxy;

    for (int e = 0; e < kSoundOptCount; ++e) Sounds[static_cast<size_t>(e)] = options_.ReadSound(e, &reg);
}

void TOptionForm::Store() {
    // Store mirrors Load case by case. A value Load changed on reading (a clamped spin, a trimmed
    // file, speed 0 shown as 3) is written back in its changed form.
    TRegistry reg(options_.RegistryPath());
    // One transaction: a write that fails half way leaves every old value in place.
    RegistryTransaction tx(reg);
    const auto& table = OptionSettings();
    for (size_t i = 0; i < table.size(); ++i) {
        const TOptionSetting& s = table[i];
        const TOptionValue& v = values_[i];
        switch (s.Control) {
        case C::Tick: options_.WriteIntOpt(s.Index, v.Number == 1 ? 1 : 0, &reg); break;
        case C::Spin:
        case C::Radio:
        case C::Colour: options_.WriteIntOpt(s.Index, v.Number, &reg); break;
        case C::Text: options_.WriteStrOpt(s.Index, v.Text, &reg); break;
        case C::File: options_.WriteStrOpt(s.Index, Trim(v.Text), &reg); break;
        case C::List: options_.WriteStrOpt(s.Index, lists_[static_cast<int>(i)].Text(), &reg); break;
        case C::DialogList: options_.WriteStrOpt(s.Index, JoinSemicolonList(v.Items, true), &reg); break;
        case C::Time:
            // Rebuilds hour * 100 + minute: "9" and "05" give 905. Hidden times skip Check, and
            // TimePartValue returns what Load split off, sign included.
            options_.WriteIntOpt(s.Index, TimePartValue(v.Hour) * 100 + TimePartValue(v.Minute), &reg);
            break;
        case C::DayMask: options_.WriteIntOpt(s.Index, DayMaskValue(v.EveryDay, v.Days), &reg); break;
        case C::Speed: {
            double speed = 0;
            // Ok calls Store only after Check passed, so this parse succeeds and the result is not
            // looked at.
            ParseSpeedText(v.Text, speed);  // checked before
            options_.WriteFloatOpt(s.Index, speed, &reg);
            break;
        }
        case C::DialEntry: {
            // A choice outside the list, or choice 0, stores an empty connection name.
            const bool named = v.Number > 0 && v.Number < static_cast<int32_t>(dialChoices_.size());
            options_.WriteStrOpt(s.Index, named ? dialChoices_[static_cast<size_t>(v.Number)] : std::string(), &reg);
            break;
        }
        }
    }
    options_.WriteIntOpt(ioDefaultForHttp, defaultHttp_, &reg);
    options_.WriteIntOpt(ioDefaultForFtp, defaultFtp_, &reg);
    for (int e = 0; e < kSoundOptCount; ++e) options_.WriteSound(e, Sounds[static_cast<size_t>(e)], &reg);
    // Nothing is written for good before this point.
    tx.Commit();
}

void TOptionForm::SetEveryDay(int setting, bool on) {
    // Switching "every day" either way clears the single days, so an every-day mask never carries
    // leftover day digits.
    TOptionValue& v = Value(setting);
    v.EveryDay = on;
    v.Days.fill(false);
}

std::string TOptionForm::TimeFieldLeft(int setting, TTimePart part) const {
    // Checks one part on its own while the user types. It returns the message, or an empty string
    // when the part is valid.
    const TOptionValue& v = Value(setting);
    return CheckTimeText(part == TTimePart::Hour ? v.Hour : v.Minute, part);
}

// Returns the first problem in table order, or an empty problem when every row passes. Its page is
// the one Ok jumps to.
TOptionProblem TOptionForm::Check() const {
    const auto& table = OptionSettings();
    for (size_t i = 0; i < table.size(); ++i) {
        const TOptionSetting& s = table[i];
        const TOptionValue& v = values_[i];
        TOptionProblem p;
        p.Setting = static_cast<int>(i);
        if (s.Control == C::Speed) {
            double speed = 0;
            // Both kinds of speed error are reported: text that is not a number, and a number out
            // of range.
            p.Message = ParseSpeedText(v.Text, speed);
        } else if (s.Control == C::Text && *s.Message && !IsHeaderValueText(v.Text)) {
            p.Message = s.Message;
        } else if (s.Control == C::Time && !s.Hidden) {
            // A hidden time cannot be corrected by the user: it is written back as read.
            p.Message = CheckTimeText(v.Hour, TTimePart::Hour);
            // The hour is checked first. Part moves to Minute only when the hour passed, so the
            // problem names the field to fix.
            if (p.Message.empty()) {
                p.Part = TTimePart::Minute;
                p.Message = CheckTimeText(v.Minute, TTimePart::Minute);
            }
        }
        if (!p.Message.empty()) return p;
    }
    return {};
}

bool TOptionForm::Ok() {
    // problem_ is kept so the dialog can focus the bad field after Ok returns false.
    problem_ = Check();
    if (problem_) {
        prompts_.Inform(problem_.Message);
        // The row's Page value is used as the node index; see OptionNodes.
        selectedNode_ = static_cast<int>(OptionSettings()[static_cast<size_t>(problem_.Setting)].Page);
        return false;
    }
    Store();
    // Compared with the mode shown at FirstShow. The start mode is only read at start-up, so the
    // user is told.
    if (Value(FindOptionSetting(S::Int, ioNoAutoCreateFtp)).Number != shownStartMode_) prompts_.Inform(kMsgModeNextStart);
    result_.Confirmed = true;
    return true;
}

void TOptionForm::Close() {
    // Runs once, and only after FirstShow, because the snapshot to compare with is taken there.
    if (closed_ || !shown_) return;
    closed_ = true;
    options_.WriteIntOpt(ioLastOptionSele, selectedNode_);
    proxies_.clear();
    // Read again from the registry, so both Store's writes after Ok and the direct font writes
    // count. Values edited in the form but never stored do not.
    const std::map<std::string, std::string> now = Watched();
    const auto changed = [&](const std::string& group) {
        for (const auto& [name, value] : now)
            if (name.rfind(group, 0) == 0 && watchedAtOpen_[name] != value) return true;
        return false;
    };
    result_.ViewChanged = changed("view:");
    result_.DropWindowChanged = changed("drop:");
    result_.ShowDropWindow = options_.ReadIntOpt(ioShowDropFm) == 1;
    result_.ColoursChanged = changed("colour:");
    result_.FontChanged = changed("font:");
    result_.SpeedLimitChanged = changed("speed:");
    result_.StartModeChanged = changed("mode:");
    // Proxy list edits are written at once and are not in the snapshot, so the flag set by those
    // actions is added here.
    result_.ProxiesChanged = proxiesChanged_ || changed("proxy:");
    result_.OptionsReset = reset_;
}

// Keys are group prefix plus option name, so one option can sit in two groups: ioUseSpeed is both
// "view:" and "speed:".
std::map<std::string, std::string> TOptionForm::Watched() const {
    std::map<std::string, std::string> w;
    TRegistry reg(options_.RegistryPath());
    const auto ints = [&](const char* group, std::initializer_list<int> indexes) {
        for (int i : indexes) w[std::string(group) + IntOptName(i)] = std::to_string(options_.ReadIntOpt(i, &reg));
    };
    ints("view:", {ioShowDLMenu, ioShowDLTool, ioShowFTPMenu, ioShowFTPTool, ioTextToolBar, ioBL, ioStutDown,
                   ioHangup, ioUseSpeed, ioWATCHCLIP, ioDropALL, ioTimeUPUse});
    ints("drop:", {ioShowDropFm});
    ints("colour:", {ioMessBlack, ioMessBlue, ioMessRed, ioMessGreen, ioBackGround});
    ints("font:", {ioFontSize});
    ints("speed:", {ioUseSpeed});
    ints("mode:", {ioNoAutoCreateFtp});
    ints("proxy:", {ioDefaultForHttp, ioDefaultForFtp});
    w["font:FontName"] = options_.ReadStrOpt(soFontName, &reg);
    // Formatted as text, so a speed compares by its shortest round-trip form.
    w["speed:Speed"] = FormatSpeedText(options_.ReadFloatOpt(ioSpeed, &reg));
    return w;
}

// ---- proxies ----

void TOptionForm::AddProxy() {
    // Added to the stored options at once, not by Store, so nothing in this form undoes it if the
    // dialog is left without Ok.
    std::unique_ptr<TproxyData> entry = NewProxyData();
    if (!prompts_.ProxyDialog(*entry)) return;
    options_.AddProxy(*entry);
    proxies_.push_back(std::move(entry));
    proxiesChanged_ = true;
}

void TOptionForm::EditProxy(int row) {
    if (row < 0 || row >= static_cast<int>(proxies_.size())) return;
    // Row 0 is the built-in default entry and stays fixed.
    if (row == 0) {
        prompts_.Inform(kMsgDefaultNoEdit);
        return;
    }
    // The dialog edits a copy, so a cancelled dialog leaves the listed entry untouched.
    TproxyData copy = *proxies_[static_cast<size_t>(row)];
    if (!prompts_.ProxyDialog(copy)) return;
    options_.SaveProxy(copy);
    *proxies_[static_cast<size_t>(row)] = std::move(copy);
    proxiesChanged_ = true;
}

void TOptionForm::DeleteProxy(int row) {
    if (row < 0 || row >= static_cast<int>(proxies_.size())) return;
    if (row == 0) {
        prompts_.Inform(kMsgDefaultNoDelete);
        return;
    }
    if (!prompts_.Confirm(kAskDeleteProxy)) return;
    // entry refers into proxies_, so the ID checks must run before erase destroys it.
    const TproxyData& entry = *proxies_[static_cast<size_t>(row)];
    options_.DeleteProxy(entry);
    // A default pointing at the removed proxy is reset, so Store never writes a missing ID.
    if (defaultHttp_ == entry.ID) defaultHttp_ = kNoDefaultProxy;
    if (defaultFtp_ == entry.ID) defaultFtp_ = kNoDefaultProxy;
    proxies_.erase(proxies_.begin() + row);
    proxiesChanged_ = true;
}

void TOptionForm::DefaultCellClicked(int row, bool http, int x) {
    // DefaultCellHit checks the click position x, so clicks elsewhere in the row change nothing.
    if (row < 0 || row >= static_cast<int>(proxies_.size()) || !DefaultCellHit(x)) return;
    (http ? defaultHttp_ : defaultFtp_) = proxies_[static_cast<size_t>(row)]->ID;
}

// ---- sounds, pickers, immediate actions ----

void TOptionForm::PlaySound(const std::string& file) {
    // A blank sound file is not played.
    if (!Trim(file).empty()) desktop_.PlaySoundFile(file);
}

void TOptionForm::ChooseFile(int setting) {
    std::string file = Value(setting).Text;
    // at() throws for a setting number outside the table. A cancelled picker leaves the value as
    // it was.
    if (prompts_.ChooseFile(OptionSettings().at(static_cast<size_t>(setting)).Filter, file)) Value(setting).Text = file;
}

void TOptionForm::ChooseColour(int setting) {
    int32_t colour = Value(setting).Number;
    if (prompts_.ChooseColour(colour)) Value(setting).Number = colour;
}

void TOptionForm::EditDialogList(int setting) {
    std::vector<std::string> files = Value(setting).Items;
    // Blank names the user left in the list are dropped.
    if (prompts_.NoWatchDialog(files)) {
        Value(setting).Items.clear();
        for (std::string& f : files)
            if (!Trim(f).empty()) Value(setting).Items.push_back(std::move(f));
    }
}

void TOptionForm::ChooseSoundFile(int event) {
    // Events outside 0 to kSoundOptCount - 1 are ignored.
    if (event < 0 || event >= kSoundOptCount) return;
    std::string file = Sounds[static_cast<size_t>(event)];
    if (prompts_.ChooseFile("*.wav", file)) Sounds[static_cast<size_t>(event)] = file;
}

void TOptionForm::ChooseFont() {
    // The font is read and written straight through the options object, not through values_ and
    // Store, so it changes even if the dialog is later cancelled; Close's "font:" group sees it.
    std::string name = options_.ReadStrOpt(soFontName);
    int32_t size = options_.ReadIntOpt(ioFontSize);
    if (!prompts_.ChooseFont(name, size)) return;
    options_.WriteIntOpt(ioFontSize, size);
    options_.WriteStrOpt(soFontName, name);
    prompts_.Inform(kMsgFontChanged);
}

void TOptionForm::ResetAll() {
    // Resets the stored options first, then reloads the form from them. Both the reset and the
    // proxies are reported changed at Close.
    if (!prompts_.Confirm(kAskResetAll)) return;
    options_.ResetAll();
    reset_ = true;
    proxiesChanged_ = true;
    Load();
}

void TOptionForm::SetShellEntry(TDesktopEntry entry, bool on) {
    std::string error;
    // Registered or removed at once. On failure the service's error text is appended to the
    // message shown.
    const bool done = on ? shell_.Register(entry, &error) : shell_.Unregister(entry, &error);
    if (!done) prompts_.Inform(kMsgShellFailed + error);
}

void TOptionForm::MakeDefaultDownloader() {
    std::string error;
    // Also applied at once; the same message is shown on failure.
    if (!shell_.MakeDefaultDownloader(&error)) prompts_.Inform(kMsgShellFailed + error);
}

} // namespace tq
