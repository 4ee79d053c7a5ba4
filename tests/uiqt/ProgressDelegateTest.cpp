/*
 * Tests TProgressDelegate, which draws a cell as a bar filled up to the percentage stored under
 * kPercentRole, with the display text on top. The fixture fixes the palette and paints the cell of
 * a one-cell model into a white 100 x 20 image, so single pixels can be compared with known
 * colours. PercentOf is checked on its own against a range of role values.
 */
#include "ui/qt/ProgressDelegate.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <gtest/gtest.h>

#include "tests/uiqt/QtApp.h"

namespace tq {
namespace {

class ProgressDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::QtApp();
        model.setRowCount(1);
        model.setColumnCount(1);
        view.setModel(&model);
        // A fixed palette, so the fill and highlight colours do not depend on the platform theme.
        pal = view.palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        pal.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xC0));
        pal.setColor(QPalette::HighlightedText, Qt::white);
    }

    // The cell painted into a 100 x 20 image.
    QImage Paint(const QVariant& percent, const QString& text, bool selected = false)
    {
        model.setData(model.index(0, 0), text, Qt::DisplayRole);
        model.setData(model.index(0, 0), percent, TProgressDelegate::kPercentRole);
        QImage img(100, 20, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, 100, 20);
        opt.palette = pal;
        opt.state = QStyle::State_Enabled | QStyle::State_Active;
        if (selected)
            opt.state |= QStyle::State_Selected;
        opt.widget = &view;
        opt.font = view.font();
        opt.fontMetrics = QFontMetrics(opt.font);
        // Paints directly without showing the view, which only supplies the widget and font for
        // the option.
        delegate.paint(&p, opt, model.index(0, 0));
        p.end();
        return img;
    }

    QStandardItemModel model;
    QTableView view;
    QPalette pal;
    TProgressDelegate delegate;
};

TEST_F(ProgressDelegateTest, PercentOfTheRole)
{
    struct Row {
        QVariant value;
        int percent;
    } rows[] = {
        {QVariant(50), 50}, {QVariant(0), 0}, {QVariant(150), 100}, {QVariant(-1), -1},
        {QVariant(), -1},   {QVariant(QStringLiteral("abc")), -1},
    };
    for (const Row& r : rows) {
        model.setData(model.index(0, 0), r.value, TProgressDelegate::kPercentRole);
        EXPECT_EQ(TProgressDelegate::PercentOf(model.index(0, 0)), r.percent) << r.value.toString().toStdString();
    }
}

TEST_F(ProgressDelegateTest, BarFillsUpToThePercent)
{
    const QImage img = Paint(30, QString());
    const QRgb fill = pal.color(QPalette::Highlight).rgb();
    // At 30 % of a 100-pixel cell the fill ends near x = 30, so x = 10 is filled and x = 80 is the
    // track.
    EXPECT_EQ(img.pixel(10, 10), fill);   // inside the first 30 %
    EXPECT_NE(img.pixel(80, 10), fill);   // the track
    // The track is drawn, not left as the white background.
    EXPECT_NE(img.pixel(80, 10), qRgb(255, 255, 255));

    const QImage full = Paint(100, QString());
    EXPECT_EQ(full.pixel(90, 10), fill);
}

TEST_F(ProgressDelegateTest, NoPercentIsAPlainCell)
{
    // -1 draws no bar, so both sides stay white.
    const QImage img = Paint(-1, QString());
    EXPECT_EQ(img.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(80, 10), qRgb(255, 255, 255));
}

// On a selected row the bar is not drawn in the highlight colour, or it would vanish.
TEST_F(ProgressDelegateTest, SelectedRowKeepsTheBarVisible)
{
    const QImage img = Paint(50, QString(), true);
    // The fill and the track still differ on a selected row.
    EXPECT_NE(img.pixel(10, 10), img.pixel(80, 10));
    EXPECT_NE(img.pixel(10, 10), pal.color(QPalette::Highlight).rgb());
}

TEST_F(ProgressDelegateTest, TextIsWrittenOnTheBar)
{
    const QImage blank = Paint(40, QString());
    const QImage text = Paint(40, QStringLiteral("40%"));
    // Only a difference is required; the exact text pixels are not checked.
    EXPECT_NE(blank, text);
}

} // namespace
} // namespace tq
