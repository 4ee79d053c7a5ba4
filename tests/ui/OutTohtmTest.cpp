/*
 * Tests ExportTargetName, which writes the chosen export path into target with .htm appended
 * unless ".htm" already appears in it in any letter case, and which, for an empty choice, returns
 * false and leaves target as it was.
 */
#include "ui/OutTohtm.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(OutTohtm, TargetNameGetsHtmWhenItHasNone) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/list", "/home/u/list.htm"},
        {"/home/u/list.htm", "/home/u/list.htm"},
        {"/home/u/LIST.HTM", "/home/u/LIST.HTM"},
        {"/home/u/list.html", "/home/u/list.html"},
        {"/home/u/list.txt", "/home/u/list.txt.htm"},
        {"/home/u/a.htm/list", "/home/u/a.htm/list"},  // ".htm" anywhere counts
        {"/home/u/列表", "/home/u/列表.htm"},
    };
    for (const auto& [chosen, expected] : cases) {
        std::string target = "old";
        EXPECT_TRUE(ExportTargetName(chosen, target));
        EXPECT_EQ(target, expected);
    }
}

TEST(OutTohtm, CancelledSaveDialogKeepsTheExportDialogOpen) {
    std::string target = "old";
    EXPECT_FALSE(ExportTargetName("", target));
    EXPECT_EQ(target, "old");
}

} // namespace
} // namespace tq
