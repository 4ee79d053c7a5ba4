/*
 * Tests the speed graph's arithmetic and buffering: SpeedPercent turns bytes per second into a
 * percentage of a full scale, and TSpeedGraphModel keeps a bounded list of capped columns that
 * only takes a value when the active transfer kinds and the shown kind allow it.
 */
#include "ui/SpeedGraphModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tq {
namespace {

TEST(SpeedGraphModel, PercentOfTheFullScale)
{
    // Each row gives bytes per second, the full scale bl and the expected percent: 4096 against 8
    // gives 50, 1023 against 1 truncates to 99, and a bl of zero or below acts as 8.
    struct Row {
        int64_t bytes;
        int32_t bl;
        int64_t percent;
    } rows[] = {
        {8192, 8, 100},
        {4096, 8, 50},
        {4096, 0, 50},    // 0 counts as 8
        {4096, -3, 50},
        {1023, 1, 99},
        {102400, 100, 100},
        {204800, 100, 200},  // not capped here
        {-1, 8, 0},
        {std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int64_t>::max() / 1024 * 100},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SpeedPercent(r.bytes, r.bl), r.percent) << r.bytes << " " << r.bl;
}

TEST(SpeedGraphModel, ColumnsAreCappedAndKeepTheirKind)
{
    // With three columns and a full scale of 10, 20480 works out to 200 and is stored as 100, 5120
    // gives 50 and 1024 gives 10.
    TSpeedGraphModel m(3);
    m.SetFullScale(10);
    EXPECT_TRUE(m.AddValue(20480, TSpeedKind::Download));
    EXPECT_TRUE(m.AddValue(5120, TSpeedKind::Ftp));
    ASSERT_EQ(m.Columns().size(), 2u);
    EXPECT_EQ(m.Columns()[0].Percent, 100);
    EXPECT_EQ(m.Columns()[0].BytesPerSecond, 20480);
    EXPECT_EQ(m.Columns()[1].Percent, 50);
    EXPECT_EQ(m.Columns()[1].Kind, TSpeedKind::Ftp);
    m.AddValue(0, TSpeedKind::Download);
    m.AddValue(1024, TSpeedKind::Download);
    // The fourth value pushes out the first column, so index 0 now holds the 5120 Ftp value.
    ASSERT_EQ(m.Columns().size(), 3u);  // the oldest scrolled out
    EXPECT_EQ(m.Columns()[0].Percent, 50);
    EXPECT_EQ(m.Columns()[2].Percent, 10);
}

// Only while both kinds run is the one not shown ignored.
TEST(SpeedGraphModel, BothActiveIgnoresTheOtherKind)
{
    struct Row {
        bool downloading, transferring;
        TSpeedKind shown;
        bool takesDownload, takesFtp;
    } rows[] = {
        {false, false, TSpeedKind::Download, true, true},
        {true, false, TSpeedKind::Ftp, true, true},
        {false, true, TSpeedKind::Download, true, true},
        {true, true, TSpeedKind::Download, true, false},
        {true, true, TSpeedKind::Ftp, false, true},
    };
    for (const Row& r : rows) {
        TSpeedGraphModel m;
        m.SetActivity(r.downloading, r.transferring, r.shown);
        EXPECT_EQ(m.AddValue(100, TSpeedKind::Download), r.takesDownload);
        EXPECT_EQ(m.AddValue(100, TSpeedKind::Ftp), r.takesFtp);
        EXPECT_EQ(m.Columns().size(), size_t(r.takesDownload) + size_t(r.takesFtp));
    }
}

} // namespace
} // namespace tq
