#pragma once
// The drop window's picture as numbers: where its text strip and speed graph lie in
// the 35 x 35 client area, how high a column of a given percent is, what the text
// says, and the columns the graph holds. The widget paints from this on every
// repaint (rather than scrolling pixels), so the picture stays sharp at any scale.
//
// Colours are 0xRRGGBB.

#include <cstdint>
#include <deque>
#include <string>

namespace tq {

constexpr int kDropWindowSize = 35;
constexpr int kDropColumnWidth = 2;
constexpr uint32_t kDropBackground = 0x000000;
constexpr uint32_t kDropBarColour = 0xB3FFB3;   // download columns
constexpr uint32_t kDropTextColour = 0xFFFF00;  // until the window is told another
constexpr uint32_t kFtpGraphColour = 0xBBDDFF;  // the colour FTP columns are sent with

struct TDropRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int Right() const { return Left + Width; }   // first pixel outside
    int Bottom() const { return Top + Height; }
};

// The graph: the client area inset by 3 pixels left and right, 18 at the top and 2 at
// the bottom (15 pixels high in the 35-pixel window). Empty, never negative, when the
// client area is smaller.
TDropRect DropGraphArea(int clientWidth, int clientHeight);
// The text strip, where the percent is written: inset by 3 left, top and right, down
// to y = 14.
TDropRect DropTextStrip(int clientWidth);
constexpr int kDropTextTop = 3;

// A percent as the window uses it: capped to 0..100.
int DropClampPercent(int percent);
// The top of a column within a graph of height h: h - percent * h / 100 (integer
// division) for the capped percent; h itself means an empty column.
int DropColumnTop(int percent, int graphHeight);
// The text: "FTP" while the last column came from FTP, else the capped percent
// as "%d%%".
std::string DropText(int percent, bool ftpShown);

// The graph's columns, newest on the right. Each column is kDropColumnWidth pixels
// wide; the oldest is dropped once the graph is full (one partly hidden column at
// the left edge is kept, as a scrolled picture would show it).
class TDropGraph {
public:
    struct TColumn {
        int Top = 0;         // within the graph; == height: nothing drawn
        uint32_t Colour = kDropBarColour;
    };

    TDropGraph(int graphWidth, int graphHeight);

    // colour is used when useColour is set, else the bar colour.
    void AddColumn(int percent, uint32_t colour, bool useColour);
    void Clear() { columns_.clear(); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Oldest first. Column i's left edge, relative to the graph's left, is
    // ColumnLeft(i); it may be negative for the partly hidden one.
    const std::deque<TColumn>& Columns() const { return columns_; }
    int ColumnLeft(size_t i) const;

private:
    int width_;
    int height_;
    std::deque<TColumn> columns_;
};

} // namespace tq
