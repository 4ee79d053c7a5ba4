#pragma once
// The common base of the stores: a tree file of index records (categories; in the
// site store also folders and sites), per-FileBase pairs of record files (index
// "zli", data "zld") into which records are appended, patched in place, marked
// deleted, and rewritten whole by packing. The download store (download/) and the
// site store (ftp/) are built on it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QNZoleftpFileStream.h"
#include "store/QNIndexData.h"
#include "store/QNRecordFile.h"
#include "store/TQNCategoryTree.h"

namespace tq {

enum class TStoreKind { Download = 0, Site = 1 };

// Folders of the working directory: the download store, the site store, the backups.
constexpr const char* kDownloadDirName = "DownLoad";
constexpr const char* kFtpDataDirName = "ftpData";
constexpr const char* kBackupDirName = "bakdata";
// The lock file in "ftpData" that writers of the site store hold (backups too).
constexpr const char* kSiteStoreLockFile = "FTPData.lock";

// What a tree file held when it was read.
enum class TTreeFileState {
    Missing,  // no file
    Fresh,    // the header and NextID only: made, never saved with a node
    Loaded,   // every counted node read
    Damaged,  // cut short or not a tree file; the nodes before the damage were read
};

class TQNCustomDataSaveTree {
public:
    explicit TQNCustomDataSaveTree(TStoreKind kind);
    virtual ~TQNCustomDataSaveTree();
    TQNCustomDataSaveTree(const TQNCustomDataSaveTree&) = delete;
    TQNCustomDataSaveTree& operator=(const TQNCustomDataSaveTree&) = delete;

    TStoreKind Kind() const { return kind_; }
    TQNCategoryTree& Tree() { return tree_; }
    const TQNCategoryTree& Tree() const { return tree_; }
    const std::string& TreeFileName() const { return treeFile_; }
    const std::string& StoreDir() const { return storeDir_; }
    uint32_t NextID = kFirstNodeID;
    // Receives the store's error messages ("Error:Load Download data!" ...).
    std::function<void(const std::string&)> OnMessage;
    // Receives a line for every failure the store catches and goes on from (what could
    // not be read or written, and why).
    std::function<void(const std::string&)> OnLog;
    const std::string& LastMessage() const { return lastMessage_; }

    // Remembers the names and creates the tree file when missing (mode 0600, folder
    // 0700). True when the store is new: no tree file, or one without a node.
    bool Open(const std::string& treeFileName, const std::string& storeDir);
    void CreateTreeFile();
    // Reads the tree file into the tree; false when it was missing, empty or damaged
    // (the nodes read before the damage are kept).
    bool LoadTree();
    // Reads fileName into the tree (cleared first) and says what it found; NextID
    // follows the file when it holds a valid one.
    TTreeFileState ReadTreeFile(const std::string& fileName);
    // Replaces the tree file: a temporary sibling, flushed, renamed over it.
    virtual void SaveTree();
    // The bytes SaveTree writes.
    std::string TreeBytes();

    uint32_t NextNodeID();
    void SetNextNodeID(uint32_t id) { NextID = id; }

    // Adds a tree node (a category; in the site store also a site). id -1 takes
    // NextNodeID. Null when parent is not a category.
    TQNIndexData* AddNode(TQNIndexData* parent, std::unique_ptr<TQNIndexData> rec, int64_t id,
                          bool asCategory);

    std::recursive_mutex& LockObject(int n) { return locks_.at(n); }
    void Lock(int n) { locks_.at(n).lock(); }
    void Unlock(int n) { locks_.at(n).unlock(); }
    void LockAll();
    void UnlockAll();

    // Record file names from a FileBase (the category's, or the job's copy of it).
    std::string IndexFileName(const std::string& fileBase) const;
    std::string DataFileName(const std::string& fileBase) const;
    void EnsureClassFiles(const TQNIndexData& category);
    // Opens a category's record file for writing, creating it when missing.
    std::unique_ptr<TQNZoleftpFileStream> OpenRecordFile(const std::string& fileName);

    // Reads the category's index file; returns the number of deleted entries (kept
    // in the list only withDeleted). validEnd receives the end of the last whole record.
    int LoadIndexRecords(const TQNIndexData& category, std::vector<std::unique_ptr<TQNIndexData>>& list,
                         bool withDeleted, int64_t* validEnd = nullptr);
    // Reads the record behind an index entry at its DataPos.
    bool ReadDataRecord(TQNIndexData& rec, TQNStream& dataFile);
    // Appends data record then index record; a null file is opened from the entry's
    // FileBase (a batch passes both files, opened once).
    void AddJobRecords(TQNIndexData& rec, TQNZoleftpFileStream* dataFile,
                       TQNZoleftpFileStream* indexFile = nullptr);
    // Mode 2 rewrites the numeric part in place; mode 3 appends the whole record,
    // repoints the index entry, then marks the old record deleted. A null file is
    // opened from the entry's FileBase. False on any error.
    bool UpdateJobRecords(TQNIndexData& rec, int mode, TQNZoleftpFileStream* dataFile,
                          TQNZoleftpFileStream* indexFile = nullptr);
    // Marks the data record and the index entry deleted (fixed Integers only).
    bool DeleteJobRecords(TQNIndexData& rec, TQNZoleftpFileStream& indexFile,
                          TQNZoleftpFileStream& dataFile);
    // The same by stored positions, for an entry whose in-memory record already names its
    // new place (a job filed elsewhere before its old records are marked).
    static bool MarkRecordsDeleted(TQNZoleftpFileStream& indexFile, int64_t indexPos,
                                   TQNZoleftpFileStream& dataFile, int64_t dataPos,
                                   const TQNStoreRecord& record);
    // Rewrites the category's files from the given entries (records linked): new files
    // under temporary names, ".bak" copies of the old, then the swap. Entries get their
    // new positions only when every step succeeded. Throws on failure.
    void PackClass(TQNIndexData& category, const std::vector<TQNIndexData*>& entries);

protected:
    virtual void SaveNodeData(const TQNTreeNode& node, TQNStream& s);
    // Returns the node's record or null when it cannot be read.
    virtual std::unique_ptr<TQNIndexData> LoadNodeData(TQNStream& s);
    virtual void NodeAdded(TQNIndexData& rec);
    // The tree image of a node: 1 for a site folder, 0 otherwise.
    virtual int ImageForRecord(const TQNIndexData& rec) const;
    void Report(const std::string& message);
    // "what: cause" to OnLog.
    void LogCaught(const std::string& what, const std::exception& e);

private:
    void SaveSubtree(const TQNTreeNode& node, TQNStream& s);
    bool LoadSubtree(TQNTreeNode* parent, TQNStream& s, int depth);

    TStoreKind kind_;
    TQNCategoryTree tree_;
    std::array<std::recursive_mutex, 4> locks_;
    std::string treeFile_;
    std::string storeDir_;
    std::string lastMessage_;
};

} // namespace tq
