#pragma once
// The download store: the category tree file, the per-category record files, the
// running-list order, the URL history, per-job INI files and packing, on the common
// store base (store/TQNCustomDataSaveTree.h), which the site store shares.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/QNZoleftpFileStream.h"
#include "store/StoreBackup.h"
#include "store/TQNCustomDataSaveTree.h"

namespace tq {

// The tree file name of the download store and its side files.
constexpr const char* kDownloadTreeFile = "DownLoad.dat";
constexpr const char* kJobOrderFile = "DLIndex.idx";
constexpr const char* kUrlHistoryFile = "DLUrlList.idx";

// The store's fixed messages.
constexpr const char* kMsgLoadError = "Error:Load Download data!";
constexpr const char* kMsgPackError = "Download Clear Error !!!";

// One category of the default tree of a new store.
struct TDefaultCategory {
    int32_t ID;          // -1: from NextNodeID
    const char* Caption;
    const char* FileBase;
    int32_t ParentID;    // 0: top level
};
const std::vector<TDefaultCategory>& DefaultCategories();

class TQNDataSaveTree : public TQNCustomDataSaveTree {
public:
    TQNDataSaveTree();

    TJobList JobList;  // the job entries of the running list

    // The base's Open with an empty running list.
    bool Open(const std::string& treeFileName, const std::string& storeDir);

    // Start-up in one call: Open (folder made 0700), the default tree for a new store,
    // LoadTree, the running category made sure of, OpenActiveClass, the job order.
    // Returns the running category (null when it cannot be opened).
    TQNIndexData* OpenStore(const std::string& storeDir, const std::string& defaultSavePath);
    void AddDefaultTree(const std::string& savePath);
    // When no category is marked running, marks 201 or recreates it. True when the
    // tree changed (and was saved).
    bool EnsureActiveClass(const std::string& savePath);

    TQNIndexData* ActiveClass() const;
    TQNIndexData* FindClass(int32_t id) const;

    // Adds a job under a category. Into the running category the job gets its N.EXD
    // ("RUNDATACANUSE" 0) and is written through dataFile (or the category's files).
    // A batch passes the category's files, opened once; null ones are opened here.
    TQNIndexData* AddNode(TQNIndexData* parent, TJobData& job, int64_t id,
                          TQNZoleftpFileStream* dataFile, TQNZoleftpFileStream* indexFile = nullptr);
    using TQNCustomDataSaveTree::AddNode;

    TQNIndexData* OpenActiveClass();
    // Reads the jobs behind index entries into job entries (appended to jobs).
    void LoadClassJobs(const TQNIndexData& category,
                       std::vector<std::unique_ptr<TQNIndexData>>& indexList, TJobList& jobs);
    // Both steps for a category that is not open; false when its data file is missing.
    bool LoadClassJobList(const TQNIndexData& category, TJobList& jobs);

    // One positioned write of the job's numbers (sizes, state, flags, high words).
    bool SaveJobProgress(TJobData& job, TQNZoleftpFileStream& dataFile);
    bool RemoveJob(TJobData& job, TQNZoleftpFileStream& dataFile);
    bool RemoveJobFromClass(TJobData& job);

    // False, the cause logged (OnLog), when the file could not be written.
    bool SaveJobOrder();
    std::vector<int32_t> LoadJobOrder();
    // Rebuilds JobList: the named IDs first (each once), then the rest in load order.
    void ApplyJobOrder(const std::vector<int32_t>& order);
    void MoveJobInList(TJobData* job, int mode, int target);

    // A job of the running list has this address (JobAddress; letter case aside).
    bool IsUrlInJobList(const std::string& address) const;
    bool CheckUrlHistory(const std::string& url, std::string& classText, const std::string* date,
                         bool add);
    std::string RemoveUrlHistory(const std::string& url);
    // The history read once for a batch of checks: the URL part of every line in lower
    // case, with its class text (the first line of a URL wins, as CheckUrlHistory finds it).
    std::unordered_map<std::string, std::string> UrlHistoryClasses();
    // Appends whole lines (URL "*" class "|" date) in one write.
    void AppendUrlHistory(const std::vector<std::string>& lines);
    // Refiles URLs in one rewrite: each URL's line (exact URL part) is removed and, when
    // a class text is given, appended again with that class and its old date (now when
    // it had none), unless a line of the URL in other letter case remains. The removed
    // lines are returned in the order of moves (empty when a URL had none).
    std::vector<std::string> RefileUrlHistory(
        const std::vector<std::pair<std::string, std::string>>& moves);

protected:
    // 201 image 1, 203 image 2, every other category 0.
    int ImageForRecord(const TQNIndexData& rec) const override;

private:
    std::string UrlHistoryFileName() const;
};

// A new job's N.EXD in one plain write: section "DEFAULT" "VER" 3 and "Data"
// "RUNDATACANUSE" 0, the first free number from the JobID on. It says only what a
// missing file means too, so it is not flushed: a crash that loses it loses nothing.
// False when no file could be made.
bool CreateRunningExd(TDLMangeData& d, const std::string& storeDir);

// Splits a history line at its last "*": the class text up to the next "|", then the date.
bool SplitUrlHistoryLine(const std::string& line, std::string& classText, std::string& date);
// "%d-%d-%d %d:%d" of the current local time.
std::string UrlHistoryDateNow();

// Packs every category of the download store below workDir; false (message
// "Download Clear Error !!!") when a step failed.
bool PackDownloadStore(const std::string& workDir, std::string* message = nullptr);

} // namespace tq
