/*
 * Tests a five-box condition dialog whose checked boxes encode an integer code. The constructor
 * checks the boxes for a code, and Click toggles a box only while it is enabled. Code reads the
 * code back from the boxes that are both checked and enabled. Checking "不比较" or "不同" disables the
 * other boxes. Some combinations of the comparison boxes give the same codes as those two.
 */
#include "ui/CompTjSet.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

using B = TCompTjBox;

TEST(CompTjSet, EveryCodeChecksItsBoxesAndComesBackUnchanged) {
    struct Row {
        int32_t code;
        bool notCompared, different, equal, greater, smaller;
    };
    // Codes 1, 2 and 4 each check one comparison box, 5 and 6 add Equal to one of them, and 3 and
    // 7 each check one of the locking boxes.
    const Row rows[] = {
        {0, false, false, false, false, false}, {1, false, false, false, true, false},
        {2, false, false, false, false, true},  {3, false, true, false, false, false},
        {4, false, false, true, false, false},  {5, false, false, true, true, false},
        {6, false, false, true, false, true},   {7, true, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        TCompTjSet d(r.code);
        EXPECT_EQ(d.Box(B::NotCompared).Checked, r.notCompared);
        EXPECT_EQ(d.Box(B::Different).Checked, r.different);
        EXPECT_EQ(d.Box(B::Equal).Checked, r.equal);
        EXPECT_EQ(d.Box(B::Greater).Checked, r.greater);
        EXPECT_EQ(d.Box(B::Smaller).Checked, r.smaller);
        // "不比较" and "不同" lock the other boxes from the start.
        const bool locked = r.code == 7 || r.code == 3;
        EXPECT_EQ(d.Box(B::Greater).Enabled, !locked);
        EXPECT_EQ(d.Code(), r.code);
    }
    // 9 is outside the table and reads back as 0.
    EXPECT_EQ(TCompTjSet(9).Code(), 0);
}

TEST(CompTjSet, NotComparedAndDifferentLockTheOthersAndOnlyEnabledBoxesCount) {
    TCompTjSet d(5);  // "大于" and "相同"
    d.Click(B::Different);
    EXPECT_TRUE(d.Box(B::Different).Checked);
    for (B b : {B::NotCompared, B::Equal, B::Greater, B::Smaller}) EXPECT_FALSE(d.Box(b).Enabled);
    EXPECT_EQ(d.Code(), 3);
    // Equal keeps its check while disabled. When Different is cleared, the earlier Greater and
    // Equal checks give 5 again.
    d.Click(B::Equal);  // disabled: no change
    EXPECT_TRUE(d.Box(B::Equal).Checked);

    d.Click(B::Different);
    EXPECT_EQ(d.Code(), 5);
    d.Click(B::NotCompared);
    EXPECT_FALSE(d.Box(B::Different).Enabled);
    EXPECT_EQ(d.Code(), 7);
    // Trace: clearing NotCompared gives 5, clicking Greater turns it off (4), and clicking Smaller
    // adds 2, giving 6.
    d.Click(B::NotCompared);
    d.Click(B::Greater);
    d.Click(B::Smaller);
    EXPECT_EQ(d.Code(), 6);

    // Boxes checked but disabled do not count.
    TCompTjSet n(7);
    // After NotCompared is cleared, checking Greater, Smaller and Equal yields 7 without the
    // locking box.
    n.Click(B::NotCompared);
    n.Click(B::Greater);
    n.Click(B::Smaller);
    n.Click(B::Equal);
    EXPECT_EQ(n.Code(), 7);  // the three make 7 too, as "大于+小于+等于=不比较"
    n.Click(B::Different);
    EXPECT_EQ(n.Code(), 3);
    // Clearing Different and then Equal leaves Greater with Smaller, which reads as 3.
    n.Click(B::Different);
    n.Click(B::Equal);
    EXPECT_EQ(n.Code(), 3);  // "大于+小于=不同"
    EXPECT_STREQ(TCompTjSet::BoxCaption(B::NotCompared), "不比较");
}

} // namespace
} // namespace tq
