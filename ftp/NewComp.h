#pragma once
// Comparison of a local folder tree with what is known of a remote one: the site's
// listing cache (LST) or its upload records (UPD). Nothing here talks to a server.
// The differences become commands (TQNCmdDo) arranged in a tree of TSyncItem: folder
// items hold the uploads and downloads of their folder, the root holds every delete
// item. The transfer queue wraps each node into one of its items, parents first.
//
// A remote folder is only taken as it is listed when the cache holds a listing for it.
// Without one its content is unknown, not empty: nothing is deleted and nothing is
// downloaded there, and the folder is reported in TCompareResult::UnknownRemoteDirs.
// Deletions further need the listing to be current (a valid index entry); a stale one
// still serves for matching and is reported in TCompareResult::StaleRemoteDirs. In the
// same way a local folder that cannot be read never makes remote files superfluous.
//
// Everything runs on the caller's thread; no lock is taken.

#include "foundation/TQNFileData.h"
#include "ftp/DirBuff.h"
#include "ftp/FtpDriveRules.h"
#include "ftp/QNCmdDo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tq {

struct TFTPMangeData;

// ---- condition codes ----

// A code is the sum of 1 (local greater or newer), 2 (smaller or older), 4 (equal);
// 7 means the property is not compared.
namespace CompCond {
enum : int32_t { Greater = 1, Smaller = 2, Equal = 4, NotCompared = 7 };
} // namespace CompCond

// The text shown for a code 0..7 (" ", "大于", "小于", "不同", "相同", "大于等于",
// "小于等于", "不比较"); "" for any other value.
std::string ConditionName(int32_t code);

// Directions (`SyncDirection`, the site's SyncMode).
namespace SyncDir {
enum : uint8_t { Upload = 0, Download = 1, Both = 2 };
} // namespace SyncDir
// Sources (`CompareSource`).
namespace CompSource {
enum : uint8_t { ListCache = 0, UploadRecords = 1 };
} // namespace CompSource

// ItemKind of the commands made here, and of the folder items they fill.
namespace SyncKind {
enum : uint8_t {
    Upload = 1, Download = 2, RemoteDelete = 3, LocalDelete = 4,
    NoNewFiles = 7,   // a job root left without children ("无新文件")
    BothWays = 8,     // a folder filled by a two-way comparison
};
} // namespace SyncKind

// ExistCheck of a delete item; transfers use kAnswerOverwriteExisting (4),
// kAnswerSkipExisting (5), kAnswerRenameExisting (6), kAnswerResumeExisting (7).
constexpr uint8_t kExistCheckDelete = 2;
// The answer "delete" of the delete question.
constexpr int32_t kAnswerDelete = 2;
// The direction answers of the pair question.
constexpr int32_t kAskDirectionUpload = 2, kAskDirectionDownload = 3;

// ---- settings ----

// The compare settings (one per compare-tool dialog or per one-key job).
struct TExCompBuffer {
    bool AskWhenBothChanged = false;   // every differing pair is put to the user
    int32_t DeleteOption = 0;          // 0 never delete, 1 delete superfluous files
    bool Reserved = false;
    int32_t LengthCondition = 3;
    int32_t DateCondition = CompCond::NotCompared;
    int32_t CombineMode = 0;           // 0 either condition, 1 both
    uint8_t CompareSource = CompSource::ListCache;
    std::string LocalDir;
    std::string RemoteDir;
    uint8_t SyncDirection = SyncDir::Upload;
    bool AutoListServer = false;       // kept for the dialog; the comparison ignores it
    bool AskBeforeDelete = false;
    // The four mask lists (upload = local side, download = remote side) together with
    // the switches of FilterSite, as LoadFilters reads them.
    TFtpFilters Filters;
    const TFTPMangeData* FilterSite = nullptr;  // none: every entry passes
};

// FilterSite := site; the lists and switches from the site's masks and filter slots.
void LoadSiteFilters(TExCompBuffer& settings, const TFTPMangeData& site);
// Whether an entry takes part: the site's local (localSide) or remote filter rule
// (PassesFilter) with the settings' lists. Without a FilterSite every entry passes.
bool CompareFilter(const TExCompBuffer& settings, const std::string& name, bool isDir, bool localSide);

// ---- the pair test ----

struct TCompareCriteria {
    int32_t LengthCondition = 3;
    int32_t DateCondition = CompCond::NotCompared;
    int32_t CombineMode = 0;
};

// 1 when a > b, -1 when a < b, else 0.
int CompareSizes(int64_t a, int64_t b);
// Whether the entry's date fields form a real date and time.
bool IsValidFileDate(const TQNFileData& e);
// The date-times of Year ... MilliSecond: 1 when a is later, 0 equal, -1 earlier.
int CompareFileDates(const TQNFileData& a, const TQNFileData& b);
// Whether the pair is to be handled. A date condition other than 7 does not pass when
// either date is no real date: such a pair cannot be ordered by date.
bool MatchCriteria(const TQNFileData& local, const TQNFileData& remote, const TCompareCriteria& criteria);

// ---- the result ----

// One node of the comparison's result: a command and the nodes below it.
struct TSyncItem {
    std::unique_ptr<TQNCmdDo> Cmd;
    std::vector<std::unique_ptr<TSyncItem>> Children;
};

// The question put to the user (the queue's dialog). local or remote is null when that
// side has no entry. deleteQuestion: answer Action kAnswerDelete or 5 (skip). Otherwise
// presetDirection is 1 (free choice), 2 (upload fixed) or 3 (download fixed); the answer
// gives Direction (kAskDirectionUpload / kAskDirectionDownload), Action 4 overwrite,
// 5 skip, 6 rename (NewPath: remote path for uploads, local path for downloads) or
// 7 resume. False: cancelled, the entry is left alone.
struct TCompareAnswer {
    int32_t Direction = 0;
    int32_t Action = 0;
    std::string NewPath;
};
using TCompareAskHandler = std::function<bool(const TQNFileData* local, const TQNFileData* remote,
                                              bool deleteQuestion, int32_t presetDirection,
                                              TCompareAnswer& answer)>;

// The context passed down the recursion (one per job).
struct CompDiskPathAndSaveDataInfo {
    const TFTPMangeData* ContextSite = nullptr;
    std::string CacheFolder;                  // the site's LST or UPD folder
    const TQNDirBuffList* CacheIndex = nullptr;  // that folder's index
    const TExCompBuffer* FilterSettings = nullptr;  // CompareFilter; none: no filter
    TCompareCriteria Criteria;
    TSyncItem* DeleteParent = nullptr;        // the job's root: every delete item goes below it
    uint8_t CompareSource = CompSource::ListCache;
    uint8_t SyncDirection = SyncDir::Upload;
    bool AskBeforeDelete = false;
    bool DeleteOption = false;
    bool AskWhenBothChanged = false;
    TCompareAskHandler AskHandler;            // none: every question counts as cancelled
    // Filled by CompareDirs: remote folders whose side was unknown or stale.
    std::vector<std::string> UnknownRemoteDirs;
    std::vector<std::string> StaleRemoteDirs;
};

// A new command: ItemKind := kind, SourceEntry := a copy of source, and with a target
// entry TargetDir := its Dir, TargetName := its FileName.
std::unique_ptr<TQNCmdDo> NewSyncCommand(uint8_t kind, const TQNFileData* target, const TQNFileData& source);

// Decides one entry (local, remote or both; both only after the criteria passed).
// remoteKnown: both sides of the folder are known (a current listing, a readable
// local folder); without it no delete item is made. A download of a remote-only entry
// gets the sanitised name (SanitizeFileName) as its TargetName. Returns the command, or
// null when none is made.
std::unique_ptr<TQNCmdDo> MakeSyncItem(const TQNFileData* local, const TQNFileData* remote,
                                       CompDiskPathAndSaveDataInfo& ctx, uint8_t direction,
                                       bool remoteKnown, const std::string& remoteDir,
                                       const std::string& localDir);

// Compares localDir with remoteDir and fills parent (its uploads and downloads) and
// ctx.DeleteParent (its deletes), then descends into the folders it made items for.
// relDir is the remote-folder text the local entries get.
void CompareDirs(const std::string& localDir, const std::string& remoteDir, const std::string& relDir,
                 TSyncItem& parent, CompDiskPathAndSaveDataInfo& ctx);

// Below root, depth first: a folder item without children whose command has
// PruneIfEmpty is removed; a folder left empty that way goes too when it has it.
void PruneEmptyFolders(TSyncItem& root);

// A comparison of a whole job without the queue: the root command is a directory entry
// (Dir = LocalDir, FileName = jobName) with TargetDir = RemoteDir, Expanded 2; the tree
// is pruned and a root without children gets ItemKind 7. siteFolder is the site's
// working folder (SiteCacheFolder); the LST or UPD index is read from it.
struct TCompareResult {
    std::unique_ptr<TSyncItem> Root;
    std::vector<std::string> UnknownRemoteDirs;  // no listing: nothing deleted or fetched there
    std::vector<std::string> StaleRemoteDirs;    // stale listing: nothing deleted there
};
TCompareResult CompareSiteFolders(const TExCompBuffer& settings, const TFTPMangeData& site,
                                  const std::string& siteFolder, const std::string& jobName,
                                  const TCompareAskHandler& ask);

} // namespace tq
