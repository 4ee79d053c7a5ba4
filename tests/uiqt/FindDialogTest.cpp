/*
 * Tests the find dialog, which opens with the name, URL and comment boxes all ticked.
 * RunFindDialog copies the text and ticks into TFindArgs only when it ends confirmed, and driving
 * it from inside exec uses WhenModal.
 */
#include "ui/qt/FindDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TEST(FindDialog, StartsWithEveryFieldTickedAndReturnsTextAndTicks) {
    test::QtApp();
    TFindArgs args;
    {
        // This dialog lives in its own scope, so it is gone before RunFindDialog opens the modal
        // one.
        TFormDLFind dlg(nullptr, args);
        EXPECT_EQ(StdStr(dlg.windowTitle()), "查找");
        EXPECT_TRUE(dlg.NameBox()->isChecked());
        EXPECT_TRUE(dlg.UrlBox()->isChecked());
        EXPECT_TRUE(dlg.CommentBox()->isChecked());
        ASSERT_EQ(dlg.findChildren<QGroupBox*>().size(), 1);
        EXPECT_EQ(StdStr(dlg.findChildren<QGroupBox*>()[0]->title()), "查找选项");
    }
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormDLFind*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->TextEdit()->setText(QStringLiteral("歌"));
        // keyClicks types at the cursor after the set text, giving "歌.mp3".
        QTest::keyClicks(dlg->TextEdit(), QStringLiteral(".mp3"));
        dlg->UrlBox()->setChecked(false);
        // Return in the text field confirms like OK.
        QTest::keyClick(dlg->TextEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(RunFindDialog(nullptr, args));
    EXPECT_EQ(args.Text, "歌.mp3");
    EXPECT_TRUE(args.InName);
    EXPECT_FALSE(args.InURL);
    EXPECT_TRUE(args.InComment);
}

TEST(FindDialog, OnlyCancelAndEscCancel) {
    test::QtApp();
    struct Case {
        const char* how;
        std::function<void(TFormDLFind*)> close;
        bool confirmed;
    };
    // Only Cancel and Esc keep the old text; closing the window frame counts as confirmed, like
    // OK.
    const Case cases[] = {
        {"取消", [](TFormDLFind* d) { QTest::mouseClick(d->CancelButton(), Qt::LeftButton); }, false},
        {"Esc", [](TFormDLFind* d) { QTest::keyClick(d->TextEdit(), Qt::Key_Escape); }, false},
        {"frame", [](TFormDLFind* d) { d->close(); }, true},
        {"确定", [](TFormDLFind* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); }, true},
    };
    for (const Case& c : cases) {
        TFindArgs args;
        args.Text = "old";
        test::WhenModal([&c](QWidget* w) {
            auto* dlg = qobject_cast<TFormDLFind*>(w);
            ASSERT_NE(dlg, nullptr);
            dlg->TextEdit()->setText(QStringLiteral("new"));
            c.close(dlg);
        });
        // The how string names the failing case in the test output.
        EXPECT_EQ(RunFindDialog(nullptr, args), c.confirmed) << c.how;
        EXPECT_EQ(args.Text, c.confirmed ? "new" : "old") << c.how;
    }
}

} // namespace
} // namespace tq
