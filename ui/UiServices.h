#pragma once
// What the window's controllers ask of the user and of the widgets, as plain C++: the
// message boxes, the modal dialogs with their inputs and results, the pickers. The Qt
// program implements TUserPrompts with real dialogs; tests script the answers.
//
// Every text is UTF-8. Dialogs receive copies of what they show (the category tree as
// a flat list, a job record copy) and hand back values; they never touch the stores.

#include "foundation/Version.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tq {

struct TOptionResult;

class TDLMangeData;

// The program's name, the caption of its message boxes, and its version text (the
// window's caption, the about window).
inline constexpr const char* kAppCaption = "云棹";
inline constexpr const char* kVersionText = kProgramVersion;

// Answers of the ask boxes, as the system's message boxes number them.
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// One category as the dialogs show it: the tree flattened depth-first (parents before
// children, siblings in order); Depth 0 is the top level.
struct TClassItem {
    int32_t ID = 0;
    int32_t ParentID = 0;
    int Depth = 0;
    int ImageIndex = 0;
    std::string Caption;
    std::string SavePath;
};
using TClassItems = std::vector<TClassItem>;

// One link offered by a page (the link picker's rows).
struct TPageLink {
    std::string URL;
    std::string Text;
};

// What the function wizard ("功能向导") did.
struct TWizardResult {
    bool Saved = false;        // left with "完成": the options were written
    bool ModeChanged = false;  // the start mode differs: it applies after a restart
};

// ---- the job dialog ("下载") ----
struct TJobDialogArgs {
    bool Editing = false;           // an existing job: its own folder and category are used
    int32_t PresetClassID = 202;    // category preselected for a new job
    TClassItems Classes;            // the category chooser
};

// ---- the category dialog ("新建类别" / "编辑" / "移动到") ----
enum class TClassDialogMode { New, Properties, JobMove, ClassMove };

// The statistics panel of the properties mode.
struct TClassStats {
    int SubCount = 0;      // "子类别个数"
    int Total = 0;         // "总文件数"
    int Done = 0;          // "下载完成文件数"
    int64_t DoneBytes = 0; // "下载完成文件长度"
};

struct TClassDialogArgs {
    TClassDialogMode Mode = TClassDialogMode::New;
    TClassItems Classes;        // the tree (unused in properties mode)
    int32_t EditedID = 0;       // properties: the category edited (name locked below 1000)
    bool NoParentVisible = true;
    TClassStats Stats;          // properties mode
    // In: presets. Out: what the user confirmed.
    int32_t SelectedID = 0;     // tree node selected (0: none)
    std::string Name;
    std::string Dir;
    bool NoParent = false;
};

// ---- find ("查找") ----
struct TFindArgs {
    std::string Text;
    bool InName = true;     // "名字"
    bool InURL = true;      // "网址"
    bool InComment = true;  // "注释"
};

// ---- HTML export ("输出下载信息") ----
struct TExportArgs {
    TClassItems Classes;      // "输出类别"
    int32_t ClassID = 0;      // in: preselected; out: chosen (0: none)
    bool WithSubclasses = true;   // "包含子类别"
    bool ShowWhenDone = true;     // "输出完毕显示"
    bool All = false;             // "输出全部"
    std::string FileName;         // out: the target file
};

// ---- URL history ("下载URL列表") ----
struct TUrlHistoryLine {
    std::string Date;  // "加入日期"
    std::string URL;
};

class TUserPrompts {
public:
    virtual ~TUserPrompts() = default;

    // A system box with the text and Yes / No: true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // A box with the text and OK.
    virtual void Inform(const std::string& text) = 0;
    // The "云棹" ask box: mode 0 question ("是", "否", "下次不再询问"), mode 1 notice
    // ("确定"). Returns kAnswerYes or kAnswerNo; dontAskAgain gets the tick.
    virtual int AskBox(const std::string& text, int mode, bool& dontAskAgain) = 0;

    // Modal dialogs; true when confirmed, the arguments then hold the results.
    virtual bool JobDialog(TDLMangeData& record, const TJobDialogArgs& args) = 0;
    virtual bool ClassDialog(TClassDialogArgs& args) = 0;
    // "属性改变": the two ticks, both set on entry.
    virtual bool MoveAskDialog(bool& changeSubclasses, bool& moveFiles) = 0;
    // "删除确认": the two ticks, preset by the caller.
    virtual bool DeleteAskDialog(bool& deletePartial, bool& deleteCompleted) = 0;
    virtual bool FindDialog(TFindArgs& args) = 0;
    virtual bool ExportDialog(TExportArgs& args) = 0;
    // "下载URL列表"; true when the user emptied the list ("清空").
    virtual bool UrlHistoryWindow(const std::vector<TUrlHistoryLine>& lines) = 0;
    // "关闭": counts seconds down; true when confirmed (or run out).
    virtual bool CloseCountdown(int seconds, const std::string& actionText) = 0;
    // "输入密码".
    virtual bool PasswordDialog(std::string& password) = 0;
    // "新建成批任务": the URLs generated; true when confirmed with at least one.
    virtual bool BatchDialog(std::vector<std::string>& urls) = 0;
    // "选择URL": the URLs ticked, in display order; true when confirmed.
    virtual bool LinkPicker(const std::vector<TPageLink>& links, const std::string& watchType,
                            std::vector<std::string>& chosen) = 0;
    // "功能向导": writes the start mode and the menu and toolbar options on "完成".
    virtual TWizardResult FunctionWizard() = 0;
    // The welcome window (not modal, closes itself) and the about window (modal).
    virtual void Welcome() = 0;
    virtual void About() = 0;
    // "选项窗口": result says what changed, whichever way it closed (a reset and the
    // proxy, font and shell actions write at once); true when confirmed.
    virtual bool OptionsDialog(TOptionResult& result) = 0;

    // Pickers; true when something was chosen, the argument then holds it.
    virtual bool ChooseFolder(std::string& dir) = 0;
    virtual bool ChooseOpenFile(std::string& fileName) = 0;
    // filter as "*.log"; fileName holds the proposal.
    virtual bool ChooseSaveFile(const std::string& filter, std::string& fileName) = 0;
};

} // namespace tq
