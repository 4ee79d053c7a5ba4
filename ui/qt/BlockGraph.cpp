/*
 * Shows the block map as cells in a paint area to the left of a vertical scroll bar. A new map
 * arrives through SetBlockView. Relayout passes the area's size, the map and the bar's value to
 * LayoutBlockGraph, keeps the result in layout_, and pushes its range, page and position back into
 * the bar with the bar's signals blocked. A scroll, a resize and a new map all go through
 * Relayout. Painting copies one of three prebuilt cell pictures per laid-out cell; the pictures
 * are rebuilt when the palette or the screen scale changes.
 */
#include "ui/qt/BlockGraph.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

namespace tq {

namespace {

bool IsDark(const QPalette& pal)
{
    // The palette counts as dark when its base colour's lightness is below half of the 0..255
    // scale.
    return pal.color(QPalette::Base).lightness() < 128;
}

// Mixes each channel linearly: t of 0 gives a, 1 gives b, and 0.14 stays mostly a.
QColor Mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// The scroll bar takes int values, so 64-bit layout values are clamped into 0..INT_MAX and
// negatives become 0.
int ToInt(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX));
}

} // namespace

TBlockGraph::TBlockGraph(QWidget* parent) : QWidget(parent), bar_(new QScrollBar(Qt::Vertical, this))
{
    bar_->setObjectName(QStringLiteral("ScrollBarBLSHOW"));
    bar_->setEnabled(false);
    bar_->setRange(0, 0);
    // The paint is marked opaque because paintEvent fills the whole rectangle with the base colour
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(bar_, &QScrollBar::valueChanged, this, [this] {
        Relayout();
        update();
    });
    // Starts as the window's initial map: nothing to show.
    view_.assign(1, kBlockViewEnd);
    Relayout();
}

QSize TBlockGraph::sizeHint() const
{
    // The size hint is 30 by 12 cells, plus the bar's width.
    return {kBlockCellSize * 30 + bar_->sizeHint().width(), kBlockCellSize * 12};
}

QSize TBlockGraph::minimumSizeHint() const
{
    return {bar_->sizeHint().width(), 0};
}

void TBlockGraph::SetBlockView(std::vector<uint8_t> view)
{
    // The refresh hands over the map on every tick; most ticks change no visible cell.
    if (view == view_)
        return;
    view_ = std::move(view);
    // Only the paint area is repainted, and only when Relayout reports a visible change; the bar
    // repaints itself through its own setters.
    if (Relayout())
        update(PaintArea());
}

QRect TBlockGraph::PaintArea() const
{
    return QRect(0, 0, std::max(0, width() - bar_->sizeHint().width()), height());
}

bool TBlockGraph::Relayout()
{
    const QRect area = PaintArea();
    TBlockGraphLayout next = LayoutBlockGraph(area.width(), area.height(), view_, bar_->value());
    // The change check compares only what is painted (cells, columns, position), not the scroll
    // range or page.
    const bool changed = next.Cells != layout_.Cells || next.Columns != layout_.Columns ||
                         next.Position != layout_.Position;
    layout_ = std::move(next);
    // Setting the range may move the value; that must not come back here.
    const QSignalBlocker block(bar_);
    bar_->setRange(0, ToInt(layout_.ScrollMaximum));
    bar_->setPageStep(std::max(1, ToInt(layout_.ScrollPage)));
    bar_->setSingleStep(1);
    // The position comes from the layout, which can differ from the bar's old value, for instance
    // when a shorter map moves it back.
    bar_->setValue(ToInt(layout_.Position));
    bar_->setEnabled(layout_.ScrollEnabled);
    return changed;
}

void TBlockGraph::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = bar_->sizeHint().width();
    // The bar is pinned to the right edge at full height; PaintArea subtracts the same width, so
    // the two never overlap.
    bar_->setGeometry(width() - w, 0, w, height());
    Relayout();
}

void TBlockGraph::wheelEvent(QWheelEvent* event)
{
    // The wheel is forwarded to the bar, whose valueChanged then relays out. While the bar is
    // disabled the event is ignored, so a parent can scroll instead.
    if (bar_->isEnabled())
        QApplication::sendEvent(bar_, event);
    else
        event->ignore();
}

void TBlockGraph::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        // A null first picture makes PaintCells rebuild all three on the next paint.
        cells_[0] = QPixmap();
        update();
    }
    QWidget::changeEvent(event);
}

void TBlockGraph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    try {
        PaintCells(p);
    } catch (...) {
        // Whatever went wrong, the frame keeps running and says so in the graph.
        p.setPen(pal.color(QPalette::Text));
        p.drawText(PaintArea(), Qt::AlignCenter, QStringLiteral("ERROR_01_01"));
    }
}

void TBlockGraph::MakeCellPictures()
{
    const QPalette& pal = palette();
    const bool dark = IsDark(pal);
    const QColor base = pal.color(QPalette::Base);
    const QColor colours[3] = {
        Mix(base, pal.color(QPalette::Text), dark ? 0.16 : 0.14),   // not done
        dark ? QColor(0x4C, 0x9B, 0xF0) : QColor(0x2F, 0x7D, 0xE1), // done
        dark ? QColor(0x3C, 0xC4, 0x6E) : QColor(0x2E, 0xAA, 0x5C), // in progress
    };
    // The pictures are drawn at the device scale so the cells stay sharp on high-DPI screens.
    const qreal scale = devicePixelRatioF();
    for (int kind = 0; kind < 3; ++kind) {
        QPixmap cell(QSize(kBlockCellSize, kBlockCellSize) * scale);
        cell.setDevicePixelRatio(scale);
        // Each picture is filled with the base colour first, so the one-pixel gap blends into the
        // background.
        cell.fill(base);
        QPainter cp(&cell);
        cp.setRenderHint(QPainter::Antialiasing, true);
        cp.setPen(Qt::NoPen);
        cp.setBrush(colours[kind]);
        // A rounded square inside the cell, a one-pixel gap all round.
        cp.drawRoundedRect(QRectF(1, 1, kBlockCellSize - 2, kBlockCellSize - 2), 2.0, 2.0);
        cells_[kind] = cell;
    }
}

void TBlockGraph::PaintCells(QPainter& p)
{
    if (layout_.Columns <= 0 || layout_.Cells.empty())
        return;
    // Drawn once per palette and scale, copied per cell: a map of thousands of cells is
    // repainted on every refresh.
    if (cells_[0].isNull() || !qFuzzyCompare(cells_[0].devicePixelRatio(), devicePixelRatioF()))
        MakeCellPictures();
    const size_t columns = static_cast<size_t>(layout_.Columns);
    for (size_t k = 0; k < layout_.Cells.size(); ++k) {
        // Cells fill row by row. Worked: with 11 columns, cell 25 sits in column 3 of row 2, so it
        // is drawn at 3 and 2 cell sizes.
        const int x = static_cast<int>(k % columns) * kBlockCellSize;
        const int y = static_cast<int>(k / columns) * kBlockCellSize;
        p.drawPixmap(x, y, cells_[BlockCellKind(layout_.Cells[k])]);
    }
}

} // namespace tq
