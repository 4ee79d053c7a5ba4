#include "ui/qt/BlockGraph.h"

#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "tests/uiqt/QtApp.h"

namespace tq {
namespace {

class BlockGraphTest : public ::testing::Test {
protected:
    void SetUp() override { test::QtApp(); }

    // A graph whose paint area is cols x rows cells.
    void Size(TBlockGraph& g, int cols, int rows)
    {
        g.resize(cols * kBlockCellSize + g.ScrollBar()->sizeHint().width(), rows * kBlockCellSize);
    }
    static QRgb Cell(const QImage& img, int col, int row)
    {
        return img.pixel(col * kBlockCellSize + kBlockCellSize / 2, row * kBlockCellSize + kBlockCellSize / 2);
    }
    static QImage Shot(TBlockGraph& g) { return g.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(BlockGraphTest, CellsShowTheirKindAndTheRestIsBackground)
{
    TBlockGraph g;
    Size(g, 4, 3);
    g.SetBlockView({kBlockViewNotDone, kBlockViewDone, kBlockViewInProgress, kBlockViewDone, kBlockViewDone});
    const QImage img = Shot(g);
    const QRgb base = g.palette().color(QPalette::Base).rgb();
    const QRgb notDone = Cell(img, 0, 0), done = Cell(img, 1, 0), busy = Cell(img, 2, 0);
    EXPECT_NE(notDone, base);
    EXPECT_NE(notDone, done);
    EXPECT_NE(done, busy);
    EXPECT_EQ(Cell(img, 3, 0), done);
    EXPECT_EQ(Cell(img, 0, 1), done);   // the fifth entry starts the second row
    EXPECT_EQ(Cell(img, 1, 1), base);   // past the end
    EXPECT_EQ(img.pixel(0, 0), base);   // the gap round a cell
    EXPECT_FALSE(g.ScrollBar()->isEnabled());
}

TEST_F(BlockGraphTest, ScrollBarMovesTheRowsShown)
{
    TBlockGraph g;
    Size(g, 5, 2);
    std::vector<uint8_t> map(50, kBlockViewNotDone);
    map[40] = kBlockViewDone;  // the first cell of row 8
    g.SetBlockView(map);
    QScrollBar* bar = g.ScrollBar();
    EXPECT_EQ(bar->objectName(), QStringLiteral("ScrollBarBLSHOW"));
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), 8);   // 10 rows, 2 visible
    const QRgb before = Cell(Shot(g), 0, 0);
    bar->setValue(8);
    EXPECT_EQ(g.Layout().Position, 8);
    EXPECT_NE(Cell(Shot(g), 0, 0), before);

    // A shorter map keeps a position that exists.
    g.SetBlockView(std::vector<uint8_t>(12, kBlockViewDone));
    EXPECT_EQ(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(g.Layout().Cells.size(), 7u);
}

// Narrower than one cell: no columns, nothing painted, and no crash.
TEST_F(BlockGraphTest, NarrowWidgetPaintsNothing)
{
    TBlockGraph g;
    g.SetBlockView(std::vector<uint8_t>(100, kBlockViewDone));
    for (int w : {0, 5, g.ScrollBar()->sizeHint().width() + 10}) {
        g.resize(w, 50);
        const QImage img = g.grab().toImage();
        EXPECT_EQ(g.Layout().Columns, 0) << w;
        EXPECT_FALSE(g.ScrollBar()->isEnabled()) << w;
        (void)img;
    }
}

// The initial map (a single 255) shows an empty graph.
TEST_F(BlockGraphTest, StartsEmpty)
{
    TBlockGraph g;
    Size(g, 4, 2);
    const QImage img = Shot(g);
    EXPECT_EQ(Cell(img, 0, 0), g.palette().color(QPalette::Base).rgb());
}

// On a dark palette the cells still stand out from the background.
TEST_F(BlockGraphTest, CellsReadOnADarkPalette)
{
    TBlockGraph g;
    QPalette dark = g.palette();
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::Text, QColor(0xE6, 0xE6, 0xE6));
    g.setPalette(dark);
    Size(g, 3, 1);
    g.SetBlockView({kBlockViewNotDone, kBlockViewDone, kBlockViewInProgress});
    const QImage img = Shot(g);
    for (int c = 0; c < 3; ++c) {
        const QColor cell(Cell(img, c, 0));
        EXPECT_GT(cell.lightness() - 0x1E, 12) << c;
    }
}

} // namespace
} // namespace tq
