/*
 * Tests the four-page setup wizard over a TQNoption store kept in a temp file for each test. The
 * pages are preset from the options, and Next and Back walk through them. Finishing writes the
 * choices and reports whether the start mode changed. The keep button writes nothing.
 */
#include "ui/qt/FunWiseDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "config/TQnOptionDef.h"
#include "tests/support/TestSupport.h"
#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

class FunWiseDialogTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Each test gets a fresh store file, so options written by one test never reach another.
    TQNoption options{tmp.file("registry.db")};
};

TEST_F(FunWiseDialogTest, FourPagesPresetFromTheOptions) {
    test::QtApp();
    // ioNoAutoCreateFtp = 1 presets download mode, ioShowFTPMenu = 0 clears that box, and
    // ioTextToolBar = 1 ticks the text toolbar box.
    options.WriteIntOpt(ioNoAutoCreateFtp, 1);
    options.WriteIntOpt(ioShowFTPMenu, 0);
    options.WriteIntOpt(ioTextToolBar, 1);
    TFormFunWise dlg(nullptr, options);
    EXPECT_EQ(StdStr(dlg.windowTitle()), "功能向导");
    EXPECT_EQ(dlg.Pages()->count(), 4);
    dlg.show();
    EXPECT_TRUE(dlg.DownloadModeRadio()->isChecked());
    EXPECT_EQ(StdStr(dlg.FullModeRadio()->text()), "云棹完全模式");
    EXPECT_EQ(StdStr(dlg.DownloadModeRadio()->text()), "云棹下载模式");
    EXPECT_EQ(StdStr(qobject_cast<QGroupBox*>(dlg.FullModeRadio()->parentWidget())->title()), "选择启动模式");
    // ShowDLMenu was not written and comes up ticked.
    EXPECT_TRUE(dlg.ShowDLMenuBox()->isChecked());
    EXPECT_FALSE(dlg.ShowFTPMenuBox()->isChecked());
    EXPECT_TRUE(dlg.TextToolBarBox()->isChecked());
    EXPECT_EQ(StdStr(dlg.ShowFTPToolBox()->text()), "显示FTP客户端工具栏");

    const char* titles[] = {"欢迎", "选择模式", "菜单按钮", "谢谢"};
    // Walks all pages: Back is disabled only on page 0, and Next reads 完成 only on page 3.
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(dlg.Pages()->currentIndex(), page);
        EXPECT_EQ(StdStr(dlg.PageTitle()->text()), titles[page]);
        EXPECT_EQ(dlg.BackButton()->isEnabled(), page > 0);
        EXPECT_EQ(StdStr(dlg.NextButton()->text()), page == 3 ? "完成" : "下一步");
        if (page < 3) QTest::mouseClick(dlg.NextButton(), Qt::LeftButton);
    }
    QTest::mouseClick(dlg.BackButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.Pages()->currentIndex(), 2);
    EXPECT_EQ(StdStr(dlg.NextButton()->text()), "下一步");
    // Walking back and forth never closes the wizard.
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(FunWiseDialogTest, FinishWritesTheChoicesAndReportsAModeChange) {
    test::QtApp();
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormFunWise*>(w);
        ASSERT_NE(dlg, nullptr);
        // On a fresh store, full mode is preset.
        EXPECT_TRUE(dlg->FullModeRadio()->isChecked());
        dlg->DownloadModeRadio()->setChecked(true);
        dlg->ShowFTPToolBox()->setChecked(false);
        // Three Next clicks reach the last page, and the fourth, now 完成, finishes.
        for (int i = 0; i < 4; ++i) QTest::mouseClick(dlg->NextButton(), Qt::LeftButton);
    });
    TFunWiseResult r = RunFunWise(nullptr, options);
    EXPECT_TRUE(r.Saved);
    EXPECT_TRUE(r.ModeChanged);
    // Download mode is stored as ioNoAutoCreateFtp = 1, the cleared box as ioShowFTPTool = 0, and
    // the untouched ShowDLTool stays 1.
    EXPECT_EQ(options.ReadIntOpt(ioNoAutoCreateFtp), 1);
    EXPECT_EQ(options.ReadIntOpt(ioShowFTPTool), 0);
    EXPECT_EQ(options.ReadIntOpt(ioShowDLTool), 1);

    // "不改变设置" writes nothing, whatever was changed on the pages.
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormFunWise*>(w);
        dlg->FullModeRadio()->setChecked(true);
        dlg->ShowDLMenuBox()->setChecked(false);
        QTest::mouseClick(dlg->KeepButton(), Qt::LeftButton);
    });
    r = RunFunWise(nullptr, options);
    EXPECT_FALSE(r.Saved);
    EXPECT_FALSE(r.ModeChanged);
    EXPECT_EQ(options.ReadIntOpt(ioNoAutoCreateFtp), 1);
    // The values from the first run are unchanged.
    EXPECT_EQ(options.ReadIntOpt(ioShowDLMenu), 1);

    // Finishing in the same mode: saved, no restart.
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormFunWise*>(w);
        dlg->TextToolBarBox()->setChecked(true);
        for (int i = 0; i < 4; ++i) QTest::mouseClick(dlg->NextButton(), Qt::LeftButton);
    });
    r = RunFunWise(nullptr, options);
    EXPECT_TRUE(r.Saved);
    // Finishing in the mode already stored saves but reports no mode change.
    EXPECT_FALSE(r.ModeChanged);
    EXPECT_EQ(options.ReadIntOpt(ioTextToolBar), 1);
}

} // namespace
} // namespace tq
