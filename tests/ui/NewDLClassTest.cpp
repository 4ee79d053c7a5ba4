/*
 * Tests the category dialog logic without a window. ClassDialogLayout gives each mode's visible
 * and enabled controls, PresetClassDialog and ClassNodeClicked fill fields, and CheckClassDialogOk
 * validates the OK press. The checks run in order: blank fields first, then an illegal path, then
 * the running-category rule. A small fixed category list stands in for the store.
 */
#include "ui/NewDLClass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

namespace tq {
namespace {

// Fixed categories 201, 202 and 203, plus "音乐" (10010) under 202, each with its own directory.
TClassItems SampleTree() {
    return {
        {201, 0, 0, 0, "正在下载", "/dl/running"},
        {202, 0, 0, 0, "下载完成", "/dl/done"},
        {10010, 202, 1, 0, "音乐", "/dl/music"},
        {203, 0, 0, 0, "已经删除", "/dl/deleted"},
    };
}

TEST(NewDLClass, LayoutPerMode) {
    struct Case {
        TClassDialogMode mode;
        int32_t editedID;
        const char* caption;
        bool tree, noParent, stats, name, dir;
    };
    const Case cases[] = {
        {TClassDialogMode::New, 0, "新建类别", true, true, false, true, true},
        {TClassDialogMode::Properties, 10010, "编辑", false, false, true, true, true},
        {TClassDialogMode::Properties, 999, "编辑", false, false, true, false, true},
        {TClassDialogMode::Properties, 1000, "编辑", false, false, true, true, true},
        {TClassDialogMode::Properties, 201, "编辑", false, false, true, false, true},
        {TClassDialogMode::JobMove, 0, "移动到", true, false, false, false, false},
        {TClassDialogMode::ClassMove, 0, "移动到", true, true, false, false, false},
    };
    // The trace number joins mode and edited ID so a failing case can be identified; the cases put
    // the boundary for renaming in Properties mode between IDs 999 and 1000.
    for (const Case& c : cases) {
        TClassDialogArgs args;
        args.Mode = c.mode;
        args.EditedID = c.editedID;
        const TClassDialogLayout l = ClassDialogLayout(args);
        SCOPED_TRACE(static_cast<int>(c.mode) * 10000 + c.editedID);
        EXPECT_EQ(l.Caption, c.caption);
        EXPECT_EQ(l.TreeVisible, c.tree);
        EXPECT_EQ(l.NoParentVisible, c.noParent);
        EXPECT_EQ(l.StatsVisible, c.stats);
        EXPECT_EQ(l.NameEnabled, c.name);
        EXPECT_EQ(l.DirEnabled, c.dir);
    }
    // The caller can hide "没有父类" where the mode would show it.
    TClassDialogArgs hidden;
    hidden.NoParentVisible = false;
    EXPECT_FALSE(ClassDialogLayout(hidden).NoParentVisible);
}

TEST(NewDLClass, NewModePresetsDirectoryFromSelectedCategory) {
    TClassDialogArgs args;
    args.Classes = SampleTree();
    args.SelectedID = 10010;
    // The mode is left at its default, so in New mode the empty directory is filled from the
    // selected category 10010.
    PresetClassDialog(args);
    EXPECT_EQ(args.Dir, "/dl/music");

    args.Dir = "/given";  // a preset of the caller stays
    PresetClassDialog(args);
    EXPECT_EQ(args.Dir, "/given");

    TClassDialogArgs props;
    props.Mode = TClassDialogMode::Properties;
    props.Classes = SampleTree();
    props.SelectedID = 10010;
    // Properties mode does not preset the directory.
    PresetClassDialog(props);
    EXPECT_EQ(props.Dir, "");
}

// Clicking a tree node always copies its directory. The move modes also copy its caption into the
// name, while New and Properties keep what was typed.
TEST(NewDLClass, NodeClickFillsDirectoryAndInMoveModesTheName) {
    const TClassItem music = SampleTree()[2];
    struct Case { TClassDialogMode mode; const char* name; };
    const Case cases[] = {
        {TClassDialogMode::New, "typed"},
        {TClassDialogMode::Properties, "typed"},
        {TClassDialogMode::JobMove, "音乐"},
        {TClassDialogMode::ClassMove, "音乐"},
    };
    for (const Case& c : cases) {
        std::string name = "typed", dir = "/typed";
        ClassNodeClicked(c.mode, music, name, dir);
        EXPECT_EQ(dir, "/dl/music");
        EXPECT_EQ(name, c.name) << static_cast<int>(c.mode);
    }
}

class NewDLClassOk : public ::testing::Test {
protected:
    // Builds dialog arguments over SampleTree with the given mode, texts, selected category and
    // "没有父类" flag.
    TClassDialogArgs Args(TClassDialogMode mode, const std::string& name, const std::string& dir,
                          int32_t selected, bool noParent) {
        TClassDialogArgs a;
        a.Mode = mode;
        a.Classes = SampleTree();
        a.Name = name;
        a.Dir = dir;
        a.SelectedID = selected;
        a.NoParent = noParent;
        return a;
    }
    test::TempDir tmp;
};

TEST_F(NewDLClassOk, CreatesTheDirectoryWithItsParents) {
    const std::string dir = tmp.file("a/b/c");
    // The spaces around both texts must be trimmed before the path is created.
    TClassDialogArgs a = Args(TClassDialogMode::New, " 新类 ", " " + dir + " ", 202, false);
    const TClassOkCheck r = CheckClassDialogOk(a);
    EXPECT_TRUE(r.Accept);
    EXPECT_EQ(r.Message, "");
    EXPECT_TRUE(DirExists(dir));
    // Confirmed values come back trimmed.
    EXPECT_EQ(a.Name, "新类");
    EXPECT_EQ(a.Dir, dir);
}

// A path through an existing file, a relative path and "~/x" are each rejected with a message, and
// nothing is created, such as the relative "relative" directory.
TEST_F(NewDLClassOk, IllegalPathStaysOpenWithMessage) {
    test::WriteFile(tmp.file("file"), "x");
    const std::string bad[] = {tmp.file("file/sub"), "relative/dir", "~/x"};
    for (const std::string& dir : bad) {
        TClassDialogArgs a = Args(TClassDialogMode::New, "n", dir, 202, false);
        const TClassOkCheck r = CheckClassDialogOk(a);
        EXPECT_FALSE(r.Accept) << dir;
        EXPECT_EQ(r.Message, "路径非法!") << dir;
    }
    EXPECT_FALSE(DirExists("relative"));
}

TEST_F(NewDLClassOk, PathCheckComesBeforeTheRunningCategoryCheck) {
    test::WriteFile(tmp.file("file"), "x");
    // The path is illegal and category 201 is selected, yet the path message is the one returned.
    TClassDialogArgs a = Args(TClassDialogMode::New, "n", tmp.file("file/sub"), 201, false);
    EXPECT_EQ(CheckClassDialogOk(a).Message, "路径非法!");
}

// A new or moved category cannot go under the running category 201 unless "没有父类" is set; jobs and
// properties are not limited. Each rejection carries the same message.
TEST_F(NewDLClassOk, RunningCategoryCannotTakeSubcategories) {
    struct Case {
        TClassDialogMode mode;
        int32_t selected;
        bool noParent;
        bool accept;
    };
    const Case cases[] = {
        {TClassDialogMode::New, 201, false, false},
        {TClassDialogMode::ClassMove, 201, false, false},
        {TClassDialogMode::New, 201, true, true},        // "没有父类": top level, no message
        {TClassDialogMode::ClassMove, 201, true, true},
        {TClassDialogMode::JobMove, 201, false, true},   // jobs may go into the running category
        {TClassDialogMode::Properties, 201, false, true},
        {TClassDialogMode::New, 202, false, true},
        {TClassDialogMode::New, 0, false, true},
    };
    for (const Case& c : cases) {
        TClassDialogArgs a = Args(c.mode, "n", tmp.path(), c.selected, c.noParent);
        const TClassOkCheck r = CheckClassDialogOk(a);
        SCOPED_TRACE(static_cast<int>(c.mode) * 1000 + c.selected + (c.noParent ? 100000 : 0));
        EXPECT_EQ(r.Accept, c.accept);
        EXPECT_EQ(r.Message, c.accept ? "" : "“正在下载” 下不能创建子类");
    }
}

// An empty or whitespace-only name or directory keeps the dialog open with no message, and the
// fields are not trimmed.
TEST_F(NewDLClassOk, BlankNameOrDirectoryStaysOpenSilently) {
    const std::pair<std::string, std::string> cases[] = {
        {"", tmp.path()}, {"  \t", tmp.path()}, {"n", ""}, {"n", "   "},
    };
    for (const auto& [name, dir] : cases) {
        TClassDialogArgs a = Args(TClassDialogMode::New, name, dir, 202, false);
        const TClassOkCheck r = CheckClassDialogOk(a);
        EXPECT_FALSE(r.Accept) << "[" << name << "] [" << dir << "]";
        EXPECT_EQ(r.Message, "");
        EXPECT_EQ(a.Name, name);  // left as typed while the dialog stays open
    }
}

// Sizes up to and including 1048576 bytes are shown in K; one byte more switches to M, always with
// two decimals.
TEST(NewDLClass, FormatClassBytes) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.00 K"},
        {1023, "1.00 K"},  // 0.999 rounds to two decimals
        {1536, "1.50 K"},
        {1048576, "1024.00 K"},
        {1048577, "1.00 M"},
        {5LL * 1048576 + 524288, "5.50 M"},
        {5LL * 1024 * 1048576 * 1024, "5242880.00 M"},  // 5 TiB: 64-bit sizes
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatClassBytes(bytes), text) << bytes;
}

} // namespace
} // namespace tq
