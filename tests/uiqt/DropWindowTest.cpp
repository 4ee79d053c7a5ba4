/*
 * Tests the 35×35 frameless, always-on-top tool window that takes dropped links and shows
 * progress. While idle it shows an icon; when active it draws a bar graph whose newest column sits
 * at the right edge of the area DropGraphArea gives. Tests grab the widget into an image and
 * compare pixels. They send synthetic drag, drop, mouse and context-menu events straight to the
 * widget, and watch its signals with QSignalSpy.
 */
#include "ui/qt/DropWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>

#include "tests/uiqt/QtApp.h"

namespace tq {
namespace {

class DropWindowTest : public ::testing::Test {
protected:
    void SetUp() override { test::QtApp(); }
    // Converting to RGB32 makes pixels compare exactly against qRgb values whatever format grab
    // returns.
    QImage Shot() { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // A pixel of the newest column, n pixels above the graph's bottom.
    QRgb Newest(const QImage& img, int n = 0)
    {
        const TDropRect g = DropGraphArea(kDropWindowSize, kDropWindowSize);
        // Subtracting 1 from Right and Bottom treats them as one past the last pixel; n counts
        // rows upward, so n = 14 is the 15th row from the bottom.
        return img.pixel(g.Right() - 1, g.Bottom() - 1 - n);
    }
    TFormDrop w;
};

TEST_F(DropWindowTest, IsASmallToolWindowThatStaysOnTop)
{
    EXPECT_EQ(w.size(), QSize(35, 35));
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_TRUE((f & Qt::WindowType_Mask) == Qt::Tool);
    EXPECT_TRUE(f & Qt::FramelessWindowHint);
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_TRUE(w.Idle());
}

TEST_F(DropWindowTest, IdleShowsTheIconActiveShowsTheGraph)
{
    const QImage idle = Shot();
    EXPECT_NE(idle.pixel(17, 17), qRgb(0, 0, 0));  // the icon is there

    // While idle, columns are not drawn, but the FTP mark is still taken.
    w.AddGraphColumn(100, Qt::red, true, true);
    EXPECT_TRUE(w.Graph().Columns().empty());
    EXPECT_TRUE(w.FtpShown());

    w.SetIdle(false);
    w.AddGraphColumn(100, Qt::red, false, false);
    QImage img = Shot();
    // With both flags off, the bar is drawn in B3FFB3 instead of the red that was passed; at 477
    // with both on, the passed colour is used.
    EXPECT_EQ(Newest(img), qRgb(0xB3, 0xFF, 0xB3));      // the bar colour
    // A value of 100 fills the graph: 14 rows above the bottom is still bar colour.
    EXPECT_EQ(Newest(img, 14), qRgb(0xB3, 0xFF, 0xB3));  // full height
    EXPECT_EQ(img.pixel(17, 17), qRgb(0, 0, 0));         // no icon behind the graph

    w.AddGraphColumn(50, QColor(0xBB, 0xDD, 0xFF), true, true);
    img = Shot();
    EXPECT_EQ(Newest(img), qRgb(0xBB, 0xDD, 0xFF));
    // 50 reaches only part way, so the same row shows the black background.
    EXPECT_EQ(Newest(img, 14), qRgb(0, 0, 0));           // half height only

    // A negative value gives a column with no bar at all.
    w.AddGraphColumn(-5, Qt::white, false, true);         // an empty column
    EXPECT_EQ(Newest(Shot()), qRgb(0, 0, 0));

    // Going idle and back clears the graph.
    w.SetIdle(true);
    w.SetIdle(false);
    EXPECT_TRUE(w.Graph().Columns().empty());
}

TEST_F(DropWindowTest, ProgressTextIsCappedOrFtp)
{
    // The percentage is clamped to 0–100: 150 shows as 100%, and −5 as 0%.
    w.SetDropProgress(150, Qt::cyan);
    EXPECT_EQ(w.Percent(), 100);
    EXPECT_EQ(w.TextColour(), QColor(Qt::cyan));
    EXPECT_EQ(w.Text(), QStringLiteral("100%"));
    w.SetDropProgress(-5, Qt::yellow);
    EXPECT_EQ(w.Text(), QStringLiteral("0%"));

    w.SetIdle(false);
    w.SetDropProgress(42, Qt::yellow);
    const QImage before = Shot();
    // Some text pixels are drawn in the text colour.
    bool yellow = false;
    // Any reddish, low-blue pixel in the text area counts, since exact glyph pixels depend on the
    // font renderer.
    for (int y = 3; y < 14; ++y)
        for (int x = 2; x < 33; ++x)
            yellow = yellow || (qRed(before.pixel(x, y)) > 200 && qBlue(before.pixel(x, y)) < 80);
    EXPECT_TRUE(yellow);
    w.AddGraphColumn(10, Qt::blue, true, true);
    // A column with the FTP flags makes the text read FTP instead of a percentage.
    EXPECT_EQ(w.Text(), QStringLiteral("FTP"));
}

TEST_F(DropWindowTest, DroppedLinksAreHandedOn)
{
    QSignalSpy spy(&w, &TFormDrop::urlDropped);
    // A drop counts only if the enter event is accepted first, as in a real drag; the result is
    // whether the drop itself was accepted.
    auto drop = [&](QMimeData* data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropped);
        return dropped.isAccepted();
    };

    QMimeData urls;
    urls.setUrls({QUrl(QStringLiteral("http://example.com/a.zip")), QUrl(QStringLiteral("http://example.com/b"))});
    // Of two URLs, only the first is emitted (see 539).
    EXPECT_TRUE(drop(&urls));
    QMimeData text;
    text.setText(QStringLiteral("\n   ftp://host/dir/file.iso  \nsecond line"));
    // From text, the first non-blank line is taken and trimmed of spaces.
    EXPECT_TRUE(drop(&text));
    QMimeData empty;
    // Data with no URLs and text with only whitespace are refused and emit nothing.
    EXPECT_FALSE(drop(&empty));
    QMimeData blank;
    blank.setText(QStringLiteral("  \n "));
    EXPECT_FALSE(drop(&blank));

    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("http://example.com/a.zip"));
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("ftp://host/dir/file.iso"));
}

TEST_F(DropWindowTest, LeftDragMovesAndReportsEveryPosition)
{
    w.move(100, 100);
    QSignalSpy moved(&w, &TFormDrop::positionChanged);
    auto send = [&](QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    };
    // Pressed at local (5,6) with the window at (100,100); each move places the window at global
    // minus that offset, e.g. (115,116) − (5,6) = (110,110), and (205,56) gives (200,50). The
    // local positions of the moves play no part.
    send(QEvent::MouseButtonPress, {5, 6}, {105, 106}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {15, 16}, {115, 116}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, {0, 0}, {205, 56}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {0, 0}, {205, 56}, Qt::LeftButton, Qt::NoButton);
    // After release, movement no longer moves the window or emits.
    send(QEvent::MouseMove, {1, 1}, {300, 300}, Qt::NoButton, Qt::NoButton);  // not dragging

    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.at(0).at(0).toPoint(), QPoint(110, 110));
    EXPECT_EQ(moved.at(1).at(0).toPoint(), QPoint(200, 50));
    EXPECT_EQ(w.pos(), QPoint(200, 50));

    // The right button does not drag.
    send(QEvent::MouseButtonPress, {5, 5}, {205, 55}, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, {9, 9}, {260, 260}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(moved.count(), 2);
}

TEST_F(DropWindowTest, DoubleClickActivatesAndRightClickShowsTheMenu)
{
    QSignalSpy activated(&w, &TFormDrop::activated);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&w, &dbl);
    // A double click emits activated once.
    EXPECT_EQ(activated.count(), 1);

    QContextMenuEvent noMenu(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    // Without a menu set, the event must be ignored without error.
    QApplication::sendEvent(&w, &noMenu);  // no menu set: nothing happens

    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    w.setContextMenu(&menu);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(&w, &ev);
    EXPECT_TRUE(menu.isVisible());
    // Hiding the menu keeps it from staying open after the test.
    menu.hide();
}

} // namespace
} // namespace tq
