#include "ftp/NewComp.h"

#include "foundation/PathUtils.h"
#include "ftp/FtpMange.h"
#include "ftp/ListCache.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tq::test {

namespace {

// A Unix listing line of a file (or folder) dated 2003.
std::string Line(const std::string& name, int64_t size, bool dir = false) {
    return std::string(dir ? "drwxr-xr-x" : "-rw-r--r--") + "   1 user group " + std::to_string(size) +
           " Mar  1  2003 " + name + "\r\n";
}

// The tree as lines "<indent>kind name -> target", children indented below their parent.
void Describe(const TSyncItem& item, int depth, std::vector<std::string>& out) {
    for (const auto& child : item.Children) {
        const TQNCmdDo& c = *child->Cmd;
        out.push_back(std::string(depth * 2, ' ') + std::to_string(c.ItemKind) + " " + c.SourceEntry.FileName +
                      " -> " + c.TargetDir + "|" + c.TargetName);
        Describe(*child, depth + 1, out);
    }
}
std::vector<std::string> Describe(const TSyncItem& root) {
    std::vector<std::string> out;
    Describe(root, 0, out);
    return out;
}

// Every command below root.
void Commands(const TSyncItem& item, std::vector<const TQNCmdDo*>& out) {
    for (const auto& child : item.Children) {
        out.push_back(child->Cmd.get());
        Commands(*child, out);
    }
}

// A saved site (working folder ftpData/10010) and a local folder to compare with "/pub".
class NewCompTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string siteFolder = tmp.file("ftpData/10010");
    std::string local = tmp.file("local");
    std::unique_ptr<TFTPMangeData> site = NewFTPMangeData();
    TQNDirBuffList lstIndex, updIndex;
    TExCompBuffer settings;
    int questions = 0;
    TCompareAskHandler ask;

    void SetUp() override {
        site->SiteID = 10010;
        site->DataDir = "10010";
        ASSERT_TRUE(EnsureSiteCacheFolders(siteFolder));
        ASSERT_TRUE(ForceDirectories(local));
        settings.LocalDir = local;
        settings.RemoteDir = "/pub";
        settings.LengthCondition = 3;  // the site defaults: different length ...
        settings.DateCondition = 7;    // ... whatever the dates
        settings.CombineMode = 1;
        // Delete questions are answered "delete"; pair questions are cancelled.
        ask = [this](const TQNFileData*, const TQNFileData*, bool deleteQuestion, int32_t, TCompareAnswer& a) {
            ++questions;
            a.Action = kAnswerDelete;
            return deleteQuestion;
        };
    }
    void Local(const std::string& rel, size_t size) {
        const std::string path = JoinLocalPath(local, rel);
        ForceDirectories(path.substr(0, path.rfind('/')));
        WriteFile(path, std::string(size, 'x'));
    }
    void Listing(const std::string& dir, const std::string& text) {
        ASSERT_TRUE(SaveCachedListing(siteFolder, dir, text, lstIndex));
    }
    TCompareResult Run() { return CompareSiteFolders(settings, *site, siteFolder, "job", ask); }
};

} // namespace

TEST(NewCompConditions, NamesAndCodes) {
    const char* names[] = {" ", "大于", "小于", "不同", "相同", "大于等于", "小于等于", "不比较"};
    for (int code = 0; code < 8; ++code) EXPECT_EQ(ConditionName(code), names[code]) << code;
    EXPECT_EQ(ConditionName(8), "");
    EXPECT_EQ(ConditionName(-1), "");

    // Each code applied to the length alone and to the date alone ("并且" with the
    // other property not compared): local greater, smaller, equal.
    struct Row { int32_t code; bool greater, smaller, equal; };
    const Row rows[] = {
        {1, true, false, false}, {2, false, true, false}, {4, false, false, true},
        {7, true, true, true},   {3, true, true, false},  {0, false, false, false},
    };
    TQNFileData remote;
    remote.FileSize = 100;
    remote.Year = 2003;
    remote.Month = 3;
    remote.Day = 1;
    remote.Hour = 12;
    for (const Row& r : rows) {
        for (int rel : {1, -1, 0}) {
            const bool expected = rel > 0 ? r.greater : (rel < 0 ? r.smaller : r.equal);
            TQNFileData l = remote;
            l.FileSize += rel;
            EXPECT_EQ(MatchCriteria(l, remote, {r.code, 7, 1}), expected) << "length " << r.code << " " << rel;
            TQNFileData d = remote;
            d.Second = static_cast<uint16_t>(d.Second + (rel > 0 ? 1 : 0));
            d.Hour = static_cast<uint16_t>(d.Hour - (rel < 0 ? 1 : 0));
            EXPECT_EQ(MatchCriteria(d, remote, {7, r.code, 1}), expected) << "date " << r.code << " " << rel;
        }
    }
}

TEST(NewCompConditions, CombineModesAndDates) {
    TQNFileData a, b;
    a.FileSize = b.FileSize = 5;
    a.Year = 2020;
    b.Year = 2019;
    EXPECT_EQ(CompareFileDates(a, b), 1);
    EXPECT_EQ(CompareFileDates(b, a), -1);
    EXPECT_EQ(CompareFileDates(a, a), 0);
    b.Year = 2020;
    b.MilliSecond = 1;
    EXPECT_EQ(CompareFileDates(a, b), -1);
    EXPECT_EQ(CompareSizes(int64_t{1} << 40, 1), 1);

    // Length "不同" fails (equal sizes), date "不比较" passes.
    EXPECT_FALSE(MatchCriteria(a, b, {3, 7, 1}));
    EXPECT_TRUE(MatchCriteria(a, b, {3, 7, 0}));
    EXPECT_FALSE(MatchCriteria(a, b, {7, 7, 2}));  // an unknown combine mode never passes
    EXPECT_FALSE(MatchCriteria(a, b, {0, 0, 0}));  // condition 0 never passes

    // A date that is no date cannot be ordered: the date condition fails.
    TQNFileData bad = a;
    bad.Month = 0;
    EXPECT_FALSE(IsValidFileDate(bad));
    EXPECT_FALSE(MatchCriteria(bad, b, {7, 3, 1}));
    EXPECT_FALSE(MatchCriteria(bad, b, {7, 4, 1}));
    EXPECT_TRUE(MatchCriteria(bad, b, {7, 7, 1}));
    TQNFileData feb = a;
    feb.Year = 2023;
    feb.Month = 2;
    feb.Day = 29;
    EXPECT_FALSE(IsValidFileDate(feb));
    feb.Year = 2024;
    EXPECT_TRUE(IsValidFileDate(feb));
}

TEST_F(NewCompTest, UploadDirectionAgainstListing) {
    Local("a.txt", 5);      // differs from the remote 9 bytes
    Local("b.txt", 3);      // same length: left alone
    Local("c.txt", 1);      // local only
    Local("sub/s.txt", 4);  // folder on both sides, nothing differs: pruned
    Local("new/x.txt", 2);  // local-only folder
    Listing("/pub", Line("a.txt", 9) + Line("B.TXT", 3) + Line("old.txt", 1) + Line("sub", 4096, true));
    Listing("/pub/sub", Line("s.txt", 4));
    settings.DeleteOption = 1;
    settings.AskBeforeDelete = true;

    const TCompareResult r = Run();
    EXPECT_EQ(r.Root->Cmd->ItemKind, SyncKind::Upload);
    EXPECT_EQ(Describe(*r.Root), (std::vector<std::string>{
                                     "1 a.txt -> /pub|a.txt",
                                     "1 c.txt -> /pub|c.txt",
                                     "1 new -> /pub|new",
                                     "  1 x.txt -> /pub/new|x.txt",
                                     "3 old.txt -> |",
                                 }));
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(r.Root->Children.back()->Cmd->SourceEntry.Dir, "/pub");
    std::vector<const TQNCmdDo*> cmds;
    Commands(*r.Root, cmds);
    for (const TQNCmdDo* c : cmds) {
        EXPECT_TRUE(c->OffsetPreset) << c->SourceEntry.FileName;
        EXPECT_EQ(c->ExistCheck, c->ItemKind == SyncKind::RemoteDelete ? kExistCheckDelete : 4);
    }
    // The filled folder is decided here: state 3 and listed.
    EXPECT_EQ(cmds[2]->ItemState, 3);
    EXPECT_EQ(cmds[2]->ListingFlag, 1);
    // Without the question nothing on the server is deleted.
    settings.AskBeforeDelete = false;
    EXPECT_EQ(Describe(*Run().Root).size(), 4u);
}

TEST_F(NewCompTest, DownloadDirectionAgainstListing) {
    Local("a.txt", 5);
    Local("gone.txt", 1);
    Listing("/pub", Line("a.txt", 9) + Line("fresh.txt", 2) + Line("tree", 4096, true) + Line("up/../x", 1));
    settings.SyncDirection = SyncDir::Download;
    settings.DeleteOption = 1;  // without asking in this direction

    const TCompareResult r = Run();
    EXPECT_EQ(r.Root->Cmd->ItemKind, SyncKind::Download);
    // The remote-only folder is one download item, not one per file; a server name
    // with "/" never leaves the local folder.
    EXPECT_EQ(Describe(*r.Root), (std::vector<std::string>{
                                     "2 a.txt -> " + local + "|a.txt",
                                     "2 fresh.txt -> " + local + "|fresh.txt",
                                     "2 tree -> " + local + "|tree",
                                     "2 up/../x -> " + local + "|up_.._x",
                                     "4 gone.txt -> |",
                                 }));
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(r.UnknownRemoteDirs.empty());
}

TEST_F(NewCompTest, UnknownRemoteFolderIsNeverTakenAsEmpty) {
    Local("keep.txt", 1);
    Local("sub/inner.txt", 1);
    settings.DeleteOption = 1;
    settings.AskBeforeDelete = false;

    // Download direction, no listing at all: nothing is deleted locally.
    settings.SyncDirection = SyncDir::Download;
    TCompareResult r = Run();
    EXPECT_TRUE(r.Root->Children.empty());
    EXPECT_EQ(r.Root->Cmd->ItemKind, SyncKind::NoNewFiles);
    EXPECT_EQ(r.UnknownRemoteDirs, std::vector<std::string>{"/pub"});

    // Upload direction: /pub is listed, /pub/sub is not. The local file in sub is
    // uploaded; the delete question is never put for sub's unknown content.
    settings.SyncDirection = SyncDir::Upload;
    settings.AskBeforeDelete = true;
    Listing("/pub", Line("keep.txt", 1) + Line("sub", 4096, true));
    r = Run();
    EXPECT_EQ(Describe(*r.Root), (std::vector<std::string>{"1 sub -> /pub|sub", "  1 inner.txt -> /pub/sub|inner.txt"}));
    EXPECT_EQ(r.UnknownRemoteDirs, std::vector<std::string>{"/pub/sub"});
    EXPECT_EQ(questions, 0);

    // A stale listing still matches names, but deletes nothing.
    Listing("/pub", Line("keep.txt", 1) + Line("extra.txt", 1));
    ASSERT_TRUE(InvalidateCachedListing(siteFolder, "/pub", lstIndex));
    r = Run();
    EXPECT_EQ(r.StaleRemoteDirs, std::vector<std::string>{"/pub"});
    for (const std::string& line : Describe(*r.Root)) EXPECT_EQ(line.find("extra"), std::string::npos) << line;
    EXPECT_EQ(questions, 0);
    settings.SyncDirection = SyncDir::Download;
    r = Run();
    for (const std::string& line : Describe(*r.Root)) EXPECT_NE(line[0], '4') << line;
}

TEST_F(NewCompTest, SiteFiltersApplyToBothSides) {
    Local("a.txt", 1);
    Local("a.tmp", 1);
    Listing("/pub", Line("old.txt", 1) + Line("old.bak", 1));
    SetSiteOption(*site, SiteOpt::DiskFilter, 1);
    site->DiskHideMasks = "*.TMP;";
    SetSiteOption(*site, SiteOpt::FtpFilter, 1);
    site->FtpHideMasks = ";*.bak";
    LoadSiteFilters(settings, *site);
    EXPECT_TRUE(CompareFilter(settings, "x.tmp", true, true));  // directory switch off
    settings.DeleteOption = 1;
    settings.AskBeforeDelete = true;
    EXPECT_EQ(Describe(*Run().Root), (std::vector<std::string>{"1 a.txt -> /pub|a.txt", "3 old.txt -> |"}));
}

TEST_F(NewCompTest, UploadRecordsUploadOnlyAndPruneEmptyFolders) {
    Local("same.txt", 3);
    Local("changed.txt", 4);
    ASSERT_TRUE(ForceDirectories(JoinLocalPath(local, "empty")));
    Local("full/f.txt", 1);
    TQNFileData rec;
    rec.FileName = "same.txt";
    rec.FileSize = 3;
    ASSERT_TRUE(RecordUpload(siteFolder, "/pub", rec, updIndex));
    rec.FileName = "changed.txt";
    rec.FileSize = 2;
    ASSERT_TRUE(RecordUpload(siteFolder, "/pub", rec, updIndex));
    rec.FileName = "remote-only.txt";
    ASSERT_TRUE(RecordUpload(siteFolder, "/pub", rec, updIndex));
    settings.CompareSource = CompSource::UploadRecords;
    settings.SyncDirection = SyncDir::Download;  // overridden: records only ever upload
    settings.DeleteOption = 1;

    // The upload goes over the file of the local name, not over the record's
    // upper-case key "CHANGED.TXT".
    const TCompareResult r = Run();
    EXPECT_EQ(Describe(*r.Root), (std::vector<std::string>{
                                     "1 changed.txt -> /pub|changed.txt",
                                     "1 full -> /pub|full",
                                     "  1 f.txt -> /pub/full|f.txt",
                                 }));
    EXPECT_TRUE(r.UnknownRemoteDirs.empty());
    EXPECT_EQ(questions, 0);
}

TEST_F(NewCompTest, EmptyLocalOnlyFolderStaysWithListingCache) {
    ForceDirectories(JoinLocalPath(local, "empty"));
    Listing("/pub", "");
    EXPECT_EQ(Describe(*Run().Root), std::vector<std::string>{"1 empty -> /pub|empty"});
}

TEST_F(NewCompTest, NamesMatchIgnoringCaseAndFileMatchesFolder) {
    Local("readme.txt", 2);
    Local("thing", 2);
    Listing("/pub", Line("README.TXT", 2) + Line("readme.txt", 7) + Line("Thing", 4096, true));
    settings.SyncDirection = SyncDir::Download;
    // README.TXT is matched (equal length); the second readme.txt is left as remote-only;
    // the local file "thing" is matched with the remote folder "Thing" (lengths differ).
    EXPECT_EQ(Describe(*Run().Root), (std::vector<std::string>{
                                         "2 Thing -> " + local + "|thing",
                                         "2 readme.txt -> " + local + "|readme.txt",
                                     }));
}

TEST_F(NewCompTest, PairQuestionDecidesTheItem) {
    Local("a.txt", 5);
    Listing("/pub", Line("a.txt", 9));
    settings.AskWhenBothChanged = true;
    struct Row {
        int32_t direction, action;
        std::string newPath;
        bool answered;
        std::string expected;  // "" when no item
        uint8_t exist;
        int64_t offset;
    };
    const std::vector<Row> rows = {
        {2, 4, "", true, "1 a.txt -> /pub|a.txt", 4, 0},
        {2, 5, "", true, "", 0, 0},
        {2, 6, "/pub/x/b.txt", true, "1 a.txt -> /pub/x|b.txt", 6, 0},
        {2, 6, "", true, "", 0, 0},  // a rename without a name would overwrite
        {2, 7, "", true, "1 a.txt -> /pub|a.txt", 7, 9},
        {3, 7, "", true, "2 a.txt -> " + local + "|a.txt", 7, 5},
        {3, 6, local + "/c.txt", true, "2 a.txt -> " + local + "|c.txt", 6, 0},
        {2, 4, "", false, "", 0, 0},  // cancelled
    };
    for (const Row& row : rows) {
        int32_t preset = 0;
        ask = [&](const TQNFileData* l, const TQNFileData* rem, bool del, int32_t p, TCompareAnswer& a) {
            EXPECT_TRUE(l && rem && !del);
            preset = p;
            a.Direction = row.direction;
            a.Action = row.action;
            a.NewPath = row.newPath;
            return row.answered;
        };
        const TCompareResult r = Run();
        EXPECT_EQ(preset, 2);  // upload direction: "上传" is fixed
        const auto lines = Describe(*r.Root);
        if (row.expected.empty()) {
            EXPECT_TRUE(lines.empty()) << row.action;
            continue;
        }
        ASSERT_EQ(lines, std::vector<std::string>{row.expected});
        EXPECT_EQ(r.Root->Children[0]->Cmd->ExistCheck, row.exist);
        EXPECT_EQ(r.Root->Children[0]->Cmd->RestartOffset, row.offset);
    }
}

TEST_F(NewCompTest, ListingIsParsedWithTheSiteServerType) {
    // A VMS listing reads only with the VMS rules; the file-name-case slot holds a
    // value that would select the Unix rules.
    SetSiteOption(*site, SiteOpt::ServerType, ftpstVmsMultinet);
    SetSiteOption(*site, SiteOpt::FileNameCase, ftpstUNIX);
    Listing("/pub", "FILE.TXT;1  2  15-MAR-2003 12:30:00 [GRP,OWN] (RWED,RWED,RE,)\r\n");
    settings.SyncDirection = SyncDir::Download;
    EXPECT_EQ(Describe(*Run().Root), std::vector<std::string>{"2 FILE.TXT -> " + local + "|FILE.TXT"});
    // The Unix rules do not read it: the test above depends on the slot used.
    SetSiteOption(*site, SiteOpt::ServerType, ftpstUNIX);
    EXPECT_TRUE(Run().Root->Children.empty());
}

TEST_F(NewCompTest, UnreadableLocalFolderDeletesNothingRemote) {
    Listing("/pub", Line("old.txt", 1));
    settings.LocalDir = tmp.file("not-there");
    settings.DeleteOption = 1;
    settings.AskBeforeDelete = true;
    EXPECT_TRUE(Run().Root->Children.empty());
    EXPECT_EQ(questions, 0);
    // With the folder present the same listing asks and deletes.
    settings.LocalDir = local;
    EXPECT_EQ(Describe(*Run().Root), std::vector<std::string>{"3 old.txt -> |"});
}

TEST_F(NewCompTest, TwentyThousandFilesTenChanged) {
    constexpr int kFiles = 20000;
    std::string listing;
    listing.reserve(kFiles * 60);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        WriteFile(JoinLocalPath(local, name), "abc");
        listing += Line(name, i % 2000 == 0 ? 4 : 3);
    }
    Listing("/pub", listing);
    const auto start = std::chrono::steady_clock::now();
    const TCompareResult r = Run();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.Root->Children.size(), 10u);
    std::printf("[ timing   ] %d files, 10 changed: compared in %lld ms\n", kFiles,
                static_cast<long long>(ms.count()));
}

} // namespace tq::test
