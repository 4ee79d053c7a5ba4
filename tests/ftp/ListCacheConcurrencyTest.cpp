// Several session drivers of one site write its caches at once: threads of one
// program and separate programs must leave intact files, one index line per
// directory and no lost upload record.

#include "ftp/ListCache.h"

#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "ftp/SiteFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tq::test {

namespace {

// Four drivers each run 15 rounds over three directories, so round r goes to "/d" + r % 3 and
// every directory gets 4 × 5 = 20 competing listings, while the upload records must add up to 4 ×
// 15 = 60.
constexpr int kWriters = 4;
constexpr int kRounds = 15;
constexpr int kDirs = 3;

std::string DirOf(int round) { return "/d" + std::to_string(round % kDirs); }

// The size field is writer × 1000 + round, so writer 2 in round 7 writes 2007 and each listing is
// unique; a file mixing two writes then matches no single listing.
std::string ListingOf(int writer, int round) {
    return "-rw-r--r-- 1 u g " + std::to_string(writer * 1000 + round) + " Mar  1  2003 f\r\n";
}

// One driver's work: a listing and an upload per round, each driver with its own lists.
bool RunWriter(const std::string& site, int writer) {
    // Each driver keeps its own in-memory indexes, so the drivers share only the files on disk,
    // and those files are what the test checks.
    TQNDirBuffList lstIndex, updIndex;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        // The call comes before "&& ok" so that a failed round does not skip the saves and records
        // of later rounds.
        ok = SaveCachedListing(site, DirOf(round), ListingOf(writer, round), lstIndex) && ok;
        TQNFileData up;
        // Names such as "w2_7" are unique per writer and round, so no record can overwrite another
        // and the count must reach 60.
        up.FileName = "w" + std::to_string(writer) + "_" + std::to_string(round);
        up.FileSize = round;
        ok = RecordUpload(site, DirOf(round), up, updIndex) && ok;
    }
    return ok;
}

void CheckSite(const std::string& site) {
    const std::string lst = ListCacheFolder(site), upd = UploadRecordFolder(site);
    // One index line per directory, in both indexes.
    for (const std::string& folder : {lst, upd}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> keys;
        IniReadKeys(DirBuffIndexFile(folder), kDirBuffSection, keys);
        // Exactly three keys means that racing writers added no second index line for a directory.
        EXPECT_EQ(keys.size(), size_t(kDirs));
        TQNDirBuffList index;
        LoadDirBuffIndex(DirBuffIndexFile(folder), index);
        std::set<std::string> paths;
        for (const auto& e : index) {
            EXPECT_EQ(e->Valid, 1);
            paths.insert(e->Path);
        }
        EXPECT_EQ(paths.size(), size_t(kDirs));
        std::vector<std::string> files;
        ListFilesInDir(folder, files);
        // One cache file per directory plus index.dat; any leftover temporary file would raise the
        // count.
        EXPECT_EQ(files.size(), size_t(kDirs + 1)) << "stray files";
    }
    // Every listing file is whole: its directory line and one writer's listing.
    TQNDirBuffList lstIndex;
    LoadDirBuffIndex(DirBuffIndexFile(lst), lstIndex);
    for (const auto& e : lstIndex) {
        const std::string text = ReadFile(JoinLocalPath(lst, e->FileName));
        bool whole = false;
        for (int w = 0; w < kWriters && !whole; ++w)
            for (int r = 0; r < kRounds && !whole; ++r)
                whole = DirOf(r) == e->Path && text == e->Path + "\r\n" + ListingOf(w, r);
        EXPECT_TRUE(whole) << e->Path << ": " << text;
    }
    // No upload record lost.
    TQNDirBuffList updIndex;
    LoadDirBuffIndex(DirBuffIndexFile(upd), updIndex);
    size_t records = 0;
    for (const auto& e : updIndex) {
        TQNFileDataList list;
        // ASSERT here returns from CheckSite only; the calling test goes on.
        ASSERT_TRUE(LoadUploadRecords(e->Path, upd, updIndex, nullptr, list));
        records += list.size();
    }
    EXPECT_EQ(records, size_t(kWriters * kRounds));
}

} // namespace

TEST(ListCacheConcurrency, ThreadsOfOneProgram) {
    TempDir tmp;
    const std::string site = tmp.file("ftpData/10010");
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read only after every join.
    bool ok[kWriters] = {};
    for (int w = 0; w < kWriters; ++w) threads.emplace_back([&, w] { ok[w] = RunWriter(site, w); });
    for (auto& t : threads) t.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_TRUE(ok[w]) << w;
    CheckSite(site);
}

TEST(ListCacheConcurrency, SeparatePrograms) {
    TempDir tmp;
    const std::string site = tmp.file("ftpData/10010");
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, which skips atexit handlers, and reports its result as
        // exit code 0 or 1.
        if (pid == 0) ::_exit(RunWriter(site, w) ? 0 : 1);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CheckSite(site);
}

TEST(SiteFolderLock, ExcludesAnotherHolderUntilReleased) {
    TempDir tmp;
    const std::string site = tmp.file("ftpData/5");
    TSiteFolderLock first(site);
    ASSERT_TRUE(first.Locked());
    // Holding the lock creates a lock file inside the site folder.
    EXPECT_TRUE(FileExists(JoinLocalPath(site, kSiteFolderLockFile)));
    std::atomic<bool> got{false};
    std::thread other([&] {
        TSiteFolderLock second(site);
        got = second.Locked();
    });
    // The 50 ms wait gives the second thread time to try; the check only shows it has not got the
    // lock yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    TSiteFolderLock moved(std::move(first));
    // Moving passes the hold on, and the moved-from object no longer reports it.
    EXPECT_FALSE(first.Locked());
    // Releasing the lock lets the blocked constructor in the other thread return holding it.
    moved.Unlock();
    other.join();
    EXPECT_TRUE(got);
    // An empty folder name yields a lock that is not held.
    EXPECT_FALSE(TSiteFolderLock("").Locked());
}

} // namespace tq::test
