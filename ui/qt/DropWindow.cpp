/*
 * Draws the small always-on-top drop window and turns drags, clicks and drops on it into signals.
 * While idle it shows the application icon. While active it draws a column graph from
 * AddGraphColumn and a percent text set by SetDropProgress, with a bevelled one-pixel frame in
 * both states. It can be moved by dragging with the left button, through the compositor under
 * Wayland. A dropped URL or first non-blank text line is emitted through urlDropped.
 */
#include "ui/qt/DropWindow.h"

#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWindow>

namespace tq {

namespace {

// Unpacks a 0xRRGGBB value, for example 0x336699 gives red 0x33, green 0x66 and blue 0x99. The
// overload below packs it back, dropping alpha.
QColor Rgb(uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

uint32_t Rgb(const QColor& c)
{
    return (static_cast<uint32_t>(c.red()) << 16) | (static_cast<uint32_t>(c.green()) << 8) |
           static_cast<uint32_t>(c.blue());
}

// A frameless window cannot be placed by the program under Wayland; there the
// compositor moves it.
bool CompositorMoves()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

// The graph is sized to the area DropGraphArea gives for the fixed window size.
TFormDrop::TFormDrop(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      textColour_(Rgb(kDropTextColour)),
      graph_(DropGraphArea(kDropWindowSize, kDropWindowSize).Width,
             DropGraphArea(kDropWindowSize, kDropWindowSize).Height)
{
    setFixedSize(kDropWindowSize, kDropWindowSize);
    setAcceptDrops(true);
    // Closing this window must not end the application when it is the last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // paintEvent fills the whole rectangle each time, so Qt can skip clearing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowIcon(AppIcon());
}

void TFormDrop::SetIdle(bool idle)
{
    // Only a real change clears the graph. Entering or leaving idle mode therefore always starts
    // with an empty graph.
    if (idle == idle_)
        return;
    idle_ = idle;
    graph_.Clear();
    update();
}

void TFormDrop::AddGraphColumn(int percent, const QColor& colour, bool fromFtp, bool useColour)
{
    // ftpShown_ follows the latest call even while idle, but the column itself is thrown away
    // then.
    ftpShown_ = fromFtp;
    if (idle_)
        return;
    graph_.AddColumn(percent, Rgb(colour), useColour);
    update();
}

void TFormDrop::SetDropProgress(int percent, const QColor& textColour)
{
    percent_ = DropClampPercent(percent);
    textColour_ = textColour;
    update();
}

QString TFormDrop::Text() const
{
    return QStr(DropText(percent_, ftpShown_));
}

void TFormDrop::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    p.fillRect(rect(), Rgb(kDropBackground));

    if (idle_) {
        AppIcon().paint(&p, QRect(2, 2, w - 4, h - 4));
    } else {
        const TDropRect g = DropGraphArea(w, h);
        p.save();
        p.setClipRect(g.Left, g.Top, g.Width, g.Height);
        const auto& cols = graph_.Columns();
        for (size_t i = 0; i < cols.size(); ++i) {
            // A column whose top is at or below the area's height has nothing to draw. Each other
            // column is filled from its top down to the bottom of the graph area.
            if (cols[i].Top >= g.Height)
                continue;
            p.fillRect(QRect(g.Left + graph_.ColumnLeft(i), g.Top + cols[i].Top, kDropColumnWidth,
                             g.Height - cols[i].Top),
                       Rgb(cols[i].Colour));
        }
        p.restore();

        // 8-point bold, made smaller when "100%" would not fit the strip in the
        // current font, and centred in the strip.
        const TDropRect strip = DropTextStrip(w);
        const QString text = Text();
        QFont f = font();
        f.setPointSize(8);
        f.setBold(true);
        // Steps down one pixel at a time while the text is wider than the strip, stopping at 6
        // pixels. Example: starting at 11 px and too wide, it tries 10, 9 and so on down to 6 at
        // the least.
        for (int px = QFontInfo(f).pixelSize(); px > 6 && QFontMetrics(f).horizontalAdvance(text) > strip.Width;)
            f.setPixelSize(--px);
        p.setFont(f);
        p.setPen(textColour_);
        p.drawText(QRect(strip.Left, kDropTextTop, strip.Width, strip.Bottom() - kDropTextTop + 2),
                   Qt::AlignHCenter | Qt::AlignVCenter, text);
    }

    // A one-pixel frame and a bevel inside it, drawn as filled lines so they stay
    // one pixel wide at every scale.
    const QColor frame(0x4A, 0x5A, 0x6A);
    const QColor light(0x7A, 0x8C, 0x9E);
    const QColor shade(0x1A, 0x22, 0x2A);
    p.fillRect(QRect(0, 0, w, 1), frame);
    p.fillRect(QRect(0, h - 1, w, 1), frame);
    p.fillRect(QRect(0, 0, 1, h), frame);
    p.fillRect(QRect(w - 1, 0, 1, h), frame);
    p.fillRect(QRect(1, 1, w - 2, 1), light);
    p.fillRect(QRect(1, 1, 1, h - 2), light);
    p.fillRect(QRect(1, h - 2, w - 2, 1), shade);
    p.fillRect(QRect(w - 2, 1, 1, h - 2), shade);
}

void TFormDrop::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // If the compositor takes the move, the window does not track the drag itself. If it refuses,
    // or this is not Wayland, the drag falls back to moving the window here.
    if (CompositorMoves() && windowHandle() && windowHandle()->startSystemMove())
        return;
    dragging_ = true;
    // The press position inside the window is kept, so the same point stays under the cursor while
    // moving.
    dragOffset_ = event->position().toPoint();
}

void TFormDrop::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    // The new top-left corner is the cursor's global position minus that offset. Listeners receive
    // it through positionChanged.
    const QPoint topLeft = event->globalPosition().toPoint() - dragOffset_;
    move(topLeft);
    emit positionChanged(topLeft);
}

void TFormDrop::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TFormDrop::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A double click ends any drag begun by its first press before it activates.
        dragging_ = false;
        emit activated();
    }
}

void TFormDrop::setContextMenu(QMenu* menu)
{
    menu_ = menu;
}

void TFormDrop::contextMenuEvent(QContextMenuEvent* event)
{
    // Without a menu set by setContextMenu, right clicks do nothing.
    if (menu_)
        menu_->popup(event->globalPos());
}

// The first valid non-empty URL wins. Otherwise the first non-blank line of plain text is used,
// trimmed. With no data, or neither kind, the result is empty.
QString TFormDrop::DroppedUrl(const QMimeData* data)
{
    if (!data)
        return QString();
    if (data->hasUrls()) {
        for (const QUrl& u : data->urls()) {
            if (u.isValid() && !u.isEmpty())
                return u.toString();
        }
    }
    if (data->hasText()) {
        const QStringList lines = data->text().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QString t = line.trimmed();
            if (!t.isEmpty())
                return t;
        }
    }
    return QString();
}

void TFormDrop::dragEnterEvent(QDragEnterEvent* event)
{
    // Some sources hand their data out only while the drag is over the window.
    enteredUrl_ = DroppedUrl(event->mimeData());
    if (enteredUrl_.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TFormDrop::dragMoveEvent(QDragMoveEvent* event)
{
    // Reached only after dragEnterEvent has accepted, so every position inside the window takes
    // the copy.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TFormDrop::dropEvent(QDropEvent* event)
{
    // Data read at drop time takes precedence, and the value cached on entry is only a fallback.
    // The cache is cleared either way so it cannot leak into a later drop.
    QString url = DroppedUrl(event->mimeData());
    if (url.isEmpty())
        url = enteredUrl_;
    enteredUrl_.clear();
    if (url.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit urlDropped(url);
}

} // namespace tq
