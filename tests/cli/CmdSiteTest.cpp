// tarvolin-cli site: the store it makes survives new processes and packing, and no
// password ever reaches the output.

#include "ftp/FtpMangeSave.h"
#include "ftp/ListCache.h"

#include "foundation/PathUtils.h"
#include "foundation/Scramble.h"
#include "tests/store/DbfWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <set>
#include <sys/stat.h>

namespace tq::test {
namespace {

// Runs the CLI's site subcommand with the test's own registry and data folder, optionally feeding
// stdinText; out holds only the latest run's output.
struct CliFixture {
    TempDir dir;
    std::string out;
    int Run(std::vector<std::string> args, const std::string& stdinText = "") {
        std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", dir.file("reg.db"), "--data", dir.path(), "site"};
        argv.insert(argv.end(), args.begin(), args.end());
        out.clear();
        return RunProgram(argv, &out, stdinText, true);
    }
    bool Has(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// One store checked before and after PackSiteStore: tree, fields and slots come back the same in
// new processes, the password is stored but never printed nor found as plain text in FTPData.zld,
// and remove takes a site out of the list.
TEST(CmdSiteTest, AddedSitesSurviveRestartsAndPacking) {
    CliFixture f;
    ASSERT_EQ(f.Run({"list"}), 0) << f.out;
    EXPECT_TRUE(f.Has("No site store")) << f.out;
    // With no store, list reports it and creates no ftpData folder.
    EXPECT_FALSE(EntryExists(f.dir.file("ftpData"))) << "list creates nothing";

    ASSERT_EQ(f.Run({"mkdir", "工作"}), 0) << f.out;
    // From this URL and its options: user bob, port 2121, RemotePath /pub/x (%2F keeps the leading
    // slash), the password from stdin, --active giving PasvMode 0 and ReLoginCount 9; the ftpes
    // scheme shows as Encryption 2.
    ASSERT_EQ(f.Run({"add", "--name", "主站", "ftpes://bob@files.example:2121/%2Fpub/x", "--folder", "工作",
                     "--password-stdin", "--active", "--set", "ReLoginCount=9"},
                    "Geheim-1\n"),
              0)
        << f.out;
    ASSERT_EQ(f.Run({"add", "--name", "镜像", "ftp://mirror.example"}), 0) << f.out;
    // Changing the URL to ftps makes the listing show port 990 and the site Encryption 3.
    ASSERT_EQ(f.Run({"edit", "镜像", "--remote", "/srv", "--url", "ftps://m2.example"}), 0) << f.out;

    // ASSERT failures inside the lambda return only from the lambda, so the test still goes on to
    // its next step.
    auto check = [&](const char* when) {
        ASSERT_EQ(f.Run({"list"}), 0) << f.out;
        // The root folder 9000 holds the folder 工作 (10010) and the mirror site (10012); the first
        // site (10011) sits inside 工作, one indent deeper per level.
        EXPECT_TRUE(f.Has("9000  folder  FTP服务器\n  10010  folder  工作\n    10011  site    主站  "
                          "ftpes://files.example:2121\n  10012  site    镜像  ftps://m2.example:990\n"))
            << when << "\n" << f.out;
        ASSERT_EQ(f.Run({"show", "主站"}), 0) << f.out;
        EXPECT_TRUE(f.Has("UserName: bob\nPassWord: (saved)")) << when << f.out;
        EXPECT_TRUE(f.Has("RemotePath: /pub/x")) << f.out;
        EXPECT_TRUE(f.Has(" 0  PasvMode         0")) << f.out;
        EXPECT_TRUE(f.Has(" 6  ReLoginCount     9")) << f.out;
        EXPECT_TRUE(f.Has("29  Encryption       2")) << f.out;
        EXPECT_FALSE(f.Has("Geheim")) << "never the password";
        ASSERT_EQ(f.Run({"show", "10012"}), 0) << f.out;
        EXPECT_TRUE(f.Has("RemotePath: /srv")) << f.out;
        EXPECT_TRUE(f.Has("29  Encryption       3")) << f.out;
    };
    check("after the commands");
    TFtpMangeSave store;
    ASSERT_TRUE(store.OpenStore(f.dir.file("ftpData"), TSiteStoreAccess::Read));
    // Read directly, the store gives the password back as entered, while the bytes of FTPData.zld
    // do not contain it as plain text.
    EXPECT_EQ(store.SiteData(*store.FindNode(10011))->PassWord, "Geheim-1");
    EXPECT_EQ(ReadFile(f.dir.file("ftpData/FTPData.zld")).find("Geheim"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(f.dir.file("ftpData").c_str(), &st), 0);
    // The site store folder must be private to its owner (0700) and its data file readable and
    // writable by the owner only (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(f.dir.file("ftpData/FTPData.zld").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(PackSiteStore(f.dir.path()));
    check("after packing");

    ASSERT_EQ(f.Run({"remove", "镜像"}), 0) << f.out;
    ASSERT_EQ(f.Run({"list"}), 0) << f.out;
    EXPECT_FALSE(f.Has("镜像")) << f.out;
}

// What a session left in a site's caches, as `site cache` prints it.
TEST(CmdSiteTest, CacheShowsTheCachedDirectoriesAndOneDirectorysEntries) {
    CliFixture f;
    // The first site of a fresh store gets 10010, which FindNode below and the cache command by ID
    // rely on.
    ASSERT_EQ(f.Run({"add", "--name", "主站", "ftp://files.example/%2Fpub"}), 0) << f.out;
    std::string folder;
    {
        TFtpMangeSave store;
        ASSERT_TRUE(store.OpenStore(f.dir.file("ftpData"), TSiteStoreAccess::Read));
        const std::optional<std::string> w = store.SiteFolder(*store.SiteData(*store.FindNode(10010)));
        ASSERT_TRUE(w);
        folder = *w;
    }
    TQNDirBuffList lst, upd;
    // Caches a listing of /pub with one file and one subfolder; lst receives the parsed entries.
    ASSERT_TRUE(SaveCachedListing(folder, "/pub",
                                  "-rw-r--r--   1 ftp ftp     1024 Mar  1  2003 readme.txt\r\n"
                                  "drwxr-xr-x   2 ftp ftp     4096 Mar  1  2003 tools\r\n",
                                  lst));
    TQNFileData uploaded;
    uploaded.FileName = "notes.txt";
    uploaded.FileSize = 77;
    // Records notes.txt as uploaded into /pub, so the cache shows an entry the listing never had.
    ASSERT_TRUE(RecordUpload(folder, "/pub", uploaded, upd));

    ASSERT_EQ(f.Run({"cache", "主站"}), 0) << f.out;
    EXPECT_TRUE(f.Has("/pub")) << f.out;
    ASSERT_EQ(f.Run({"cache", "10010", "/pub"}), 0) << f.out;
    EXPECT_TRUE(f.Has("readme.txt")) << f.out;
    EXPECT_TRUE(f.Has("tools")) << f.out;
    EXPECT_TRUE(f.Has("NOTES.TXT") || f.Has("notes.txt")) << f.out;

    // cache needs a site: a folder or an unknown name exits with 2.
    EXPECT_EQ(f.Run({"cache", "FTP服务器"}), 2) << "a folder has no cache";
    EXPECT_EQ(f.Run({"cache", "nowhere"}), 2);
}

TEST(CmdSiteTest, ErrorsAndWarnings) {
    CliFixture f;
    // A password inside the URL is accepted with a warning that other users can see it in the
    // process list.
    ASSERT_EQ(f.Run({"add", "--name", "a", "ftp://u:inurl@h/"}), 0) << f.out;
    EXPECT_TRUE(f.Has("visible to other users in the process list")) << f.out;
    // A second site with the same name is allowed; it makes the name ambiguous, so show a asks for
    // an ID and lists 10010 10011.
    ASSERT_EQ(f.Run({"add", "--name", "a", "ftp://h2/"}), 0) << f.out;

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"show", "nope"}, "no site or folder \"nope\""},
        {{"show", "a"}, "names several sites or folders; use an ID: 10010 10011"},
        {{"remove", "9000"}, "系统类不能删除"},
        {{"remove", "FTP服务器"}, "系统类不能删除"},
        {{"add", "--name", "x", "http://h/"}, "not an ftp://"},
        {{"add", "ftp://h/"}, "add needs --name"},
        {{"add", "--name", "x", "ftp://h/", "--folder", "10010"}, "不能在站点下创建新的站点"},
        {{"add", "--name", "x", "ftp://h/", "--set", "Nothing=1"}, "--set takes NAME=VALUE"},
        {{"add", "--name", "x", "ftp://h/", "--set", "Encryption=7"}, "Encryption takes"},
        {{"edit", "10010", "--bogus"}, "unknown option --bogus"},
        {{"frobnicate"}, "unknown subcommand"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.Run(c.args), 2) << c.args[0] << "\n" << f.out;
        EXPECT_TRUE(f.Has(c.says)) << c.says << "\n" << f.out;
    }
    // A password of 101 bytes from stdin is refused with exit 2; the message speaks of more than
    // 100 bytes.
    EXPECT_EQ(f.Run({"add", "--name", "x", "ftp://u@h/", "--password-stdin"}, std::string(101, 'p') + "\n"), 2);
    EXPECT_TRUE(f.Has("more than 100 bytes")) << f.out;
    EXPECT_EQ(f.Run({"--help"}), 0);
    EXPECT_TRUE(f.Has("site import FILE")) << f.out;
}

TEST(CmdSiteTest, ImportsATableOfAnEarlierVersion) {
    CliFixture f;
    // dBase field specs as name, type and width, 'N' numeric and 'C' character; in the second
    // record B2 holds a scrambled password.
    const std::vector<DbfFieldSpec> fields = {
        {"B0", 'N', 1}, {"B1", 'C', 20}, {"B2", 'C', 201}, {"B3", 'C', 40}, {"B4", 'C', 5},
        {"S0", 'C', 30}, {"S2", 'C', 60}, {"S3", 'C', 60},  {"I0", 'N', 1},  {"I1", 'N', 9},
        {"I2", 'N', 9},  {"I3", 'N', 3},  {"I37", 'N', 1}};
    // In the data folder: retired once imported.
    WriteFile(f.dir.file("WORKJOB.DBF"),
              DbfBytes(fields, {{{"0", "", "", "", "", "old", "", "", "1", "3", "0", "0", "0"}},
                                {{"0", "u", ScrambleText("p"), "h", "21", "s", "", "/", "0", "0", "3", "0", "1"}}}));
    // Importing from the data folder first backs up into bakdata, then renames WORKJOB.DBF to
    // WORKJOB.DBF.bak.
    ASSERT_EQ(f.Run({"import", f.dir.path()}), 0) << f.out;
    EXPECT_TRUE(f.Has("1 folders, 1 sites imported")) << f.out;
    EXPECT_FALSE(FileExists(f.dir.file("WORKJOB.DBF")));
    EXPECT_TRUE(FileExists(f.dir.file("WORKJOB.DBF.bak")));
    EXPECT_TRUE(DirExists(f.dir.file("bakdata"))) << "a backup comes first";
    ASSERT_EQ(f.Run({"list"}), 0) << f.out;
    // The first record becomes folder old and the second becomes site s inside it, both under a
    // new import folder at 10010.
    EXPECT_TRUE(f.Has("  10010  folder  2.82版到1.8版本导入\n    10011  folder  old\n      10012  site    s  "
                      "ftp://h:21\n"))
        << f.out;
    EXPECT_EQ(f.Run({"import", f.dir.file("missing.dbf")}), 2);
}

// Writers in several processes at once: each add keeps its own site and its own ID, and
// a list running meanwhile sees a whole tree every time.
TEST(CmdSiteTest, ParallelAddsKeepEverySiteWithItsOwnID) {
    CliFixture f;
    // Twenty adds run as separate processes at once, with a list started after every fifth add (i
    // = 4, 9, 14, 19).
    constexpr int kAdds = 20;
    std::vector<ChildProcess> children;
    auto command = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", f.dir.file("reg.db"), "--data", f.dir.path(),
                                         "site"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    for (int i = 0; i < kAdds; ++i) {
        // Each child's stdout and stderr go to the same file, add<i> or list<i>, read back after
        // all have finished.
        children.emplace_back(command({"add", "--name", "s" + std::to_string(i), "ftp://h" + std::to_string(i) + ".example"}),
                              std::vector<std::string>{}, f.dir.file("add" + std::to_string(i)),
                              f.dir.file("add" + std::to_string(i)));
        if (i % 5 == 4)
            children.emplace_back(command({"list"}), std::vector<std::string>{}, f.dir.file("list" + std::to_string(i)),
                                  f.dir.file("list" + std::to_string(i)));
    }
    for (ChildProcess& c : children) EXPECT_EQ(c.wait(std::chrono::seconds(120)), 0);
    std::set<int> reportedIDs;
    for (int i = 0; i < kAdds; ++i) {
        // "ID  site  NAME  added to ..."
        std::istringstream out(ReadFile(f.dir.file("add" + std::to_string(i))));
        int id = 0;
        std::string kind, name, added;
        // The output starts "ID site NAME added ..."; the extraction takes the ID and the next
        // three words.
        out >> id >> kind >> name >> added;
        EXPECT_EQ(kind + " " + name + " " + added, "site s" + std::to_string(i) + " added") << out.str();
        // insert reports false for an ID already seen, so two adds given one ID fail here.
        EXPECT_TRUE(reportedIDs.insert(id).second) << "ID given twice: " << id;
    }
    for (int i = 4; i < kAdds; i += 5) {
        const std::string out = ReadFile(f.dir.file("list" + std::to_string(i)));
        // A list racing the adds must never report an unreadable tree.
        EXPECT_EQ(out.find("unreadable"), std::string::npos) << out;
    }
    ASSERT_EQ(f.Run({"list"}), 0) << f.out;
    // "  ID  site    NAME  ftp://HOST:21" under the root folder.
    std::map<int, std::string> listed;
    std::istringstream lines(f.out);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream in(l);
        int id = 0;
        std::string kind, name, server;
        // Only lines of at least four words whose second is site are counted; folder lines are
        // skipped.
        if (!(in >> id >> kind >> name >> server) || kind != "site") continue;
        EXPECT_EQ(server, "ftp://h" + name.substr(1) + ".example:21") << l;
        EXPECT_TRUE(listed.emplace(id, name).second) << l;
    }
    EXPECT_EQ(listed.size(), size_t(kAdds)) << f.out;
    std::set<int> listedIDs;
    for (const auto& [id, name] : listed) listedIDs.insert(id);
    // The IDs in the final list are exactly those the adds reported, so no site was lost or
    // renumbered.
    EXPECT_EQ(listedIDs, reportedIDs);
}

// A damaged tree file: rebuilt and told once, the next site gets a new ID; with nothing
// to rebuild from, refused (exit 1) and left as it is.
TEST(CmdSiteTest, DamagedTreeIsRebuiltOrRefusedNeverEmptied) {
    CliFixture f;
    ASSERT_EQ(f.Run({"add", "--name", "甲", "ftp://a.example"}), 0) << f.out;
    ASSERT_EQ(f.Run({"add", "--name", "乙", "ftp://b.example"}), 0) << f.out;
    const std::string treeFile = f.dir.file("ftpData/FTPDataTree.dat");
    // Truncating only the tree file to 100 bytes damages it while the other store files stay as
    // they were.
    WriteFile(treeFile, ReadFile(treeFile).substr(0, 100));
    ASSERT_EQ(f.Run({"list"}), 0) << f.out;
    // The first list rebuilds the tree, keeps the damaged file beside it as .damaged and still
    // shows both sites.
    EXPECT_TRUE(f.Has("已损坏, 原文件已另存为 \"" + treeFile + ".damaged\"")) << f.out;
    EXPECT_TRUE(f.Has("  10010  site    甲  ftp://a.example:21\n  10011  site    乙  ftp://b.example:21\n")) << f.out;
    ASSERT_EQ(f.Run({"add", "--name", "丙", "ftp://c.example"}), 0) << f.out;
    // The rebuilt tree keeps the ID sequence: after 10010 and 10011 the next site is 10012.
    EXPECT_TRUE(f.Has("10012  site  丙  added")) << f.out;
    EXPECT_FALSE(f.Has("已损坏")) << "told once";

    // A second store holding only a folder, so a damaged tree has nothing to rebuild from.
    TempDir empty;
    std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", empty.file("reg.db"), "--data", empty.path(), "site"};
    std::string out;
    argv.push_back("mkdir");
    argv.push_back("类");
    ASSERT_EQ(RunProgram(argv, &out, "", true), 0) << out;
    const std::string emptyTree = empty.file("ftpData/FTPDataTree.dat");
    WriteFile(emptyTree, "damaged");
    // Drops mkdir and its argument so the same prefix runs list.
    argv.resize(argv.size() - 2);
    argv.push_back("list");
    // Refused with exit 1, naming the damaged file and leaving its contents as written.
    EXPECT_EQ(RunProgram(argv, &out, "", true), 1) << out;
    EXPECT_NE(out.find("\"" + emptyTree + "\" 已损坏"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(emptyTree), "damaged");
}

} // namespace
} // namespace tq::test
