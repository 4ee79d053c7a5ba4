#pragma once
// TDLFormLogic: everything the job dialog ("下载") does, without widgets. It holds the
// value of every control as a plain field, derives defaults from the URL as the user
// types, checks the input on OK and only then writes the caller's job record. The Qt
// dialog (ui/qt/NewDownLoadDialog.h) shows these fields and forwards each user action
// to the matching operation; tests drive the same operations directly.
//
// The record is written by Ok() alone, and only when every check passed: a cancelled
// dialog leaves it as it was. The options store is read at first show and written by
// Ok() (folder history) and SaveAsDefault().

#include "config/TQnOption.h"
#include "foundation/UrlUtils.h"
#include "ui/UiServices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

class TDLMangeData;

// Texts of the dialog.
inline constexpr const char* kMsgBadPath = "路径非法!";
inline constexpr const char* kMsgBadInput = "输入无效";
inline constexpr const char* kMsgNoFileName = "文件名不能为空";
inline constexpr const char* kDefaultDLFileName = "index.htm";

enum class TDLFormPage { General = 0, Advanced = 1 };

// One entry of the two proxy choosers.
struct TProxyChoice {
    int32_t ID = 0;
    std::string ProxyName;
    int32_t Type = 0;  // proxy type of the options store; 1 and 2 are HTTP proxies
};

class TDLFormLogic {
public:
    static constexpr int32_t kMinConnections = 1;
    static constexpr int32_t kMaxConnections = 99;
    // Longest password the user may type (in characters). A longer one that came with
    // the record or a URL is kept whole: truncating it would break the log-in.
    static constexpr int kPasswordMaxChars = 50;

    // The dialog for one job; record and options must outlive it.
    TDLFormLogic(TDLMangeData& record, const TQNoption& options, TJobDialogArgs args);

    // Fills every field from the record and the options and, for a new job, parses the
    // URL. Runs once; later calls do nothing.
    void FirstShow();

    // The URL box changed: file name, port, log-in and the stored URL follow it.
    void UrlChanged(const std::string& text);
    // The user typed in the file-name box: the name is no longer the server's.
    void FileNameTyped(const std::string& text);
    // The user typed in the referer box: the box's text is used (unless left blank).
    void RefererTyped(const std::string& text);
    // A category was chosen (index into Classes()): its folder becomes the target.
    void ClassChosen(int index);
    // "连接到服务器" clicked.
    void LoginToggled(bool checked);
    // The user typed in the password box; cut to PasswordLimit() characters.
    void PasswordTyped(const std::string& text);

    // "确定": checks the input in order and, when all pass, writes the record, saves
    // the folder history and returns "". Otherwise returns the message to show; the
    // record is untouched and the dialog stays open.
    std::string Ok();
    // "存为默认": the current choices become the defaults of new jobs.
    void SaveAsDefault();

    // Derived state for the widgets.
    bool LoginBoxesEnabled() const { return UseLogin; }
    int PasswordLimit() const { return passwordLimit_; }
    const TClassItems& Classes() const { return args_.Classes; }
    // ID of the chosen category, or 0 when none is chosen.
    int32_t ChosenClassID() const;
    bool Editing() const { return args_.Editing; }
    bool NameTyped() const { return nameTyped_; }
    int UrlKind() const { return urlKind_; }
    const std::string& NormalURL() const { return normalURL_; }

    // ---- control values (the widgets show these; plain ones they set directly) ----
    // 常规
    std::string UrlText;                 // "网址"
    int ClassIndex = -1;                 // "类别": index into Classes(), -1 none
    std::string SaveDir;                 // "下载到"
    std::vector<std::string> DirHistory; // the folder box's list, most recent first
    std::string FileNameText;            // "命名为"
    int32_t Connections = 5;             // "分成" .. "段下载"
    std::string Comment;                 // "注释"
    int32_t StartMode = 0;               // "开始方式": 0 "立即", 1 "手动", 2 "计划"
    // 高级
    bool UseLogin = false;               // "连接到服务器"
    std::string UserName;                // "用户名"
    std::string Password;                // "密码"
    bool UseProxy = false;               // "使用代理服务器"
    bool MultiProxy = false;             // "使用多重代理服务器"
    int32_t HttpProxyID = 0;             // "HTTP代理" (0: none chosen)
    int32_t FtpProxyID = 0;              // "FTP代理"
    std::vector<TProxyChoice> Proxies;   // both choosers list these, in this order
    std::string RefererText;             // "引用"
    // hidden
    std::string PortText;
    TDLFormPage Page = TDLFormPage::General;

private:
    // The referer the URL box implies: scheme and host, plus the file's folder.
    static std::string AutoReferer(int kind, const TURLInfo& info);
    const TProxyChoice* FindProxy(int32_t id) const;
    void Store(int kind, const TURLInfo& info, int32_t port, const std::string& dir);
    void AddToDirHistory(const std::string& dir);

    TDLMangeData& record_;
    const TQNoption& options_;
    TJobDialogArgs args_;
    bool shown_ = false;
    int urlKind_ = 0;          // of the last URL change; 0 before any
    std::string normalURL_;    // the URL as it will be stored
    bool nameTyped_ = false;
    int32_t hasReferer_ = 0;
    int passwordLimit_ = kPasswordMaxChars;
};

} // namespace tq
