/*
 * Checks TFormDeleAskFm, whose two checkboxes start from the constructor's flags.
 * RunDeleteAskDialog shows it modally; on Ok it writes both ticks back to the caller's flags and
 * returns true, and on cancel it returns false and leaves them unchanged.
 */
#include "ui/qt/DeleteAskDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TEST(DeleteAskDialog, ShowsTheQuestionAndReturnsTheTicks) {
    test::QtApp();
    {
        // The two flags set the starting state of the partial-file box and the completed-file box,
        // in that order.
        TFormDeleAskFm dlg(nullptr, true, false);
        EXPECT_EQ(StdStr(dlg.windowTitle()), "删除确认");
        bool textShown = false;
        for (QLabel* l : dlg.findChildren<QLabel*>())
            textShown = textShown || StdStr(l->text()) == "您确定想永久删除这些项目吗?";
        EXPECT_TRUE(textShown);
        EXPECT_EQ(StdStr(dlg.DeletePartialBox()->text()), "删除未下载完成的文件");
        EXPECT_EQ(StdStr(dlg.DeleteCompletedBox()->text()), "删除已下载的文件");
        EXPECT_TRUE(dlg.DeletePartialBox()->isChecked());
        EXPECT_FALSE(dlg.DeleteCompletedBox()->isChecked());
    }

    bool partial = true, completed = false;
    // Both ticks are flipped before Ok, so the written values differ from the inputs and each
    // write is visible.
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormDeleAskFm*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->DeletePartialBox()->setChecked(false);
        dlg->DeleteCompletedBox()->setChecked(true);
        QTest::keyClick(w, Qt::Key_Return);  // "确定" is the default
    });
    EXPECT_TRUE(RunDeleteAskDialog(nullptr, partial, completed));
    EXPECT_FALSE(partial);
    EXPECT_TRUE(completed);

    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormDeleAskFm*>(w);
        ASSERT_NE(dlg, nullptr);
        // The partial box is changed and then the dialog is escaped, so the caller's flag keeps
        // its earlier false.
        dlg->DeletePartialBox()->setChecked(true);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_FALSE(RunDeleteAskDialog(nullptr, partial, completed));
    EXPECT_FALSE(partial);  // untouched by a cancelled dialog
}

} // namespace
} // namespace tq
