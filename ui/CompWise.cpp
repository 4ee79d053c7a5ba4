/*
 * Holds the compare tool's choices as plain fields. Each setter refuses out-of-range values or a
 * disabled control, then re-runs the rule tied to that control so dependent flags stay consistent.
 * Open loads the site options through the same checks, ApplyAllRules brings every dependency in
 * line, Summary renders the choices as text rows, and Settings copies them into the buffer the job
 * builder takes.
 */
#include "ui/CompWise.h"

#include "ftp/FtpMange.h"

namespace tq {

const char* CompWisePageCaption(int page) {
    static constexpr const char* kCaptions[kCompWisePages] = {"目录设置 1/4", "比较方式设置 2/4",
                                                              "比较条件设置 3/4", "比较 4/4"};
    return page >= 0 && page < kCompWisePages ? kCaptions[page] : "";
}

const char* CompDirectionText(int direction) {
    switch (direction) {
    case SyncDir::Upload: return "服务器与本地同步";
    case SyncDir::Download: return "本地与服务器同步";
    case SyncDir::Both: return "两端同步";
    default: return "";
    }
}

const char* CompSourceText(int source) {
    switch (source) {
    case CompSource::ListCache: return "服务器目录缓存";
    case CompSource::UploadRecords: return "上传记录文件";
    default: return "";
    }
}

const char* CompCombineText(int mode) {
    return mode == 0 ? "或者" : (mode == 1 ? "并且" : "");
}

const char* CompDeleteText(int option) {
    return option == 0 ? "从不删除任何文件" : (option == 1 ? "自动删除文件" : "");
}

namespace {

// Valid condition codes run from 0 through CompCond::NotCompared. Open, SetLengthCode and
// SetDateCode drop anything else.
bool IsCode(int32_t code) {
    return code >= 0 && code <= CompCond::NotCompared;
}

const char* YesNo(bool on) {
    return on ? "是" : "否";
}

} // namespace

TCompWise::TCompWise() {
    ApplyAllRules();
}

void TCompWise::Open(const TFTPMangeData& site, const std::string& localDir, const std::string& remoteDir) {
    // A slot the radio groups cannot show keeps the dialog's own choice: a stray value
    // would otherwise reach the comparison as a code that never passes or a direction
    // that does nothing.
    const int32_t length = GetSiteOption(site, SiteOpt::LenCompare);
    const int32_t date = GetSiteOption(site, SiteOpt::DateCompare);
    const int32_t mode = GetSiteOption(site, SiteOpt::CompareMode);
    const int32_t direction = GetSiteOption(site, SiteOpt::SyncMode);
    if (IsCode(length)) lengthCode_ = length;
    if (IsCode(date)) dateCode_ = date;
    // Any stored mode other than 1 means "或者" (0). A direction outside Upload..Both falls back to
    // Upload, and the source is always reset to the listing cache.
    combineMode_ = mode == 1 ? 1 : 0;
    direction_ = direction >= SyncDir::Upload && direction <= SyncDir::Both ? direction : SyncDir::Upload;
    source_ = CompSource::ListCache;
    localDir_ = localDir;
    remoteDir_ = remoteDir;
    askBeforeDelete_ = GetSiteOption(site, SiteOpt::SyncDeleteAsk) != 0;
    autoList_ = false;
    deleteOption_ = 0;
    askWhenBothChanged_ = false;
    // The rules run after every field is set. A direction other than upload disables the source
    // choice, and the delete rule derives the ask-before-delete box from the delete option.
    ApplyAllRules();
    page_ = 0;
}

void TCompWise::Back() {
    if (page_ > 0) --page_;
}

void TCompWise::Next() {
    if (page_ < kCompWisePages - 1) ++page_;
}

void TCompWise::UseDefaults() {
    // Skips pages 2 and 3, keeping the values Open or the constructor set.
    page_ = kCompWisePages - 1;
}

void TCompWise::ApplyDirectionRule() {
    // Only an upload can take the upload records as the remote side.
    sourceEnabled_ = direction_ == SyncDir::Upload;
    // Leaving upload while the upload records are chosen resets the source. It then re-runs the
    // source rule, which re-enables the auto-listing box.
    if (!sourceEnabled_ && source_ != CompSource::ListCache) {
        source_ = CompSource::ListCache;
        ApplySourceRule();
    }
}

void TCompWise::ApplySourceRule() {
    autoListEnabled_ = source_ == CompSource::ListCache;
    // Disabling the auto-listing box also clears it, so NeedsServerListing cannot stay true with
    // the upload records as source.
    if (!autoListEnabled_) autoList_ = false;
}

void TCompWise::ApplyDeleteRule() {
    askBeforeDeleteEnabled_ = deleteOption_ == 1;
    // The ask box follows the delete option: automatic deletion enables and checks it, and never
    // deleting clears and disables it.
    askBeforeDelete_ = askBeforeDeleteEnabled_;
}

void TCompWise::ApplyAllRules() {
    ApplyDirectionRule();
    ApplySourceRule();
    ApplyDeleteRule();
}

void TCompWise::SetDirection(int direction) {
    if (direction < SyncDir::Upload || direction > SyncDir::Both) return;
    direction_ = direction;
    ApplyDirectionRule();
}

void TCompWise::SetSource(int source) {
    // A source change is ignored while the direction is not upload, and only the two known sources
    // are accepted.
    if (!sourceEnabled_ || (source != CompSource::ListCache && source != CompSource::UploadRecords)) return;
    source_ = source;
    ApplySourceRule();
}

void TCompWise::SetAutoList(bool on) {
    if (autoListEnabled_) autoList_ = on;
}

void TCompWise::SetLengthCode(int32_t code) {
    if (ConditionsEnabled() && IsCode(code)) lengthCode_ = code;
}

void TCompWise::SetDateCode(int32_t code) {
    if (ConditionsEnabled() && IsCode(code)) dateCode_ = code;
}

void TCompWise::SetCombineMode(int mode) {
    if (ConditionsEnabled() && (mode == 0 || mode == 1)) combineMode_ = mode;
}

void TCompWise::SetDeleteOption(int option) {
    if (option != 0 && option != 1) return;
    deleteOption_ = option;
    ApplyDeleteRule();
}

void TCompWise::SetAskWhenBothChanged(bool on) {
    askWhenBothChanged_ = on;
}

void TCompWise::SetAskBeforeDelete(bool on) {
    if (askBeforeDeleteEnabled_) askBeforeDelete_ = on;
}

// The condition row gives the length name, the combining word and the date name in that order,
// separated by two spaces.
std::vector<TCompWiseRow> TCompWise::Summary() const {
    return {
        {"磁盘目录", localDir_},
        {"服务器目录", remoteDir_},
        {"服比较方式", CompDirectionText(direction_)},
        {"比较对象", CompSourceText(source_)},
        {"自动取得服务器", YesNo(autoList_)},
        {"比较条件", "文件长度" + ConditionName(lengthCode_) + "  " + CompCombineText(combineMode_) + "  文件日期" +
                         ConditionName(dateCode_)},
        {"文件不同由用户决定操作上传或下载", YesNo(askWhenBothChanged_)},
        {"删除文件", CompDeleteText(deleteOption_)},
        {"删除多余文件时提问", YesNo(askBeforeDelete_)},
    };
}

TExCompBuffer TCompWise::Settings() const {
    TExCompBuffer s;
    s.AskWhenBothChanged = askWhenBothChanged_;
    s.DeleteOption = deleteOption_;
    s.LengthCondition = lengthCode_;
    s.DateCondition = dateCode_;
    s.CombineMode = combineMode_;
    // After the setters' checks, direction and source stay within 0..2 and 0..1, so narrowing them
    // to uint8_t loses nothing.
    s.CompareSource = static_cast<uint8_t>(source_);
    s.LocalDir = localDir_;
    s.RemoteDir = remoteDir_;
    s.SyncDirection = static_cast<uint8_t>(direction_);
    s.AutoListServer = autoList_;
    s.AskBeforeDelete = askBeforeDelete_;
    return s;
}

} // namespace tq
