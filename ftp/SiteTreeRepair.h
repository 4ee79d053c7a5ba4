#pragma once
// Rebuilding the site tree when "FTPDataTree.dat" is damaged. Three sources are merged:
// what the damaged file still held (the nodes before the damage, the newest state),
// the record files (every site whose last record is live, with its current name and
// data record) and the newest backup of the tree that reads whole (the folders, and
// where each site was filed). Folders have no records, so only a backup or the damaged
// file can bring them back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq {

class TQNCategoryTree;

// One node as a source knows it.
struct TSiteRepairNode {
    int32_t ID = 0;
    int32_t ParentID = 0;  // 0: top level
    bool IsClass = false;
    std::string Caption;
    int64_t DataPos = 0;   // a site's data record in FTPData.zld
};

struct TSiteRepairSources {
    std::vector<TSiteRepairNode> Partial;    // the damaged file's readable nodes, tree order
    std::vector<TSiteRepairNode> Backup;     // the newest whole backup tree, tree order
    std::vector<TSiteRepairNode> LiveSites;  // one per site with a live record, file order
};

// The rebuilt tree, in tree order (every parent before its children). The root folder
// (rootID) comes first. Every site with a live record is in it; a site of the damaged
// file is kept even without one; a site of the backup only with one (the others were
// removed since). A node goes under its parent as the damaged file, then the backup,
// then the record says, and under the root folder when that folder is gone. Empty when
// the sources hold nothing beyond the root folder.
std::vector<TSiteRepairNode> PlanSiteTree(const TSiteRepairSources& sources, int32_t rootID,
                                          const std::string& rootCaption);

// The nodes of a tree in tree order.
std::vector<TSiteRepairNode> RepairNodesOf(const TQNCategoryTree& tree);

// What the record files say: the sites whose last index entry is live (or, for a site
// the index file lost, whose last data record is), with the name and folder of the
// data record the entry names; and the highest node ID any record holds.
struct TSiteRecordScan {
    std::vector<TSiteRepairNode> LiveSites;
    int32_t MaxID = 0;  // 0: no record
};
TSiteRecordScan ScanSiteRecords(const std::string& indexFile, const std::string& dataFile);

// The newest tree among the backups that reads whole: the ".bak" of the last packing
// beside treeFile and the copy in every backup slot of workDir.
struct TSiteBackupTree {
    std::string File;
    std::vector<TSiteRepairNode> Nodes;
    uint32_t NextID = 0;
};
std::optional<TSiteBackupTree> NewestBackupTree(const std::string& treeFile, const std::string& workDir);

} // namespace tq
