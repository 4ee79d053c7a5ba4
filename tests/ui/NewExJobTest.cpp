/*
 * Tests the batch-job URL builder. BuildBatchList fills every (*) in a template with each value of
 * a number or letter range and returns the URLs, a preview of the first and last, and an error
 * text when the list would be too long. ReplaceWildcard, FirstCharacter and PadNumber are checked
 * on their own, and Numbers and Letters build the input fields for each case.
 */
#include "ui/NewExJob.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

using Urls = std::vector<std::string>;

// Fields for a numeric range from..to, padded to width digits.
TBatchFields Numbers(const std::string& tmpl, int64_t from, int64_t to, int width) {
    TBatchFields f;
    f.Template = tmpl;
    f.NumberFrom = from;
    f.NumberTo = to;
    f.Width = width;
    return f;
}

// Sets the letter flag and bounds; the width repeats the letter, so a with width 3 gives aaa.
TBatchFields Letters(const std::string& tmpl, const std::string& from, const std::string& to, int width) {
    TBatchFields f;
    f.Template = tmpl;
    f.Letters = true;
    f.LetterFrom = from;
    f.LetterTo = to;
    f.Width = width;
    return f;
}

TEST(NewExJob, ListsAndPreviews) {
    struct Case {
        const char* what;
        TBatchFields fields;
        Urls urls;
        std::string preview;
    };
    // Backward bounds are swapped, so lists always ascend. Letters step by byte value, which puts
    // the punctuation between Z and a into the list, and an empty letter bound counts as a space.
    // The preview is the first URL, a separator line and the last, and is empty when the template
    // has no wildcard.
    const Case cases[] = {
        {"numbers 8-11, width 2", Numbers("http://h/file(*).zip", 8, 11, 2),
         {"http://h/file08.zip", "http://h/file09.zip", "http://h/file10.zip", "http://h/file11.zip"},
         "http://h/file08.zip\n到\nhttp://h/file11.zip"},
        {"bounds swapped", Numbers("http://h/file(*).zip", 11, 8, 2),
         {"http://h/file08.zip", "http://h/file09.zip", "http://h/file10.zip", "http://h/file11.zip"},
         "http://h/file08.zip\n到\nhttp://h/file11.zip"},
        {"letters a-c, width 3, two wildcards", Letters("ftp://h/(*)/(*).mp3", "a", "c", 3),
         {"ftp://h/aaa/aaa.mp3", "ftp://h/bbb/bbb.mp3", "ftp://h/ccc/ccc.mp3"},
         "ftp://h/aaa/aaa.mp3\n到\nftp://h/ccc/ccc.mp3"},
        {"letters swapped by byte value", Letters("h/(*)", "c", "a", 1), {"h/a", "h/b", "h/c"}, "h/a\n到\nh/c"},
        {"upper case sorts before lower", Letters("h/(*)", "b", "Z", 1),
         {"h/Z", "h/[", "h/\\", "h/]", "h/^", "h/_", "h/`", "h/a", "h/b"}, "h/Z\n到\nh/b"},
        {"an empty letter box is a space", Letters("h/(*)", "", "\"", 1), {"h/ ", "h/!", "h/\""}, "h/ \n到\nh/\""},
        {"no wildcard: copies, no preview", Numbers("http://h/a.zip", 1, 3, 2),
         {"http://h/a.zip", "http://h/a.zip", "http://h/a.zip"}, ""},
        {"width 0: no padding", Numbers("h/(*)", 9, 10, 0), {"h/9", "h/10"}, "h/9\n到\nh/10"},
        {"negative numbers pad after the sign", Numbers("h/(*)", -1, 1, 3), {"h/-001", "h/000", "h/001"},
         "h/-001\n到\nh/001"},
        {"letters width 0: the wildcard vanishes", Letters("h/x(*)y", "a", "b", 0), {"h/xy", "h/xy"}, "h/xy\n到\nh/xy"},
        {"one value", Numbers("h/(*)", 5, 5, 1), {"h/5"}, "h/5\n到\nh/5"},
        {"Chinese letters", Letters("h/(*)", "甲", "甲", 2), {"h/甲甲"}, "h/甲甲\n到\nh/甲甲"},
        {"blank template: nothing", Numbers("   ", 1, 3, 2), {}, ""},
    };
    // Width 0 pads nothing and makes a letter vanish, and numbers get zeros after the sign.
    for (const Case& c : cases) {
        const TBatchList list = BuildBatchList(c.fields);
        EXPECT_EQ(list.URLs, c.urls) << c.what;
        EXPECT_EQ(list.Preview, c.preview) << c.what;
        EXPECT_EQ(list.Error, "") << c.what;
    }
}

// The cap counts URLs: 1..10000 yields exactly kMaxBatchURLs entries, ending at h/10000, while
// 0..10000, one more, yields none and kMsgBatchTooMany. The span from INT64_MIN to INT64_MAX is
// computed without overflowing.
TEST(NewExJob, RangesOverTheCapGiveNoListAndAMessage) {
    const TBatchList full = BuildBatchList(Numbers("h/(*)", 1, 10000, 5));
    ASSERT_EQ(full.URLs.size(), kMaxBatchURLs);
    EXPECT_EQ(full.URLs.back(), "h/10000");
    EXPECT_EQ(full.Error, "");

    const TBatchFields over[] = {
        Numbers("h/(*)", 0, 10000, 2),
        Numbers("h/(*)", 10000, 0, 2),
        Numbers("h/(*)", INT64_MIN, INT64_MAX, 2),  // the span itself does not overflow
        Numbers("h/(*)", INT64_MAX, INT64_MIN, 2),
        Letters("h/(*)", "a", "中", 1),  // tens of thousands of characters
    };
    for (const TBatchFields& f : over) {
        const TBatchList list = BuildBatchList(f);
        EXPECT_TRUE(list.URLs.empty()) << f.NumberFrom << ".." << f.NumberTo;
        EXPECT_EQ(list.Preview, "");
        EXPECT_EQ(list.Error, kMsgBatchTooMany);
    }
    // The extremes of the range still print right.
    EXPECT_EQ(BuildBatchList(Numbers("(*)", INT64_MIN, INT64_MIN, 0)).URLs, Urls{"-9223372036854775808"});
}

// A width over kMaxBatchWidth is refused outright. At the limit, one hundred wildcards make each
// URL too long, so the whole list is refused.
TEST(NewExJob, OverlongAddressesGiveNoList) {
    EXPECT_EQ(BuildBatchList(Numbers("h/(*)", 1, 2, kMaxBatchWidth + 1)).Error, kMsgBatchTooLong);
    std::string many = "h/";
    for (int i = 0; i < 100; ++i) many += "(*)";
    const TBatchList list = BuildBatchList(Numbers(many, 1, 2, kMaxBatchWidth));  // 6400 bytes each
    EXPECT_TRUE(list.URLs.empty());
    EXPECT_EQ(list.Error, kMsgBatchTooLong);
}

// After a value is inserted the result is scanned again, so a (*) formed from the value and the
// text around it is replaced too: ((*)) with * gives (*) and then *. A value that itself contains
// (*) stops after one pass instead of looping.
TEST(NewExJob, ReplacingTheWildcardLooksAgainAtWhatTheValueMade) {
    EXPECT_EQ(ReplaceWildcard("a(*)b(*)c", "1"), "a1b1c");
    EXPECT_EQ(ReplaceWildcard("((*))", "*"), "*");     // "(*)" formed anew is replaced too
    EXPECT_EQ(ReplaceWildcard("(*)*)", "(("), "(((");
    EXPECT_EQ(ReplaceWildcard("x", "1"), "x");
    EXPECT_EQ(ReplaceWildcard("(*)", "(*)"), "(*)");  // a value that would feed itself ends
}

// One whole UTF-8 character is kept, four bytes for the emoji. A byte that starts no valid
// sequence, or a cut-off sequence, yields only its first byte.
TEST(NewExJob, LetterBoxesKeepTheirFirstCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"xyz", "x"}, {"x", "x"}, {"", ""}, {"中文", "中"}, {"😀a", "😀"}, {"\xff" "ab", "\xff"},
        {"\xe4\xb8", "\xe4"},  // a cut sequence counts byte by byte
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FirstCharacter(in), out) << in;
}

// Zeros go after the minus sign. A width no larger than the digit count, or a negative width, adds
// nothing.
TEST(NewExJob, PadNumber) {
    EXPECT_EQ(PadNumber(7, 3), "007");
    EXPECT_EQ(PadNumber(1234, 2), "1234");
    EXPECT_EQ(PadNumber(-7, 3), "-007");
    EXPECT_EQ(PadNumber(0, -1), "0");
}

} // namespace
} // namespace tq
