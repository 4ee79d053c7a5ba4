#include "ftp/FtpMangeSave.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "foundation/PathUtils.h"
#include "ftp/SiteFolder.h"

namespace tq {

namespace {

constexpr const char* kPackJournal = "FTPData.pack";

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

} // namespace

TFtpMangeSave::TFtpMangeSave() : TQNCustomDataSaveTree(TStoreKind::Site) {}

TFtpMangeSave::~TFtpMangeSave() {
    // Records first: they belong to the tree's nodes, the files to the store.
    Tree().Clear();
    CloseRecordFiles();
}

bool TFtpMangeSave::OpenStore(const std::string& ftpDataDir) {
    try {
        if (!ForceDirectories(ftpDataDir, 0700))
            throw std::runtime_error("Cannot create \"" + ftpDataDir + "\"");
        // The folder holds passwords: nobody else may look into it.
        ::chmod(ftpDataDir.c_str(), 0700);
        FinishPackSwap(PackedFiles(ftpDataDir), ftpDataDir, JoinLocalPath(ftpDataDir, kPackJournal));
        Open(JoinLocalPath(ftpDataDir, kFtpTreeFile), ftpDataDir);
        OpenRecordFiles(kFtpRecordBase);
    } catch (const std::exception& e) {
        Report(e.what());
        return false;
    }
    LoadTree();
    if (EnsureRoot()) {
        try {
            SaveTree();
        } catch (const std::exception& e) {
            Report(e.what());
            return false;
        }
    }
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
    indexPos_.clear();
    indexScanned_ = false;
}

void TFtpMangeSave::CloseRecordFiles() {
    index_.reset();
    data_.reset();
}

bool TFtpMangeSave::EnsureRoot() {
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
    if (parent.IsClass == 0) {
        Report(kMsgWizardUnderSite);
        return nullptr;
    }
    auto rec = NewIndexData();
    rec->Caption = name;
    rec->FileBase = kFtpRecordBase;
    return AddNode(&parent, std::move(rec), -1, true);
}

TQNIndexData* TFtpMangeSave::AddSite(TQNIndexData& folder, std::unique_ptr<TFTPMangeData> site) {
    if (folder.IsClass == 0) {
        Report(kMsgSiteUnderSite);
        return nullptr;
    }
    if (!site) return nullptr;
    auto rec = NewIndexData();
    rec->Caption = site->SiteName;
    rec->Record = site.get();
    rec->OwnedRecord = std::move(site);
    TQNIndexData* r = rec.get();
    try {
        return AddNode(&folder, std::move(rec), -1, false);
    } catch (const std::exception& e) {
        if (r->Node) Tree().Remove(r->Node);
        Report(e.what());
        return nullptr;
    }
}

void TFtpMangeSave::ChooseWorkFolder(TFTPMangeData& site) {
    int n = site.SiteID > 0 ? site.SiteID : 1;
    NextFreeDirNumber(StoreDir(), n);
    const std::string dir = JoinLocalPath(StoreDir(), std::to_string(n));
    if (!ForceDirectories(dir, 0700)) throw std::runtime_error("Cannot create \"" + dir + "\"");
    site.DataDir = std::to_string(n);
}

void TFtpMangeSave::NodeAdded(TQNIndexData& rec) {
    auto* site = static_cast<TFTPMangeData*>(rec.Record);
    if (!site || !data_ || !index_) throw std::logic_error("NodeAdded: no site record or no open files");
    rec.FileBase = kFtpRecordBase;
    site->SetOwnerIDs(rec.ID, rec.ParentID);
    ChooseWorkFolder(*site);
    site->Deleted = 0;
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

std::optional<int64_t> TFtpMangeSave::IndexEntryOf(int32_t id) {
    if (!indexScanned_ && index_) {
        indexScanned_ = true;
        if (StreamSeek(*index_, kRecordFileHeaderSize)) {
            for (;;) {
                const int64_t pos = index_->Position();
                TQNIndexData rec;
                if (!ReadIndexData(rec, *index_)) break;
                if (rec.Deleted == 0) indexPos_[rec.ID] = pos;
            }
        }
    }
    auto it = indexPos_.find(id);
    if (it == indexPos_.end()) return std::nullopt;
    return it->second;
}

bool TFtpMangeSave::ChangeSite(TQNIndexData& node, const TFTPMangeData& changed) {
    TFTPMangeData* current = SiteData(node);
    if (!current || !data_ || !index_) return false;
    auto next = std::make_unique<TFTPMangeData>(*current);
    CopyFTPMangeData(changed, *next, false);
    next->SiteID = node.ID;
    next->ClassID = node.ParentID;
    next->Deleted = 0;
    const int64_t oldDataPos = node.DataPos;
    try {
        const bool failedBefore = SiteLoadFailed(node);
        if (failedBefore || !IsPlainSiteFolderName(next->DataDir)) ChooseWorkFolder(*next);
        if (failedBefore) {
            // No record of ours at DataPos: nothing to mark, a fresh pair of records.
            next->DataPos = AppendRecord(*data_, StreamBytes([&](TQNStream& s) { next->WriteRecord(s, false); }));
            node.DataPos = next->DataPos;
            node.Deleted = 0;
            node.IndexPos = AppendRecord(*index_, StreamBytes([&](TQNStream& s) { WriteIndexData(node, s); }));
            indexPos_[node.ID] = node.IndexPos;
        } else {
            std::optional<int64_t> entry = IndexEntryOf(node.ID);
            if (!entry) {
                // The index file lost the entry: give the site one again.
                entry = AppendRecord(*index_, StreamBytes([&](TQNStream& s) { WriteIndexData(node, s); }));
                indexPos_[node.ID] = *entry;
            }
            node.IndexPos = *entry;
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
    node.Record = next.get();
    node.OwnedRecord = std::move(next);
    node.Caption = static_cast<TFTPMangeData*>(node.Record)->SiteName;
    loadFailed_.erase(node.ID);
    return true;
}

bool TFtpMangeSave::RenameFolder(TQNIndexData& folder, const std::string& name) {
    if (folder.IsClass == 0) return false;
    folder.Caption = name;
    return true;
}

bool TFtpMangeSave::MoveNode(TQNIndexData& node, TQNIndexData& folder) {
    if (folder.IsClass == 0 || !node.Node || !folder.Node) return false;
    if (!Tree().Move(node.Node, folder.Node, -1)) return false;
    node.ParentID = folder.ID;
    if (node.Record) static_cast<TFTPMangeData*>(node.Record)->ClassID = folder.ID;
    return true;
}

bool TFtpMangeSave::DeleteNode(TQNIndexData& node, bool removeWorkFolders) {
    if (!node.Node) return false;
    bool system = false;
    std::vector<TQNIndexData*> sites;
    ForSubtree(*node.Node, [&](TQNTreeNode& n) {
        if (!n.Data) return;
        if (n.Data->IsClass && n.Data->ID <= kLastSystemFolderID) system = true;
        if (!n.Data->IsClass) sites.push_back(n.Data.get());
    });
    if (system) {
        Report(kMsgSystemFolder);
        return false;
    }
    std::set<std::string> folders;
    for (TQNIndexData* s : sites) {
        if (removeWorkFolders) {
            TFTPMangeData* d = SiteData(*s);
            if (d && !SiteLoadFailed(*s) && IsPlainSiteFolderName(d->DataDir)) folders.insert(d->DataDir);
        }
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

std::optional<std::string> TFtpMangeSave::SiteFolder(const TFTPMangeData& site) const {
    return SiteFolderPath(StoreDir(), site.DataDir);
}

bool TFtpMangeSave::ClearSiteSubfolder(const TFTPMangeData& site, const std::string& subfolder) {
    if (subfolder != kSiteListDir && subfolder != kSiteUploadDir) return false;
    const std::optional<std::string> folder = SiteFolder(site);
    if (!folder) return false;
    // Sessions write the caches under this lock.
    TSiteFolderLock lock(*folder);
    if (!lock.Locked()) return false;
    const std::string dir = JoinLocalPath(*folder, subfolder);
    return DeleteDirTree(dir) && ForceDirectories(dir, 0700);
}

// ---- packing ----

bool PackSiteStore(const std::string& workDir, std::string* message) {
    const std::string dir = JoinLocalPath(workDir, kFtpDataDirName);
    if (!DirExists(dir) || !FileExists(JoinLocalPath(dir, kFtpTreeFile))) return true;
    const auto files = PackedFiles(dir);
    const std::string journal = JoinLocalPath(dir, kPackJournal);
    try {
        TFtpMangeSave store;
        if (!store.OpenStore(dir)) throw std::runtime_error(store.LastMessage());
        std::string header = StreamBytes([](TQNStream& s) { WriteRecordFileHeader(s); });
        std::string data = header, index = header;
        for (TQNIndexData* node : store.Sites()) {
            TFTPMangeData* site = store.SiteData(*node);
            // Its bytes may still be in the old files: never pack them away.
            if (!site || store.SiteLoadFailed(*node))
                throw std::runtime_error("site " + std::to_string(node->ID) + " cannot be read");
            site->Deleted = 0;
            node->Deleted = 0;
            node->DataPos = static_cast<int64_t>(data.size());
            data += StreamBytes([&](TQNStream& s) { site->WriteRecord(s, false); });
            index += StreamBytes([&](TQNStream& s) { WriteIndexData(*node, s); });
            if (data.size() > 0xFFFFFFFFull) throw std::runtime_error("site records too large");
        }
        const std::string tree = store.TreeBytes();
        store.CloseRecordFiles();
        try {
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
        if (message) *message = kMsgSitePackError;
        return false;
    }
}

} // namespace tq
