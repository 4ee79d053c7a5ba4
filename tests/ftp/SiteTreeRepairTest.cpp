// A damaged or lost "FTPDataTree.dat" is rebuilt from what the damaged file still holds,
// the record files and the newest backup; it is never taken for an empty store, and a
// new site never takes the ID of a lost one.

#include "ftp/SiteTreeRepair.h"

#include "foundation/PathUtils.h"
#include "ftp/FtpMangeSave.h"
#include "store/StoreBackup.h"
#include "tests/download/StoreTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace tq::test {
namespace {

// "  caption" per node, indented by depth, in tree order.
std::vector<std::string> Lines(const TQNCategoryTree& tree) {
    std::vector<std::string> lines;
    tree.ForEach([&](TQNTreeNode& n) {
        int depth = 0;
        for (TQNTreeNode* p = n.Parent; p; p = p->Parent) ++depth;
        lines.push_back(std::string(depth * 2, ' ') + n.Data->Caption);
    });
    return lines;
}

// One string per planned node: ID, folder or site, caption and parent ID; sites also show their
// DataPos after "@".
std::vector<std::string> Lines(const std::vector<TSiteRepairNode>& plan) {
    std::vector<std::string> lines;
    for (const TSiteRepairNode& n : plan)
        lines.push_back(std::to_string(n.ID) + (n.IsClass ? " folder " : " site ") + n.Caption + " in " +
                        std::to_string(n.ParentID) + (n.IsClass ? "" : " @" + std::to_string(n.DataPos)));
    return lines;
}

// Folders carry DataPos 0; only sites point into the record files.
TSiteRepairNode Folder(int32_t id, int32_t parent, const std::string& caption) {
    return {id, parent, true, caption, 0};
}
TSiteRepairNode Site(int32_t id, int32_t parent, const std::string& caption, int64_t pos) {
    return {id, parent, false, caption, pos};
}

// Each case lists three sources in this order: the damaged file's nodes, the backup's tree, the
// live records. In case 3 site 10011 keeps the damaged file's parent 10010 but takes the record's
// caption and position 700. In case 4 site 10013 is in the backup but has no record and is
// dropped, while 10021's parent 10099 exists nowhere and it falls back to the root 9000.
TEST(SiteTreeRepairTest, PlanTakesEachSourceForWhatItKnowsBest) {
    struct Case {
        const char* name;
        TSiteRepairSources sources;
        std::vector<std::string> plan;
    };
    const std::vector<Case> cases = {
        {"nothing but a root folder is nothing", {{Folder(9000, 0, "根")}, {Folder(9000, 0, "根")}, {}}, {}},
        {"the records alone: every live site under the root",
         {{}, {}, {Site(10011, 10010, "甲", 16), Site(10012, 9000, "乙", 300)}},
         {"9000 folder FTP服务器 in 0", "10011 site 甲 in 9000 @16", "10012 site 乙 in 9000 @300"}},
        {"the damaged file's part wins; its sites take the record's name and place",
         {{Folder(9000, 0, "根"), Folder(10010, 9000, "甲类"), Site(10011, 10010, "旧名", 16),
           Site(10013, 9000, "无记录", 500)},
          {Folder(9000, 0, "备份根"), Folder(10010, 9000, "备份名"), Site(10011, 9000, "x", 1)},
          {Site(10011, 9000, "新名", 700)}},
         {"9000 folder 根 in 0", "10010 folder 甲类 in 9000", "10011 site 新名 in 10010 @700",
          "10013 site 无记录 in 9000 @500"}},
        {"the backup brings folders back and files its live sites in them; a site of the backup without a "
         "live record was removed since",
         {{},
          {Folder(9000, 0, "根"), Folder(10010, 9000, "乙类"), Folder(10011, 10010, "丙类"),
           Site(10012, 10011, "甲", 1), Site(10013, 9000, "已删", 2)},
          {Site(10012, 9000, "甲2", 900), Site(10020, 10011, "新站", 1200), Site(10021, 10099, "孤", 1500)}},
         {"9000 folder 根 in 0", "10010 folder 乙类 in 9000", "10011 folder 丙类 in 10010",
          "10012 site 甲2 in 10011 @900", "10020 site 新站 in 10011 @1200", "10021 site 孤 in 9000 @1500"}},
    };
    // The root ID and caption are passed in; they are used when no source supplies a root, as in
    // the records-only case.
    for (const Case& c : cases)
        EXPECT_EQ(Lines(PlanSiteTree(c.sources, 9000, "FTP服务器")), c.plan) << c.name;
}

// A store as it stands after some work, and a backup of an earlier state.
struct DamageFixture {
    TempDir dir;
    std::string ftpData = dir.file("ftpData");
    std::string treeFile = ftpData + "/FTPDataTree.dat";

    // Root { 工作 {甲2}, 新类 {丙} }; 乙 was removed. The backup (when made) holds the
    // state before 新类: root { 工作 {甲}, 乙 }.
    explicit DamageFixture(bool withBackup) {
        // IDs are handed out in order from 10010. The backup, when made, is taken with the store
        // out of writing and before 新类 exists; 新类 then gets 10013 and 丙 10014.
        TFtpMangeSave store;
        EXPECT_TRUE(store.OpenStore(ftpData, TSiteStoreAccess::Write)) << store.LastMessage();
        TQNIndexData* work = store.AddFolder(*store.Root(), "工作");
        TQNIndexData* a = Add(store, *work, "甲");
        TQNIndexData* b = Add(store, *store.Root(), "乙");
        store.SaveTree();
        EXPECT_EQ(work->ID, 10010);
        EXPECT_EQ(a->ID, 10011);
        EXPECT_EQ(b->ID, 10012);
        if (withBackup) {
            store.EndWrite();
            int bakID = 0;
            std::string error;
            EXPECT_TRUE(BackupData(dir.path(), true, 5, bakID, &error)) << error;
            EXPECT_TRUE(store.BeginWrite());
        }
        TQNIndexData* fresh = store.AddFolder(*store.Root(), "新类");
        EXPECT_EQ(Add(store, *fresh, "丙")->ID, 10014);
        auto renamed = std::make_unique<TFTPMangeData>(*store.SiteData(*a));
        renamed->SiteName = "甲2";
        renamed->RemotePath = "/renamed";
        EXPECT_TRUE(store.ChangeSite(*a, *renamed));
        EXPECT_TRUE(store.DeleteNode(*b, false));
        store.SaveTree();
    }
    // Gives each site a distinct server name and the remote path "/" + name, so 丙's path is "/丙".
    static TQNIndexData* Add(TFtpMangeSave& store, TQNIndexData& folder, const std::string& name) {
        auto site = NewFTPMangeData();
        site->SiteName = name;
        site->ServerName = name + ".example";
        site->RemotePath = "/" + name;
        TQNIndexData* node = store.AddSite(folder, std::move(site));
        EXPECT_NE(node, nullptr) << store.LastMessage();
        return node;
    }
};

TEST(SiteTreeRepairTest, DamagedOrLostTreeIsRebuiltNeverEmptied) {
    // Three rebuilds: whole is the tree as saved. In fromBackup 甲2 returns to the backup's folder
    // 工作, but 新类 is missing, so 丙 sits under the root. In fromRecords every site sits under the
    // root.
    const std::vector<std::string> whole = {"FTP服务器", "  工作", "    甲2", "  新类", "    丙"};
    const std::vector<std::string> fromBackup = {"FTP服务器", "  工作", "    甲2", "  丙"};
    const std::vector<std::string> fromRecords = {"FTP服务器", "  甲2", "  丙"};
    struct Case {
        const char* name;
        bool withBackup;
        std::function<std::string(const std::string&)> damage;  // null: the file is removed
        std::vector<std::string> tree;
    };
    const std::vector<Case> cases = {
        {"emptied, with a backup", true, [](const std::string&) { return std::string(); }, fromBackup},
        {"emptied, without a backup", false, [](const std::string&) { return std::string(); }, fromRecords},
        {"zeros (a crash before the data reached the disk)", true,
         [](const std::string& t) { return std::string(t.size(), '\0'); }, fromBackup},
        {"its end cut off", false, [](const std::string& t) { return t.substr(0, t.size() - 10); }, whole},
        {"a node count beyond the file", false,
         [](const std::string& t) { return t.substr(0, 32) + BytesOf("FF FF FF 7F") + t.substr(36); }, whole},
        {"removed while the records hold sites", false, nullptr, fromRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamageFixture f(c.withBackup);
        // The damaged bytes are kept so they can be compared with the ".damaged" copy the repair
        // leaves.
        const std::string damaged = c.damage ? c.damage(ReadFile(f.treeFile)) : std::string();
        if (c.damage)
            WriteFile(f.treeFile, damaged);
        else
            ASSERT_EQ(::unlink(f.treeFile.c_str()), 0);

        TFtpMangeSave store;
        ASSERT_TRUE(store.OpenStore(f.ftpData, TSiteStoreAccess::Write)) << store.LastMessage();
        EXPECT_EQ(Lines(store.Tree()), c.tree);
        // The repair note always names the tree file; when a damaged file existed it also names
        // the copy kept aside.
        EXPECT_NE(store.RepairNote().find(f.treeFile), std::string::npos) << store.RepairNote();
        if (c.damage) {
            EXPECT_EQ(ReadFile(f.treeFile + ".damaged"), damaged) << "the damaged file is kept";
            EXPECT_NE(store.RepairNote().find(f.treeFile + ".damaged"), std::string::npos);
        }
        // Both sites must come back with their data from the records: 10011 with its rename, 10014
        // with its own path.
        for (const auto& [id, name, path] : {std::tuple{10011, "甲2", "/renamed"}, std::tuple{10014, "丙", "/丙"}}) {
            TQNIndexData* node = store.FindNode(id);
            ASSERT_NE(node, nullptr) << name;
            EXPECT_FALSE(store.SiteLoadFailed(*node)) << name;
            EXPECT_EQ(store.SiteData(*node)->RemotePath, path);
        }
        EXPECT_EQ(store.FindNode(10012), nullptr) << "a removed site stays removed";
        // No new node takes the ID of a site or folder that ever was.
        EXPECT_EQ(DamageFixture::Add(store, *store.Root(), "丁")->ID, 10015);
        store.SaveTree();
        store.EndWrite();

        // Reopened read-only after saving: an empty note shows the rebuilt tree was written whole,
        // with 甲2, 丙 and 丁 as its sites.
        TFtpMangeSave again;
        ASSERT_TRUE(again.OpenStore(f.ftpData, TSiteStoreAccess::Read)) << again.LastMessage();
        EXPECT_EQ(again.RepairNote(), "") << "the rebuilt tree is whole";
        EXPECT_EQ(again.Sites().size(), 3u);
    }
}

// The store holds only its root, so once the tree file is cut there are no records and no backup
// to rebuild from.
TEST(SiteTreeRepairTest, NothingToRebuildFromIsRefusedAndNothingWritten) {
    TempDir dir;
    const std::string ftpData = dir.file("ftpData");
    {
        TFtpMangeSave store;
        ASSERT_TRUE(store.OpenStore(ftpData, TSiteStoreAccess::Write));
    }
    const std::string treeFile = ftpData + "/FTPDataTree.dat";
    const std::string damaged = ReadFile(treeFile).substr(0, 30);
    WriteFile(treeFile, damaged);
    // A second attempt must fail the same way, showing the first left nothing behind that changes
    // the outcome.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TFtpMangeSave store;
        EXPECT_FALSE(store.OpenStore(ftpData, TSiteStoreAccess::Write));
        // The refusal names the tree file in quotes.
        EXPECT_NE(store.LastMessage().find("\"" + treeFile + "\""), std::string::npos) << store.LastMessage();
        EXPECT_FALSE(store.Writing());
        EXPECT_EQ(ReadFile(treeFile), damaged) << "nothing overwritten";
        EXPECT_FALSE(EntryExists(treeFile + ".damaged"));
    }
    // Once the user moved it away, the store starts anew.
    ASSERT_EQ(::rename(treeFile.c_str(), (treeFile + ".old").c_str()), 0);
    // With the tree file gone and nothing else to rebuild from, the store opens with only its
    // root.
    TFtpMangeSave store;
    EXPECT_TRUE(store.OpenStore(ftpData, TSiteStoreAccess::Read)) << store.LastMessage();
    EXPECT_EQ(Lines(store.Tree()), std::vector<std::string>{"FTP服务器"});
}

} // namespace
} // namespace tq::test
