/*
 * Tests how URL history lines are sorted by the URL or date column, and TUrlHistorySort, the
 * header-click state that picks each column's direction.
 */
#include "ui/LastUrl.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

std::vector<std::string> Urls(const std::vector<TUrlHistoryLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.URL);
    return out;
}

TEST(LastUrl, SortsEitherColumnIgnoringCaseAndKeepsEqualOrder) {
    const std::vector<TUrlHistoryLine> lines = {
        {"2024-03-01", "http://b.example/x"},
        {"2024-01-05", "HTTP://A.example/y"},
        {"2024-02-11", "http://c.example/z"},
        {"2024-01-05", "http://a.EXAMPLE/Y"},  // same text as the second, other case
    };
    struct Case { int column; bool ascending; std::vector<std::string> urls; };
    // URLs compare without regard to case, and equal keys keep their input order even when
    // descending. Because of that, the two lines that differ only in case stay in their given
    // order in every case.
    const Case cases[] = {
        {kUrlHistoryUrlColumn, true,
         {"HTTP://A.example/y", "http://a.EXAMPLE/Y", "http://b.example/x", "http://c.example/z"}},
        {kUrlHistoryUrlColumn, false,
         {"http://c.example/z", "http://b.example/x", "HTTP://A.example/y", "http://a.EXAMPLE/Y"}},
        {kUrlHistoryDateColumn, true,
         {"HTTP://A.example/y", "http://a.EXAMPLE/Y", "http://c.example/z", "http://b.example/x"}},
        {kUrlHistoryDateColumn, false,
         {"http://b.example/x", "http://c.example/z", "HTTP://A.example/y", "http://a.EXAMPLE/Y"}},
    };
    for (const Case& c : cases) {
        std::vector<TUrlHistoryLine> l = lines;
        SortUrlHistory(l, c.column, c.ascending);
        EXPECT_EQ(Urls(l), c.urls) << c.column << " " << c.ascending;
    }
}

TEST(LastUrl, HeaderClicksStartAscendingThenAlternate) {
    TUrlHistorySort s;
    // -1 means no column has been clicked yet.
    EXPECT_EQ(s.Column(), -1);
    // Click returns true when the new order is ascending. A first click on a column, or a click
    // after switching columns, starts ascending.
    EXPECT_TRUE(s.Click(kUrlHistoryUrlColumn));
    EXPECT_FALSE(s.Click(kUrlHistoryUrlColumn));
    EXPECT_TRUE(s.Click(kUrlHistoryUrlColumn));
    EXPECT_FALSE(s.Click(kUrlHistoryUrlColumn));
    EXPECT_TRUE(s.Click(kUrlHistoryDateColumn));  // another column starts over
    EXPECT_EQ(s.Column(), kUrlHistoryDateColumn);
    EXPECT_FALSE(s.Click(kUrlHistoryDateColumn));
}

} // namespace
} // namespace tq
