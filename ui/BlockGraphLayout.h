#pragma once
// The geometry of the block graph: which entries of a display map are drawn where
// for a paint area of a given size and a scroll position, and how the graph's
// vertical scroll bar is set. No drawing here; the widget paints what this says.
//
// A display map holds one entry per 4096-byte block: 0 not done, 1 done, 2 in
// progress; any other value draws as not done, except 255, which ends the map early
// (the window's initial map is a single 255: nothing to show). Maps are long (a
// 1 TiB job has 268 million blocks), so counts and positions are 64-bit.

#include <cstdint>
#include <vector>

namespace tq {

// One cell of the graph, in pixels, square.
constexpr int kBlockCellSize = 11;

// Entries of a display map.
constexpr uint8_t kBlockViewNotDone = 0;
constexpr uint8_t kBlockViewDone = 1;
constexpr uint8_t kBlockViewInProgress = 2;
constexpr uint8_t kBlockViewEnd = 255;

// The scroll bar counts rows. Its range ends where the last row sits at the bottom
// of the area and its page is the visible rows, so every row can be reached and a
// scrolled view never ends blank; it is enabled only when the rows do not all fit.
struct TBlockGraphLayout {
    int Columns = 0;        // cells per row: width div 11; 0 when narrower than a cell
    int VisibleRows = 0;    // whole rows that fit: height div 11
    int64_t Entries = 0;    // entries before the first 255 (all of them when none)
    int64_t RowsNeeded = 0; // rows for those entries (a short last row counts)
    int64_t Position = 0;   // the first row shown: the asked row within 0..ScrollMaximum
    bool ScrollEnabled = false;
    int64_t ScrollMaximum = 0;
    int64_t ScrollPage = 0;
    // The entries drawn, row by row from the top left: cell k sits in row k div
    // Columns, column k mod Columns. Stops at the first 255, at the end of the map,
    // or when the visible rows are full.
    std::vector<uint8_t> Cells;
};

// Lays out map in a paint area of width x height pixels scrolled to the given row.
// A width or height below one cell (or negative) draws nothing and disables the
// scroll bar. A position past the end is pulled back to the maximum (and a negative
// one to 0), so a shorter map after a longer one is still shown.
TBlockGraphLayout LayoutBlockGraph(int width, int height, const std::vector<uint8_t>& map,
                                   int64_t position);

// The cell kind an entry is drawn as: kBlockViewDone, kBlockViewInProgress, or
// kBlockViewNotDone for everything else.
uint8_t BlockCellKind(uint8_t entry);

// Display maps from the two sources of a job's blocks:
// - the block-map file of a stopped job: a done byte (252) gives 1, any other byte 0;
// - the live map of a running job: done 1, receiving (253) 2, every other byte 0.
// A free block (255) of a live map must not end the display, so it becomes 0 too.
std::vector<uint8_t> BlockViewFromFile(const std::vector<uint8_t>& fileBytes);
std::vector<uint8_t> BlockViewFromMap(const std::vector<uint8_t>& liveMap);

} // namespace tq
