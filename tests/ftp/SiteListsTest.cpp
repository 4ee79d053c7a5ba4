/*
 * Tests read and write two site lists kept as INI text, with the site ID as key in the [data]
 * section. In the one-key update list a value holds flags, then "%%", then the name: "_Y_" checks
 * the site and "&&_B_" makes it a mirror of the main site read before it. ReadUpdateNowList
 * regroups the flat keys into main sites with mirrors, and WriteUpdateNowList flattens such a list
 * back after copying the old file to name + "_bak". The site-to-site list keeps only entries whose
 * name is not blank.
 */
#include "ftp/SiteLists.h"

#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

// Renders a list as "ID:Name" plus "+" if checked or "-" if not, each mirror in brackets, each
// main site ended by "; ".
std::string Describe(const std::vector<TOneKeySite>& list) {
    std::string out;
    for (const TOneKeySite& m : list) {
        out += std::to_string(m.SiteID) + ":" + m.Name + (m.Checked ? "+" : "-");
        for (const TOneKeySite& b : m.Mirrors)
            out += " [" + std::to_string(b.SiteID) + ":" + b.Name + (b.Checked ? "+" : "-") + "]";
        out += "; ";
    }
    return out;
}

TEST(SiteListsTest, OneKeyListReadsMainSitesWithTheirMirrors) {
    TempDir dir;
    const std::string file = dir.file("UpdataNow.dat");
    // Written as the window wrote it, through IniWriteText, one key at a time.
    IniWriteText("data", "10020", "&&_B_%%孤儿", file);   // a mirror before any main site
    IniWriteText("data", "10010", "_Y_%%A site", file);
    IniWriteText("data", "10011", "&&_B_%%B", file);
    IniWriteText("data", "10012", "%%C_Y_", file);        // "_Y_" in the name checks nothing
    IniWriteText("data", "10013", "_Y_&&_B_%%D", file);
    IniWriteText("data", "10014", "plain name", file);   // no "%%": the whole value is the name
    EXPECT_EQ(Describe(ReadUpdateNowList(file)),
              "10020:孤儿-; 10010:A site+ [10011:B-]; 10012:C_Y_- [10013:D+]; 10014:plain name-; ");
    // A missing file reads as an empty list, not an error.
    EXPECT_TRUE(ReadUpdateNowList(dir.file("missing")).empty());
}

TEST(SiteListsTest, OneKeyListWritesInTreeOrderAndKeepsTheOldOne) {
    TempDir dir;
    const std::string file = dir.file("UpdataNow.dat");
    WriteFile(file, "[data]\nold=1\n");
    std::vector<TOneKeySite> list(2);
    list[0] = {10010, "A_1 x", true, {{10011, "B", false, {}}, {10012, "C", true, {}}}};
    // This mirror reuses ID 10010, already written as a main site, so it is left out and 10013
    // reads back with no mirrors.
    list[1] = {10013, "D", false, {{10010, "A again", true, {}}}};
    ASSERT_TRUE(WriteUpdateNowList(file, list));
    // The old file is copied byte for byte before the new list replaces it.
    EXPECT_EQ(ReadFile(file + "_bak"), "[data]\nold=1\n");
    // Escaped as IniWriteText escapes; a site is written once.
    EXPECT_EQ(IniReadText("data", "10010", "", false, file), "_Y_%%A_1 x");
    // A checked mirror carries both flags, "_Y_" first and "&&_B_" after it.
    EXPECT_EQ(IniReadText("data", "10012", "", false, file), "_Y_&&_B_%%C");
    // Raw text shows the escaping under the values: each "_" is doubled and a space becomes "_",
    // so "_Y_%%A_1 x" is stored as "__Y__%%A__1_x".
    EXPECT_NE(ReadFile(file).find("10010=__Y__%%A__1_x"), std::string::npos) << ReadFile(file);
    EXPECT_EQ(Describe(ReadUpdateNowList(file)), "10010:A_1 x+ [10011:B-] [10012:C+]; 10013:D-; ");
}

TEST(SiteListsTest, SiteToSiteListKeepsNonBlankEntries) {
    TempDir dir;
    const std::string file = dir.file("SiteToSite.dat");
    // 10011 has a blank name, and 10013, added after the write, also holds only a space. Both are
    // dropped, leaving 10010 and 10012.
    ASSERT_TRUE(WriteSiteToSiteList(file, {{10010, "一"}, {10011, " "}, {10012, "two words"}}));
    IniWriteText("data", "10013", " ", file);
    const std::vector<TSiteToSiteEntry> list = ReadSiteToSiteList(file);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].SiteID, 10010);
    EXPECT_EQ(list[0].Name, "一");
    EXPECT_EQ(list[1].Name, "two words");
}

} // namespace
} // namespace tq::test
