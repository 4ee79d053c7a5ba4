#pragma once
// The question "选择操作" without its widgets: what to do with a target that exists (the
// session driver's overwrite question), with a pair of files that differ, or with a
// file found on one side only (the comparison's delete question, "删除确认"). The
// controller holds the state of every control and the answer; the dialog shows it,
// forwards the clicks and closes when Confirm() or Cancel() says so.
//
// A "重命名" answer needs a new name afterwards: the caller closes the dialog, shows the
// input box "输入新文件名" with NewNamePrompt() and hands the text to EnterNewName(), or
// calls CancelNewName() and shows "操作取消".

#include "foundation/TQNFileData.h"
#include "ftp/FtpDriveRequests.h"
#include "ftp/NewComp.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tq {

// The texts the dialog and its caller show.
inline constexpr const char* kUDAskCaption = "选择操作";
inline constexpr const char* kUDAskDeleteCaption = "删除确认";
inline constexpr const char* kUDAskDeleteHint = "请选择是否删除该文件";
inline constexpr const char* kUDAskExistMark = "已经存在";
inline constexpr const char* kUDAskNeedDirection = "您必须选\"上传\"或\"下载\"!";
inline constexpr const char* kUDAskNewNameCaption = "输入新文件名";
inline constexpr const char* kUDAskOperationCancelled = "操作取消";

// The direction presets.
namespace UDAskPreset {
enum : int32_t { Delete = 0, Either = 1, Upload = 2, Download = 3 };
} // namespace UDAskPreset

// The radio buttons of "动作" (Upload, Download) and "操作" (the rest).
enum class TUDAskButton { Upload, Download, Skip, Resume, Overwrite, Rename, Delete };
// The areas: "目的文件", "原始文件信息", "比较结果", "动作", "操作", "应用到".
enum class TUDAskArea { Target, Source, Comparison, Direction, Operation, ApplyTo };

// Enabled is the effective state: a button inside a disabled area reads disabled.
struct TUDAskControlState {
    bool Checked = false;
    bool Enabled = true;
    bool Visible = true;
};

struct TFtpUDAskInput {
    int32_t Preset = UDAskPreset::Either;
    TQNFileData Source;
    std::optional<TQNFileData> Target;  // none in the delete question
    bool SourceIsRemote = false;        // the delete question's side flag
    bool NoResume = false;              // "续传" is not offered
    int32_t PresetAction = kAnswerSkipExisting;  // the answer kept when cancelled
};

struct TUDAskAnswer {
    bool Accepted = false;
    int32_t Direction = 0;   // kAskDirectionUpload (2) or kAskDirectionDownload (3); 0 in the delete question
    int32_t Action = kAnswerSkipExisting;  // 5 skip, 7 resume, 4 overwrite, 6 rename, 2 delete
    bool ApplyToAll = false; // "应用所有本次传送的所有项目"
    std::string NewName;     // with action 6: a plain name, no folder
};

enum class TUDAskStep { Asking, NewName, Done };
enum class TUDAskConfirm { Refused, Closed, AskNewName };

// Format("长度 %d 字节   日期 %d-%d-%d %d:%d ", size, year, month, day, hour, minute).
std::string UDAskInfoLine(const TQNFileData& e);
// How the target stands against the source: "大" (source smaller), "相同", "小".
std::string UDAskSizeWord(int64_t sourceSize, int64_t targetSize);
// "新" (source older), "相同", "旧"; "无法比较" when either date is no real date.
std::string UDAskDateWord(const TQNFileData& source, const TQNFileData& target);

class TFtpUDAsk {
public:
    explicit TFtpUDAsk(TFtpUDAskInput input);

    bool IsDeleteQuestion() const { return in_.Preset == UDAskPreset::Delete; }
    const char* Caption() const { return IsDeleteQuestion() ? kUDAskDeleteCaption : kUDAskCaption; }
    static const char* ButtonCaption(TUDAskButton b);
    static const char* AreaCaption(TUDAskArea a);
    // The two choices of "应用到".
    static const char* ApplyToCaption(int index);

    const std::string& SourcePath() const { return sourcePath_; }
    const std::string& SourceInfo() const { return sourceInfo_; }
    const std::string& TargetPath() const { return targetPath_; }   // "" without a target
    const std::string& TargetInfo() const { return targetInfo_; }
    // Format("目标文件状况 长度 \" %s \" 日期 \" %s \" ", size word, date word); "" without a target.
    const std::string& CompareLine() const { return compareLine_; }
    bool DeleteHintVisible() const { return IsDeleteQuestion(); }
    bool ExistMarkVisible() const { return !IsDeleteQuestion(); }

    // "续传" is enabled only without NoResume and while the file that would be written
    // is the smaller one: resuming at its end sends what is missing, while a restart at
    // or past the other file's end sends nothing or fails. With preset 1 that holds for
    // the direction checked (either one while none is); a direction click that rules it
    // out moves the choice back to "跳过".
    TUDAskControlState Button(TUDAskButton b) const;
    TUDAskControlState Area(TUDAskArea a) const;  // Checked unused
    int ApplyToIndex() const { return applyTo_; }

    // A click on a radio button: an enabled one becomes the checked one of its group.
    void Click(TUDAskButton b);
    void ChooseApplyTo(int index);

    // "确定". Refused: show RefusalText() and stay open. Closed: the answer is final.
    // AskNewName: close the dialog and run the new-name step.
    TUDAskConfirm Confirm();
    const std::string& RefusalText() const { return refusal_; }
    // "取消": no answer; Answer() keeps the preset values.
    void Cancel();

    TUDAskStep Step() const { return step_; }
    const TUDAskAnswer& Answer() const { return answer_; }

    // ---- the new-name step (after a "重命名" answer) ----
    // "目录 \"folder\"下   ", the folder of the file that would be written.
    std::string NewNamePrompt() const;
    // The name offered in the input box: the existing file's.
    std::string NewNameDefault() const;
    // The name entered. A blank name, one with "/" or control bytes, "." or "..", or the
    // existing file's own name is no new name: the step ends as cancelled. False then,
    // and the caller shows kUDAskOperationCancelled.
    bool EnterNewName(const std::string& name);
    // The input box was cancelled: the answer becomes 5 (skip) for this item only.
    void CancelNewName();
    // The full path of the renamed target: remote for an upload, local for a download;
    // "" unless the answer is a rename with its name.
    std::string NewTargetPath() const;

private:
    const TQNFileData* RemoteEntry() const;
    const TQNFileData* LocalEntry() const;
    const TQNFileData* WrittenEntry(int32_t direction) const;
    bool ResumePossible() const;
    void Refresh();
    TUDAskButton CheckedOperation() const;

    TFtpUDAskInput in_;
    std::string sourcePath_, sourceInfo_, targetPath_, targetInfo_, compareLine_;
    bool upload_ = false, download_ = false;
    TUDAskButton operation_ = TUDAskButton::Skip;
    int applyTo_ = 0;
    std::string refusal_;
    TUDAskStep step_ = TUDAskStep::Asking;
    TUDAskAnswer answer_;
};

// ---- the session driver's question (window message 4034) ----

// Preset 2 or 3 by the direction, the target entry named by TargetDir and TargetName,
// "续传" off when the target is at least as large as the source, preset answer 5.
TFtpUDAskInput UDAskInputFor(const TOverwriteQuestion& q);
// The driver's answer: the dialog's action (5 when cancelled or when the new name was
// not given) with its new name. Apply-to-all is passed on only with overwrite or skip,
// the choices the driver remembers for the rest of the batch.
TExistAnswer ExistAnswerFrom(const TFtpUDAsk& dialog);

// ---- the comparison's question ----

// A differing pair (presets 1, 2, 3; 1 for any other value) or a file on one side only
// (deleteQuestion: the side flag from which entry is given). The resume flag is never
// set; the sizes alone decide "续传" (see TFtpUDAsk::Button).
TFtpUDAskInput UDAskInputFor(const TQNFileData* local, const TQNFileData* remote, bool deleteQuestion,
                             int32_t presetDirection);
// False when the dialog was cancelled. Otherwise the direction and action; a rename
// carries the new full path (remote for uploads, local for downloads).
bool CompareAnswerFrom(const TFtpUDAsk& dialog, TCompareAnswer& answer);

} // namespace tq
