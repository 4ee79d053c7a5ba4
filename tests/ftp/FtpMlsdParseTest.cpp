// MLSD fact lines read into the same directory entries a listing line gives.

#include "ftp/FtpParse.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tq::test {
namespace {

// Each case gives one MLSD line, whether it must parse, and the fields expected on success. Facts
// before the first "; " are read without regard to case, as the Type=DIR and UNIX.MODE=755 rows
// show. Everything after that separator is taken whole as the name, semicolons and inner spaces
// included.
TEST(FtpMlsdParse, FactLinesGiveEntries)
{
    struct Case {
        const char* Line;
        bool Ok;
        const char* Name;
        int64_t Size;
        bool IsDir;
        // Built from the UNIX.mode fact, with d for a folder and l for a link; it is empty when
        // the fact is absent or unreadable, as with "9z".
        const char* Attributes;
        // The slink target with "-> " in front. A target like /pub/folder makes the entry a
        // folder, while /pub/Target.txt leaves it a file.
        const char* Link;
    };
    const Case cases[] = {
        {"type=file;size=1234;modify=20210306050607;UNIX.mode=0644; my file;v2.bin", true, "my file;v2.bin", 1234,
         false, "-rw-r--r--", ""},
        {"Type=DIR;Modify=20210306050607;Perm=flcdmpe;UNIX.MODE=755; sub dir", true, "sub dir", 0, true,
         "drwxr-xr-x", ""},
        {"type=dir;sizd=4096; d", true, "d", 4096, true, "", ""},
        {"type=OS.unix=slink:/pub/Target.txt;size=10; ln", true, "ln", 10, false, "", "-> /pub/Target.txt"},
        {"type=OS.unix=slink:/pub/folder;UNIX.mode=0777; ln2", true, "ln2", 0, true, "lrwxrwxrwx", "-> /pub/folder"},
        {"type=file; no size", true, "no size", 0, false, "", ""},
        {" no facts at all", true, "no facts at all", 0, false, "", ""},
        {"type=file;UNIX.mode=9z; odd mode", true, "odd mode", 0, false, "", ""},
        {"type=cdir;modify=20210306050607; /pub", false, "", 0, false, "", ""},
        {"type=PDIR; ..", false, "", 0, false, "", ""},
        {"type=file;size=12x; bad size", false, "", 0, false, "", ""},
        {"type=file;size=99999999999999999999; too big", false, "", 0, false, "", ""},
        {"type=file;size=1;", false, "", 0, false, "", ""},
        {"type=file;size=1; ", false, "", 0, false, "", ""},
        {"", false, "", 0, false, "", ""},
    };
    for (const Case& c : cases) {
        TQNFileData e;
        // Seeding the name lets the failing rows prove that a rejected line leaves the record
        // untouched. The rejected lines are the cdir and pdir rows for the listed folder and its
        // parent, a non-numeric or 20-digit size, a missing or empty name, and an empty line.
        e.FileName = "unchanged";
        EXPECT_EQ(MlsdLineToFileData(c.Line, e), c.Ok) << c.Line;
        if (!c.Ok) {
            EXPECT_EQ(e.FileName, "unchanged") << c.Line;
            continue;
        }
        EXPECT_EQ(e.FileName, c.Name) << c.Line;
        EXPECT_EQ(e.FileSize, c.Size) << c.Line;
        EXPECT_EQ(e.IsDir, c.IsDir) << c.Line;
        EXPECT_EQ(e.Attributes, c.Attributes) << c.Line;
        EXPECT_EQ(e.LinkText, c.Link) << c.Line;
        // RawLine holds the input exactly on every accepted line.
        EXPECT_EQ(e.RawLine, c.Line);
    }
}

// The modify fact is UTC; the entry shows local time to the minute, exactly as the
// listing line of the same file does.
TEST(FtpMlsdParse, SameEntryAsTheListingLine)
{
    // Sets 6 March 2021, 14:07:59, local time. tm_isdst = -1 lets mktime decide whether summer
    // time applies, so the UTC text below is right on either side of a change.
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 6;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 59;
    local.tm_isdst = -1;
    const time_t t = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char modify[32];
    // modify now holds the same instant in UTC as 14 digits, so the parser must turn it back into
    // local time to match the listing line.
    std::strftime(modify, sizeof modify, "%Y%m%d%H%M%S", &utc);

    TQNFileData fromList, fromMlsd;
    // A today of 1 June 2021 places the year-less "Mar  6 14:07" in 2021.
    ListToday today{2021, 6, 1};
    ASSERT_TRUE(LineToFileData("-rw-r--r--   1 ftp      ftp          1234 Mar  6 14:07 my file.bin", fromList,
                               ftpstUNIX, today));
    // The ".123" fraction and the UNIX.owner fact must not change the entry. The 59 seconds are
    // dropped, so Second matches the listing line, which has no seconds.
    ASSERT_TRUE(MlsdLineToFileData(std::string("type=file;size=1234;modify=") + modify +
                                       ".123;UNIX.mode=0644;UNIX.owner=14; my file.bin",
                                   fromMlsd));
    EXPECT_EQ(fromMlsd.FileName, fromList.FileName);
    EXPECT_EQ(fromMlsd.FileSize, fromList.FileSize);
    EXPECT_EQ(fromMlsd.IsDir, fromList.IsDir);
    EXPECT_EQ(fromMlsd.Attributes, fromList.Attributes);
    EXPECT_EQ(fromMlsd.LinkText, fromList.LinkText);
    EXPECT_EQ(fromMlsd.DateText, fromList.DateText);
    EXPECT_EQ(fromMlsd.DateText, "2021-3-6 14:07");
    EXPECT_EQ(fromMlsd.Year, fromList.Year);
    EXPECT_EQ(fromMlsd.Month, fromList.Month);
    EXPECT_EQ(fromMlsd.Day, fromList.Day);
    EXPECT_EQ(fromMlsd.Hour, fromList.Hour);
    EXPECT_EQ(fromMlsd.Minute, fromList.Minute);
    EXPECT_EQ(fromMlsd.Second, fromList.Second);
    EXPECT_DOUBLE_EQ(fromMlsd.DateTime, fromList.DateTime);

    // Without a modify fact (or with a bad one) the date stays as a fresh entry has it.
    TQNFileData bare;
    // Ten digits are too short for a modify fact, so the line still parses, but the date keeps the
    // defaults of a fresh TQNFileData, including a Year of 1980.
    ASSERT_TRUE(MlsdLineToFileData("type=file;modify=2021030614; x", bare));
    EXPECT_EQ(bare.DateText, "");
    EXPECT_EQ(bare.Year, 1980);
}

} // namespace
} // namespace tq::test
