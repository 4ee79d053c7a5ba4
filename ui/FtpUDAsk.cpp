/*
 * Holds the state and answer of the "选择操作" / "删除确认" question. The constructor settles the preset
 * and formats the paths, info lines and comparison line once, then seeds the answer. Button and
 * Area derive each control's state from upload_, download_ and operation_, while Click and
 * ChooseApplyTo change these only while the step is Asking. Confirm turns them into the answer,
 * and a rename moves into the NewName step that EnterNewName or CancelNewName finishes. step_ only
 * moves forward, from Asking through NewName to Done. The adapters at the end build the input from
 * the session driver's or the comparison's question and carry the answer back.
 */
#include "ui/FtpUDAsk.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <cstdio>
#include <utility>

namespace tq {

std::string UDAskInfoLine(const TQNFileData& e) {
    char buf[160];
    // The size goes through %lld as long long so 64-bit sizes print whole; the date fields are
    // widened to int for %d.
    std::snprintf(buf, sizeof buf, "长度 %lld 字节   日期 %d-%d-%d %d:%d ", static_cast<long long>(e.FileSize),
                  int(e.Year), int(e.Month), int(e.Day), int(e.Hour), int(e.Minute));
    return buf;
}

std::string UDAskSizeWord(int64_t sourceSize, int64_t targetSize) {
    // A -1 result reads as a source smaller than the target, and any result other than -1 or 0
    // falls to "小".
    switch (CompareSizes(sourceSize, targetSize)) {
    case -1: return "大";
    case 0: return "相同";
    default: return "小";
    }
}

std::string UDAskDateWord(const TQNFileData& source, const TQNFileData& target) {
    // Both dates are checked before comparing, so one bad date yields "无法比较" whatever the other
    // holds.
    if (!IsValidFileDate(source) || !IsValidFileDate(target)) return "无法比较";
    switch (CompareFileDates(source, target)) {
    case -1: return "新";
    case 0: return "相同";
    default: return "旧";
    }
}

TFtpUDAsk::TFtpUDAsk(TFtpUDAskInput input) : in_(std::move(input)) {
    // An out-of-range preset such as 7 or -1 becomes Either; the delete question drops any target
    // so only its one entry is shown.
    if (in_.Preset < UDAskPreset::Delete || in_.Preset > UDAskPreset::Download) in_.Preset = UDAskPreset::Either;
    if (IsDeleteQuestion()) in_.Target.reset();

    // Presets 1 and 2 show a local source and a remote target, preset 3 the reverse;
    // the delete question shows its one entry on the side the flag names.
    const bool sourceRemote = IsDeleteQuestion() ? in_.SourceIsRemote : in_.Preset == UDAskPreset::Download;
    const auto join = [](bool remote, const TQNFileData& e) {
        return remote ? JoinRemotePath(e.Dir, e.FileName) : JoinLocalPath(e.Dir, e.FileName);
    };
    sourcePath_ = join(sourceRemote, in_.Source);
    sourceInfo_ = UDAskInfoLine(in_.Source);
    // Without a target, the target path, target info and comparison line stay empty.
    if (in_.Target) {
        targetPath_ = join(!sourceRemote, *in_.Target);
        targetInfo_ = UDAskInfoLine(*in_.Target);
        compareLine_ = "目标文件状况 长度 \" " + UDAskSizeWord(in_.Source.FileSize, in_.Target->FileSize) +
                       " \" 日期 \" " + UDAskDateWord(in_.Source, *in_.Target) + " \" ";
    }

    // Only presets 2 and 3 start with a direction checked; with Either neither is, and Confirm
    // refuses until one is clicked.
    upload_ = in_.Preset == UDAskPreset::Upload;
    download_ = in_.Preset == UDAskPreset::Download;
    answer_.Direction = upload_ ? kAskDirectionUpload : (download_ ? kAskDirectionDownload : 0);
    answer_.Action = in_.PresetAction;
}

const char* TFtpUDAsk::ButtonCaption(TUDAskButton b) {
    switch (b) {
    case TUDAskButton::Upload: return "上传";
    case TUDAskButton::Download: return "下载";
    case TUDAskButton::Skip: return "跳过";
    case TUDAskButton::Resume: return "续传";
    case TUDAskButton::Overwrite: return "覆盖";
    case TUDAskButton::Rename: return "重命名";
    case TUDAskButton::Delete: return "删除";
    }
    return "";
}

const char* TFtpUDAsk::AreaCaption(TUDAskArea a) {
    switch (a) {
    case TUDAskArea::Target: return "目的文件";
    case TUDAskArea::Source: return "原始文件信息";
    case TUDAskArea::Comparison: return "比较结果";
    case TUDAskArea::Direction: return "动作";
    case TUDAskArea::Operation: return "操作";
    case TUDAskArea::ApplyTo: return "应用到";
    }
    return "";
}

const char* TFtpUDAsk::ApplyToCaption(int index) {
    return index == 0 ? "仅应用当前项目" : (index == 1 ? "应用所有本次传送的所有项目" : "");
}

const TQNFileData* TFtpUDAsk::RemoteEntry() const {
    // Only the preset decides the side; SourceIsRemote is not consulted here, and without a target
    // the other side is null.
    if (in_.Preset == UDAskPreset::Download) return &in_.Source;
    return in_.Target ? &*in_.Target : nullptr;
}

const TQNFileData* TFtpUDAsk::LocalEntry() const {
    if (in_.Preset != UDAskPreset::Download) return &in_.Source;
    return in_.Target ? &*in_.Target : nullptr;
}

const TQNFileData* TFtpUDAsk::WrittenEntry(int32_t direction) const {
    // Direction 0 counts as a download here, so the local entry is the one written.
    return direction == kAskDirectionUpload ? RemoteEntry() : LocalEntry();
}

bool TFtpUDAsk::ResumePossible() const {
    // Past this check a target exists, so both entries are non-null. An upload with remote 400 and
    // local 1000 allows resume, equal sizes do not, and with no direction checked any size
    // difference allows it.
    if (IsDeleteQuestion() || in_.NoResume || !in_.Target) return false;
    const TQNFileData* remote = RemoteEntry();
    const TQNFileData* local = LocalEntry();
    if (upload_) return remote->FileSize < local->FileSize;
    if (download_) return local->FileSize < remote->FileSize;
    return remote->FileSize != local->FileSize;
}

void TFtpUDAsk::Refresh() {
    if (operation_ == TUDAskButton::Resume && !ResumePossible()) operation_ = TUDAskButton::Skip;
}

TUDAskControlState TFtpUDAsk::Button(TUDAskButton b) const {
    TUDAskControlState s;
    const bool del = IsDeleteQuestion();
    switch (b) {
    case TUDAskButton::Upload:
        s.Checked = upload_;
        // The direction buttons are enabled only with preset Either; presets 2 and 3 and the
        // delete question keep them fixed.
        s.Enabled = in_.Preset == UDAskPreset::Either;
        break;
    case TUDAskButton::Download:
        s.Checked = download_;
        s.Enabled = in_.Preset == UDAskPreset::Either;
        break;
    case TUDAskButton::Resume:
        s.Enabled = ResumePossible();
        break;
    case TUDAskButton::Overwrite:
    case TUDAskButton::Rename:
        s.Enabled = !del;
        break;
    case TUDAskButton::Delete:
        s.Enabled = del;
        break;
    case TUDAskButton::Skip:
        break;
    }
    // The operation buttons share one checked value, operation_, which starts as Skip; Skip is
    // never disabled.
    if (b != TUDAskButton::Upload && b != TUDAskButton::Download) s.Checked = operation_ == b;
    return s;
}

TUDAskControlState TFtpUDAsk::Area(TUDAskArea a) const {
    TUDAskControlState s;
    const bool del = IsDeleteQuestion();
    switch (a) {
    case TUDAskArea::Target:
        s.Visible = !del;
        break;
    case TUDAskArea::Comparison:
    case TUDAskArea::Direction:
    case TUDAskArea::ApplyTo:
        s.Enabled = !del;
        break;
    case TUDAskArea::Source:
    case TUDAskArea::Operation:
        break;
    }
    return s;
}

void TFtpUDAsk::Click(TUDAskButton b) {
    // Clicks after the Asking step, or on a disabled button, are ignored, so the delete question
    // can never pick Overwrite or Rename.
    if (step_ != TUDAskStep::Asking || !Button(b).Enabled) return;
    switch (b) {
    case TUDAskButton::Upload:
        upload_ = true;
        download_ = false;
        Refresh();
        break;
    case TUDAskButton::Download:
        download_ = true;
        upload_ = false;
        Refresh();
        break;
    default:
        operation_ = b;
        break;
    }
}

void TFtpUDAsk::ChooseApplyTo(int index) {
    if (step_ != TUDAskStep::Asking || !Area(TUDAskArea::ApplyTo).Enabled) return;
    if (index == 0 || index == 1) applyTo_ = index;
}

TUDAskConfirm TFtpUDAsk::Confirm() {
    // Repeated calls do not redo the answer: the NewName step asks for the name again, and Done
    // reports Closed.
    if (step_ == TUDAskStep::NewName) return TUDAskConfirm::AskNewName;
    if (step_ == TUDAskStep::Done) return TUDAskConfirm::Closed;
    refusal_.clear();
    if (IsDeleteQuestion()) {
        answer_.Accepted = true;
        answer_.Direction = 0;
        // The delete question has only two outcomes: Delete, or skip for anything else, and never
        // applies to all.
        answer_.Action = operation_ == TUDAskButton::Delete ? kAnswerDelete : kAnswerSkipExisting;
        answer_.ApplyToAll = false;
        step_ = TUDAskStep::Done;
        return TUDAskConfirm::Closed;
    }
    if (!upload_ && !download_) {
        // The step stays Asking, so the user can pick a direction and confirm again.
        refusal_ = kUDAskNeedDirection;
        return TUDAskConfirm::Refused;
    }
    answer_.Accepted = true;
    answer_.Direction = upload_ ? kAskDirectionUpload : kAskDirectionDownload;
    switch (operation_) {
    case TUDAskButton::Resume: answer_.Action = kAnswerResumeExisting; break;
    case TUDAskButton::Overwrite: answer_.Action = kAnswerOverwriteExisting; break;
    case TUDAskButton::Rename: answer_.Action = kAnswerRenameExisting; break;
    // Skip and any other value map to skip.
    default: answer_.Action = kAnswerSkipExisting; break;
    }
    answer_.ApplyToAll = applyTo_ == 1;
    // NewName is cleared so that only EnterNewName fills it.
    answer_.NewName.clear();
    if (answer_.Action == kAnswerRenameExisting) {
        step_ = TUDAskStep::NewName;
        return TUDAskConfirm::AskNewName;
    }
    step_ = TUDAskStep::Done;
    return TUDAskConfirm::Closed;
}

void TFtpUDAsk::Cancel() {
    if (step_ == TUDAskStep::Asking) step_ = TUDAskStep::Done;
}

std::string TFtpUDAsk::NewNamePrompt() const {
    // This reads the direction set by Confirm, so it is meaningful only after AskNewName; an
    // upload prompts with the remote folder.
    const TQNFileData* written = WrittenEntry(answer_.Direction);
    return "目录 \"" + (written ? written->Dir : std::string()) + "\"下   ";
}

std::string TFtpUDAsk::NewNameDefault() const {
    const TQNFileData* written = WrittenEntry(answer_.Direction);
    return written ? written->FileName : std::string();
}

bool TFtpUDAsk::EnterNewName(const std::string& name) {
    if (step_ != TUDAskStep::NewName) return false;
    // Only a plain name in the same folder, and a different one: a rename that lands
    // elsewhere or on the existing file would not keep that file as the user asked.
    bool plain = !Trim(name).empty() && name != "." && name != "..";
    // Bytes of 0x80 and above pass, so UTF-8 names are accepted.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) plain = false;
    // Entering "a.txt" when the written file is "a.txt" ends the step as a skip.
    if (!plain || name == NewNameDefault()) {
        CancelNewName();
        return false;
    }
    answer_.NewName = name;
    step_ = TUDAskStep::Done;
    return true;
}

void TFtpUDAsk::CancelNewName() {
    if (step_ != TUDAskStep::NewName) return;
    // Skip this item only: the user never chose to skip the rest.
    answer_.Action = kAnswerSkipExisting;
    answer_.ApplyToAll = false;
    answer_.NewName.clear();
    step_ = TUDAskStep::Done;
}

std::string TFtpUDAsk::NewTargetPath() const {
    // Only an accepted rename with its name gives a path.
    if (!answer_.Accepted || answer_.Action != kAnswerRenameExisting || answer_.NewName.empty()) return {};
    const TQNFileData* written = WrittenEntry(answer_.Direction);
    if (!written) return {};
    return answer_.Direction == kAskDirectionUpload ? JoinRemotePath(written->Dir, answer_.NewName)
                                                    : JoinLocalPath(written->Dir, answer_.NewName);
}

// ---- adapters ----

TFtpUDAskInput UDAskInputFor(const TOverwriteQuestion& q) {
    // Any direction other than kAskUpload is taken as a download, and the answer starts as skip.
    TFtpUDAskInput in;
    in.Preset = q.Direction == kAskUpload ? UDAskPreset::Upload : UDAskPreset::Download;
    CopyFileData(q.Source, in.Source);
    TQNFileData target;
    CopyFileData(q.Target, target);
    // The listed entry may not carry the folder; the question names the real target.
    if (!q.TargetDir.empty()) target.Dir = q.TargetDir;
    if (!q.TargetName.empty()) target.FileName = q.TargetName;
    in.Target = std::move(target);
    // NoResume comes from the question's TargetNotSmaller flag.
    in.NoResume = q.TargetNotSmaller;
    in.PresetAction = kAnswerSkipExisting;
    return in;
}

TExistAnswer ExistAnswerFrom(const TFtpUDAsk& dialog) {
    TExistAnswer out;
    const TUDAskAnswer& a = dialog.Answer();
    if (!a.Accepted) return out;  // cancelled: the preset skip, for this item only
    out.Choice = a.Action;
    // A rename or resume with "应用所有本次传送的所有项目" checked goes out with apply-to-all off.
    out.ApplyToAll = a.ApplyToAll && (a.Action == kAnswerOverwriteExisting || a.Action == kAnswerSkipExisting);
    if (a.Action == kAnswerRenameExisting) out.NewName = a.NewName;
    return out;
}

TFtpUDAskInput UDAskInputFor(const TQNFileData* local, const TQNFileData* remote, bool deleteQuestion,
                             int32_t presetDirection) {
    TFtpUDAskInput in;
    if (deleteQuestion) {
        in.Preset = UDAskPreset::Delete;
        // Local is preferred when both entries are given; with neither, Source keeps its defaults.
        in.SourceIsRemote = !local && remote;
        if (const TQNFileData* e = local ? local : remote) CopyFileData(*e, in.Source);
        return in;
    }
    // Only 1 to 3 pass; 0 and any other value fall to Either, since the delete question is chosen
    // by the flag.
    in.Preset = presetDirection >= UDAskPreset::Either && presetDirection <= UDAskPreset::Download
                    ? presetDirection
                    : UDAskPreset::Either;
    const bool fromRemote = in.Preset == UDAskPreset::Download;
    const TQNFileData* source = fromRemote ? remote : local;
    const TQNFileData* target = fromRemote ? local : remote;
    if (source) CopyFileData(*source, in.Source);
    // A missing target leaves Target empty, which hides the comparison line and disables "续传".
    if (target) {
        TQNFileData t;
        CopyFileData(*target, t);
        in.Target = std::move(t);
    }
    return in;
}

bool CompareAnswerFrom(const TFtpUDAsk& dialog, TCompareAnswer& answer) {
    const TUDAskAnswer& a = dialog.Answer();
    if (!a.Accepted) return false;
    answer.Direction = a.Direction;
    answer.Action = a.Action;
    // NewPath stays empty unless the answer is a rename whose name was entered.
    answer.NewPath = dialog.NewTargetPath();
    return true;
}

} // namespace tq
