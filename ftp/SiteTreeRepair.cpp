/*
 * Rebuilds a site tree from three sources: the nodes a damaged tree file still holds (Partial),
 * the newest backup tree that loads, and the live sites found by scanning the index and data
 * record files. ScanSiteRecords gives the live sites and the highest ID seen. NewestBackupTree
 * tries backups newest first. PlanSiteTree merges the three into a flat list with the root first,
 * each node under a parent already placed as a folder. Each ID is placed once, the earliest source
 * to reach it winning.
 */
#include "ftp/SiteTreeRepair.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_map>

#include "foundation/PathUtils.h"
#include "ftp/FtpMange.h"
#include "store/TQNCustomDataSaveTree.h"

namespace tq {

namespace {

// IDs that the store's counter hands out; anything else in a record is damage.
bool CounterID(int32_t id) {
    // Inclusive range; a record outside it is skipped by the scan and does not raise MaxID.
    return id >= static_cast<int32_t>(kFirstNodeID) && id <= static_cast<int32_t>(kLastNodeID);
}

int64_t ModifiedNs(const std::string& file) {
    struct stat st {};
    // -1 for a file stat cannot reach, so NewestBackupTree passes it over.
    if (::stat(file.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::vector<TSiteRepairNode> PlanSiteTree(const TSiteRepairSources& sources, int32_t rootID,
                                          const std::string& rootCaption) {
    std::vector<TSiteRepairNode> out;
    std::unordered_map<int32_t, size_t> placed;
    std::unordered_map<int32_t, const TSiteRepairNode*> live;
    for (const TSiteRepairNode& n : sources.LiveSites) live[n.ID] = &n;

    auto isFolder = [&](int32_t id) {
        const auto it = placed.find(id);
        return it != placed.end() && out[it->second].IsClass;
    };
    // The first of the parents that is a folder of the new tree; else the root folder.
    auto place = [&](TSiteRepairNode n, std::initializer_list<int32_t> parents) {
        // An ID of 0 or one already placed is dropped, so the earlier pass keeps its node:
        // Partial, then backup folders, then backup sites, then live sites.
        if (n.ID == 0 || placed.count(n.ID)) return;
        int32_t parent = rootID;
        for (const int32_t p : parents)
            if (p != n.ID && (isFolder(p) || (p == 0 && n.IsClass))) {
                parent = p;
                break;
            }
        n.ParentID = parent;
        placed[n.ID] = out.size();
        out.push_back(std::move(n));
    };

    TSiteRepairNode root;
    root.ID = rootID;
    root.IsClass = true;
    root.Caption = rootCaption;
    for (const std::vector<TSiteRepairNode>* list : {&sources.Partial, &sources.Backup}) {
        const auto it = std::find_if(list->begin(), list->end(),
                                     [&](const TSiteRepairNode& n) { return n.ID == rootID && n.IsClass; });
        // A backup caption is taken only while the caption still equals rootCaption, so a
        // differing Partial caption stays.
        if (it != list->end() && root.Caption == rootCaption) root.Caption = it->Caption;
    }
    // The root sits at index 0, so isFolder finds it as a parent from the start.
    placed[rootID] = 0;
    out.push_back(root);

    // The damaged file: the newest state of what it still holds; a site's name and
    // record come from its live record, which a change writes before the tree.
    for (const TSiteRepairNode& n : sources.Partial) {
        TSiteRepairNode m = n;
        if (!n.IsClass) {
            const auto it = live.find(n.ID);
            if (it != live.end()) {
                // Name and data position come from the live record, which a change writes before
                // the tree.
                m.Caption = it->second->Caption;
                m.DataPos = it->second->DataPos;
            }
        }
        place(std::move(m), {n.ParentID});
    }
    // The backup: its folders, then its sites that still have a live record.
    for (const TSiteRepairNode& n : sources.Backup)
        if (n.IsClass) place(n, {n.ParentID});
    for (const TSiteRepairNode& n : sources.Backup) {
        if (n.IsClass) continue;
        const auto it = live.find(n.ID);
        // The live node is placed; its backup parent is tried first, then its live parent.
        if (it != live.end()) place(*it->second, {n.ParentID, it->second->ParentID});
    }
    // Sites added since the backup.
    for (const TSiteRepairNode& n : sources.LiveSites) place(n, {n.ParentID});

    // Only the root means nothing was recovered, and the plan is returned empty.
    if (out.size() == 1) out.clear();
    return out;
}

std::vector<TSiteRepairNode> RepairNodesOf(const TQNCategoryTree& tree) {
    std::vector<TSiteRepairNode> nodes;
    tree.ForEach([&](TQNTreeNode& n) {
        if (!n.Data) return;
        TSiteRepairNode r;
        r.ID = n.Data->ID;
        // A top-level node, or one under a node without data, gets parent 0.
        r.ParentID = n.Parent && n.Parent->Data ? n.Parent->Data->ID : 0;
        r.IsClass = n.Data->IsClass != 0;
        r.Caption = n.Data->Caption;
        r.DataPos = n.Data->DataPos;
        nodes.push_back(std::move(r));
    });
    return nodes;
}

TSiteRecordScan ScanSiteRecords(const std::string& indexFile, const std::string& dataFile) {
    TSiteRecordScan scan;
    std::string bytes;
    try {
        if (FileExists(dataFile)) bytes = ReadWholeFile(dataFile);
    } catch (const std::exception&) {
        // A missing or unreadable data file leaves an empty stream; sites then keep the index
        // file's captions and parents.
        bytes.clear();
    }
    TQNTMemoryStream data(std::move(bytes));
    auto readAt = [&](int64_t pos, int32_t id, TFTPMangeData& r) {
        // A position inside the header, a failed read or a record of another site rejects the
        // record, and the index entry stands.
        return pos >= kRecordFileHeaderSize && StreamSeek(data, pos) && ReadFTPMangeData(r, data) &&
               r.SiteID == id;
    };

    // The last entry of a site decides: a change may append a new one, a removal marks
    // the last one deleted.
    struct TEntry {
        size_t Order = 0;
        bool Live = false;
        TSiteRepairNode Node;
    };
    std::unordered_map<int32_t, TEntry> entries;
    size_t order = 0;
    try {
        if (FileExists(indexFile)) {
            TQNZoleftpFileStream f(indexFile, TQNFileMode::fmOpenRead);
            if (StreamSeek(f, kRecordFileHeaderSize)) {
                // Only sites are scanned; a later entry for an ID replaces the earlier one and
                // moves it to a later Order.
                for (TQNIndexData rec; ReadIndexData(rec, f);) {
                    if (rec.IsClass != 0 || !CounterID(rec.ID)) continue;
                    scan.MaxID = std::max(scan.MaxID, rec.ID);
                    TEntry& e = entries[rec.ID];
                    e.Order = order++;
                    e.Live = rec.Deleted == 0;
                    e.Node = {rec.ID, rec.ParentID, false, rec.Caption, rec.DataPos};
                }
            }
        }
    } catch (const std::exception&) {
        // An index file that cannot be read leaves the data file to speak.
    }
    // The data records, in file order: for sites the index file lost.
    std::unordered_map<int32_t, TEntry> records;
    // Data records share the counter with the index entries, so every data record orders after
    // every index entry.
    if (StreamSeek(data, kRecordFileHeaderSize)) {
        for (;;) {
            const int64_t pos = data.Position();
            TFTPMangeData r;
            if (!ReadFTPMangeData(r, data)) break;
            if (!CounterID(r.SiteID)) continue;
            scan.MaxID = std::max(scan.MaxID, r.SiteID);
            TEntry& e = records[r.SiteID];
            e.Order = order++;
            e.Live = r.Deleted == 0;
            e.Node = {r.SiteID, r.ClassID, false, r.SiteName, pos};
        }
    }
    std::vector<const TEntry*> found;
    // An ID the index holds is decided by its last index entry even when that entry is deleted; a
    // data record only adds an ID the index never named.
    for (const auto& [id, e] : entries)
        if (e.Live) found.push_back(&e);
    for (const auto& [id, e] : records)
        if (e.Live && !entries.count(id)) found.push_back(&e);
    // Index-file sites come first in file order, then sites found only in the data file.
    std::sort(found.begin(), found.end(), [](const TEntry* a, const TEntry* b) { return a->Order < b->Order; });
    for (const TEntry* e : found) {
        TSiteRepairNode n = e->Node;
        TFTPMangeData r;
        // A matching data record at DataPos overrides the caption and parent of the index entry.
        if (readAt(n.DataPos, n.ID, r)) {
            n.Caption = r.SiteName;
            n.ParentID = r.ClassID;
        }
        scan.LiveSites.push_back(std::move(n));
    }
    return scan;
}

std::optional<TSiteBackupTree> NewestBackupTree(const std::string& treeFile, const std::string& workDir) {
    std::vector<std::pair<int64_t, std::string>> candidates;
    auto consider = [&](const std::string& file) {
        const int64_t t = ModifiedNs(file);
        if (t >= 0) candidates.emplace_back(t, file);
    };
    // Candidates are treeFile + ".bak" and the file of the same name under ftpData in each backup
    // folder of workDir whose name starts with kBackupDirName.
    consider(treeFile + ".bak");
    const std::string bakRoot = JoinLocalPath(workDir, kBackupDirName);
    if (DIR* d = ::opendir(bakRoot.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(kBackupDirName, 0) != 0) continue;
            consider(JoinLocalPath(JoinLocalPath(JoinLocalPath(bakRoot, name), kFtpDataDirName), BaseName(treeFile)));
        }
        ::closedir(d);
    }
    // Newest first by modification time; the first candidate that loads is returned and an older
    // one is never read.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [time, file] : candidates) {
        TQNCustomDataSaveTree tree(TStoreKind::Site);
        tree.NextID = 0;
        if (tree.ReadTreeFile(file) != TTreeFileState::Loaded) continue;
        TSiteBackupTree b;
        b.File = file;
        b.Nodes = RepairNodesOf(tree.Tree());
        b.NextID = tree.NextID;
        return b;
    }
    return std::nullopt;
}

} // namespace tq
