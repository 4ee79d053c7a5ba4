/*
 * Keeps the site store on disk: a tree file of folders and sites, plus an index file and a data
 * file of site records, all in one folder guarded by a file lock. OpenStore reads everything. It
 * first finishes any interrupted pack, then rebuilds a damaged or lost tree from its readable
 * parts, the record files and the newest backup; with write access the lock stays held. Changes
 * run only under that lock: new and changed sites append records, removals are marked when
 * SaveTree runs, and site records load lazily. PackSiteStore rewrites the three files without dead
 * records, and CheckSiteStore only opens the store and reports.
 */
#include "ftp/FtpMangeSave.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "foundation/PathUtils.h"
#include "ftp/SiteFolder.h"
#include "ftp/SiteTreeRepair.h"

namespace tq {

namespace {

// While this journal exists a pack swap is in progress, and ReadStore finishes it before opening
// any file.
constexpr const char* kPackJournal = "FTPData.pack";

// Pairs each store file's ".new" name with its own name, in the order tree, index, data;
// PackSiteStore relies on that order through files[0..2].
std::vector<std::pair<std::string, std::string>> PackedFiles(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : {std::string(kFtpTreeFile), std::string(kFtpRecordBase) + ".zli",
                                   std::string(kFtpRecordBase) + ".zld"}) {
        const std::string path = JoinLocalPath(dir, name);
        files.emplace_back(path + ".new", path);
    }
    return files;
}

// Walks node's subtree, node first.
void ForSubtree(TQNTreeNode& node, const std::function<void(TQNTreeNode&)>& fn) {
    fn(node);
    for (auto& child : node.Children) ForSubtree(*child, fn);
}

// Identity is checked by device and inode. A file replaced under the same path, as a pack swap
// does, no longer matches the handle opened earlier, and a closed handle (-1) never matches.
bool SameFile(int fd, const std::string& path) {
    struct stat a {}, b {};
    return fd >= 0 && ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The first of name + ".damaged", ".damaged.2", ... that is free.
std::string AsideName(const std::string& name) {
    // With "t.damaged" taken the result is "t.damaged.2", then ".3" and so on.
    std::string aside = name + ".damaged";
    for (int n = 2; EntryExists(aside); ++n) aside = name + ".damaged." + std::to_string(n);
    return aside;
}

// The folder holding ftpData: the working directory, where the backups lie.
std::string WorkDirOfStore(const std::string& ftpDataDir) {
    // "/w/ftpData/" loses its trailing slash and gives "/w"; "ftpData" gives "."; "/ftpData" gives
    // "/".
    std::string dir = ftpDataDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : dir.substr(0, slash);
}

} // namespace

TFtpMangeSave::TFtpMangeSave() : TQNCustomDataSaveTree(TStoreKind::Site) {}

TFtpMangeSave::~TFtpMangeSave() {
    // Records first: they belong to the tree's nodes, the files to the store.
    Tree().Clear();
    CloseRecordFiles();
    if (treeFd_ >= 0) ::close(treeFd_);
}

bool TFtpMangeSave::OpenStore(const std::string& ftpDataDir, TSiteStoreAccess access) {
    // Any lock held from an earlier open is released before the folder changes.
    EndWrite();
    ftpDataDir_ = ftpDataDir;
    repairNote_.clear();
    if (!ForceDirectories(ftpDataDir, 0700)) {
        Report("Cannot create \"" + ftpDataDir + "\"");
        return false;
    }
    // The folder holds passwords: nobody else may look into it.
    ::chmod(ftpDataDir.c_str(), 0700);
    lock_ = TFileLock(JoinLocalPath(ftpDataDir, kSiteStoreLockFile));
    if (!lock_.Lock(kSiteStoreLockWait)) {
        Report(lock_.Error());
        return false;
    }
    const bool ok = ReadStore();
    // A failed read always drops the lock. A successful one keeps it only for Write access, which
    // leaves the caller ready to change the store.
    if (!ok || access == TSiteStoreAccess::Read) lock_.Unlock();
    return ok;
}

bool TFtpMangeSave::BeginWrite(bool* reloaded) {
    if (reloaded) *reloaded = false;
    if (lock_.Locked()) return true;
    if (ftpDataDir_.empty()) throw std::logic_error("BeginWrite: the site store was never opened");
    if (!lock_.Lock(kSiteStoreLockWait)) {
        Report(lock_.Error());
        return false;
    }
    // Files replaced by another writer since they were read are reloaded. ReadStore clears the
    // tree, so node pointers the caller held before are no longer valid, and *reloaded tells the
    // caller so.
    if (!StoreChanged()) return true;
    if (reloaded) *reloaded = true;
    if (!ReadStore()) {
        lock_.Unlock();
        return false;
    }
    return true;
}

void TFtpMangeSave::EndWrite() { lock_.Unlock(); }

void TFtpMangeSave::RequireWrite(const char* operation) const {
    if (!lock_.Locked())
        throw std::logic_error(std::string(operation) + ": the site store is changed only under its lock");
}

bool TFtpMangeSave::StoreChanged() const {
    // Missing record files count as changed, as does any of the three files replaced under its
    // path.
    return !SameFile(treeFd_, TreeFileName()) || !index_ || !data_ ||
           !SameFile(index_->Handle(), IndexFileName(kFtpRecordBase)) ||
           !SameFile(data_->Handle(), DataFileName(kFtpRecordBase));
}

void TFtpMangeSave::HoldTreeFile() {
    if (treeFd_ >= 0) ::close(treeFd_);
    // O_NOFOLLOW refuses a symbolic link at the tree's path. A failed open leaves -1, which makes
    // StoreChanged report a change.
    treeFd_ = ::open(TreeFileName().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

bool TFtpMangeSave::ReadStore() {
    // Every piece of per-open state is reset before reading, including the once-per-open ID raise.
    Tree().Clear();
    CloseRecordFiles();
    loadFailed_.clear();
    removed_.clear();
    nextIDRaised_ = false;
    try {
        // Finished before the files are opened, so the handles refer to the files the swap leaves
        // in place.
        FinishPackSwap(PackedFiles(ftpDataDir_), ftpDataDir_, JoinLocalPath(ftpDataDir_, kPackJournal));
        Open(JoinLocalPath(ftpDataDir_, kFtpTreeFile), ftpDataDir_);
        OpenRecordFiles(kFtpRecordBase);
    } catch (const std::exception& e) {
        Report(e.what());
        return false;
    }
    const TTreeFileState state = ReadTreeFile(TreeFileName());
    if (state == TTreeFileState::Damaged) {
        // A damaged tree fails the whole read when it cannot be rebuilt.
        if (!RepairTree(true)) return false;
    } else if (state != TTreeFileState::Loaded) {
        // A tree that is gone while the records hold sites was lost, not never made.
        ScanIndexFile();
        if (!indexPos_.empty() && !RepairTree(false)) return false;
    }
    // True only when the tree was empty and a root was added; the root is then saved at once.
    if (EnsureRoot()) {
        try {
            TQNCustomDataSaveTree::SaveTree();
        } catch (const std::exception& e) {
            Report(e.what());
            return false;
        }
    }
    HoldTreeFile();
    return true;
}

bool TFtpMangeSave::RepairTree(bool damaged) {
    const std::string treeFile = TreeFileName();
    TSiteRepairSources sources;
    // Three sources feed the rebuild: the readable nodes of the damaged tree, the live sites of
    // the record files, and the newest backup tree found in the store's working directory.
    sources.Partial = RepairNodesOf(Tree());
    const TSiteRecordScan scan = ScanSiteRecords(IndexFileName(kFtpRecordBase), DataFileName(kFtpRecordBase));
    sources.LiveSites = scan.LiveSites;
    const std::optional<TSiteBackupTree> backup = NewestBackupTree(treeFile, WorkDirOfStore(ftpDataDir_));
    if (backup) sources.Backup = backup->Nodes;
    const std::vector<TSiteRepairNode> plan = PlanSiteTree(sources, kFtpRootID, kFtpRootCaption);
    // With nothing to rebuild from, the tree is cleared and the file is left untouched.
    if (plan.empty()) {
        Tree().Clear();
        Report("站点树文件 \"" + treeFile + "\" 已损坏, 记录文件和备份中都没有可恢复的站点或类; 文件未作改动 "
               "(移走它即可重新开始)");
        return false;
    }
    // Above every ID that any source holds, and never below the counter a file kept.
    int64_t maxID = scan.MaxID;
    for (const std::vector<TSiteRepairNode>* list :
         std::initializer_list<const std::vector<TSiteRepairNode>*>{&plan, &sources.Partial, &sources.Backup})
        for (const TSiteRepairNode& n : *list) maxID = std::max<int64_t>(maxID, n.ID);
    // Example: scan.MaxID 40, highest plan or backup ID 57, NextID 30, backup NextID 45. next
    // starts at 45, becomes 58, and is finally raised to kFirstNodeID if still below it. When
    // maxID + 1 would pass kLastNodeID the counter is not raised to it.
    uint32_t next = std::max(NextID, backup ? backup->NextID : 0u);
    if (maxID + 1 > next && maxID + 1 <= kLastNodeID) next = static_cast<uint32_t>(maxID + 1);
    next = std::max(next, kFirstNodeID);

    Tree().Clear();
    std::unordered_map<int32_t, TQNTreeNode*> nodes;
    int sites = 0, folders = 0;
    for (const TSiteRepairNode& n : plan) {
        auto rec = NewIndexData();
        rec->ID = n.ID;
        rec->ParentID = n.ParentID;
        rec->IsClass = n.IsClass ? 1 : 0;
        rec->Caption = n.Caption;
        rec->FileBase = kFtpRecordBase;
        rec->DataPos = n.IsClass ? 0 : n.DataPos;
        // A node whose parent was not added earlier in the plan goes in at the top level.
        const auto parent = nodes.find(n.ParentID);
        const int image = ImageForRecord(*rec);
        nodes[n.ID] = Tree().Add(parent == nodes.end() ? nullptr : parent->second, std::move(rec), image);
        (n.IsClass ? folders : sites) += 1;
    }
    NextID = next;
    std::string aside;
    try {
        // The damaged file is kept beside before the rebuilt tree replaces it.
        if (damaged) {
            aside = AsideName(treeFile);
            KeepFileCopy(treeFile, aside);
        }
        TQNCustomDataSaveTree::SaveTree();
    } catch (const std::exception& e) {
        // A rebuilt tree that cannot be saved is dropped rather than kept in memory unsaved.
        Tree().Clear();
        Report("站点树文件 \"" + treeFile + "\" 已损坏, 重建的树无法写入: " + e.what());
        return false;
    }
    std::string from;
    auto add = [&](const std::string& source) { from += (from.empty() ? "" : "、") + source; };
    if (!sources.Partial.empty()) add("损坏文件中可读的部分");
    if (!scan.LiveSites.empty()) add("记录文件");
    if (backup) add("备份 \"" + backup->File + "\"");
    const std::string what = damaged ? "已损坏, 原文件已另存为 \"" + aside + "\""
                                     : std::string("没有任何节点, 记录文件中却有站点");
    repairNote_ = "站点树文件 \"" + treeFile + "\" " + what + "; 已从" + from + "重建: " +
                  std::to_string(sites) + " 个站点, " + std::to_string(folders - 1) + " 个类";
    Report(repairNote_);
    return true;
}

void TFtpMangeSave::OpenRecordFiles(const std::string& baseName) {
    CloseRecordFiles();
    const std::string indexName = IndexFileName(baseName), dataName = DataFileName(baseName);
    index_ = OpenRecordFile(indexName);
    data_ = OpenRecordFile(dataName);
    // Files made by an earlier version may be readable by others: they hold passwords.
    ::fchmod(index_->Handle(), 0600);
    ::fchmod(data_->Handle(), 0600);
    // Cached index positions and the highest index ID describe the files just closed, so the scan
    // must run again.
    indexPos_.clear();
    indexScanned_ = false;
    maxIndexID_ = 0;
}

void TFtpMangeSave::CloseRecordFiles() {
    index_.reset();
    data_.reset();
}

bool TFtpMangeSave::EnsureRoot() {
    // Only an empty tree gets a root, with the fixed ID kFtpRootID.
    if (!Tree().Empty()) return false;
    auto root = NewIndexData();
    root->Caption = kFtpRootCaption;
    root->FileBase = kFtpRecordBase;
    return AddNode(nullptr, std::move(root), kFtpRootID, true) != nullptr;
}

TQNIndexData* TFtpMangeSave::Root() const { return FindNode(kFtpRootID); }

TQNIndexData* TFtpMangeSave::FindNode(int32_t id) const {
    TQNTreeNode* n = Tree().FindByID(id);
    return n ? n->Data.get() : nullptr;
}

std::vector<TQNIndexData*> TFtpMangeSave::FindByCaption(const std::string& caption) const {
    std::vector<TQNIndexData*> found;
    Tree().ForEach([&](TQNTreeNode& n) {
        if (n.Data && n.Data->Caption == caption) found.push_back(n.Data.get());
    });
    return found;
}

std::vector<TQNIndexData*> TFtpMangeSave::Sites() const {
    std::vector<TQNIndexData*> sites;
    Tree().ForEach([&](TQNTreeNode& n) {
        if (n.Data && n.Data->IsClass == 0) sites.push_back(n.Data.get());
    });
    return sites;
}

TQNIndexData* TFtpMangeSave::AddFolder(TQNIndexData& parent, const std::string& name) {
    RequireWrite("AddFolder");
    if (parent.IsClass == 0) {
        Report(kMsgWizardUnderSite);
        return nullptr;
    }
    auto rec = NewIndexData();
    rec->Caption = name;
    rec->FileBase = kFtpRecordBase;
    // Raised before AddNode so the new ID is above any ID the record files already use.
    RaiseNextID();
    return AddNode(&parent, std::move(rec), -1, true);
}

TQNIndexData* TFtpMangeSave::AddSite(TQNIndexData& folder, std::unique_ptr<TFTPMangeData> site) {
    RequireWrite("AddSite");
    if (folder.IsClass == 0) {
        Report(kMsgSiteUnderSite);
        return nullptr;
    }
    if (!site) return nullptr;
    auto rec = NewIndexData();
    rec->Caption = site->SiteName;
    // Record and OwnedRecord point at the same site, and from here the index record owns it.
    rec->Record = site.get();
    rec->OwnedRecord = std::move(site);
    // Kept before rec is moved into the tree, so the addition can be undone if AddNode throws.
    TQNIndexData* r = rec.get();
    try {
        RaiseNextID();
        return AddNode(&folder, std::move(rec), -1, false);
    } catch (const std::exception& e) {
        // The node may already be in the tree when the write of its records fails.
        if (r->Node) Tree().Remove(r->Node);
        Report(e.what());
        return nullptr;
    }
}

void TFtpMangeSave::ChooseWorkFolder(TFTPMangeData& site) {
    // Starts from the site's ID, or from 1 for a non-positive ID, and names the folder with the
    // number NextFreeDirNumber leaves in n.
    int n = site.SiteID > 0 ? site.SiteID : 1;
    NextFreeDirNumber(StoreDir(), n);
    const std::string dir = JoinLocalPath(StoreDir(), std::to_string(n));
    if (!ForceDirectories(dir, 0700)) throw std::runtime_error("Cannot create \"" + dir + "\"");
    site.DataDir = std::to_string(n);
}

void TFtpMangeSave::NodeAdded(TQNIndexData& rec) {
    auto* site = static_cast<TFTPMangeData*>(rec.Record);
    // Every site node added needs a loaded record and open files; anything else is a programming
    // error.
    if (!site || !data_ || !index_) throw std::logic_error("NodeAdded: no site record or no open files");
    rec.FileBase = kFtpRecordBase;
    site->SetOwnerIDs(rec.ID, rec.ParentID);
    ChooseWorkFolder(*site);
    site->Deleted = 0;
    // The data record goes first so the index entry written next can carry its DataPos. Both are
    // appended, never written over older bytes.
    site->DataPos = AppendRecord(*data_, StreamBytes([&](TQNStream& s) { site->WriteRecord(s, false); }));
    rec.Deleted = 0;
    rec.DataPos = site->DataPos;
    rec.IndexPos = AppendRecord(*index_, StreamBytes([&](TQNStream& s) { WriteIndexData(rec, s); }));
    indexPos_[rec.ID] = rec.IndexPos;
}

TFTPMangeData* TFtpMangeSave::SiteData(TQNIndexData& node) {
    if (node.IsClass != 0) return nullptr;
    if (node.Record) return static_cast<TFTPMangeData*>(node.Record);
    std::unique_ptr<TFTPMangeData> site = NewFTPMangeData();
    site->DataPos = node.DataPos;
    node.Record = site.get();
    node.OwnedRecord = std::move(site);
    auto* s = static_cast<TFTPMangeData*>(node.Record);
    // A damaged DataPos may point at another site's record: that one is not ours.
    const bool ok = data_ && ReadDataRecord(node, *data_) && s->SiteID == node.ID;
    if (!ok) {
        // An unreadable record is replaced by defaults while keeping this record's DataPos and
        // session. Its ID goes into loadFailed_, so nothing later treats the record as stored.
        CopyFTPMangeData(*NewFTPMangeData(), *s, false);
        s->SiteName = node.Caption;
        // The default "1111" would be some other site's folder.
        s->DataDir.clear();
        loadFailed_.insert(node.ID);
    }
    s->SiteID = node.ID;
    s->ClassID = node.ParentID;
    s->Deleted = 0;
    return s;
}

bool TFtpMangeSave::SiteLoadFailed(const TQNIndexData& node) const {
    return loadFailed_.count(node.ID) != 0;
}

void TFtpMangeSave::ScanIndexFile() {
    if (indexScanned_ || !index_) return;
    indexScanned_ = true;
    if (!StreamSeek(*index_, kRecordFileHeaderSize)) return;
    for (;;) {
        const int64_t pos = index_->Position();
        TQNIndexData rec;
        // Reading stops at the first entry that cannot be read, such as at the end of the file.
        if (!ReadIndexData(rec, *index_)) break;
        if (rec.ID >= static_cast<int32_t>(kFirstNodeID) && rec.ID <= static_cast<int32_t>(kLastNodeID))
            maxIndexID_ = std::max(maxIndexID_, rec.ID);
        // The last entry of a site decides: a removal marks it, a change may append one.
        if (rec.Deleted == 0)
            indexPos_[rec.ID] = pos;
        else
            indexPos_.erase(rec.ID);
    }
}

std::optional<int64_t> TFtpMangeSave::IndexEntryOf(int32_t id) {
    ScanIndexFile();
    auto it = indexPos_.find(id);
    if (it == indexPos_.end()) return std::nullopt;
    return it->second;
}

void TFtpMangeSave::RaiseNextID() {
    if (nextIDRaised_) return;
    nextIDRaised_ = true;
    // A tree rebuilt or put back from a backup may hold a counter below IDs that sites
    // of the record files still have: a new node must never share an ID with them.
    ScanIndexFile();
    int64_t maxID = maxIndexID_;
    Tree().ForEach([&](TQNTreeNode& n) {
        if (n.Data) maxID = std::max<int64_t>(maxID, n.Data->ID);
    });
    // NextID only grows here, to one above the highest ID seen, unless that would pass
    // kLastNodeID.
    if (maxID >= NextID && maxID + 1 <= kLastNodeID) NextID = static_cast<uint32_t>(maxID + 1);
}

bool TFtpMangeSave::ChangeSite(TQNIndexData& node, const TFTPMangeData& changed) {
    RequireWrite("ChangeSite");
    TFTPMangeData* current = SiteData(node);
    if (!current || !data_ || !index_) return false;
    // Starts as a copy of the current record. CopyFTPMangeData without full then takes the stored
    // fields from changed and keeps the copy's DataPos and session.
    auto next = std::make_unique<TFTPMangeData>(*current);
    CopyFTPMangeData(changed, *next, false);
    next->SiteID = node.ID;
    next->ClassID = node.ParentID;
    next->Deleted = 0;
    const int64_t oldDataPos = node.DataPos;
    try {
        const bool failedBefore = SiteLoadFailed(node);
        // A new work folder is chosen when the record was never read (its DataDir was cleared) or
        // when its DataDir is not a plain site folder name.
        if (failedBefore || !IsPlainSiteFolderName(next->DataDir)) ChooseWorkFolder(*next);
        if (failedBefore) {
            // No record of ours at DataPos: nothing to mark, a fresh pair of records.
            next->DataPos = AppendRecord(*data_, StreamBytes([&](TQNStream& s) { next->WriteRecord(s, false); }));
            node.DataPos = next->DataPos;
            node.Deleted = 0;
            node.IndexPos = AppendRecord(*index_, StreamBytes([&](TQNStream& s) { WriteIndexData(node, s); }));
            indexPos_[node.ID] = node.IndexPos;
        } else {
            // The latest live index entry for this ID, taken from the cache or a scan.
            std::optional<int64_t> entry = IndexEntryOf(node.ID);
            if (!entry) {
                // The index file lost the entry: give the site one again.
                entry = AppendRecord(*index_, StreamBytes([&](TQNStream& s) { WriteIndexData(node, s); }));
                indexPos_[node.ID] = *entry;
            }
            node.IndexPos = *entry;
            // The new record is put in place for UpdateJobRecords. On failure the old record and
            // its DataPos come back, since next is destroyed when the function returns.
            node.Record = next.get();
            if (!UpdateJobRecords(node, 3, data_.get(), index_.get())) {
                node.Record = current;
                node.DataPos = oldDataPos;
                return false;
            }
        }
    } catch (const std::exception& e) {
        node.Record = current;
        node.DataPos = oldDataPos;
        Report(e.what());
        return false;
    }
    // Only now does the node own the new record; the old one is released here.
    node.Record = next.get();
    node.OwnedRecord = std::move(next);
    node.Caption = static_cast<TFTPMangeData*>(node.Record)->SiteName;
    loadFailed_.erase(node.ID);
    return true;
}

bool TFtpMangeSave::RenameFolder(TQNIndexData& folder, const std::string& name) {
    RequireWrite("RenameFolder");
    if (folder.IsClass == 0) return false;
    folder.Caption = name;
    return true;
}

bool TFtpMangeSave::MoveNode(TQNIndexData& node, TQNIndexData& folder) {
    RequireWrite("MoveNode");
    if (folder.IsClass == 0 || !node.Node || !folder.Node) return false;
    if (!Tree().Move(node.Node, folder.Node, -1)) return false;
    node.ParentID = folder.ID;
    // An unloaded record needs nothing here: SiteData takes ClassID from the node when it loads.
    if (node.Record) static_cast<TFTPMangeData*>(node.Record)->ClassID = folder.ID;
    return true;
}

bool TFtpMangeSave::DeleteNode(TQNIndexData& node, bool removeWorkFolders) {
    RequireWrite("DeleteNode");
    if (!node.Node) return false;
    bool system = false;
    std::vector<TQNIndexData*> sites;
    ForSubtree(*node.Node, [&](TQNTreeNode& n) {
        if (!n.Data) return;
        // Any system folder in the subtree, the node itself included, refuses the whole deletion.
        if (n.Data->IsClass && n.Data->ID <= kLastSystemFolderID) system = true;
        if (!n.Data->IsClass) sites.push_back(n.Data.get());
    });
    if (system) {
        Report(kMsgSystemFolder);
        return false;
    }
    std::set<std::string> folders;
    for (TQNIndexData* s : sites) {
        // Each site is loaded so its work folder is known. An unreadable site gets DataPos -1 in
        // removed_, so SaveTree marks only its index entry and never writes into a data record
        // that is not its own.
        TFTPMangeData* d = SiteData(*s);
        const bool readable = d && !SiteLoadFailed(*s);
        if (removeWorkFolders && readable && IsPlainSiteFolderName(d->DataDir)) folders.insert(d->DataDir);
        if (const std::optional<int64_t> entry = IndexEntryOf(s->ID))
            removed_.emplace_back(*entry, readable ? s->DataPos : -1);
        loadFailed_.erase(s->ID);
        indexPos_.erase(s->ID);
    }
    Tree().Remove(node.Node);
    if (folders.empty()) return true;
    // A damaged record may name a folder that a remaining site uses: that one stays.
    for (TQNIndexData* s : Sites()) {
        const TFTPMangeData* d = SiteData(*s);
        if (d) folders.erase(d->DataDir);
    }
    for (const std::string& dataDir : folders)
        if (const auto path = SiteFolderPath(StoreDir(), dataDir)) DeleteDirTree(*path);
    return true;
}

void TFtpMangeSave::SaveTree() {
    RequireWrite("SaveTree");
    TQNCustomDataSaveTree::SaveTree();
    // Re-held after saving, so StoreChanged compares against the file just written.
    HoldTreeFile();
    // The tree decides what is live; the marks only keep a rebuilt tree from bringing
    // removed sites back, so a mark that cannot be written costs nothing else.
    for (const auto& [entry, dataPos] : removed_) {
        // Sets the Deleted field of the index entry to 1.
        if (index_) PatchAt(*index_, entry + kIdxDeletedOffset, IntegerBytes(1));
        // The data record is patched only when its fixed part lies wholly inside the file.
        if (data_ && dataPos >= 0 && FixedPartInside(*data_, dataPos, kSiteNumericSize))
            PatchAt(*data_, dataPos + kSiteDeletedOffset, IntegerBytes(1));
    }
    removed_.clear();
}

std::optional<std::string> TFtpMangeSave::SiteFolder(const TFTPMangeData& site) const {
    return SiteFolderPath(StoreDir(), site.DataDir);
}

bool TFtpMangeSave::ClearSiteSubfolder(const TFTPMangeData& site, const std::string& subfolder) {
    // Only kSiteListDir and kSiteUploadDir may be cleared.
    if (subfolder != kSiteListDir && subfolder != kSiteUploadDir) return false;
    const std::optional<std::string> folder = SiteFolder(site);
    if (!folder) return false;
    // Sessions write the caches under this lock.
    TSiteFolderLock lock(*folder);
    if (!lock.Locked()) return false;
    const std::string dir = JoinLocalPath(*folder, subfolder);
    // The subfolder is deleted and created again empty and owner-only, while the lock is held.
    return DeleteDirTree(dir) && ForceDirectories(dir, 0700);
}

// ---- packing ----

bool PackSiteStore(const std::string& workDir, std::string* message) {
    // A working directory without a store, or without a tree file, has nothing to pack and
    // succeeds.
    const std::string dir = JoinLocalPath(workDir, kFtpDataDirName);
    if (!DirExists(dir) || !FileExists(JoinLocalPath(dir, kFtpTreeFile))) return true;
    const auto files = PackedFiles(dir);
    const std::string journal = JoinLocalPath(dir, kPackJournal);
    try {
        TFtpMangeSave store;
        // Opened for writing, so the lock is held while the new files are built and swapped in.
        if (!store.OpenStore(dir, TSiteStoreAccess::Write)) throw std::runtime_error(store.LastMessage());
        if (message) *message = store.RepairNote();
        std::string header = StreamBytes([](TQNStream& s) { WriteRecordFileHeader(s); });
        std::string data = header, index = header;
        for (TQNIndexData* node : store.Sites()) {
            TFTPMangeData* site = store.SiteData(*node);
            // Its bytes may still be in the old files: never pack them away.
            if (!site || store.SiteLoadFailed(*node))
                throw std::runtime_error("site " + std::to_string(node->ID) + " cannot be read");
            site->Deleted = 0;
            node->Deleted = 0;
            // The node's DataPos becomes its offset in the new data file before its index entry is
            // written, so the entry points into the packed file.
            node->DataPos = static_cast<int64_t>(data.size());
            data += StreamBytes([&](TQNStream& s) { site->WriteRecord(s, false); });
            index += StreamBytes([&](TQNStream& s) { WriteIndexData(*node, s); });
            if (data.size() > 0xFFFFFFFFull) throw std::runtime_error("site records too large");
        }
        const std::string tree = store.TreeBytes();
        // The old record files are closed before the new ones take their names.
        store.CloseRecordFiles();
        try {
            // Each new file is written and checked before any swap, so the swap never starts with
            // a partial file.
            WriteVerifiedFile(files[0].first, tree);
            WriteVerifiedFile(files[1].first, index);
            WriteVerifiedFile(files[2].first, data);
            SwapInPackedFiles(files, dir, journal);
        } catch (...) {
            // Once the journal is there every new file is whole: finish instead.
            if (!FinishPackSwap(files, dir, journal)) throw;
        }
        return true;
    } catch (const std::exception&) {
        // Any failure, including a site that cannot be read, reports kMsgSitePackError and returns
        // false.
        if (message) *message = kMsgSitePackError;
        return false;
    }
}

bool CheckSiteStore(const std::string& workDir, std::string* message) {
    const std::string dir = JoinLocalPath(workDir, kFtpDataDirName);
    if (!FileExists(JoinLocalPath(dir, kFtpTreeFile))) return true;
    TFtpMangeSave store;
    // With Read access the lock is released once the store has been read; any repair has already
    // been written by then.
    const bool ok = store.OpenStore(dir, TSiteStoreAccess::Read);
    if (message) *message = ok ? store.RepairNote() : store.LastMessage();
    return ok;
}

} // namespace tq
