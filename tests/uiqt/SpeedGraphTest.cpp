/*
 * Checks TSpeedGraph by grabbing it as an RGB32 image and reading its pixels. The fixture sizes
 * each graph to 60 by 22 with full scale 10. That leaves 20 pixel rows inside the one-pixel frame
 * for 0 to 100 %, so a value of 10*1024 fills them.
 */
#include "ui/qt/SpeedGraph.h"

#include <QImage>
#include <gtest/gtest.h>

#include "tests/uiqt/QtApp.h"

namespace tq {
namespace {

class SpeedGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::QtApp();
        g.resize(60, 22);
        g.SetFullScale(10);
    }
    QImage Shot() { return g.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The bright top edge of the newest column (right end, inside the frame).
    int NewestTop(const QImage& img, QRgb colour)
    {
        // Scans the column one pixel in from the right edge and skips the top and bottom frame
        // rows. A result of -1 means no pixel of that colour, so no bar.
        const int x = img.width() - 2;
        for (int y = 1; y < img.height() - 1; ++y)
            if (img.pixel(x, y) == colour)
                return y;
        return -1;
    }
    TSpeedGraph g;
};

TEST_F(SpeedGraphTest, ColumnHeightFollowsTheScaleAndKindSetsTheColour)
{
    const QRgb down = g.KindColour(false).rgb();
    const QRgb ftp = g.KindColour(true).rgb();
    ASSERT_NE(down, ftp);

    EXPECT_TRUE(g.AddValue(10 * 1024, false));   // 100 %
    EXPECT_EQ(NewestTop(Shot(), down), 1);

    EXPECT_TRUE(g.AddValue(5 * 1024, true));     // 50 % of the 20 inner pixels
    QImage img = Shot();
    // 50 % of 20 rows is 10 rows (y 11 to 20), so the bar's top is y 11.
    EXPECT_EQ(NewestTop(img, ftp), 11);
    // The older column moved one column width to the left.
    EXPECT_EQ(img.pixel(img.width() - 2 - TSpeedGraph::kColumnWidth, 1), down);

    g.AddValue(0, false);                        // no bar, only the background
    img = Shot();
    EXPECT_EQ(NewestTop(img, down), -1);
    EXPECT_EQ(NewestTop(img, ftp), -1);
}

TEST_F(SpeedGraphTest, FullScaleZeroCountsAsEight)
{
    g.SetFullScale(0);
    g.AddValue(4 * 1024, false);
    // With 0 taken as 8, 4*1024 is half of full scale.
    EXPECT_EQ(g.Model().Columns().back().Percent, 50);
}

TEST_F(SpeedGraphTest, WhileBothRunTheOtherKindIsIgnored)
{
    // With both kinds active and the FTP kind shown, download values are refused and add no
    // column. They are taken again once downloads run alone.
    g.SetActivity(true, true, /*showFtp=*/true);
    EXPECT_FALSE(g.Accepts(false));
    EXPECT_FALSE(g.AddValue(10 * 1024, false));
    EXPECT_TRUE(g.Model().Columns().empty());
    EXPECT_TRUE(g.AddValue(10 * 1024, true));
    g.SetActivity(true, false, true);
    EXPECT_TRUE(g.AddValue(10 * 1024, false));
    EXPECT_EQ(g.Model().Columns().size(), 2u);
    g.Clear();
    EXPECT_TRUE(g.Model().Columns().empty());
}

} // namespace
} // namespace tq
