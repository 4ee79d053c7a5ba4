/*
 * Checks the move-ask dialog: its title and two captions, that both ticks start as passed to the
 * constructor, and that RunMoveAskDialog copies the ticks back only on OK. Each run is driven by a
 * callback handed to test::WhenModal beforehand, because the run call blocks until the dialog
 * closes.
 */
#include "ui/qt/MoveAskDialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TEST(MoveAskDialog, TicksStartAsGivenAndComeBackOnlyWhenConfirmed) {
    test::QtApp();
    {
        // Both ticks are passed as true, so both boxes must start checked.
        TFormMoveAskFm dlg(nullptr, true, true);
        EXPECT_EQ(StdStr(dlg.windowTitle()), "属性改变");
        EXPECT_EQ(StdStr(dlg.ChangeSubclassesBox()->text()), "改变子类别的目录属性");
        EXPECT_EQ(StdStr(dlg.MoveFilesBox()->text()), "移动文件到新的目录");
        EXPECT_TRUE(dlg.ChangeSubclassesBox()->isChecked());
        EXPECT_TRUE(dlg.MoveFilesBox()->isChecked());
    }

    bool changeSub = true, moveFiles = true;
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormMoveAskFm*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->MoveFilesBox()->setChecked(false);
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    // OK returns true and writes the ticks back, so changeSub stays true and moveFiles becomes
    // false.
    EXPECT_TRUE(RunMoveAskDialog(nullptr, changeSub, moveFiles));
    EXPECT_TRUE(changeSub);
    EXPECT_FALSE(moveFiles);

    changeSub = moveFiles = true;
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormMoveAskFm*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->ChangeSubclassesBox()->setChecked(false);
        QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    });
    // Cancel returns false and leaves both flags as they were, even though a tick was cleared.
    EXPECT_FALSE(RunMoveAskDialog(nullptr, changeSub, moveFiles));
    EXPECT_TRUE(changeSub);
    EXPECT_TRUE(moveFiles);

    test::WhenModal([](QWidget* w) { w->close(); });  // the frame's close button
    // Closing the window counts as not confirmed.
    EXPECT_FALSE(RunMoveAskDialog(nullptr, changeSub, moveFiles));
}

} // namespace
} // namespace tq
