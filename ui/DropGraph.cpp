/*
 * Computes the drop window's layout rectangles, column tops and label text as plain numbers. It
 * also keeps a bounded deque of coloured columns: AddColumn appends on the right and trims from
 * the left.
 */
#include "ui/DropGraph.h"

#include <algorithm>
#include <cstdio>

namespace tq {

TDropRect DropGraphArea(int clientWidth, int clientHeight)
{
    TDropRect r;
    r.Left = 3;
    r.Top = 18;
    // For the 35-pixel client area this gives 29 wide and 15 high.
    r.Width = std::max(0, clientWidth - 3 - 3);
    r.Height = std::max(0, clientHeight - 18 - 2);
    return r;
}

TDropRect DropTextStrip(int clientWidth)
{
    TDropRect r;
    r.Left = 3;
    r.Top = 3;
    r.Width = std::max(0, clientWidth - 3 - 3);
    r.Height = 14 - 3;
    return r;
}

int DropClampPercent(int percent)
{
    return std::clamp(percent, 0, 100);
}

int DropColumnTop(int percent, int graphHeight)
{
    const int h = std::max(0, graphHeight);
    // Percent 50 in a 15-high graph gives 15 - 750 / 100 = 8, a 7-pixel column; percent 0 gives
    // 15, nothing drawn.
    return h - DropClampPercent(percent) * h / 100;
}

std::string DropText(int percent, bool ftpShown)
{
    if (ftpShown)
        return "FTP";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", DropClampPercent(percent));
    return buf;
}

TDropGraph::TDropGraph(int graphWidth, int graphHeight)
    : width_(std::max(0, graphWidth)), height_(std::max(0, graphHeight))
{
}

void TDropGraph::AddColumn(int percent, uint32_t colour, bool useColour)
{
    columns_.push_back({DropColumnTop(percent, height_), useColour ? colour : kDropBarColour});
    // Whole columns that fit, plus the one cut by the left edge.
    const size_t keep = static_cast<size_t>((width_ + kDropColumnWidth - 1) / kDropColumnWidth);
    while (columns_.size() > keep)
        columns_.pop_front();
}

int TDropGraph::ColumnLeft(size_t i) const
{
    // The newest column sits at width - 2, e.g. 27; with 15 columns the oldest starts at 29 - 30 =
    // -1.
    const int fromRight = static_cast<int>(columns_.size() - i);
    return width_ - fromRight * kDropColumnWidth;
}

} // namespace tq
