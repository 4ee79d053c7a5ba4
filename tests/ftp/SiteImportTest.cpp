// The import of the site tables of earlier versions, from tables the test writes.

#include "ftp/SiteImport.h"

#include "foundation/PathUtils.h"
#include "foundation/Scramble.h"
#include "tests/store/DbfWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

// Builds the column layout of a version 1.7 table in the order the test rows list their values.
// With withAusup the AUSUP and ALCLC number columns go last; the oldest-layout test passes false
// and appends AUSUP alone.
std::vector<DbfFieldSpec> Fields17(bool withAusup) {
    std::vector<DbfFieldSpec> f = {{"_DEL_FLAG", 'N', 1},  {"WKDANAME", 'C', 30},   {"SERVERNAME", 'C', 40},
                                   {"USERNAME", 'C', 20},  {"SERVEDT", 'C', 201},   {"SERVERTYPE", 'N', 3},
                                   {"DFDISKPATH", 'C', 60}, {"DFFTPPATH", 'C', 60}, {"DEFFTPPORT", 'C', 5}};
    if (withAusup) {
        f.push_back({"AUSUP", 'N', 1});
        f.push_back({"ALCLC", 'N', 1});
    }
    return f;
}

// Column layout of a version 2.82 table. Going by the rows of the 2.82 test: B0 is the deleted
// flag, B1 user, B2 scrambled password, B3 host, B4 port, S0 caption, S2 local path, S3 remote
// path, I0 1 for a folder, I1 a folder's own ID, I2 the parent's ID, I3 the server type.
const std::vector<DbfFieldSpec> kFields282 = {
    {"B0", 'N', 1},  {"B1", 'C', 20}, {"B2", 'C', 201}, {"B3", 'C', 40}, {"B4", 'C', 5},
    {"S0", 'C', 30}, {"S2", 'C', 60}, {"S3", 'C', 60},  {"I0", 'N', 1},  {"I1", 'N', 9},
    {"I2", 'N', 9},  {"I3", 'N', 3},  {"I37", 'N', 1}};

// Opens a fresh writable store in a temporary folder. Tree() flattens it to one string per node so
// a whole imported tree is checked with one EXPECT_EQ.
struct ImportFixture {
    TempDir dir;
    TFtpMangeSave store;
    ImportFixture() { EXPECT_TRUE(store.OpenStore(dir.file("ftpData"), TSiteStoreAccess::Write)); }
    // A site's line adds user@host:port, the password, the local path, the remote path and two
    // site options. The local path is shown as "~" when it equals that of a new site, so the
    // expectations don't depend on that default.
    std::vector<std::string> Tree() {
        std::vector<std::string> lines;
        store.Tree().ForEach([&](TQNTreeNode& n) {
            int depth = 0;
            // Counts ancestors, so the root has depth 0 and each level indents two more spaces.
            for (TQNTreeNode* p = n.Parent; p; p = p->Parent) ++depth;
            std::string line = std::string(depth * 2, ' ') + n.Data->Caption;
            if (!n.Data->IsClass) {
                const TFTPMangeData& d = *store.SiteData(*n.Data);
                line += " " + d.UserName + "@" + d.ServerName + ":" + d.Port + " pw=" + d.PassWord + " " +
                        (d.LocalPath == NewFTPMangeData()->LocalPath ? std::string("~") : d.LocalPath) + " " + d.RemotePath + " type=" +
                        std::to_string(GetSiteOption(d, SiteOpt::ServerType)) +
                        " cache=" + std::to_string(GetSiteOption(d, SiteOpt::UseDirBuffer));
            }
            lines.push_back(line);
        });
        return lines;
    }
};

TEST(SiteImportTest, Version17TableBecomesSitesUnderTheImportFolder) {
    ImportFixture f;
    const std::string gbkName = "\xD5\xBE\xB5\xE3";  // 站点 in GBK
    const std::string table = f.dir.file("WorkData.DBF");
    // Passwords are written scrambled with ScrambleText; the expected tree shows them plain, so
    // the import unscrambles them. The row given the extra true argument is dropped along with the
    // one whose _DEL_FLAG is 1, which leaves 2 of the 4 rows as sites.
    WriteFile(table, DbfBytes(Fields17(true),
                              {{{"0", gbkName, "ftp.a", "ua", ScrambleText("pa"), "2", "/la", "/ra", "2121", "1", "0"}},
                               {{"1", "deleted", "x", "x", "", "0", "", "", "21", "1", "0"}},
                               {{"0", "marked", "x", "x", "", "0", "", "", "21", "1", "0"}, true},
                               {{"0", "nopw", "ftp.b", "ub", ScrambleText("pb"), "0", "", "", "", "0", "0"}}}));
    std::string error;
    // The version is detected from the table alone before importing; on failure error carries the
    // reason, printed with the assertion.
    ASSERT_EQ(SiteTableVersionOf(table, error), TSiteTableVersion::V17) << error;
    const TSiteImportResult r = ImportSiteTable(f.store, table, TSiteTableVersion::V17);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Sites, 2);
    // Imported sites are not put under the root directly but under a new folder for the 1.7
    // import.
    EXPECT_EQ(f.Tree(), (std::vector<std::string>{
                            "FTP服务器", "  1.7及更低版本导入",
                            "    站点 ua@ftp.a:2121 pw=pa /la /ra type=2 cache=1",
                            "    nopw ub@ftp.b:21 pw=   type=0 cache=1"}))
        << "AUSUP 0 drops the password; a blank port keeps 21";

    // Saved: a second store sees the import once the first lets go of the lock.
    f.store.EndWrite();
    // Opened for reading only, after EndWrite, so it loads what the first store saved to disk.
    TFtpMangeSave again;
    ASSERT_TRUE(again.OpenStore(f.dir.file("ftpData"), TSiteStoreAccess::Read));
    EXPECT_EQ(again.Sites().size(), 2u);
}

TEST(SiteImportTest, OldestLayoutWithoutAlclcKeepsEveryPassword) {
    ImportFixture f;
    std::vector<DbfFieldSpec> fields = Fields17(false);
    fields.push_back({"AUSUP", 'N', 1});  // present but meaningless without ALCLC
    const std::string table = f.dir.file("old.dbf");
    // The single row has AUSUP 0, which in the full 1.7 layout drops the password; without ALCLC
    // the password "kept" survives.
    WriteFile(table, DbfBytes(fields, {{{"0", "s", "h", "u", ScrambleText("kept"), "0", "", "", "21", "0"}}}));
    const TSiteImportResult r = ImportSiteTable(f.store, table, TSiteTableVersion::V17);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(f.store.SiteData(*f.store.Sites()[0])->PassWord, "kept");
}

// Row roles: 客户 is folder 5 under 0, 内部 folder 6 under 5, site1 sits in 6, site2 in 5. orphan
// names parent 99 and site3 parent 42, neither of which exists, so both land directly under the
// import folder. The deleted row is skipped.
TEST(SiteImportTest, Version282TableRebuildsFoldersBySiteParentIDs) {
    ImportFixture f;
    const std::string table = f.dir.file("WORKJOB.dbf");
    //            b0   b1    b2                 b3     b4    S0        S2    S3    I0   I1   I2   I3  I37
    WriteFile(table, DbfBytes(kFields282, {
        {{"0", "",   "",                "",    "",   "客户",    "",   "",   "1", "5", "0", "0", "0"}},
        {{"0", "",   "",                "",    "",   "内部",    "",   "",   "1", "6", "5", "0", "0"}},
        {{"0", "u1", ScrambleText("p1"), "h1", "21", "site1",  "/l1", "/r1", "0", "0", "6", "4", "0"}},
        {{"1", "",   "",                "",    "",   "deleted", "",   "",   "0", "0", "5", "0", "0"}},
        {{"0", "",   "",                "",    "",   "orphan",  "",   "",   "1", "7", "99", "0", "0"}},
        {{"0", "u2", "",                "h2",  "990", "site2", "",   "",   "0", "0", "5", "0", "1"}},
        {{"0", "u3", "",                "h3",  "21", "site3",  "",   "",   "0", "0", "42", "0", "1"}},
    }));
    std::string error;
    ASSERT_EQ(SiteTableVersionOf(table, error), TSiteTableVersion::V282) << error;
    const TSiteImportResult r = ImportSiteTable(f.store, table, TSiteTableVersion::V282);
    ASSERT_TRUE(r.Ok) << r.Error;
    // 客户, 内部 and orphan make 3 folders; the deleted row counts as neither folder nor site.
    EXPECT_EQ(r.Folders, 3);
    EXPECT_EQ(r.Sites, 3);
    // site1's I3 of 4 shows as type=4; its I37 of 0 shows as cache=0, while site2 and site3 with
    // I37 of 1 show cache=1.
    EXPECT_EQ(f.Tree(), (std::vector<std::string>{
                            "FTP服务器", "  2.82版到1.8版本导入", "    客户", "      内部",
                            "        site1 u1@h1:21 pw=p1 /l1 /r1 type=4 cache=0",
                            "      site2 u2@h2:990 pw=   type=0 cache=1",
                            "    orphan",
                            "    site3 u3@h3:21 pw=   type=0 cache=1"}));
}

// Without the I37 column the import fails, and the error names the missing column.
TEST(SiteImportTest, MissingFieldsStopBeforeAnythingIsAdded) {
    ImportFixture f;
    std::vector<DbfFieldSpec> fields = kFields282;
    fields.pop_back();  // no I37
    const std::string table = f.dir.file("WORKJOB.DBF");
    WriteFile(table, DbfBytes(fields, {{{"0", "u", "", "h", "21", "s", "", "", "0", "0", "0", "0"}}}));
    const TSiteImportResult r = ImportSiteTable(f.store, table, TSiteTableVersion::V282);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("I37"), std::string::npos) << r.Error;
    // A count of 1 is the root alone: not even the import folder was created before the failure.
    EXPECT_EQ(f.store.Tree().Count(), 1u);
    std::string error;
    // The same table is also not recognised as any version.
    EXPECT_FALSE(SiteTableVersionOf(table, error).has_value());
}

// FindSiteTable matches a version's table name in any letter case, and only looks in the folder it
// is given. RetireSiteTable refuses a table outside the data folder and leaves it in place. A
// table inside is renamed to its name plus ".bak", keeping its bytes.
TEST(SiteImportTest, TablesAreFoundAndRetiredOnlyInTheDataFolder) {
    TempDir work, elsewhere;
    WriteFile(work.file("workjob.DBF"), "x");
    WriteFile(elsewhere.file("WORKDATA.dbf"), "y");
    EXPECT_EQ(FindSiteTable(work.path(), TSiteTableVersion::V282), work.file("workjob.DBF"));
    EXPECT_FALSE(FindSiteTable(work.path(), TSiteTableVersion::V17).has_value());
    EXPECT_EQ(FindSiteTable(elsewhere.path(), TSiteTableVersion::V17), elsewhere.file("WORKDATA.dbf"));

    EXPECT_FALSE(RetireSiteTable(elsewhere.file("WORKDATA.dbf"), work.path()));
    EXPECT_TRUE(FileExists(elsewhere.file("WORKDATA.dbf")));
    EXPECT_TRUE(RetireSiteTable(work.file("workjob.DBF"), work.path()));
    EXPECT_FALSE(FileExists(work.file("workjob.DBF")));
    EXPECT_EQ(ReadFile(work.file("workjob.DBF.bak")), "x");
}

} // namespace
} // namespace tq::test
