#pragma once
// The session driver's rules that need no connection: text or binary by extension, the
// site's name filters, what to do with a target that exists already, and how a log
// line looks. The driver applies them as it expands and runs its commands.

#include "ftp/FtpMange.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// ---- text or binary ----

struct TBinaryChoice {
    bool Binary = true;
    // Text mode for a file whose extension is not a text one: the driver logs
    // "使用文本方式传送二进制文件" (error kind) and goes on in text mode.
    bool TextForBinaryFile = false;
};
// mode: the option FtpFileNameTB (0 text, 1 binary, 2 by extension); textExtensions: the
// option DefAnsiExtName (";"-list). Any other mode counts as binary.
TBinaryChoice ChooseBinary(const std::string& name, int32_t mode, const std::string& textExtensions);

// ---- filters ----

// The four mask lists of a site (`LoadFilters`): upload (local) include and exclude,
// download (remote) include and exclude, each from its ";"-text with blank pieces left
// out, with the site's switches.
struct TFtpFilters {
    std::vector<std::string> UploadInclude, UploadExclude, DownloadInclude, DownloadExclude;
    bool UploadOn = false, UploadDirs = false, DownloadOn = false, DownloadDirs = false;
};
TFtpFilters LoadFilters(const TFTPMangeData& site);
// Whether an entry passes: with the switch off, or a directory while the directory
// switch is off, always; otherwise it must match an include mask (when there are any)
// and no exclude mask.
bool PassesFilter(const TFtpFilters& f, const std::string& name, bool isDir, bool upload);

// ---- an existing target ----

// The site's policy for a target that exists (slot DropMode): 0 ask, 1 skip when the
// lengths are equal (else overwrite), 2 overwrite, 3 skip.
enum class TExistPolicy : int32_t { Ask = 0, SkipEqualLength = 1, Overwrite = 2, Skip = 3 };
// The answers of the overwrite question (and what "apply to all" remembers).
constexpr int32_t kAnswerSkipExisting = 5, kAnswerOverwriteExisting = 4, kAnswerResumeExisting = 7,
                  kAnswerRenameExisting = 6;

enum class TExistAction { Overwrite, Skip, SkipEqualLength, Resume, Rename };

// The choice "apply to all" keeps for one direction: it holds for the commands of one
// enqueue call (BatchId), or for every item in batch mode.
struct TRememberedChoice {
    int32_t Choice = 0;     // 4 overwrite, 5 skip; 0 none
    int32_t BatchId = -1;   // -1: none
};

// What the user answered when asked: the choice and whether it applies to all.
struct TExistAnswer {
    int32_t Choice = kAnswerSkipExisting;
    bool ApplyToAll = false;
    std::string NewName;    // with kAnswerRenameExisting
};

// The decision for one item whose target exists (a target of size 0 counts as absent
// and never reaches here). ask is called only under the policy Ask and without a
// remembered choice that applies; remembered is updated as the answer says.
template <class Ask>
TExistAction DecideExisting(TExistPolicy policy, int32_t batchId, bool batchMode, int64_t sourceSize,
                            int64_t targetSize, TRememberedChoice& remembered, Ask&& ask, std::string* newName)
{
    if (remembered.BatchId != -1 && (batchMode || remembered.BatchId == batchId)) {
        if (remembered.Choice == kAnswerOverwriteExisting) policy = TExistPolicy::Overwrite;
        if (remembered.Choice == kAnswerSkipExisting) policy = TExistPolicy::Skip;
    }
    switch (policy) {
    case TExistPolicy::Ask: {
        const TExistAnswer a = ask();
        // Only skip and overwrite are remembered; any other answer clears what an
        // earlier one left, so it cannot decide the items after this one.
        const bool remember = a.ApplyToAll && (a.Choice == 0 || a.Choice == kAnswerSkipExisting ||
                                               a.Choice == kAnswerOverwriteExisting);
        remembered.BatchId = remember ? batchId : -1;
        switch (a.Choice) {
        case 0:
        case kAnswerSkipExisting:
            if (a.ApplyToAll) remembered.Choice = kAnswerSkipExisting;
            return TExistAction::Skip;
        case kAnswerOverwriteExisting:
            if (a.ApplyToAll) remembered.Choice = kAnswerOverwriteExisting;
            return TExistAction::Overwrite;
        case kAnswerResumeExisting:
            return TExistAction::Resume;
        case kAnswerRenameExisting:
            if (newName) *newName = a.NewName;
            return TExistAction::Rename;
        default:
            return TExistAction::Overwrite;
        }
    }
    case TExistPolicy::SkipEqualLength:
        return sourceSize == targetSize ? TExistAction::SkipEqualLength : TExistAction::Overwrite;
    case TExistPolicy::Skip:
        return TExistAction::Skip;
    default:
        return TExistAction::Overwrite;
    }
}
TExistPolicy SiteExistPolicy(const TFTPMangeData& site);

// ---- log lines ----

// A session log line: a password command never shows ("> Pass 密码不显示"); a blank
// message gives an empty result (dropped); otherwise the time, " : " and the message,
// after the kind's mark ("[" none, "]" ordinary, "(" hint, ")" error, "{" command).
std::string FtpLogLine(const std::string& message, int kind, const std::string& timeText);

} // namespace tq
