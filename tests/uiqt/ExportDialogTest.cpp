/*
 * Tests the export dialog built from TExportArgs. Its category combo is filled from Classes and
 * preselected by ClassID, and it offers option boxes. OK asks for a file name through the
 * replaceable ChooseSaveFile. Store copies the choices into a TExportArgs. RunExportDialog leaves
 * its arguments unchanged when the dialog is cancelled.
 */
#include "ui/qt/ExportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

TExportArgs SampleArgs() {
    TExportArgs a;
    a.Classes = {
        {201, 0, 0, 0, "正在下载", "/dl"},
        {202, 0, 0, 0, "下载完成", "/dl"},
        {10010, 202, 1, 0, "音乐", "/dl/m"},
    };
    // ClassID selects the third category, the one that should be drawn indented under another.
    a.ClassID = 10010;
    return a;
}

TEST(ExportDialog, ShowsTheTreeWithThePreselectionAndTheDefaultTicks) {
    test::QtApp();
    TFormOutTohtm dlg(nullptr, SampleArgs());
    EXPECT_EQ(StdStr(dlg.windowTitle()), "输出下载信息");
    QComboBox* combo = dlg.ClassCombo();
    EXPECT_FALSE(combo->isEditable());
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentData().toInt(), 10010);
    EXPECT_EQ(StdStr(combo->currentText()), "音乐");
    // Rows are drawn indented by depth: a child is wider than its parent with the same text.
    const QModelIndex parent = combo->model()->index(1, 0), child = combo->model()->index(2, 0);
    // Giving row 1 the same text as row 2 means any width difference comes only from indentation.
    combo->setItemText(1, QStringLiteral("音乐"));
    QStyleOptionViewItem opt;
    opt.initFrom(combo->view());
    EXPECT_GT(combo->itemDelegate()->sizeHint(opt, child).width(),
              combo->itemDelegate()->sizeHint(opt, parent).width());
    EXPECT_TRUE(dlg.WithSubclassesBox()->isChecked());
    EXPECT_TRUE(dlg.ShowWhenDoneBox()->isChecked());
    EXPECT_FALSE(dlg.AllBox()->isChecked());
    EXPECT_TRUE(combo->isEnabled());
    // Ticking All disables the combo.
    dlg.AllBox()->setChecked(true);  // "输出全部" leaves no category to choose
    EXPECT_FALSE(combo->isEnabled());

    TExportArgs none = SampleArgs();
    // A ClassID that matches no row comes back from Store as 0.
    none.ClassID = 0;
    TFormOutTohtm unselected(nullptr, none);
    TExportArgs out;
    unselected.Store(out);
    EXPECT_EQ(out.ClassID, 0);
}

TEST(ExportDialog, CancelledSaveDialogKeepsItOpenAndAChosenNameGetsHtm) {
    test::QtApp();
    TFormOutTohtm dlg(nullptr, SampleArgs());
    dlg.show();
    QString answer;
    int asked = 0;
    // The stub replaces the file dialog; an empty answer acts as a cancelled save.
    dlg.ChooseSaveFile = [&](QWidget*, const QString&) {
        ++asked;
        return answer;
    };
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    // A cancelled save leaves the dialog open and unconfirmed.
    EXPECT_FALSE(dlg.Confirmed());
    EXPECT_TRUE(dlg.isVisible());

    answer = QStringLiteral("/home/u/下载列表");
    dlg.ClassCombo()->setCurrentIndex(1);
    dlg.WithSubclassesBox()->setChecked(false);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    ASSERT_TRUE(dlg.Confirmed());
    EXPECT_FALSE(dlg.isVisible());
    TExportArgs out;
    dlg.Store(out);
    // A chosen name without an extension gets ".htm" appended.
    EXPECT_EQ(out.FileName, "/home/u/下载列表.htm");
    // Combo row 1 is category 202.
    EXPECT_EQ(out.ClassID, 202);
    EXPECT_FALSE(out.WithSubclasses);
    EXPECT_TRUE(out.ShowWhenDone);
    EXPECT_FALSE(out.All);
}

TEST(ExportDialog, RunCancelLeavesTheArgumentsAlone) {
    test::QtApp();
    TExportArgs a = SampleArgs();
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormOutTohtm*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->AllBox()->setChecked(true);
        QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(RunExportDialog(nullptr, a));
    // Cancel writes nothing back, so the ticked All box does not reach a.
    EXPECT_FALSE(a.All);
    EXPECT_EQ(a.FileName, "");
}

} // namespace
} // namespace tq
