#pragma once
// TBlockGraph: the download frame's block graph. A paint area of 11 x 11 cells, one
// per block of the selected job, with its vertical scroll bar ("ScrollBarBLSHOW") on
// the right. It is fed a copy of the display map (see ui/BlockGraphLayout.h) and
// never touches a job; the layout arithmetic lives in LayoutBlockGraph.

#include "ui/BlockGraphLayout.h"

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <vector>

class QScrollBar;

namespace tq {

class TBlockGraph : public QWidget {
    Q_OBJECT
public:
    explicit TBlockGraph(QWidget* parent = nullptr);

    // Takes the display map (0 not done, 1 done, 2 in progress, 255 ends it) and
    // repaints; the scroll position is kept where the new map allows.
    void SetBlockView(std::vector<uint8_t> view);
    const std::vector<uint8_t>& BlockView() const { return view_; }

    QScrollBar* ScrollBar() const { return bar_; }
    // The layout of the last refresh (what is painted).
    const TBlockGraphLayout& Layout() const { return layout_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect PaintArea() const;
    // Lays out the map again; true when what the paint area shows changed.
    bool Relayout();
    void PaintCells(class QPainter& p);
    // The three cell pictures for the palette and the screen's scale.
    void MakeCellPictures();

    QScrollBar* bar_;
    std::vector<uint8_t> view_;
    TBlockGraphLayout layout_;
    QPixmap cells_[3];
};

} // namespace tq
