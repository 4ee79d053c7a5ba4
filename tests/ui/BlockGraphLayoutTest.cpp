#include "ui/BlockGraphLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tq {
namespace {

std::vector<uint8_t> Map(size_t n, uint8_t v = kBlockViewDone) { return std::vector<uint8_t>(n, v); }

// Widths below one cell have no columns: nothing is drawn and nothing divides by 0.
TEST(BlockGraphLayout, NarrowOrFlatAreasDrawNothing)
{
    const auto map = Map(100);
    for (int w = -1; w <= 10; ++w) {
        const auto l = LayoutBlockGraph(w, 200, map, 0);
        EXPECT_EQ(l.Columns, 0) << w;
        EXPECT_TRUE(l.Cells.empty()) << w;
        EXPECT_FALSE(l.ScrollEnabled) << w;
        EXPECT_EQ(l.ScrollMaximum, 0) << w;
    }
    for (int h : {-5, 0, 10}) {
        const auto l = LayoutBlockGraph(200, h, map, 0);
        EXPECT_TRUE(l.Cells.empty()) << h;
        EXPECT_FALSE(l.ScrollEnabled) << h;
    }
    EXPECT_TRUE(LayoutBlockGraph(0, 0, {}, 5).Cells.empty());
}

TEST(BlockGraphLayout, GeometryTable)
{
    struct Row {
        int width, height;
        size_t entries;
        int64_t position;
        int columns, visibleRows;
        int64_t rowsNeeded, usedPosition, maximum;
        bool enabled;
        size_t cells;
    };
    const Row rows[] = {
        // One cell exactly; 11 x 11 shows one entry of a map of one.
        {11, 11, 1, 0, 1, 1, 1, 0, 0, false, 1},
        // 10 columns (110..120 px), remainder makes a short last row.
        {110, 110, 95, 0, 10, 10, 10, 0, 0, false, 95},
        {120, 110, 101, 0, 10, 10, 11, 0, 1, true, 100},
        {120, 110, 101, 1, 10, 10, 11, 1, 1, true, 91},
        // A position past the end is pulled back to the last page.
        {110, 110, 1000, 500, 10, 10, 100, 90, 90, true, 100},
        {110, 110, 1000, -3, 10, 10, 100, 0, 90, true, 100},
        // Partial rows below the height are not drawn.
        {110, 32, 1000, 0, 10, 2, 100, 0, 98, true, 20},
        // An empty map: nothing drawn, no scrolling.
        {110, 110, 0, 0, 10, 10, 0, 0, 0, false, 0},
    };
    for (const Row& r : rows) {
        const auto l = LayoutBlockGraph(r.width, r.height, Map(r.entries), r.position);
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " n=" << r.entries
                                        << " pos=" << r.position);
        EXPECT_EQ(l.Columns, r.columns);
        EXPECT_EQ(l.VisibleRows, r.visibleRows);
        EXPECT_EQ(l.RowsNeeded, r.rowsNeeded);
        EXPECT_EQ(l.Position, r.usedPosition);
        EXPECT_EQ(l.ScrollMaximum, r.maximum);
        EXPECT_EQ(l.ScrollEnabled, r.enabled);
        EXPECT_EQ(l.Cells.size(), r.cells);
    }
}

TEST(BlockGraphLayout, CellsComeFromThePositionRow)
{
    std::vector<uint8_t> map(50);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint8_t>(i % 3);
    const auto l = LayoutBlockGraph(55, 22, map, 3);  // 5 columns, 2 rows, from row 3
    ASSERT_EQ(l.Cells.size(), 10u);
    for (size_t k = 0; k < l.Cells.size(); ++k)
        EXPECT_EQ(l.Cells[k], map[15 + k]) << k;
}

// 255 ends the map: the window's initial placeholder shows nothing and cannot scroll,
// and a map ending in 255 stops there.
TEST(BlockGraphLayout, EndMarkStopsTheMap)
{
    std::vector<uint8_t> placeholder(1000, 0);
    placeholder[0] = kBlockViewEnd;
    auto l = LayoutBlockGraph(110, 110, placeholder, 0);
    EXPECT_TRUE(l.Cells.empty());
    EXPECT_FALSE(l.ScrollEnabled);
    EXPECT_EQ(l.Entries, 0);

    std::vector<uint8_t> ended = {1, 0, 2, 1, kBlockViewEnd, 1, 1};
    l = LayoutBlockGraph(110, 110, ended, 0);
    EXPECT_EQ(l.Cells, (std::vector<uint8_t>{1, 0, 2, 1}));
    EXPECT_EQ(l.RowsNeeded, 1);

    // Scrolled into the cut part of a long map: pulled back to rows that exist.
    std::vector<uint8_t> longMap(10000, 1);
    longMap[205] = kBlockViewEnd;
    l = LayoutBlockGraph(110, 55, longMap, 900);
    EXPECT_EQ(l.RowsNeeded, 21);
    EXPECT_EQ(l.Position, 16);
    EXPECT_EQ(l.Cells.size(), 45u);  // rows 16..20, the last one holding 5
}

// Long maps (a 12 GiB job here) scroll to their very last entry, from any asked
// position, however large.
TEST(BlockGraphLayout, LongMapsScrollToTheEnd)
{
    const size_t n = 3'000'000;
    std::vector<uint8_t> map(n, kBlockViewNotDone);
    map[n - 1] = kBlockViewDone;
    const auto l = LayoutBlockGraph(11, 110, map, INT64_MAX);  // one column: a row per entry
    EXPECT_EQ(l.RowsNeeded, static_cast<int64_t>(n));
    EXPECT_EQ(l.Position, static_cast<int64_t>(n) - 10);
    ASSERT_EQ(l.Cells.size(), 10u);
    EXPECT_EQ(l.Cells.back(), kBlockViewDone);
}

TEST(BlockGraphLayout, CellKinds)
{
    EXPECT_EQ(BlockCellKind(0), kBlockViewNotDone);
    EXPECT_EQ(BlockCellKind(1), kBlockViewDone);
    EXPECT_EQ(BlockCellKind(2), kBlockViewInProgress);
    EXPECT_EQ(BlockCellKind(3), kBlockViewNotDone);
    EXPECT_EQ(BlockCellKind(252), kBlockViewNotDone);
}

// A stopped job's map file: only done bytes count. A running job's live map shows
// the receiving block, and its free blocks (255) must not end the display.
TEST(BlockGraphLayout, DisplayMapsFromFileAndLiveMap)
{
    const std::vector<uint8_t> raw = {252, 253, 255, 0, 7};
    EXPECT_EQ(BlockViewFromFile(raw), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(BlockViewFromMap(raw), (std::vector<uint8_t>{1, 2, 0, 0, 0}));
    EXPECT_EQ(LayoutBlockGraph(110, 110, BlockViewFromMap(raw), 0).Cells.size(), raw.size());
}

} // namespace
} // namespace tq
