#pragma once
// The directory compare tool ("目录比较工具") without its widgets: the four pages and the
// navigation buttons, the choices with the rules that tie them together, the summary of
// the last page, and the compare settings "运行" hands to the job builder. The caller
// loads the site's filters into those settings (LoadSiteFilters), builds the job under
// the queue's locks and then shows kCompWiseDone; the dialog stays open.

#include "ftp/NewComp.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tq {

struct TFTPMangeData;

inline constexpr const char* kCompWiseCaption = "目录比较工具";
inline constexpr const char* kCompWiseDone = "比较完成，数据已经装入\"计划与反馈\"视图。";

// The pages, in order: "目录设置 1/4", "比较方式设置 2/4", "比较条件设置 3/4", "比较 4/4".
constexpr int kCompWisePages = 4;
const char* CompWisePageCaption(int page);  // page 0 .. 3; "" otherwise

// The texts of the choices: directions 0..2, sources 0..1, "比较方式" 0..1 ("或者",
// "并且"), "删除文件" 0..1; "" for any other value.
const char* CompDirectionText(int direction);
const char* CompSourceText(int source);
const char* CompCombineText(int mode);
const char* CompDeleteText(int option);

// One row of the summary ("项目", "值").
struct TCompWiseRow {
    std::string Item;
    std::string Value;
    bool operator==(const TCompWiseRow&) const = default;
};

class TCompWise {
public:
    // The dialog's own defaults: length 3, date 7, "或者", upload, the listing cache,
    // never deleting; every rule applied; the first page.
    TCompWise();

    // Opening on the connected session's site with its current local and remote
    // folders: the site's conditions (a code outside 0..7 keeps the default, a mode
    // other than 0 or 1 "或者"), its direction (outside 0..2: upload) and its
    // SyncDeleteAsk, the listing cache; then the rules, and the first page.
    void Open(const TFTPMangeData& site, const std::string& localDir, const std::string& remoteDir);

    // ---- pages ----
    int Page() const { return page_; }  // 0 .. kCompWisePages - 1
    // "上一步": off on the first page. It stays on for the last page too, so that a
    // jump there with "使用默认设置" can be walked back.
    bool BackEnabled() const { return page_ > 0; }
    bool NextEnabled() const { return page_ < kCompWisePages - 1; }
    void Back();
    void Next();
    void UseDefaults();  // "使用默认设置": straight to the last page

    // ---- page 1 ----
    const std::string& LocalDir() const { return localDir_; }
    const std::string& RemoteDir() const { return remoteDir_; }
    void SetLocalDir(std::string dir) { localDir_ = std::move(dir); }
    void SetRemoteDir(std::string dir) { remoteDir_ = std::move(dir); }

    // ---- page 2 ----
    int Direction() const { return direction_; }
    void SetDirection(int direction);
    int Source() const { return source_; }
    bool SourceEnabled() const { return sourceEnabled_; }  // "比较对象"
    void SetSource(int source);
    bool AutoList() const { return autoList_; }             // "自动取得服务器文件信息"
    bool AutoListEnabled() const { return autoListEnabled_; }
    void SetAutoList(bool on);

    // ---- page 3 ----
    int32_t LengthCode() const { return lengthCode_; }
    int32_t DateCode() const { return dateCode_; }
    // The captions of the two condition buttons.
    std::string LengthCaption() const { return ConditionName(lengthCode_); }
    std::string DateCaption() const { return ConditionName(dateCode_); }
    // The code the condition dialog confirmed (0 .. 7; others are ignored).
    void SetLengthCode(int32_t code);
    void SetDateCode(int32_t code);
    // The two condition buttons and "比较方式".
    bool ConditionsEnabled() const { return !askWhenBothChanged_; }
    int CombineMode() const { return combineMode_; }
    void SetCombineMode(int mode);
    int DeleteOption() const { return deleteOption_; }     // "删除文件"
    void SetDeleteOption(int option);
    bool AskWhenBothChanged() const { return askWhenBothChanged_; }  // "文件不同由用户决定操作上传或下载"
    void SetAskWhenBothChanged(bool on);
    bool AskBeforeDelete() const { return askBeforeDelete_; }        // "删除多余文件时提问"
    bool AskBeforeDeleteEnabled() const { return askBeforeDeleteEnabled_; }
    void SetAskBeforeDelete(bool on);

    // ---- page 4 and "运行" ----
    std::vector<TCompWiseRow> Summary() const;
    // "运行" first asks the session to list its whole current remote tree.
    bool NeedsServerListing() const { return autoList_; }
    // The settings of the comparison, without filters.
    TExCompBuffer Settings() const;

private:
    // Each rule belongs to the control whose change triggers it; all run at opening.
    void ApplyDirectionRule();
    void ApplySourceRule();
    void ApplyDeleteRule();
    void ApplyAllRules();

    int page_ = 0;
    std::string localDir_, remoteDir_;
    int direction_ = SyncDir::Upload;
    int source_ = CompSource::ListCache;
    bool sourceEnabled_ = true;
    bool autoList_ = false, autoListEnabled_ = true;
    int32_t lengthCode_ = 3;
    int32_t dateCode_ = CompCond::NotCompared;
    int combineMode_ = 0;
    int deleteOption_ = 0;
    bool askWhenBothChanged_ = false;
    bool askBeforeDelete_ = false, askBeforeDeleteEnabled_ = true;
};

} // namespace tq
