/*
 * Draws the status bar's speed graph from the columns held in a TSpeedGraphModel. The setters
 * forward the scale and the current activity to the model. AddValue lets the model decide whether
 * an update counts; when it does, AddValue refreshes the tooltip and schedules a repaint.
 * paintEvent paints the background, grid and frame from the widget's palette, then walks the
 * model's columns newest first, from the right edge leftwards, until the columns run out or the
 * inner area is filled.
 */
#include "ui/qt/SpeedGraph.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace tq {

namespace {

QColor Mix(const QColor& a, const QColor& b, qreal t)
{
    // Linear blend per channel: t = 0 gives a and t = 1 gives b, so 0.08 moves 8% of the way from
    // base toward text. The result is fully opaque.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Enough columns for a graph as wide as any screen.
constexpr size_t kKeptColumns = 2048;

} // namespace

// The model keeps 2048 columns, which at kColumnWidth = 2 covers 4096 pixels.
TSpeedGraph::TSpeedGraph(QWidget* parent) : QWidget(parent), model_(kKeptColumns)
{
    // paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TSpeedGraph::sizeHint() const
{
    return {120, 18};
}

QSize TSpeedGraph::minimumSizeHint() const
{
    return {20, 10};
}

void TSpeedGraph::SetFullScale(int32_t fullScaleKB)
{
    model_.SetFullScale(fullScaleKB);
}

void TSpeedGraph::SetActivity(bool downloading, bool transferring, bool showFtp)
{
    model_.SetActivity(downloading, transferring, showFtp ? TSpeedKind::Ftp : TSpeedKind::Download);
}

bool TSpeedGraph::Accepts(bool ftp) const
{
    return model_.Accepts(ftp ? TSpeedKind::Ftp : TSpeedKind::Download);
}

bool TSpeedGraph::AddValue(int64_t bytesPerSecond, bool ftp)
{
    if (!model_.AddValue(bytesPerSecond, ftp ? TSpeedKind::Ftp : TSpeedKind::Download))
        return false;
    char buf[48];
    // The tooltip shows the newest column's speed; 153600 bytes per second gives "150.0 KB/s".
    std::snprintf(buf, sizeof buf, "%.1f KB/s", static_cast<double>(model_.Columns().back().BytesPerSecond) / 1024.0);
    setToolTip(QString::fromLatin1(buf));
    update();
    return true;
}

void TSpeedGraph::Clear()
{
    model_.Clear();
    setToolTip(QString());
    update();
}

QColor TSpeedGraph::KindColour(bool ftp) const
{
    // The light greens and blues of the classic graph on dark panels; stronger tones
    // on light ones, where those would fade into the background.
    const bool dark = palette().color(QPalette::Base).lightness() < 128;
    if (ftp)
        return dark ? QColor(0xBB, 0xDD, 0xFF) : QColor(0x2F, 0x7D, 0xE1);
    return dark ? QColor(0xB3, 0xFF, 0xB3) : QColor(0x2E, 0xAA, 0x5C);
}

void TSpeedGraph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    const QRect r = rect();
    p.fillRect(r, base);

    // Quarter lines behind the columns.
    const QColor grid = Mix(base, text, 0.08);
    for (int q = 1; q < 4; ++q)
        p.fillRect(QRect(r.left(), r.top() + r.height() * q / 4, r.width(), 1), grid);

    const QRect inner = r.adjusted(1, 1, -1, -1);
    const int h = inner.height();
    const auto& cols = model_.Columns();
    // x starts as the left edge of the newest column, flush with the inner right edge. Each step
    // moves one column width left, and the loop stops once a column would lie wholly left of the
    // inner area.
    int x = inner.right() + 1 - kColumnWidth;
    for (auto it = cols.rbegin(); it != cols.rend() && x + kColumnWidth > inner.left(); ++it, x -= kColumnWidth) {
        // Percent is scaled to the inner height, so 50 of 16 pixels gives 8. Columns that round
        // down to zero draw nothing.
        const int barH = it->Percent * h / 100;
        if (barH <= 0)
            continue;
        const QColor c = KindColour(it->Kind == TSpeedKind::Ftp);
        QColor body = c;
        body.setAlphaF(0.55);
        const int top = inner.bottom() + 1 - barH;
        // The leftmost column may straddle the inner edge; clamping left and shrinking w clips it
        // to the inner area.
        const int left = std::max(x, inner.left());
        const int w = x + kColumnWidth - left;
        p.fillRect(QRect(left, top, w, barH), body);
        p.fillRect(QRect(left, top, w, 1), c);  // a bright edge traces the curve
    }

    // A thin frame so the panel reads as one control on any palette.
    p.setPen(Mix(base, text, 0.25));
    // Shrinking by one keeps the one-pixel pen inside the widget at the right and bottom edges.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

} // namespace tq
