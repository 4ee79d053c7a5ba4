#include "ui/DropGraph.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(DropGraph, AreasOfTheWindow)
{
    const TDropRect g = DropGraphArea(kDropWindowSize, kDropWindowSize);
    EXPECT_EQ(g.Left, 3);
    EXPECT_EQ(g.Top, 18);
    EXPECT_EQ(g.Width, 29);
    EXPECT_EQ(g.Height, 15);
    const TDropRect t = DropTextStrip(kDropWindowSize);
    EXPECT_EQ(t.Left, 3);
    EXPECT_EQ(t.Top, 3);
    EXPECT_EQ(t.Right(), 32);
    EXPECT_EQ(t.Bottom(), 14);
    // Smaller than the insets: empty, not negative.
    EXPECT_EQ(DropGraphArea(4, 10).Width, 0);
    EXPECT_EQ(DropGraphArea(4, 10).Height, 0);
}

TEST(DropGraph, ColumnTopsAndTexts)
{
    struct Row {
        int percent;
        int top;          // in the 15-pixel graph
        const char* text;
    } rows[] = {
        {150, 0, "100%"},  // capped at 100
        {100, 0, "100%"},
        {50, 8, "50%"},    // 15 - 750 / 100 = 15 - 7
        {7, 14, "7%"},     // 15 - 105 / 100 = 14
        {6, 15, "6%"},     // 15 - 90 / 100 = 15: no bar
        {0, 15, "0%"},
        {-5, 15, "0%"},    // negative counts as 0: an empty column
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DropColumnTop(r.percent, 15), r.top) << r.percent;
        EXPECT_EQ(DropText(r.percent, false), r.text) << r.percent;
        EXPECT_EQ(DropText(r.percent, true), "FTP") << r.percent;
    }
    EXPECT_EQ(DropColumnTop(50, 0), 0);
}

TEST(DropGraph, ColumnsScrollLeftAndDropTheOldest)
{
    TDropGraph g(29, 15);
    g.AddColumn(100, 0x123456, false);
    ASSERT_EQ(g.Columns().size(), 1u);
    EXPECT_EQ(g.Columns()[0].Top, 0);
    EXPECT_EQ(g.Columns()[0].Colour, kDropBarColour);  // no colour asked for
    EXPECT_EQ(g.ColumnLeft(0), 27);                    // the rightmost two pixels

    g.AddColumn(-5, kFtpGraphColour, true);
    EXPECT_EQ(g.Columns()[1].Top, 15);
    EXPECT_EQ(g.Columns()[1].Colour, kFtpGraphColour);
    EXPECT_EQ(g.ColumnLeft(1), 27);
    EXPECT_EQ(g.ColumnLeft(0), 25);

    for (int i = 0; i < 40; ++i)
        g.AddColumn(i, 0, false);
    // 14 whole columns and the one cut by the left edge.
    ASSERT_EQ(g.Columns().size(), 15u);
    EXPECT_EQ(g.ColumnLeft(0), -1);
    EXPECT_EQ(g.Columns().back().Top, DropColumnTop(39, 15));
    g.Clear();
    EXPECT_TRUE(g.Columns().empty());
}

} // namespace
} // namespace tq
