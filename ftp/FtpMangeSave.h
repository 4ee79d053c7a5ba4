#pragma once
// The site store: the tree of site folders and sites in "FTPDataTree.dat", the site
// records in FTPData.zli / FTPData.zld, and each site's working folder ftpData/N.
// Built on the common store base (store/TQNCustomDataSaveTree.h) with Kind 1.
//
// Main thread only. Several stores may be open on the same files at once (the site
// manager, the FTP frame's menu builder, tarvolin-cli in several processes). A change
// is made under the store's lock (the file "FTPData.lock" in the folder), held from
// before the tree is read until the change is saved: a store opened for writing holds
// it until EndWrite or its end; a store opened for reading takes it only while it reads
// the tree (so it never sees a packing half done) and again for a change (BeginWrite,
// which first reads the tree again when another program changed it). Operations change
// the tree in memory and the record files on disk; the caller saves the tree afterwards
// (SaveTree), which is what makes a change count. Every change without the lock is a
// programming error (std::logic_error).
//
// A damaged "FTPDataTree.dat" is never taken for an empty store: the opening rebuilds
// the tree (SiteTreeRepair.h), keeps the damaged file beside it and says so in
// RepairNote; when nothing can be rebuilt it fails and writes nothing.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ftp/FtpMange.h"
#include "platform/FileLock.h"
#include "store/TQNCustomDataSaveTree.h"

namespace tq {

constexpr const char* kFtpTreeFile = "FTPDataTree.dat";
constexpr const char* kFtpRecordBase = "FTPData";
// The root folder; IDs up to kLastSystemFolderID are system folders.
constexpr int32_t kFtpRootID = 9000;
constexpr const char* kFtpRootCaption = "FTP服务器";
constexpr int32_t kLastSystemFolderID = 10000;
// Subfolders of a working folder: the listing cache and the upload records.
constexpr const char* kSiteListDir = "LST";
constexpr const char* kSiteUploadDir = "UPD";

// The store's fixed messages.
constexpr const char* kMsgSystemFolder = "系统类不能删除";
constexpr const char* kMsgSiteUnderSite = "不能在站点下创建新的站点";
constexpr const char* kMsgWizardUnderSite = "必须创建在类下";
constexpr const char* kMsgSitePackError = "数据整理失败!!!";

// How long an opening or a change waits for another program's change to end.
constexpr std::chrono::milliseconds kSiteStoreLockWait{20000};

enum class TSiteStoreAccess {
    Read,   // the lock only while the store is read; BeginWrite before a change
    Write,  // the lock from the opening until EndWrite or the store's end
};

class TFtpMangeSave : public TQNCustomDataSaveTree {
public:
    TFtpMangeSave();
    ~TFtpMangeSave() override;  // closes the record files

    // Start-up in one call, under the lock: the folder (0700), an interrupted packing
    // finished, Open, OpenRecordFiles("FTPData"), the tree read (rebuilt when damaged,
    // or when it is missing while the records hold sites), and the root folder for an
    // empty tree (saved at once). False, with LastMessage, when the lock cannot be had,
    // the files cannot be opened, or a damaged tree cannot be rebuilt.
    bool OpenStore(const std::string& ftpDataDir, TSiteStoreAccess access);
    // Takes the lock for a change (true at once while it is held). When another program
    // changed the store since this one read it, the store is read again: nodes and
    // records taken before are then gone (reloaded tells). False with LastMessage when
    // the lock cannot be had within kSiteStoreLockWait or the store cannot be read.
    bool BeginWrite(bool* reloaded = nullptr);
    // Lets the lock go; changes not saved by then are not lost but wait for the next
    // BeginWrite, which may drop them when another program changed the store meanwhile.
    void EndWrite();
    bool Writing() const { return lock_.Locked(); }
    // What the opening did about a damaged tree, naming the files; empty when nothing.
    const std::string& RepairNote() const { return repairNote_; }

    // Writes the tree (see the base), then marks the records of the sites removed since
    // the last save deleted. Needs the lock.
    void SaveTree() override;

    // Opens (creating with their header, 0600) baseName.zli and baseName.zld in the
    // store folder for reading and writing; they stay open until the store goes.
    // Throws EFOpenError.
    void OpenRecordFiles(const std::string& baseName);
    void CloseRecordFiles();
    TQNZoleftpFileStream* IndexFile() const { return index_.get(); }
    TQNZoleftpFileStream* DataFile() const { return data_.get(); }

    // The root folder "FTP服务器" (ID 9000, FileBase "FTPData"), added when the tree is
    // empty. True when it was added (the caller saves the tree).
    bool EnsureRoot();
    TQNIndexData* Root() const;
    TQNIndexData* FindNode(int32_t id) const;
    // Every node whose caption is caption, in tree order.
    std::vector<TQNIndexData*> FindByCaption(const std::string& caption) const;
    // Every site node, in tree order.
    std::vector<TQNIndexData*> Sites() const;

    // A folder named name under parent. Null with LastMessage "不能在站点下创建新的
    // 站点" when parent is a site.
    TQNIndexData* AddFolder(TQNIndexData& parent, const std::string& name);
    // Adds the site under folder: the site gets its ID, its working folder (DataDir)
    // and its records at the end of FTPData.zld and FTPData.zli. Null with
    // LastMessage when folder is a site or a write failed (the tree is then as before).
    TQNIndexData* AddSite(TQNIndexData& folder, std::unique_ptr<TFTPMangeData> site);
    // The site's record, read from FTPData.zld the first time it is asked for. A read
    // that fails (or finds another site's record) leaves the defaults, without a
    // working folder. Null for a folder.
    TFTPMangeData* SiteData(TQNIndexData& node);
    // True when SiteData found no readable record for the site.
    bool SiteLoadFailed(const TQNIndexData& node) const;
    // Stores the changed site: the old data record is marked deleted, the whole record
    // appended, the index entry repointed; the caption follows SiteName. A site whose
    // record could not be read gets a fresh working folder. False when a write failed
    // (the stored site is then unchanged).
    bool ChangeSite(TQNIndexData& node, const TFTPMangeData& changed);
    bool RenameFolder(TQNIndexData& folder, const std::string& name);
    // Moves node (with its subtree) into folder; ParentID follows, records stay.
    // False when folder is a site or lies inside node.
    bool MoveNode(TQNIndexData& node, TQNIndexData& folder);
    // Removes node with its subtree from the tree and releases their records; the
    // record files keep them until packing, marked deleted at the next SaveTree (so a
    // rebuilt tree does not bring them back). A folder with an ID of 10000 or below
    // (or a subtree holding one) is refused with "系统类不能删除". With
    // removeWorkFolders the working folders of the removed sites go too, unless a
    // remaining site uses the same folder.
    bool DeleteNode(TQNIndexData& node, bool removeWorkFolders);

    // The site's working folder ftpData/N; nullopt unless DataDir is a plain number.
    std::optional<std::string> SiteFolder(const TFTPMangeData& site) const;
    // Deletes the subfolder ("LST" or "UPD") with its contents and makes it again
    // empty (0700). False for a site without a valid working folder.
    bool ClearSiteSubfolder(const TFTPMangeData& site, const std::string& subfolder);

protected:
    void NodeAdded(TQNIndexData& rec) override;

private:
    // The steps of OpenStore after the lock; false with LastMessage.
    bool ReadStore();
    // The tree file is damaged (or missing while records hold sites): rebuilds the tree
    // and writes it, the damaged file kept beside. False, nothing written, when nothing
    // beyond the root folder can be recovered.
    bool RepairTree(bool damaged);
    void RequireWrite(const char* operation) const;
    // Another program replaced the tree or the record files since this store read them.
    bool StoreChanged() const;
    // Holds the tree file as read or saved: its inode cannot be reused while it is open,
    // so a replacement is always seen (StoreChanged).
    void HoldTreeFile();
    void ScanIndexFile();
    // Offset of the site's live entry in FTPData.zli, found by one scan of the file.
    std::optional<int64_t> IndexEntryOf(int32_t id);
    // A new node's ID is above every ID of the tree and of the index file.
    void RaiseNextID();
    void ChooseWorkFolder(TFTPMangeData& site);

    std::string ftpDataDir_;
    TFileLock lock_;
    int treeFd_ = -1;
    std::string repairNote_;
    std::unique_ptr<TQNZoleftpFileStream> index_;
    std::unique_ptr<TQNZoleftpFileStream> data_;
    std::unordered_map<int32_t, int64_t> indexPos_;  // site ID -> entry in FTPData.zli
    bool indexScanned_ = false;
    int32_t maxIndexID_ = 0;                         // highest ID in FTPData.zli
    bool nextIDRaised_ = false;
    std::unordered_set<int32_t> loadFailed_;         // sites without a readable record
    // Records of removed sites, marked deleted once the tree without them is saved.
    std::vector<std::pair<int64_t, int64_t>> removed_;  // index entry, data record (-1: none)
};

// Packs the site store below workDir (only when ftpData and its tree file exist), under
// the store's lock: the records of every site in tree order are rewritten into new
// files, which are read back and compared before the old ones are swapped out (kept as
// ".bak"). Nothing is changed when a site's record cannot be read. False with
// "数据整理失败!!!" when a step failed; true with the repair note in message when the
// opening rebuilt a damaged tree.
bool PackSiteStore(const std::string& workDir, std::string* message = nullptr);

// Opens the site store below workDir when its tree file exists, so that a damaged tree
// is rebuilt (or refused) before anything copies it over a backup. The repair note or
// the refusal goes to message; false only for a refusal or a store that cannot be read.
bool CheckSiteStore(const std::string& workDir, std::string* message);

} // namespace tq
