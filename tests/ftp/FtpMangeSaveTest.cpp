/*
 * Exercises the site store, which keeps a tree of folders and sites in three files
 * (FTPDataTree.dat, FTPData.zli, FTPData.zld) inside an ftpData folder, along with the record
 * writer and reader and PackSiteStore. Most tests open a writable store through SiteFixture, add,
 * change, move or delete nodes, call SaveTree, then reopen and check what is left. Other tests pin
 * the bytes of one site record and the file modes, 0600 for files and 0700 for folders. They also
 * cover the lock that a store opened for reading must take with BeginWrite and EndWrite, records
 * that cannot be read, and damaged DataDir values. Packing is checked too: it rewrites only live
 * records, keeps .bak copies, changes nothing when it fails, and is finished by the next open
 * after an interruption.
 */
#include "ftp/FtpMangeSave.h"

#include "foundation/PathUtils.h"
#include "foundation/Scramble.h"
#include "ftp/SiteFolder.h"
#include "tests/download/StoreTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tq::test {
namespace {

// Keeps only the permission bits. If stat fails, st stays zeroed and the result is 0, so a missing
// file fails the mode checks.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// A site store opened in a fresh folder, as the site manager opens it.
struct SiteFixture {
    // dir is declared before ftpData, so it is built first and dir.file can be used in ftpData's
    // initializer.
    TempDir dir;
    std::string ftpData = dir.file("ftpData");
    std::unique_ptr<TFtpMangeSave> store;

    SiteFixture() { Reopen(); }
    void Reopen() {
        // The old store is destroyed before the new one opens the same files, so the two never
        // have them open at once.
        store.reset();
        store = std::make_unique<TFtpMangeSave>();
        EXPECT_TRUE(store->OpenStore(ftpData, TSiteStoreAccess::Write)) << store->LastMessage();
    }
    std::string File(const std::string& name) const { return ftpData + "/" + name; }
    // With no folder the site goes under the root. SaveTree is called at once so every added site
    // is on disk before the next step.
    TQNIndexData* Add(const std::string& name, TQNIndexData* folder = nullptr,
                      const std::string& password = "") {
        auto site = NewFTPMangeData();
        site->SiteName = name;
        site->ServerName = name + ".example";
        site->UserName = "u";
        site->PassWord = password;
        // AddSite takes the record by move and returns null when it refuses, leaving the reason in
        // LastMessage.
        TQNIndexData* node = store->AddSite(folder ? *folder : *store->Root(), std::move(site));
        EXPECT_NE(node, nullptr) << store->LastMessage();
        store->SaveTree();
        return node;
    }
    // SiteData reads the node's record when it is first asked for, which is why tests after a
    // reopen go through here.
    TFTPMangeData& Site(int32_t id) {
        TQNIndexData* n = store->FindNode(id);
        EXPECT_NE(n, nullptr) << id;
        return *store->SiteData(*n);
    }
};

// A store kept open (as a window keeps it) changes the files only under the lock, and
// first reads again what other programs changed meanwhile, a packing included.
TEST(FtpMangeSaveTest, ChangesNeedTheLockAndBeginWriteReadsOtherWriters) {
    TempDir dir;
    const std::string ftpData = dir.file("ftpData");
    auto add = [](TFtpMangeSave& store, const std::string& name) {
        auto site = NewFTPMangeData();
        site->SiteName = name;
        TQNIndexData* node = store.AddSite(*store.Root(), std::move(site));
        store.SaveTree();
        return node ? node->ID : 0;
    };
    TFtpMangeSave window;
    ASSERT_TRUE(window.OpenStore(ftpData, TSiteStoreAccess::Read)) << window.LastMessage();
    EXPECT_FALSE(window.Writing());
    // A store opened for reading throws std::logic_error on any change or save made outside
    // BeginWrite.
    EXPECT_THROW(window.AddFolder(*window.Root(), "x"), std::logic_error);
    EXPECT_THROW(window.SaveTree(), std::logic_error);
    {
        TFtpMangeSave other;
        ASSERT_TRUE(other.OpenStore(ftpData, TSiteStoreAccess::Write));
        EXPECT_EQ(add(other, "other"), 10010);
    }
    bool reloaded = false;
    // BeginWrite takes the lock and reads the files again. reloaded reports whether the files had
    // changed.
    ASSERT_TRUE(window.BeginWrite(&reloaded)) << window.LastMessage();
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(window.Sites().size(), 1u);
    // The window's new site continues the numbering after the other store's 10010.
    EXPECT_EQ(add(window, "mine"), 10011);
    window.EndWrite();

    // Nothing changed meanwhile: the nodes stay.
    TQNIndexData* mine = window.FindNode(10011);
    ASSERT_TRUE(window.BeginWrite(&reloaded));
    EXPECT_FALSE(reloaded);
    // No reload happened, so the node object is the same pointer.
    EXPECT_EQ(window.FindNode(10011), mine);
    window.EndWrite();

    // A packing replaces the record files: a change through the old ones would be lost.
    ASSERT_TRUE(PackSiteStore(dir.path()));
    ASSERT_TRUE(window.BeginWrite(&reloaded));
    EXPECT_TRUE(reloaded);
    // The node is looked up again after the reload instead of reusing the earlier pointer.
    mine = window.FindNode(10011);
    ASSERT_NE(mine, nullptr);
    auto changed = std::make_unique<TFTPMangeData>(*window.SiteData(*mine));
    changed->RemotePath = "/after-pack";
    ASSERT_TRUE(window.ChangeSite(*mine, *changed));
    window.SaveTree();
    window.EndWrite();
    // A separate reader confirms the change reached the files.
    TFtpMangeSave check;
    ASSERT_TRUE(check.OpenStore(ftpData, TSiteStoreAccess::Read));
    EXPECT_EQ(check.SiteData(*check.FindNode(10011))->RemotePath, "/after-pack");
}

TEST(FtpMangeSaveTest, SiteRecordBytesArePinned) {
    auto site = NewFTPMangeData();
    site->SiteID = 10010;
    site->ClassID = 9000;
    site->SiteName = "A";
    site->ServerName = "h";
    site->UserName = "u";
    site->PassWord = "";
    site->DataDir = "10010";
    site->LocalPath = "/l";
    SetSiteEncryption(*site, TFtpEncryption::Implicit);
    TQNTMemoryStream m;
    // false writes the whole record, strings included. true writes only the numeric part, as the
    // check below shows.
    WriteFTPMangeData(*site, m, false);
    const std::string numbers =
        "FF FF FF FF 00 00 00 00 1A 27 00 00 28 23 00 00 00 00 00 00 00 00 00 00 "  // marker, Deleted, IDs
        "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 "  // slots 0-5
        "06 00 00 00 05 00 00 00 01 00 00 00 01 00 00 00 88 13 00 00 00 00 00 00 "  // slots 6-11
        "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 07 00 00 00 "  // slots 12-17
        "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // slots 18-23
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 "  // slots 24-29
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";              // slots 30-34
    const std::string strings =
        "01 00 00 00 41 01 00 00 00 68 01 00 00 00 75 00 00 00 00 "  // name, server, user, password
        "02 00 00 00 32 31 00 00 00 00 00 00 00 00 "                 // port, two reserved
        "05 00 00 00 31 30 30 31 30 02 00 00 00 2F 6C";              // DataDir, LocalPath
    // The labelled numeric bytes come to 164; with 21 zero ints (84 bytes) that makes the 248-byte
    // numeric part. The labelled strings follow, then 16 zero ints.
    std::string expected = numbers + " " + HexOf(std::string(21 * 4, '\0')) + " " + strings + " " +
                           HexOf(std::string((5 + 11) * 4, '\0'));
    EXPECT_EQ(HexOf(m.Data()), expected);
    // 248 + 19 + 14 + 15 + 64 = 360 bytes.
    EXPECT_EQ(m.Data().size(), 248u + 19 + 14 + 15 + 16 * 4);

    TQNTMemoryStream numbersOnly;
    WriteFTPMangeData(*site, numbersOnly, true);
    // The numeric-only record is exactly the first kSiteNumericSize bytes of the full one.
    EXPECT_EQ(numbersOnly.Data(), m.Data().substr(0, kSiteNumericSize));

    // A password is stored scrambled, and not at all when the site does not keep it.
    site->PassWord = "geheim";
    TQNTMemoryStream withPassword;
    WriteFTPMangeData(*site, withPassword, false);
    // Only the scrambled form of the password is in the bytes, never the plain text.
    EXPECT_NE(withPassword.Data().find(ScrambleText("geheim")), std::string::npos);
    EXPECT_EQ(withPassword.Data().find("geheim"), std::string::npos);
    auto back = NewFTPMangeData();
    TQNTMemoryStream in(withPassword.Data());
    ASSERT_TRUE(ReadFTPMangeData(*back, in));
    EXPECT_EQ(back->PassWord, "geheim");
    // The encryption setting survives the round trip.
    EXPECT_EQ(SiteEncryption(*back), TFtpEncryption::Implicit);
    SetSiteOption(*site, SiteOpt::SavePassword, 0);
    TQNTMemoryStream without;
    WriteFTPMangeData(*site, without, false);
    // The same size as the empty-password record, so no password bytes are written.
    EXPECT_EQ(without.Data().size(), m.Data().size());

    // A record cut anywhere is no record: the defaults stay.
    for (size_t cut : {size_t{0}, size_t{100}, size_t{248}, withPassword.Data().size() - 1}) {
        auto partial = NewFTPMangeData();
        TQNTMemoryStream s(withPassword.Data().substr(0, cut));
        EXPECT_FALSE(ReadFTPMangeData(*partial, s)) << cut;
        // SiteName keeps its default "Site", so a failed read leaves no half-filled record behind.
        EXPECT_EQ(partial->SiteName, "Site") << cut;
    }
}

TEST(FtpMangeSaveTest, NewStoreHasTheRootFolderAndPrivateFiles) {
    SiteFixture f;
    TQNIndexData* root = f.store->Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Caption, "FTP服务器");
    EXPECT_EQ(root->FileBase, "FTPData");
    EXPECT_EQ(root->IsClass, 1);
    EXPECT_EQ(root->Node->ImageIndex, 1);
    const std::string tree = ReadFile(f.File("FTPDataTree.dat"));
    EXPECT_EQ(HexOf(tree.substr(0, 48)),
              "5A 4C 00 00 03 00 00 00 00 00 00 00 01 00 00 00 "  // header
              "1A 27 00 00 "                                      // NextID 10010
              "45 20 56 00 54 00 02 00 20 00 46 20 "              // signature
              "01 00 00 00 "                                      // one top-level node
              "01 00 00 00 00 00 00 00 11 00 00 00");             // image 1, no child, the mark
    EXPECT_EQ(IntAt(tree, 48 + 17 + 4), 9000);
    // A new index and a new data file hold the same 16-byte header and nothing more.
    for (const char* name : {"FTPData.zli", "FTPData.zld"})
        EXPECT_EQ(HexOf(ReadFile(f.File(name))), "5A 4C 00 00 03 00 00 00 00 00 00 00 01 00 00 00");
    for (const char* name : {"FTPDataTree.dat", "FTPData.zli", "FTPData.zld"})
        EXPECT_EQ(ModeOf(f.File(name)), 0600u) << name;
    EXPECT_EQ(ModeOf(f.ftpData), 0700u);
}

TEST(FtpMangeSaveTest, FilesOfAnEarlierRunAreMadePrivate) {
    TempDir dir;
    const std::string ftpData = dir.file("ftpData");
    ASSERT_TRUE(ForceDirectories(ftpData, 0755));
    ::chmod(ftpData.c_str(), 0755);
    WriteFile(ftpData + "/FTPData.zld", BytesOf("5A4C0000 03000000 00000000 01000000"));
    ::chmod((ftpData + "/FTPData.zld").c_str(), 0644);
    TFtpMangeSave store;
    // Even opening for reading narrows the folder and file modes.
    ASSERT_TRUE(store.OpenStore(ftpData, TSiteStoreAccess::Read));
    EXPECT_EQ(ModeOf(ftpData), 0700u);
    EXPECT_EQ(ModeOf(ftpData + "/FTPData.zld"), 0600u);
}

TEST(FtpMangeSaveTest, SitesSurviveReopenAndLoadLazily) {
    SiteFixture f;
    TQNIndexData* folder = f.store->AddFolder(*f.store->Root(), "工作");
    ASSERT_NE(folder, nullptr);
    // A folder uses the next ID, 10010, and keeps the root's FileBase.
    EXPECT_EQ(folder->ID, 10010);
    EXPECT_EQ(folder->FileBase, "FTPData");
    TQNIndexData* a = f.Add("甲", folder, "pw");
    TQNIndexData* b = f.Add("乙");
    EXPECT_EQ(a->ID, 10011);
    EXPECT_EQ(b->ID, 10012);
    // A site's ClassID is its parent folder's ID, and its DataDir is named after its own ID.
    EXPECT_EQ(f.Site(10011).ClassID, 10010);
    EXPECT_EQ(f.Site(10011).DataDir, "10011");
    EXPECT_TRUE(DirExists(f.File("10011")));
    // The site's working folder is made with mode 0700.
    EXPECT_EQ(ModeOf(f.File("10011")), 0700u);
    // A site cannot hold another site or a folder.
    EXPECT_EQ(f.store->AddSite(*a, NewFTPMangeData()), nullptr);
    EXPECT_EQ(f.store->LastMessage(), "不能在站点下创建新的站点");
    // Adding a folder under a site is refused as well.
    EXPECT_EQ(f.store->AddFolder(*a, "x"), nullptr);

    f.Reopen();
    TQNIndexData* node = f.store->FindNode(10011);
    ASSERT_NE(node, nullptr);
    // After a reopen the record stays unread until SiteData is called.
    EXPECT_EQ(node->Record, nullptr) << "records are read when first asked for";
    // A site node has image 0, while the root folder has image 1.
    EXPECT_EQ(node->Node->ImageIndex, 0);
    EXPECT_EQ(node->Node->Parent->Data->ID, 10010);
    EXPECT_EQ(f.Site(10011).SiteName, "甲");
    EXPECT_EQ(f.Site(10011).PassWord, "pw");
    EXPECT_EQ(f.Site(10012).ServerName, "乙.example");
    // NextID is kept on disk across the reopen.
    EXPECT_EQ(f.store->NextID, 10013u);
    EXPECT_EQ(f.Add("丙")->ID, 10013);
}

TEST(FtpMangeSaveTest, EditingTwiceLeavesThreeRecordsTwoDeleted) {
    SiteFixture f;
    TQNIndexData* node = f.Add("s");
    // Each ChangeSite appends a new record and marks the old one deleted instead of overwriting it
    // in place.
    for (const char* path : {"/one", "/two"}) {
        auto changed = std::make_unique<TFTPMangeData>(f.Site(node->ID));
        changed->RemotePath = path;
        changed->SiteName = std::string("s") + path;
        ASSERT_TRUE(f.store->ChangeSite(*node, *changed));
        f.store->SaveTree();
    }
    EXPECT_EQ(node->Caption, "s/two");
    const std::string data = ReadFile(f.File("FTPData.zld"));
    std::vector<size_t> starts;
    // Scans past the 16-byte header for the -1 marker with this site's ID 8 bytes further on. The
    // Deleted flag sits at +4.
    for (size_t at = 16; at + 4 <= data.size(); ++at)
        if (IntAt(data, at) == -1 && IntAt(data, at + 8) == node->ID) starts.push_back(at);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(IntAt(data, starts[0] + 4), 1);
    EXPECT_EQ(IntAt(data, starts[1] + 4), 1);
    // The first two records are marked deleted (1) and the last one is live (0).
    EXPECT_EQ(IntAt(data, starts[2] + 4), 0);
    // The node's DataPos points at the live record.
    EXPECT_EQ(node->DataPos, static_cast<int64_t>(starts[2]));
    const int32_t id = node->ID;
    // The index entry in FTPData.zli follows the record.
    const std::string index = ReadFile(f.File("FTPData.zli"));
    // The site's index entry is the first after the 16-byte header, and it holds the live record's
    // position.
    EXPECT_EQ(IntAt(index, 16 + kIdxDataPosOffset), static_cast<int32_t>(starts[2]));

    f.Reopen();
    EXPECT_EQ(f.Site(id).RemotePath, "/two");
    EXPECT_EQ(f.store->FindNode(id)->Caption, "s/two");
}

TEST(FtpMangeSaveTest, SiteWithoutSavedPasswordStoresNone) {
    SiteFixture f;
    auto site = NewFTPMangeData();
    site->PassWord = "secret";
    SetSiteOption(*site, SiteOpt::SavePassword, 0);
    TQNIndexData* node = f.store->AddSite(*f.store->Root(), std::move(site));
    ASSERT_NE(node, nullptr);
    f.store->SaveTree();
    // No scrambled copy of the password reaches the data file.
    EXPECT_EQ(ReadFile(f.File("FTPData.zld")).find(ScrambleText("secret")), std::string::npos);
    const int32_t id = node->ID;
    f.Reopen();
    EXPECT_EQ(f.Site(id).PassWord, "");
}

TEST(FtpMangeSaveTest, WorkingFolderSkipsTakenNumbers) {
    SiteFixture f;
    // A folder named 10010 already exists, so the site with ID 10010 gets working folder 10011.
    ASSERT_TRUE(ForceDirectories(f.File("10010")));
    TQNIndexData* node = f.Add("s");
    EXPECT_EQ(node->ID, 10010);
    EXPECT_EQ(f.Site(10010).DataDir, "10011");
}

TEST(FtpMangeSaveTest, UnreadableRecordKeepsDefaultsAndNoFolder) {
    SiteFixture f;
    TQNIndexData* a = f.Add("a", nullptr, "pa");
    TQNIndexData* b = f.Add("b", nullptr, "pb");
    // b's node now points at a's record, and c's past the end of the file.
    b->DataPos = a->DataPos;
    TQNIndexData* c = f.Add("c");
    // 1 << 20 is 1048576, an offset past the end of this small data file.
    c->DataPos = 1 << 20;
    const int32_t aID = a->ID, bID = b->ID, cID = c->ID;
    // SaveTree writes the altered positions so the reopen uses them.
    f.store->SaveTree();
    f.Reopen();
    for (int32_t id : {bID, cID}) {
        TQNIndexData* n = f.store->FindNode(id);
        TFTPMangeData* d = f.store->SiteData(*n);
        EXPECT_TRUE(f.store->SiteLoadFailed(*n)) << id;
        // The default anonymous password stays in place.
        EXPECT_EQ(d->PassWord, kAnonymousPassword) << "never another site's password";
        EXPECT_EQ(d->DataDir, "") << "the default 1111 could be another site's folder";
        // Without a DataDir there is no folder to return and nothing to clear.
        EXPECT_FALSE(f.store->SiteFolder(*d).has_value());
        EXPECT_FALSE(f.store->ClearSiteSubfolder(*d, "LST"));
    }
    // Storing it again gives it records and a folder of its own.
    TQNIndexData* n = f.store->FindNode(cID);
    auto changed = std::make_unique<TFTPMangeData>(*f.store->SiteData(*n));
    changed->ServerName = "c2";
    // Storing c again writes a new record that the reopen can read.
    ASSERT_TRUE(f.store->ChangeSite(*n, *changed));
    f.store->SaveTree();
    f.Reopen();
    EXPECT_EQ(f.Site(cID).ServerName, "c2");
    // c gets a plain folder name of its own, different from a's.
    EXPECT_TRUE(IsPlainSiteFolderName(f.Site(cID).DataDir));
    EXPECT_NE(f.Site(cID).DataDir, f.Site(aID).DataDir);
    EXPECT_EQ(f.Site(aID).PassWord, "pa");
}

TEST(FtpMangeSaveTest, DamagedDataDirNeverReachesOutsideFtpData) {
    SiteFixture f;
    TQNIndexData* victim = f.Add("victim");
    TQNIndexData* bad = f.Add("bad");
    const std::string victimLst = f.File(f.Site(victim->ID).DataDir + "/LST");
    ASSERT_TRUE(ForceDirectories(victimLst));
    WriteFile(victimLst + "/cache", "x");
    const std::string outside = f.dir.file("precious");
    ASSERT_TRUE(ForceDirectories(outside + "/LST"));
    WriteFile(outside + "/LST/file", "keep");
    // A path step, an absolute path, a sign, a leading space, an empty name and a long digit
    // string.
    for (const char* dataDir : {"../precious", "/tmp", "+10010", " 10010", "", "1234567890"}) {
        auto changed = std::make_unique<TFTPMangeData>(f.Site(bad->ID));
        changed->DataDir = dataDir;
        // What a damaged record would hold in memory: no clearing, no removal through it.
        EXPECT_FALSE(f.store->ClearSiteSubfolder(*changed, "LST")) << dataDir;
        EXPECT_FALSE(f.store->SiteFolder(*changed).has_value()) << dataDir;
    }
    EXPECT_EQ(ReadFile(outside + "/LST/file"), "keep");
    // Only LST and UPD can be cleared.
    EXPECT_FALSE(f.store->ClearSiteSubfolder(f.Site(victim->ID), ".."));
    EXPECT_TRUE(f.store->ClearSiteSubfolder(f.Site(victim->ID), "LST"));
    // Clearing empties LST but keeps the folder itself.
    EXPECT_TRUE(DirExists(victimLst));
    EXPECT_FALSE(EntryExists(victimLst + "/cache"));

    // A record naming another site's folder: removing it leaves that folder alone.
    WriteFile(victimLst + "/cache", "x");
    // Sets the DataDir straight on the in-memory record, as a damaged record would.
    static_cast<TFTPMangeData*>(bad->Record)->DataDir = f.Site(victim->ID).DataDir;
    // With true, DeleteNode also removes a site's own folder, as the check on the victim below
    // shows.
    ASSERT_TRUE(f.store->DeleteNode(*bad, true));
    EXPECT_EQ(ReadFile(victimLst + "/cache"), "x");
    // Its own folder goes with a site.
    const std::string own = f.File(f.Site(victim->ID).DataDir);
    ASSERT_TRUE(f.store->DeleteNode(*f.store->FindNode(victim->ID), true));
    EXPECT_FALSE(EntryExists(own));
}

TEST(FtpMangeSaveTest, SystemFoldersStayAndMovesFollowTheTree) {
    SiteFixture f;
    // The root is a system folder and cannot be deleted.
    EXPECT_FALSE(f.store->DeleteNode(*f.store->Root(), false));
    EXPECT_EQ(f.store->LastMessage(), "系统类不能删除");
    TQNIndexData* from = f.store->AddFolder(*f.store->Root(), "from");
    TQNIndexData* to = f.store->AddFolder(*f.store->Root(), "to");
    TQNIndexData* site = f.Add("s", from);
    // MoveNode refuses to put anything inside a site.
    EXPECT_FALSE(f.store->MoveNode(*from, *site)) << "nothing goes into a site";
    ASSERT_TRUE(f.store->MoveNode(*site, *to));
    ASSERT_TRUE(f.store->RenameFolder(*to, "目标"));
    const int32_t fromID = from->ID, toID = to->ID, siteID = site->ID;
    // The from folder is empty after the move, so deleting it touches no site.
    ASSERT_TRUE(f.store->DeleteNode(*from, false));
    f.store->SaveTree();
    f.Reopen();
    TQNIndexData* moved = f.store->FindNode(siteID);
    ASSERT_NE(moved, nullptr);
    // Both ParentID and the tree parent follow the move after the reopen.
    EXPECT_EQ(moved->ParentID, toID);
    EXPECT_EQ(moved->Node->Parent->Data->Caption, "目标");
    EXPECT_EQ(f.store->FindNode(fromID), nullptr);
    EXPECT_EQ(f.Site(siteID).SiteName, "s");
}

TEST(FtpMangeSaveTest, PackingRewritesLiveSitesAndKeepsBakCopies) {
    SiteFixture f;
    TQNIndexData* folder = f.store->AddFolder(*f.store->Root(), "f");
    TQNIndexData* kept = f.Add("kept", folder, "pw");
    TQNIndexData* gone = f.Add("gone");
    // Three edits leave three deleted records for kept, and gone is deleted too, so the data file
    // holds dead records.
    for (int i = 0; i < 3; ++i) {
        auto changed = std::make_unique<TFTPMangeData>(f.Site(kept->ID));
        changed->RemotePath = "/v" + std::to_string(i);
        ASSERT_TRUE(f.store->ChangeSite(*kept, *changed));
    }
    ASSERT_TRUE(f.store->DeleteNode(*gone, false));
    f.store->SaveTree();
    const int32_t keptID = kept->ID;
    const std::string oldData = ReadFile(f.File("FTPData.zld"));
    const std::string oldIndex = ReadFile(f.File("FTPData.zli"));
    const std::string oldTree = ReadFile(f.File("FTPDataTree.dat"));
    // The store is closed before packing.
    f.store.reset();

    std::string message;
    ASSERT_TRUE(PackSiteStore(f.dir.path(), &message)) << message;
    // Each file's old bytes are kept unchanged in a .bak copy.
    EXPECT_EQ(ReadFile(f.File("FTPData.zld.bak")), oldData);
    EXPECT_EQ(ReadFile(f.File("FTPData.zli.bak")), oldIndex);
    EXPECT_EQ(ReadFile(f.File("FTPDataTree.dat.bak")), oldTree);
    const std::string data = ReadFile(f.File("FTPData.zld"));
    EXPECT_LT(data.size(), oldData.size());
    EXPECT_EQ(IntAt(data, 16), -1);
    // Only the live record is kept, placed right after the 16-byte header.
    EXPECT_EQ(IntAt(data, 16 + 8), keptID) << "one record, at the start";
    for (const char* name : {"FTPDataTree.dat", "FTPData.zli", "FTPData.zld"})
        EXPECT_EQ(ModeOf(f.File(name)), 0600u) << name;

    f.Reopen();
    // DataPos 16 is the first byte after the header.
    EXPECT_EQ(f.store->FindNode(keptID)->DataPos, 16);
    EXPECT_EQ(f.Site(keptID).RemotePath, "/v2");
    EXPECT_EQ(f.Site(keptID).PassWord, "pw");
    // gone was dropped, so one site remains.
    EXPECT_EQ(f.store->Sites().size(), 1u);
    // The packed store goes on as before.
    auto changed = std::make_unique<TFTPMangeData>(f.Site(keptID));
    changed->RemotePath = "/after";
    ASSERT_TRUE(f.store->ChangeSite(*f.store->FindNode(keptID), *changed));
    f.store->SaveTree();
    f.Reopen();
    EXPECT_EQ(f.Site(keptID).RemotePath, "/after");
}

TEST(FtpMangeSaveTest, FailedPackingChangesNothing) {
    SiteFixture f;
    TQNIndexData* a = f.Add("a");
    TQNIndexData* b = f.Add("b");
    // b's record is lost, so packing fails.
    b->DataPos = a->DataPos;  // b's record is lost
    const int32_t bID = b->ID;
    f.store->SaveTree();
    f.store.reset();
    const std::string data = ReadFile(f.File("FTPData.zld"));
    const std::string tree = ReadFile(f.File("FTPDataTree.dat"));
    std::string message;
    EXPECT_FALSE(PackSiteStore(f.dir.path(), &message));
    EXPECT_EQ(message, "数据整理失败!!!");
    EXPECT_EQ(ReadFile(f.File("FTPData.zld")), data);
    EXPECT_EQ(ReadFile(f.File("FTPDataTree.dat")), tree);
    // A failed pass leaves no .new file behind.
    EXPECT_FALSE(EntryExists(f.File("FTPData.zld.new")));

    // A disk that fills up half way through the new files.
    f.Reopen();
    // b is removed so the data can be packed. The 30 extra sites make the data file large enough
    // to cut in half.
    f.store->DeleteNode(*f.store->FindNode(bID), false);
    for (int i = 0; i < 30; ++i) f.Add("s" + std::to_string(i));
    f.store.reset();
    const std::string full = ReadFile(f.File("FTPData.zld"));
    {
        // The limit lasts only for this scope and stops the new files from being written in full.
        FileSizeLimit limit(full.size() / 2);
        EXPECT_FALSE(PackSiteStore(f.dir.path(), &message));
    }
    EXPECT_EQ(ReadFile(f.File("FTPData.zld")), full);
    f.Reopen();
    // a plus the 30 added sites gives 31.
    EXPECT_EQ(f.store->Sites().size(), 31u);

    // Nothing to pack without a store.
    TempDir empty;
    // With no ftpData folder, packing succeeds without creating one.
    EXPECT_TRUE(PackSiteStore(empty.path(), &message));
    EXPECT_FALSE(EntryExists(empty.file("ftpData")));
}

TEST(FtpMangeSaveTest, OpeningFinishesAnInterruptedPacking) {
    SiteFixture f;
    TQNIndexData* s = f.Add("s");
    const int32_t id = s->ID;
    f.store.reset();
    ASSERT_TRUE(PackSiteStore(f.dir.path()));
    // Put the store back as it was between two renames of a later pass: new tree and
    // index in place, the new data file still waiting, the journal present.
    const std::string packedData = ReadFile(f.File("FTPData.zld"));
    WriteFile(f.File("FTPData.zld.new"), packedData);
    // The current data file gets the old .bak bytes plus 64 junk bytes, so keeping it instead of
    // the .new file would show.
    WriteFile(f.File("FTPData.zld"), ReadFile(f.File("FTPData.zld.bak")) + std::string(64, 'x'));
    // The journal marks a pass that did not finish.
    WriteFile(f.File("FTPData.pack"), "pack\n");
    // Opening completes the pass: the journal and the .new file are gone, and the packed data is
    // in place.
    f.Reopen();
    EXPECT_FALSE(EntryExists(f.File("FTPData.pack")));
    EXPECT_FALSE(EntryExists(f.File("FTPData.zld.new")));
    EXPECT_EQ(ReadFile(f.File("FTPData.zld")), packedData);
    EXPECT_FALSE(f.store->SiteLoadFailed(*f.store->FindNode(id)));
    EXPECT_EQ(f.Site(id).SiteName, "s");
}

} // namespace
} // namespace tq::test
