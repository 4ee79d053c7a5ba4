/*
 * Checks the URL-list helpers end to end: MakeUrlRow and MakeUrlRows turn page links into rows,
 * the filter functions tick or untick rows, SortUrlRows reorders them, and TickedURLs reads the
 * result. The fixture's five rows include a case variant of another file, a directory URL with no
 * file name, and a gopher link without details, which the filters leave alone. Each test starts
 * from freshly built rows, and every new row is ticked.
 */
#include "ui/UrlList.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// Gathers each row's Ticked flag in row order, so a whole filter result can be checked in one
// expectation.
std::vector<bool> Ticks(const std::vector<TUrlRow>& rows) {
    std::vector<bool> t;
    for (const TUrlRow& r : rows) t.push_back(r.Ticked);
    return t;
}

TEST(UrlList, RowsShowTextOrFileNameAndTheDetailLines) {
    struct Case {
        TPageLink link;
        std::string name, file, site;
        bool details;
    };
    // The name is the trimmed link text, or the file name when the text is empty, or "index.htm"
    // when there is no file name either. The site is the host plus the scheme's default port (80,
    // 21, 443) unless a port is given, and any user:pw part is left out. A scheme without these
    // defaults gets no details and an empty site.
    const Case cases[] = {
        {{"http://a/music/song.mp3", "  好歌  "}, "好歌", "song.mp3", "a:80", true},
        {{"http://a:8080/x/page.htm?q=1", ""}, "page.htm", "page.htm", "a:8080", true},
        {{"ftp://user:pw@b/pub/", ""}, "index.htm", "", "b:21", true},
        {{"https://c/f.zip", "f"}, "f", "f.zip", "c:443", true},
        {{"gopher://d/x.zip", "x"}, "x", "", "", false},  // no details: the filters leave it
    };
    for (const Case& c : cases) {
        const TUrlRow r = MakeUrlRow(c.link);
        EXPECT_EQ(r.URL, c.link.URL);
        EXPECT_EQ(r.Name, c.name) << c.link.URL;
        EXPECT_EQ(r.FileName, c.file) << c.link.URL;
        EXPECT_EQ(r.Site, c.site) << c.link.URL;
        EXPECT_EQ(r.HasDetails, c.details) << c.link.URL;
        EXPECT_TRUE(r.Ticked);
    }
    // A huge link text is cut, never inside a character.
    std::string longText;
    // 400 characters of three UTF-8 bytes each; since every character is 3 bytes, a size divisible
    // by 3 shows the cut fell between characters.
    for (int i = 0; i < 400; ++i) longText += "字";
    const TUrlRow cut = MakeUrlRow({"http://a/x", longText});
    EXPECT_LE(cut.Name.size(), kMaxUrlNameBytes);
    EXPECT_EQ(cut.Name.size() % 3, 0u);
}

TEST(UrlList, RowsAreCapped) {
    // Identical links are not merged, so five over the cap still yields exactly kMaxUrlListRows
    // rows.
    std::vector<TPageLink> links(kMaxUrlListRows + 5, TPageLink{"http://a/x.zip", "x"});
    EXPECT_EQ(MakeUrlRows(links).size(), kMaxUrlListRows);
}

class UrlListFilters : public ::testing::Test {
protected:
    std::vector<TUrlRow> rows = MakeUrlRows({
        {"http://a/song.mp3", "歌"},
        {"http://b/page.htm", "页"},
        {"http://a/SONG.MP3", "歌2"},
        {"http://a/dir/", "目录"},
        {"gopher://x/y.mp3", "别的"},
    });
};

TEST_F(UrlListFilters, FileTypeFilterTicksByExtension) {
    // The extension match ignores case, so SONG.MP3 is ticked too; the directory row has no file
    // name and is unticked, and the gopher row keeps the tick it was built with.
    ApplyFileTypeFilter(rows, ".mp3;");
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{true, false, true, false, true}));  // row 5 untouched

    for (TUrlRow& r : rows) r.Ticked = false;
    // With an empty type list every row with a file name is ticked; the gopher row stays at the
    // false set just before.
    ApplyFileTypeFilter(rows, "");  // every row with a file name
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{true, true, true, false, false}));

    // No extension matches, so every row with details is unticked.
    ApplyFileTypeFilter(rows, ".gif;.jpg;.jpeg;.bmp;");
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(UrlListFilters, MarkSelectedTicksExactlyTheSelection) {
    // Rows past the end of the selection end up unticked, including the row without details.
    TickSelectedRows(rows, {false, true, false, true});  // shorter than the rows
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(UrlListFilters, SitesAndFilesAreListedOnceInFirstOrder) {
    // The fourth link differs from the first only in case and adds no entry to either list.
    const std::vector<TUrlRow> sites = MakeUrlRows({
        {"http://a/1.zip", ""}, {"http://b/2.zip", ""}, {"http://a/3.zip", ""}, {"http://A/1.ZIP", ""}});
    const TUrlSeleLists lists = CollectUrlSeleLists(sites);
    EXPECT_EQ(lists.Sites, (Strings{"a:80", "b:80"}));
    EXPECT_EQ(lists.Files, (Strings{"1.zip", "2.zip", "3.zip"}));

    // SONG.MP3 repeats song.mp3 apart from case, the directory row has an empty file name, and the
    // gopher row has no details, so none of them adds a file.
    const TUrlSeleLists mine = CollectUrlSeleLists(rows);  // no empty name, no row without details
    EXPECT_EQ(mine.Sites, (Strings{"a:80", "b:80"}));
    EXPECT_EQ(mine.Files, (Strings{"song.mp3", "page.htm"}));
}

TEST_F(UrlListFilters, SiteSelectionTicksExactlyTheRowsOfTheTickedSitesAndNames) {
    std::vector<TUrlRow> sites = MakeUrlRows({{"http://a/1.zip", ""}, {"http://b/2.zip", ""}, {"http://a/3.zip", ""}});
    // A row is ticked only when its site or its file name is in the given lists; every other row
    // with details is unticked.
    ApplyUrlSelection(sites, {"b:80"}, {});
    EXPECT_EQ(Ticks(sites), (std::vector<bool>{false, true, false}));

    ApplyUrlSelection(rows, {}, {"song.mp3"});  // exact: "SONG.MP3" is not ticked
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{true, false, false, false, true}));
    ApplyUrlSelection(rows, {"b:80"}, {"song.mp3"});
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{true, true, false, false, true}));
    // Empty lists untick every row with details, while the gopher row keeps its tick throughout.
    ApplyUrlSelection(rows, {}, {});
    EXPECT_EQ(Ticks(rows), (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(UrlListFilters, SortIgnoresCaseFirstDescendingThenReversedAndTickedUrlsFollowTheOrder) {
    // Click returns the sort direction for the next sort: false first, then alternating on every
    // call.
    TUrlListSort sort;
    const bool first = sort.Click();
    EXPECT_FALSE(first);
    // Descending URL order ignoring case, with equal keys kept in their old order; the gopher URL
    // sorts last because 'g' comes before 'h'.
    SortUrlRows(rows, kUrlColURL, first);
    EXPECT_EQ(rows[0].URL, "http://b/page.htm");
    EXPECT_EQ(rows[1].URL, "http://a/song.mp3");  // equal to SONG.MP3 without case: order kept
    EXPECT_EQ(rows[2].URL, "http://a/SONG.MP3");
    EXPECT_EQ(rows[4].URL, "gopher://x/y.mp3");

    rows[1].Ticked = false;
    // URLs come in the current sorted order, and the unticked second row is skipped.
    EXPECT_EQ(TickedURLs(rows),
              (Strings{"http://b/page.htm", "http://a/SONG.MP3", "http://a/dir/", "gopher://x/y.mp3"}));

    const bool second = sort.Click();  // any column: the direction turns
    EXPECT_TRUE(second);
    // Ascending by name, compared as raw UTF-8 bytes.
    SortUrlRows(rows, kUrlColName, second);
    Strings names;
    for (const TUrlRow& r : rows) names.push_back(r.Name);
    EXPECT_EQ(names, (Strings{"别的", "歌", "歌2", "目录", "页"}));  // by their UTF-8 bytes
    EXPECT_FALSE(sort.Click());
}

} // namespace
} // namespace tq
