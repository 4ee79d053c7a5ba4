/*
 * Exercises a site's two caches under its working folder: LST holds listing files and UPD holds
 * upload-record files, each folder with an index.dat whose keys are file names and whose values
 * are directory paths. A saved listing is stored as the directory line plus the raw text, and it
 * is parsed for the given server type only on loading. Invalidation appends "*?*" to the index
 * value, after which Lookup refuses the directory while Load still reads it. Upload records are
 * INI keys in upper case holding year_month_day_hour_minute_size. The later tests cover
 * folder-name checks, clearing, conversion of listings into records, and the printed description.
 */
#include "ftp/ListCache.h"

#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "ftp/FtpMange.h"
#include "ftp/SiteFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tq::test {

namespace {

// Parsing drops the "total", ".", ".." and junk lines, leaving three entries; big.iso's 5368709120
// bytes do not fit in 32 bits.
const std::string kListing =
    "total 3\r\n"
    "drwxr-xr-x   2 user group     4096 Jan  5  2002 .\r\n"
    "drwxr-xr-x   2 user group     4096 Jan  5  2002 ..\r\n"
    "-rw-r--r--   1 user group     1024 Mar  1  2003 readme.txt\r\n"
    "drwxr-xr-x   2 user group     4096 Jan  5  2002 sub\r\n"
    "this line is no listing entry\r\n"
    "-rw-r--r--   1 user group 5368709120 Feb  2  2004 big.iso\r\n";

// A saved site's working folder: ftpData/10010.
class ListCacheTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so tmp must come first because ftpData uses
    // it.
    TempDir tmp;
    std::string ftpData = tmp.file("ftpData");
    std::string site = ftpData + "/10010";
    std::string lst = site + "/LST";
    std::string upd = site + "/UPD";
    // The in-memory indexes that the save, record and invalidate calls update along with the
    // files.
    TQNDirBuffList lstIndex, updIndex;

    std::vector<std::string> Names(const TQNFileDataList& list) {
        std::vector<std::string> r;
        for (const auto& e : list) r.push_back(e->FileName);
        return r;
    }
    // The key lines of an index file (section line left out).
    std::vector<std::string> IndexLines(const std::string& indexFile) {
        std::vector<std::string> keys;
        IniReadKeys(indexFile, kDirBuffSection, keys);
        return keys;
    }
};

TEST_F(ListCacheTest, SavedListingLoadsBackParsed) {
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    ASSERT_EQ(lstIndex.size(), 1u);
    const std::string file = lst + "/" + lstIndex[0]->FileName;
    // Each entry's Dir is the directory that was asked for, not one taken from the file.
    EXPECT_EQ(ReadFile(file), "/pub\r\n" + kListing);

    TQNFileDataList result;
    ASSERT_TRUE(LoadCachedListing("/pub", lst, lstIndex, nullptr, ftpstUNIX, result));
    EXPECT_EQ(Names(result), (std::vector<std::string>{"readme.txt", "sub", "big.iso"}));
    EXPECT_EQ(result[0]->Dir, "/pub");
    EXPECT_EQ(result[0]->FileSize, 1024);
    EXPECT_TRUE(result[1]->IsDir);
    EXPECT_EQ(result[2]->FileSize, 5368709120LL);

    // The session's filter is asked with (name, is-directory).
    const TDirBuffFilter filesOnly = [](const std::string&, bool isDir) { return !isDir; };
    // The list is refilled rather than appended to, so after the filter drops "sub" only the two
    // files remain.
    ASSERT_TRUE(LoadCachedListing("/pub", lst, lstIndex, filesOnly, ftpstUNIX, result));
    EXPECT_EQ(Names(result), (std::vector<std::string>{"readme.txt", "big.iso"}));

    // An unknown directory gives false and an emptied result.
    EXPECT_FALSE(LoadCachedListing("/other", lst, lstIndex, nullptr, ftpstUNIX, result));
    EXPECT_TRUE(result.empty());
    ::unlink(file.c_str());
    // With the index entry still present but its file gone, loading fails.
    EXPECT_FALSE(LoadCachedListing("/pub", lst, lstIndex, nullptr, ftpstUNIX, result));
}

// A second save of the same directory keeps the first file name and index key and replaces the
// content, so only "only" is read back.
TEST_F(ListCacheTest, SameDirectoryTwiceKeepsOneFileAndOneIndexLine) {
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    const std::string first = lstIndex[0]->FileName;
    ASSERT_TRUE(SaveCachedListing(site, "/pub", "-rw-r--r-- 1 u g 5 Mar  1  2003 only\r\n", lstIndex));
    ASSERT_EQ(lstIndex.size(), 1u);
    EXPECT_EQ(lstIndex[0]->FileName, first);
    EXPECT_EQ(IndexLines(lst + "/index.dat"), std::vector<std::string>{first});
    // Only the index file and the one listing file.
    std::vector<std::string> files;
    ListFilesInDir(lst, files);
    EXPECT_EQ(files.size(), 2u);

    TQNFileDataList result;
    // Lookup takes the site folder and finds LST itself, unlike Load, which takes the LST folder.
    ASSERT_TRUE(LookupCachedListing(site, "/pub", lstIndex, nullptr, ftpstUNIX, result));
    EXPECT_EQ(Names(result), std::vector<std::string>{"only"});
}

TEST_F(ListCacheTest, UploadMakesTheListingStaleAndRecordsTheFile) {
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    TQNFileData up;
    up.FileName = "readme.txt";
    up.Year = 2003, up.Month = 3, up.Day = 1, up.Hour = 14, up.Minute = 5;
    up.FileSize = 1024;
    ASSERT_TRUE(RecordUpload(site, "/pub", up, updIndex));
    ASSERT_TRUE(InvalidateCachedListing(site, "/pub", lstIndex));

    const std::string key = IndexLines(lst + "/index.dat").at(0);
    // The raw index value carries the stale mark "*?*" after the path.
    EXPECT_EQ(IniReadRaw("Data", key, "", false, lst + "/index.dat"), "/pub*?*");
    TQNFileDataList result;
    EXPECT_FALSE(LookupCachedListing(site, "/pub", lstIndex, nullptr, ftpstUNIX, result));
    // The stale file is still there for the synchronisation.
    EXPECT_TRUE(LoadCachedListing("/pub", lst, lstIndex, nullptr, ftpstUNIX, result));

    // The record: key in upper case, value "2003_3_1_14_5_1024".
    const std::string recordFile = upd + "/" + updIndex.at(0)->FileName;
    // The file name is stored as an upper-case key.
    EXPECT_EQ(IniReadText("Data", "README.TXT", "", false, recordFile), "2003_3_1_14_5_1024");
    ASSERT_TRUE(LoadUploadRecords("/pub", upd, updIndex, nullptr, result));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]->FileName, "README.TXT");
    EXPECT_EQ(result[0]->Dir, "/pub");
    EXPECT_EQ(result[0]->Year, 2003);
    EXPECT_EQ(result[0]->Month, 3);
    EXPECT_EQ(result[0]->Day, 1);
    EXPECT_EQ(result[0]->Hour, 14);
    EXPECT_EQ(result[0]->Minute, 5);
    EXPECT_EQ(result[0]->FileSize, 1024);

    // A second upload into the same directory reuses its record file; a listing saved
    // again makes the directory valid once more.
    up.FileName = "b.bin";
    // 5 << 30 is 5368709120, a size beyond 32 bits.
    up.FileSize = 5LL << 30;
    ASSERT_TRUE(RecordUpload(site, "/pub", up, updIndex));
    EXPECT_EQ(updIndex.size(), 1u);
    TQNFileData b;
    b.FileName = "B.bin";
    // The record is found under "B.bin" although it was stored as the upper-case key for "b.bin".
    ASSERT_TRUE(ReadUploadRecord(b, recordFile));
    EXPECT_EQ(b.FileSize, 5LL << 30);
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    EXPECT_TRUE(LookupCachedListing(site, "/pub", lstIndex, nullptr, ftpstUNIX, result));
}

TEST_F(ListCacheTest, IndexFileRules) {
    ASSERT_TRUE(ForceDirectories(lst));
    WriteFile(lst + "/index.dat",
              "[Data]\n"
              "1.lst=/pub*?*\n"   // stale first entry of /pub
              "2.lst=/pub\n"      // valid later entry of /pub
              "3.lst=\n"          // empty value reads as one blank
              "x=/short\n"        // keys under two characters are skipped
              "..=/up\n"          // names that would leave the cache folder
              "../x.lst=/up\n"
              "4.lst=/a__b_c\n"); // escaped value
    LoadDirBuffIndex(lst + "/index.dat", lstIndex);
    // Four entries remain: "x" is dropped for being one character long, and ".." and "../x.lst"
    // are dropped because they point outside the folder.
    ASSERT_EQ(lstIndex.size(), 4u);
    EXPECT_EQ(lstIndex[0]->Valid, 0);
    EXPECT_EQ(lstIndex[0]->Path, "/pub");
    EXPECT_EQ(lstIndex[1]->Valid, 1);
    EXPECT_EQ(lstIndex[2]->Path, " ");
    // In the value, "__" decodes to "_" and a single "_" decodes to a space, so "/a__b_c" becomes
    // "/a_b c".
    EXPECT_EQ(lstIndex[3]->Path, "/a_b c");
    // A stale first match gives none, though a later entry is valid.
    EXPECT_EQ(FindDirBuff("/pub", lstIndex), nullptr);
    EXPECT_EQ(FindDirBuffEntry("/pub", lstIndex), lstIndex[0].get());
    EXPECT_EQ(FindDirBuff("/a_b c", lstIndex), lstIndex[3].get());

    // A cache file holding only its first line: empty and successful.
    WriteFile(lst + "/4.lst", "/a_b c\r\n");
    TQNFileDataList result;
    EXPECT_TRUE(LoadCachedListing("/a_b c", lst, lstIndex, nullptr, ftpstUNIX, result));
    EXPECT_TRUE(result.empty());

    TQNDirBuffList none;
    // A missing index file gives an empty list and no entries.
    LoadDirBuffIndex(lst + "/missing.dat", none);
    EXPECT_TRUE(none.empty());
}

TEST(UploadRecordValue, ParsesWithChecks) {
    struct Row {
        std::string value;
        bool ok;
        // Fields are filled in order and parsing stops at the first bad one, keeping earlier
        // values: "2003_x_…" keeps year 2003 and the default month 1. 70000 exceeds 65535 and so
        // sets nothing. A seven-field value stores size 1 but still fails.
        int year, month, minute;  // after the call (defaults 1980, 1, 0)
        int64_t size;
    };
    const Row rows[] = {
        {"2003_3_1_14_5_1024", true, 2003, 3, 5, 1024},
        {"2003_3_1_14_5_5368709120", true, 2003, 3, 5, 5368709120LL},
        {"", false, 1980, 1, 0, 0},
        {"2003_x_1_14_5_1024", false, 2003, 1, 0, 0},  // what was read before stays
        {"2003_3_1_14_5", false, 2003, 3, 5, 0},       // five fields
        {"2003_3_1_14_5_1_7", false, 2003, 3, 5, 1},   // seven fields
        {"70000_3_1_14_5_1", false, 1980, 1, 0, 0},    // beyond a Word
        {"2003_3_1_14_5_-1", false, 2003, 3, 5, 0},
        {"2003_3_1_14_5_99999999999999999999", false, 2003, 3, 5, 0},
        {"2003_3__14_5_1", false, 2003, 3, 0, 0},
        {" 2003_3_1_14_5_1", false, 1980, 1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        TQNFileData e;
        EXPECT_EQ(ParseUploadRecordValue(r.value, e), r.ok);
        EXPECT_EQ(e.Year, r.year);
        EXPECT_EQ(e.Month, r.month);
        EXPECT_EQ(e.Minute, r.minute);
        EXPECT_EQ(e.FileSize, r.size);
    }
    TQNFileData e;
    e.Year = 2003, e.Month = 3, e.Day = 1, e.Hour = 14, e.Minute = 5, e.FileSize = 1024;
    // The inverse of parsing: the fields joined by "_".
    EXPECT_EQ(UploadRecordValue(e), "2003_3_1_14_5_1024");
}

TEST_F(ListCacheTest, MalformedUploadRecordKeepsDefaultsAndOneCharacterNamesCount) {
    ASSERT_TRUE(ForceDirectories(upd));
    WriteFile(upd + "/index.dat", "[Data]\n9.dat=/pub\n");
    // The values are stored escaped, so "2003__3__1__14__5__7" reads as 2003_3_1_14_5_7. Here the
    // one-character key "A" counts, unlike in an index.
    WriteFile(upd + "/9.dat", "[Data]\nA=2003__3__1__14__5__7\nBAD=2003__x\n");
    LoadDirBuffIndex(upd + "/index.dat", updIndex);
    TQNFileDataList result;
    ASSERT_TRUE(LoadUploadRecords("/pub", upd, updIndex, nullptr, result));
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]->FileName, "A");
    EXPECT_EQ(result[0]->FileSize, 7);
    EXPECT_EQ(result[1]->FileName, "BAD");
    // A record that fails to parse is still listed, keeping what it read (year 2003) and the
    // defaults (month 1).
    EXPECT_EQ(result[1]->Year, 2003);
    EXPECT_EQ(result[1]->Month, 1);
    const TDirBuffFilter none = [](const std::string&, bool) { return false; };
    // A filter that rejects everything still succeeds, with an empty result.
    ASSERT_TRUE(LoadUploadRecords("/pub", upd, updIndex, none, result));
    EXPECT_TRUE(result.empty());
}

TEST(SiteCacheFolder, OnlySavedSitesWithPlainFolderNumbersHaveACache) {
    TFTPMangeData site;  // defaults: SiteID 1111, DataDir "1111"
    // A cache folder needs both a SiteID other than the default 1111 and a DataDir that is a plain
    // number; changing either one alone gives none.
    EXPECT_FALSE(SiteCacheFolder("/d/ftpData", site));
    site.SiteID = 10010;
    EXPECT_FALSE(SiteCacheFolder("/d/ftpData", site));  // still the shared folder
    site.DataDir = "10010";
    EXPECT_EQ(SiteCacheFolder("/d/ftpData", site), std::optional<std::string>("/d/ftpData/10010"));
    site.SiteID = 1111;
    EXPECT_FALSE(SiteCacheFolder("/d/ftpData", site));

    // Only one to nine bare digits are accepted: no sign, spaces, separators or dots, so the
    // ten-digit "1234567890" fails where "123456789" passes.
    for (const std::string bad : {"", "../x", "5/../../y", " 5", "5 ", "+5", "-5", "5a", "1234567890",
                                  "/etc", ".", "5/LST"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SiteFolderPath("/d/ftpData", bad));
    }
    EXPECT_EQ(SiteFolderPath("/d/ftpData", "123456789"), std::optional<std::string>("/d/ftpData/123456789"));
    // A trailing "/" on the base is not doubled, and "0" is accepted.
    EXPECT_EQ(SiteFolderPath("/d/ftpData/", "0"), std::optional<std::string>("/d/ftpData/0"));
    EXPECT_FALSE(SiteFolderPath("", "5"));
}

TEST_F(ListCacheTest, ClearingRefusesDamagedFolderNamesAndDeletesNothingOutside) {
    // Folders a damaged DataDir would reach.
    const std::string outside = tmp.file("x");
    const std::string outsideLst = tmp.file("y/LST");
    ASSERT_TRUE(ForceDirectories(outside + "/LST"));
    ASSERT_TRUE(ForceDirectories(outsideLst));
    WriteFile(outside + "/LST/keep", "1");
    WriteFile(outsideLst + "/keep", "1");
    ASSERT_TRUE(ForceDirectories(ftpData + "/5"));
    // Every damaged name is refused by both clearing calls, and the "keep" files outside stay as
    // they were.
    for (const std::string bad : {"../x", "5/../../y", "", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ClearListCache(ftpData, bad));
        EXPECT_FALSE(ClearUploadRecords(ftpData, bad));
    }
    EXPECT_EQ(ReadFile(outside + "/LST/keep"), "1");
    EXPECT_EQ(ReadFile(outsideLst + "/keep"), "1");

    // A working folder that is a link leads elsewhere: refused too.
    ASSERT_EQ(::symlink(outside.c_str(), (ftpData + "/77").c_str()), 0);
    EXPECT_FALSE(ClearListCache(ftpData, "77"));
    EXPECT_EQ(ReadFile(outside + "/LST/keep"), "1");

    // A sound one is emptied and recreated.
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    TQNFileData up;
    up.FileName = "f";
    ASSERT_TRUE(RecordUpload(site, "/pub", up, updIndex));
    ASSERT_TRUE(ClearListCache(ftpData, "10010"));
    EXPECT_TRUE(DirExists(lst));
    std::vector<std::string> files;
    ListFilesInDir(lst, files);
    EXPECT_TRUE(files.empty());
    ListFilesInDir(upd, files);
    // Clearing LST leaves the folder empty but still there, and UPD keeps its index and one record
    // file.
    EXPECT_EQ(files.size(), 2u);  // the upload records are another command's
    ASSERT_TRUE(ClearUploadRecords(ftpData, "10010"));
    files.clear();
    ListFilesInDir(upd, files);
    EXPECT_TRUE(files.empty());
}

TEST_F(ListCacheTest, ConvertingTheListingCacheMakesUploadRecords) {
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    ASSERT_TRUE(SaveCachedListing(site, "/a b", "-rw-r--r-- 1 u g 9 Mar  1  2003 x_y.txt\n", lstIndex));
    ASSERT_TRUE(InvalidateCachedListing(site, "/a b", lstIndex));  // stale ones count too
    TQNFileData old;
    old.FileName = "gone";
    ASSERT_TRUE(RecordUpload(site, "/old", old, updIndex));

    std::vector<std::string> dirs;
    ASSERT_TRUE(ConvertListCacheToUploadRecords(site, ftpstUNIX, updIndex,
                                                [&](const std::string& d) { dirs.push_back(d); }));
    EXPECT_EQ(dirs, (std::vector<std::string>{"/pub", "/a b"}));
    ASSERT_EQ(updIndex.size(), 2u);

    // What is on disk reads back through the ordinary routines.
    TQNDirBuffList fromDisk;
    LoadDirBuffIndex(upd + "/index.dat", fromDisk);
    ASSERT_EQ(fromDisk.size(), 2u);
    EXPECT_EQ(fromDisk[1]->Path, "/a b");
    TQNFileDataList result;
    EXPECT_FALSE(LoadUploadRecords("/old", upd, fromDisk, nullptr, result));
    ASSERT_TRUE(LoadUploadRecords("/pub", upd, fromDisk, nullptr, result));
    // The names are stored in upper case, the dot entries and the junk line are dropped, and the
    // year comes from the listing's date.
    EXPECT_EQ(Names(result), (std::vector<std::string>{"README.TXT", "SUB", "BIG.ISO"}));
    EXPECT_EQ(result[2]->FileSize, 5368709120LL);
    EXPECT_EQ(result[2]->Year, 2004);
    TQNFileData xy;
    xy.FileName = "x_y.txt";
    // A name containing "_" reads back after the escaping.
    ASSERT_TRUE(ReadUploadRecord(xy, upd + "/" + fromDisk[1]->FileName));
    EXPECT_EQ(xy.FileSize, 9);
}

TEST_F(ListCacheTest, DescriptionNamesDirectoriesAndEntries) {
    ASSERT_TRUE(SaveCachedListing(site, "/pub", kListing, lstIndex));
    ASSERT_TRUE(SaveCachedListing(site, "/stale", "", lstIndex));
    ASSERT_TRUE(InvalidateCachedListing(site, "/stale", lstIndex));
    TQNFileData up;
    up.FileName = "readme.txt";
    up.Year = 2003, up.Month = 3, up.Day = 1, up.Hour = 14, up.Minute = 5, up.FileSize = 1024;
    ASSERT_TRUE(RecordUpload(site, "/pub", up, updIndex));
    ASSERT_TRUE(RecordUpload(site, "/only-up", up, updIndex));

    std::ostringstream all;
    DescribeSiteCache(all, site, "", ftpstUNIX);
    const std::string a = all.str();
    EXPECT_NE(a.find("cached directories: 2\n"), std::string::npos) << a;
    // One tab-separated line per directory: the path, valid or stale, the file name, the number of
    // entries and the number of upload records.
    EXPECT_NE(a.find("  /pub\tvalid\t" + lstIndex[0]->FileName + "\t3 entries\t1 upload records\n"),
              std::string::npos) << a;
    EXPECT_NE(a.find("  /stale\tstale\t"), std::string::npos) << a;
    EXPECT_NE(a.find("upload record directories: 2\n  /only-up\t"), std::string::npos) << a;

    std::ostringstream one;
    DescribeSiteCache(one, site, "/pub", ftpstUNIX);
    const std::string o = one.str();
    // Listing dates without a time show as 12:00, while upload records show their recorded 14:05.
    EXPECT_NE(o.find("  -\t1024\t2003-03-01 12:00\treadme.txt\n"), std::string::npos) << o;
    EXPECT_NE(o.find("  d\t4096\t2002-01-05 12:00\tsub\n"), std::string::npos) << o;
    EXPECT_NE(o.find("upload records: 1\n  1024\t2003-03-01 14:05\tREADME.TXT\n"), std::string::npos) << o;

    std::ostringstream missing;
    DescribeSiteCache(missing, site, "/nothing", ftpstUNIX);
    // A directory with no cache entries prints exactly these three lines.
    EXPECT_EQ(missing.str(), "directory: /nothing\nlisting: not cached\nupload records: none\n");

    // A server's escape sequence in a name or a directory never reaches the terminal.
    const std::string evil = "/e\x1b[31m";
    ASSERT_TRUE(SaveCachedListing(site, evil, "-rw-r--r-- 1 u g 5 Jan 5 2002 r\x1b[2Jx.txt\r\n", lstIndex));
    std::ostringstream hostile, listed;
    DescribeSiteCache(hostile, site, evil, ftpstUNIX);
    DescribeSiteCache(listed, site, "", ftpstUNIX);
    // Neither output contains an ESC byte, while the rest of the name, "x.txt", is still printed.
    EXPECT_EQ(hostile.str().find('\x1b'), std::string::npos) << hostile.str();
    EXPECT_NE(hostile.str().find("x.txt\n"), std::string::npos) << hostile.str();
    EXPECT_EQ(listed.str().find('\x1b'), std::string::npos) << listed.str();
}

} // namespace

} // namespace tq::test
