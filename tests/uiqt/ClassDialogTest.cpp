/*
 * Checks TFormNewDLClass in four modes, New, JobMove, ClassMove and Properties, all driven by
 * TClassDialogArgs. The class list builds a tree by parent ID, the preselected node fills the
 * directory box, and choosing a node refills it. Ok runs the checks and may create the directory,
 * Store writes the values back, and RunClassDialog updates the arguments only when confirmed. The
 * fixture swaps the message box and folder chooser for recorders so no real window blocks.
 */
#include "ui/qt/ClassDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

class ClassDialogTest : public ::testing::Test {
protected:
    void SetUp() override { test::QtApp(); }

    // Three top-level categories, 201, 202 and 203, with a two-level chain under 202; the second
    // number is the parent ID, as the tree checks show. Each category has its own directory under
    // the temporary folder, and 202 is preselected.
    TClassDialogArgs Args(TClassDialogMode mode) {
        TClassDialogArgs a;
        a.Mode = mode;
        a.Classes = {
            {201, 0, 0, 0, "正在下载", tmp.file("running")},
            {202, 0, 0, 0, "下载完成", tmp.file("done")},
            {10010, 202, 1, 0, "音乐", tmp.file("music")},
            {10011, 10010, 2, 0, "古典", tmp.file("classic")},
            {203, 0, 0, 0, "已经删除", tmp.file("deleted")},
        };
        a.SelectedID = 202;
        return a;
    }

    // The dialog with the message box replaced by a recorder.
    std::unique_ptr<TFormNewDLClass> Make(const TClassDialogArgs& a) {
        auto dlg = std::make_unique<TFormNewDLClass>(nullptr, a);
        // Messages are recorded as UTF-8 strings, so a test can check both that a refusal happened
        // and which text it gave.
        dlg->ShowMessage = [this](QWidget*, const QString& text) { messages.push_back(StdStr(text)); };
        // An empty result counts as a cancelled choice and leaves the directory box unchanged.
        dlg->ChooseFolder = [](QWidget*, const QString&) { return QString(); };
        return dlg;
    }

    test::TempDir tmp;
    std::vector<std::string> messages;
};

TEST_F(ClassDialogTest, NewModeShowsTheTreeWithItsPreselectionAndPresetDirectory) {
    auto dlg = Make(Args(TClassDialogMode::New));
    EXPECT_EQ(StdStr(dlg->windowTitle()), "新建类别");
    QTreeWidget* tree = dlg->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    QTreeWidgetItem* classic = dlg->NodeOf(10011);
    ASSERT_NE(classic, nullptr);
    ASSERT_NE(classic->parent(), nullptr);
    EXPECT_EQ(StdStr(classic->parent()->text(0)), "音乐");
    EXPECT_EQ(StdStr(classic->parent()->parent()->text(0)), "下载完成");
    EXPECT_EQ(tree->currentItem(), dlg->NodeOf(202));
    // The directory box opens on the preselected category's directory.
    EXPECT_EQ(StdStr(dlg->DirEdit()->text()), tmp.file("done"));
    EXPECT_FALSE(dlg->NoParentBox()->isHidden());
    EXPECT_TRUE(dlg->StatsPanel()->isHidden());
    EXPECT_TRUE(dlg->NameEdit()->isEnabled());
    EXPECT_TRUE(dlg->OkButton()->isDefault());
}

TEST_F(ClassDialogTest, ClickingANodeFillsDirectoryAndInMoveModesTheName) {
    // In all three tree modes a click fills the directory; only the move modes also overwrite the
    // name, while New keeps what was typed.
    for (TClassDialogMode mode : {TClassDialogMode::New, TClassDialogMode::JobMove, TClassDialogMode::ClassMove}) {
        TClassDialogArgs a = Args(mode);
        a.Name = "旧名";
        a.Dir = tmp.file("old");
        auto dlg = Make(a);
        dlg->show();
        QTreeWidgetItem* music = dlg->NodeOf(10010);
        const QRect r = dlg->Tree()->visualItemRect(music);
        QTest::mouseClick(dlg->Tree()->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_EQ(StdStr(dlg->DirEdit()->text()), tmp.file("music"));
        EXPECT_EQ(StdStr(dlg->NameEdit()->text()), mode == TClassDialogMode::New ? "旧名" : "音乐");
        // Keys move the selection the same way.
        QTest::keyClick(dlg->Tree(), Qt::Key_Down);
        EXPECT_EQ(StdStr(dlg->DirEdit()->text()), tmp.file("classic"));
    }
}

TEST_F(ClassDialogTest, ControlsPerMode) {
    {
        auto dlg = Make(Args(TClassDialogMode::JobMove));
        EXPECT_EQ(StdStr(dlg->windowTitle()), "移动到");
        EXPECT_FALSE(dlg->NameEdit()->isEnabled());
        EXPECT_FALSE(dlg->DirEdit()->isEnabled());
        EXPECT_FALSE(dlg->BrowseButton()->isEnabled());
        EXPECT_TRUE(dlg->NoParentBox()->isHidden());
        EXPECT_FALSE(dlg->Tree()->isHidden());
    }
    {
        auto dlg = Make(Args(TClassDialogMode::ClassMove));
        EXPECT_FALSE(dlg->NameEdit()->isEnabled());
        EXPECT_FALSE(dlg->NoParentBox()->isHidden());
    }
    {
        TClassDialogArgs a = Args(TClassDialogMode::Properties);
        a.EditedID = 202;
        a.Name = "下载完成";
        a.Dir = tmp.file("done");
        // 1048577 bytes is one byte over 1 MiB and shows as "1.00 M".
        a.Stats = {3, 40, 12, 1048577};
        auto dlg = Make(a);
        EXPECT_EQ(StdStr(dlg->windowTitle()), "编辑");
        EXPECT_TRUE(dlg->Tree()->isHidden());
        EXPECT_TRUE(dlg->NoParentBox()->isHidden());
        EXPECT_FALSE(dlg->StatsPanel()->isHidden());
        EXPECT_FALSE(dlg->NameEdit()->isEnabled());  // a fixed category keeps its name
        EXPECT_TRUE(dlg->DirEdit()->isEnabled());
        std::vector<std::string> texts;
        for (QLabel* l : dlg->StatsPanel()->findChildren<QLabel*>()) texts.push_back(StdStr(l->text()));
        for (const char* t : {"子类别个数", "总文件数", "下载完成文件数", "下载完成文件长度", "3", "40", "12", "1.00 M"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    }
}

TEST_F(ClassDialogTest, RunningCategoryRefusedUnlessNoParentIsTicked) {
    TClassDialogArgs a = Args(TClassDialogMode::New);
    // 201 is the running-downloads category; Ok refuses to make a sub-category under it and
    // records one message.
    a.SelectedID = 201;
    a.Name = "新类";
    auto dlg = Make(a);
    dlg->DirEdit()->setText(QStr(tmp.file("new/sub")));
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg->Confirmed());
    EXPECT_EQ(messages, std::vector<std::string>{"“正在下载” 下不能创建子类"});

    // Ticking no-parent disables the tree, so the refused parent no longer applies, and Ok then
    // succeeds without a new message.
    dlg->NoParentBox()->setChecked(true);
    EXPECT_FALSE(dlg->Tree()->isEnabled());
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(dlg->Confirmed());
    EXPECT_EQ(messages.size(), 1u);
    TClassDialogArgs out;
    dlg->Store(out);
    EXPECT_TRUE(out.NoParent);
    EXPECT_EQ(out.Name, "新类");
    EXPECT_EQ(out.Dir, tmp.file("new/sub"));
    // Confirming creates the typed directory, including its missing parent folder.
    EXPECT_TRUE(DirExists(tmp.file("new/sub")));
}

TEST_F(ClassDialogTest, FailedChecksKeepTheDialogOpenWithItsEntries) {
    // A plain file named file makes file/sub impossible to create, so Ok is refused with a message
    // and the entries stay as typed.
    test::WriteFile(tmp.file("file"), "x");
    auto dlg = Make(Args(TClassDialogMode::New));
    dlg->show();
    dlg->NameEdit()->setText(QStringLiteral("名"));
    dlg->DirEdit()->setText(QStr(tmp.file("file/sub")));
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    EXPECT_EQ(messages, std::vector<std::string>{"路径非法!"});
    EXPECT_FALSE(dlg->Confirmed());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(StdStr(dlg->DirEdit()->text()), tmp.file("file/sub"));

    messages.clear();
    // A name of only spaces is refused without any message; Return in the name box presses the
    // default Ok button.
    dlg->NameEdit()->setText(QStringLiteral("  "));
    dlg->DirEdit()->setText(QStr(tmp.path()));
    QTest::keyClick(dlg->NameEdit(), Qt::Key_Return);  // the default button
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(dlg->Confirmed());
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(ClassDialogTest, BrowsePutsTheChosenFolderIntoTheDirectoryBox) {
    auto dlg = Make(Args(TClassDialogMode::New));
    QString startSeen;
    // Browse starts the chooser at the current directory and puts any non-empty result into the
    // box.
    dlg->ChooseFolder = [&](QWidget*, const QString& start) {
        startSeen = start;
        return QStr(tmp.file("picked"));
    };
    QTest::mouseClick(dlg->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(StdStr(startSeen), tmp.file("done"));
    EXPECT_EQ(StdStr(dlg->DirEdit()->text()), tmp.file("picked"));
    dlg->ChooseFolder = [](QWidget*, const QString&) { return QString(); };  // cancelled
    QTest::mouseClick(dlg->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(StdStr(dlg->DirEdit()->text()), tmp.file("picked"));
}

TEST_F(ClassDialogTest, RunReturnsTheConfirmedValuesAndCancelChangesNothing) {
    TClassDialogArgs a = Args(TClassDialogMode::JobMove);
    a.Name = "下载完成";
    a.Dir = tmp.file("done");
    // In JobMove mode, Ok after choosing a node copies that node's ID, name and directory back
    // into the arguments.
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormNewDLClass*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->Tree()->setCurrentItem(dlg->NodeOf(10011));
        dlg->OkButton()->click();
    });
    ASSERT_TRUE(RunClassDialog(nullptr, a));
    EXPECT_EQ(a.SelectedID, 10011);
    EXPECT_EQ(a.Name, "古典");
    EXPECT_EQ(a.Dir, tmp.file("classic"));

    TClassDialogArgs b = Args(TClassDialogMode::New);
    b.Name = "x";
    // Escape cancels: RunClassDialog returns false and leaves the name and selected ID as they
    // were.
    test::WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_FALSE(RunClassDialog(nullptr, b));
    EXPECT_EQ(b.Name, "x");
    EXPECT_EQ(b.SelectedID, 202);
}

} // namespace
} // namespace tq
