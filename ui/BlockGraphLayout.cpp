/*
 * Turns a display map and a paint area into a grid layout: it counts the entries up to the end
 * mark, derives columns, rows and the scroll range from the pixel size, clamps the asked row, and
 * copies out just the entries that fit. The other functions map entry bytes to the three cell
 * kinds the widget paints.
 */
#include "ui/BlockGraphLayout.h"

#include "download/BlockMap.h"

#include <algorithm>
#include <cstring>

namespace tq {

TBlockGraphLayout LayoutBlockGraph(int width, int height, const std::vector<uint8_t>& map,
                                   int64_t position)
{
    TBlockGraphLayout l;
    // The end mark cuts the map; memchr keeps this cheap for maps of millions.
    const void* end = map.empty() ? nullptr : std::memchr(map.data(), kBlockViewEnd, map.size());
    // The pointer difference gives the count before the mark: {1,0,255,1} yields 2. With no mark,
    // every entry counts.
    l.Entries = end ? static_cast<const uint8_t*>(end) - map.data() : static_cast<int64_t>(map.size());

    // A narrow or flat widget has no cells; dividing by its columns would fault.
    if (width < kBlockCellSize || height < kBlockCellSize)
        return l;
    l.Columns = width / kBlockCellSize;
    l.VisibleRows = height / kBlockCellSize;
    // Rows round up: 100 entries in 9 columns fill 11 rows and start a short twelfth, so 12.
    l.RowsNeeded = l.Entries / l.Columns + (l.Entries % l.Columns != 0 ? 1 : 0);

    l.ScrollMaximum = std::max<int64_t>(0, l.RowsNeeded - l.VisibleRows);
    l.ScrollPage = l.VisibleRows;
    l.ScrollEnabled = l.ScrollMaximum > 0;
    l.Position = std::clamp<int64_t>(position, 0, l.ScrollMaximum);

    const int64_t first = l.Position * l.Columns;
    const int64_t room = static_cast<int64_t>(l.VisibleRows) * l.Columns;
    // Example with 100 entries, 9 columns and 4 visible rows: the maximum is 8, so an asked row of
    // 20 becomes Position 8, first 72, room 36 and count 28. The last rows end exactly at the
    // bottom.
    const int64_t count = std::clamp<int64_t>(l.Entries - first, 0, room);
    l.Cells.assign(map.begin() + first, map.begin() + first + count);
    if (l.Cells.empty())
        l.ScrollEnabled = false;
    return l;
}

uint8_t BlockCellKind(uint8_t entry)
{
    return entry == kBlockViewDone || entry == kBlockViewInProgress ? entry : kBlockViewNotDone;
}

std::vector<uint8_t> BlockViewFromFile(const std::vector<uint8_t>& fileBytes)
{
    std::vector<uint8_t> view(fileBytes.size());
    std::transform(fileBytes.begin(), fileBytes.end(), view.begin(), [](uint8_t b) {
        return b == kBlockDone ? kBlockViewDone : kBlockViewNotDone;
    });
    return view;
}

std::vector<uint8_t> BlockViewFromMap(const std::vector<uint8_t>& liveMap)
{
    std::vector<uint8_t> view(liveMap.size());
    std::transform(liveMap.begin(), liveMap.end(), view.begin(), [](uint8_t b) {
        if (b == kBlockDone)
            return kBlockViewDone;
        return b == kBlockReceiving ? kBlockViewInProgress : kBlockViewNotDone;
    });
    return view;
}

} // namespace tq
