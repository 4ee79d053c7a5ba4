// tarvolin-cli compare: a stored site with a cached listing of /pub against a local
// folder; what would be queued, and where nothing may be deleted.

#include "ftp/FtpMangeSave.h"
#include "ftp/ListCache.h"

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tq::test {
namespace {

// Local: a.txt (5 bytes, the listing says 3), new.txt, sub/b.txt.
// Cached /pub: a.txt, old.txt (only on the server), the folder sub (never listed).
struct CompareFixture {
    // local, same and siteFolder's paths are built from dir, and members initialize in declaration
    // order, so dir must stay declared above them.
    TempDir dir;
    std::string out;
    std::string local = dir.file("local");
    std::string same = dir.file("same");  // just a.txt as the listing has it
    // Set by the constructor to the site's cache folder as the store reports it; the stale case
    // passes it to InvalidateCachedListing.
    std::string siteFolder;

    CompareFixture() {
        mkdir(local.c_str(), 0700);
        mkdir((local + "/sub").c_str(), 0700);
        WriteFile(local + "/a.txt", "12345");
        WriteFile(local + "/new.txt", "abc");
        WriteFile(local + "/sub/b.txt", "b");
        mkdir(same.c_str(), 0700);
        WriteFile(same + "/a.txt", "123");
        // The %2F keeps the leading slash of the remote path, so the site's remote folder is /pub,
        // the folder whose listing is cached below; --local makes local the site's own local
        // folder.
        EXPECT_EQ(Run({"site", "add", "--name", "主站", "ftp://files.example/%2Fpub", "--local", local}), 0) << out;
        TFtpMangeSave store;
        // The store is opened read-only in this process only to find where the site keeps its
        // caches; the CLI run above wrote it.
        EXPECT_TRUE(store.OpenStore(dir.file("ftpData"), TSiteStoreAccess::Read));
        // 10010 is the ID the first node added to a fresh store gets, which the site cache test
        // relies on as well.
        const std::optional<std::string> w = store.SiteFolder(*store.SiteData(*store.FindNode(10010)));
        EXPECT_TRUE(w);
        // value_or keeps a missing folder from throwing here; the failed EXPECT above already
        // records it.
        siteFolder = w.value_or(dir.file("none"));
        TQNDirBuffList lst;
        // Listing lines in Unix ls form with CRLF endings; lst receives the entries parsed from
        // them.
        EXPECT_TRUE(SaveCachedListing(siteFolder, "/pub",
                                      "-rw-r--r--   1 ftp ftp        3 Mar  1  2003 a.txt\r\n"
                                      "-rw-r--r--   1 ftp ftp       10 Mar  1  2003 old.txt\r\n"
                                      "drwxr-xr-x   2 ftp ftp     4096 Mar  1  2003 sub\r\n",
                                      lst));
    }
    // Every run gets the test's own registry and data folder ahead of its arguments, and out is
    // cleared so each check reads only the latest run's output.
    int Run(std::vector<std::string> args) {
        std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", dir.file("reg.db"), "--data", dir.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        out.clear();
        return RunProgram(argv, &out, "", true);
    }
    // "{L}" stands for the local folder, "{S}" for the one equal to the listing.
    std::string Expand(std::string text) const {
        // Each pass searches from the start for the first remaining marker and replaces its three
        // characters, so every occurrence is expanded: "{L}/a.txt" becomes local + "/a.txt".
        for (size_t at; (at = text.find("{L}")) != std::string::npos;) text.replace(at, 3, local);
        for (size_t at; (at = text.find("{S}")) != std::string::npos;) text.replace(at, 3, same);
        return text;
    }
};

// Each case runs compare against a fresh fixture and checks the exit code, strings that must
// appear and strings that must not; exit code 2 marks a refused command line, 1 a local folder
// that cannot be read.
TEST(CmdCompareTest, PrintsWhatWouldBeQueued) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> present, absent;
        std::vector<std::string> slots;  // site option slots set before the comparison
        bool stale = false;              // the listing of /pub is out of date
    };
    const Case cases[] = {
        {"upload: the differing pair, the new files, the unlisted folder's content indented",
         {"主站", "--length", "3", "--mode", "either"},
         0,
         {"比较方式: 服务器与本地同步  比较对象: 服务器目录缓存  比较条件: 文件长度不同  或者  文件日期不比较",
          "\n上传  {L}/a.txt  /pub/a.txt  5\n", "\n上传  {L}/new.txt  /pub/new.txt  3\n",
          "\n上传  {L}/sub  /pub/sub  目录\n  上传  {L}/sub/b.txt  /pub/sub/b.txt  1\n", "未知  /pub/sub\n"},
         {"old.txt", "删除服务器", "取消", "无新文件"},
         {}},
        {"upload with --delete: the delete question is left unanswered, nothing deleted",
         {"主站", "--delete"},
         0,
         {"删除文件: 自动删除文件  删除多余文件时提问: 是", "\n取消  删除  -  /pub/old.txt\n"},
         {"删除服务器"},
         {}},
        {"download: the server's files come down, superfluous local files go unasked",
         {"主站", "--direction", "down", "--delete"},
         0,
         {"\n下载  {L}/a.txt  /pub/a.txt  3\n", "\n下载  {L}/old.txt  /pub/old.txt  10\n",
          "\n删除本地  {L}/new.txt  -  3\n", "未知  /pub/sub\n"},
         {"b.txt", "上传", "取消"},
         {"SyncDeleteAsk=0"}},
        {"both ways: each side gets what it lacks, the differing pair is a question left unanswered",
         {"主站", "--direction", "both"},
         0,
         {"比较方式: 两端同步", "\n上传  {L}/new.txt  /pub/new.txt  3\n", "\n下载  {L}/old.txt  /pub/old.txt  10\n",
          "\n取消  上传或下载  {L}/a.txt  /pub/a.txt\n"},
         {"a.txt  /pub/a.txt  5", "a.txt  /pub/a.txt  3", "删除服务器", "删除本地"},
         {}},
        {"download from a folder never listed: nothing fetched, nothing deleted",
         {"主站", "--direction", "down", "--remote", "/other", "--delete"},
         0,
         {"未知  /other\n", "\n无新文件\n"},
         {"下载  ", "删除本地"},
         {"SyncDeleteAsk=0"}},
        {"a stale listing still matches and fetches, but deletes nothing",
         {"主站", "--direction", "down", "--delete"},
         0,
         {"过期  /pub\n", "\n下载  {L}/old.txt  /pub/old.txt  10\n"},
         {"删除本地"},
         {"SyncDeleteAsk=0"},
         true},
        {"nothing differs by the site's own settings (length 3, date 7, both)",
         {"主站", "--local", "{S}"},
         0,
         {"比较条件: 文件长度不同  并且  文件日期不比较", "\n无新文件\n"},
         {"上传", "下载  ", "删除服务器", "未知"},
         {}},
        {"unknown site", {"nowhere"}, 2, {}, {}, {}},
        {"no site", {}, 2, {}, {}, {}},
        {"bad code", {"主站", "--length", "8"}, 2, {}, {}, {}},
        {"records cannot drive a download", {"主站", "--source", "records", "--direction", "down"}, 2, {}, {}, {}},
        {"unreadable local folder", {"主站", "--local", "{L}/missing"}, 1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so slots set or a listing invalidated by one case never reach
        // the next.
        CompareFixture f;
        TQNDirBuffList lst;
        if (c.stale) {
            // Marks the cached /pub listing out of date before compare runs; the output then shows
            // 过期 for it.
            ASSERT_TRUE(InvalidateCachedListing(f.siteFolder, "/pub", lst));
        }
        // Each slot goes through site edit --set before compare, e.g. SyncDeleteAsk=0.
        for (const std::string& slot : c.slots) ASSERT_EQ(f.Run({"site", "edit", "主站", "--set", slot}), 0) << f.out;
        std::vector<std::string> args = {"compare"};
        // Markers in arguments are expanded too, so --local {S} points at the folder equal to the
        // listing.
        for (const std::string& a : c.args) args.push_back(f.Expand(a));
        EXPECT_EQ(f.Run(args), c.exitCode) << c.what << "\n" << f.out;
        // Expected strings may name local paths through markers, so they are expanded before the
        // search.
        for (const std::string& s : c.present)
            EXPECT_NE(f.out.find(f.Expand(s)), std::string::npos) << c.what << ": " << s << "\n" << f.out;
        // Absent strings hold no markers and are searched as written.
        for (const std::string& s : c.absent)
            EXPECT_EQ(f.out.find(s), std::string::npos) << c.what << ": " << s << "\n" << f.out;
    }
}

} // namespace
} // namespace tq::test
