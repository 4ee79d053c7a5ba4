/*
 * Tests the function wizard in two parts: TFunWisePages, which walks four pages and finishes on
 * the last one, and the read and save functions, which move the wizard's choices between a
 * TQNoption store and TFunWiseChoices.
 */
#include "ui/FunWise.h"

#include <gtest/gtest.h>

#include "config/TQnOptionDef.h"
#include "tests/support/TestSupport.h"

namespace tq {
namespace {

// Back on page 0 stays put, and Next returns true only when pressed on the last page, where its
// caption turns to the finishing word.
TEST(FunWise, PagesWalkForwardAndBackAndTheLastNextFinishes) {
    TFunWisePages walk;
    EXPECT_EQ(walk.Page(), 0);
    EXPECT_FALSE(walk.BackEnabled());
    EXPECT_STREQ(walk.NextCaption(), "下一步");
    walk.Back();
    EXPECT_EQ(walk.Page(), 0);
    EXPECT_FALSE(walk.Next());
    EXPECT_FALSE(walk.Next());
    EXPECT_TRUE(walk.BackEnabled());
    EXPECT_STREQ(walk.NextCaption(), "下一步");
    EXPECT_FALSE(walk.Next());
    EXPECT_EQ(walk.Page(), 3);
    EXPECT_STREQ(walk.NextCaption(), "完成");
    walk.Back();
    EXPECT_STREQ(walk.NextCaption(), "下一步");
    EXPECT_FALSE(walk.Next());
    // Next on page 3 finishes and leaves the page at 3.
    EXPECT_TRUE(walk.Next());
    EXPECT_EQ(walk.Page(), 3);
}

TEST(FunWise, ReadsThePresetsAndWritesTheChoices) {
    test::TempDir tmp;
    // A fresh option store in a temporary folder, so every option starts unset.
    TQNoption options{tmp.file("registry.db")};
    const TFunWiseChoices defaults = ReadFunWiseChoices(options);
    EXPECT_EQ(defaults, TFunWiseChoices{});  // full mode, menus and toolbars shown, no text

    TFunWiseChoices chosen;
    chosen.Mode = kDownloadMode;
    chosen.ShowFTPMenu = false;
    chosen.ShowFTPTool = false;
    chosen.TextToolBar = true;
    // The previous choices are passed in so that Save can report whether the mode changed.
    TFunWiseResult r = SaveFunWiseChoices(options, defaults, chosen);
    EXPECT_TRUE(r.Saved);
    EXPECT_TRUE(r.ModeChanged);
    // The download mode is stored as ioNoAutoCreateFtp 1, and each flag is stored as 0 or 1.
    EXPECT_EQ(options.ReadIntOpt(ioNoAutoCreateFtp), 1);
    EXPECT_EQ(options.ReadIntOpt(ioShowDLMenu), 1);
    EXPECT_EQ(options.ReadIntOpt(ioShowFTPMenu), 0);
    EXPECT_EQ(options.ReadIntOpt(ioShowDLTool), 1);
    EXPECT_EQ(options.ReadIntOpt(ioShowFTPTool), 0);
    EXPECT_EQ(options.ReadIntOpt(ioTextToolBar), 1);
    EXPECT_EQ(ReadFunWiseChoices(options), chosen);

    // The same mode again: saved, not changed.
    const TFunWiseChoices now = ReadFunWiseChoices(options);
    chosen.ShowDLMenu = false;
    r = SaveFunWiseChoices(options, now, chosen);
    EXPECT_TRUE(r.Saved);
    EXPECT_FALSE(r.ModeChanged);
    EXPECT_EQ(options.ReadIntOpt(ioShowDLMenu), 0);

    // A stored mode that is neither 0 nor 1 reads as the full mode.
    options.WriteIntOpt(ioNoAutoCreateFtp, 7);
    // An out-of-range stored mode falls back to the full mode instead of failing.
    EXPECT_EQ(ReadFunWiseChoices(options).Mode, kFullMode);
}

} // namespace
} // namespace tq
