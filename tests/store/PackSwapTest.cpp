// The swap at the end of a packing pass: ".bak" copies first, a journal while the
// new files go in, and the recovery of a pass cut short.

#include "store/QNRecordFile.h"

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

struct SwapFixture {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files{{dir.file("a.new"), dir.file("a")},
                                                           {dir.file("b.new"), dir.file("b")}};
    std::string journal = dir.file("pack");
    SwapFixture() {
        WriteFile(dir.file("a"), "old a");
        WriteFile(dir.file("b"), "old b");
        WriteVerifiedFile(dir.file("a.new"), "new a");
        WriteVerifiedFile(dir.file("b.new"), "new b");
    }
};

TEST(PackSwapTest, SwapKeepsBakCopiesAndLeavesNoJournal) {
    SwapFixture f;
    SwapInPackedFiles(f.files, f.dir.path(), f.journal);
    EXPECT_EQ(ReadFile(f.dir.file("a")), "new a");
    EXPECT_EQ(ReadFile(f.dir.file("b")), "new b");
    EXPECT_EQ(ReadFile(f.dir.file("a.bak")), "old a");
    EXPECT_EQ(ReadFile(f.dir.file("b.bak")), "old b");
    EXPECT_FALSE(EntryExists(f.journal));
    EXPECT_FALSE(EntryExists(f.dir.file("a.new")));
}

TEST(PackSwapTest, InterruptedSwapIsFinishedOrForgotten) {
    {
        // Cut after the first rename: the journal says every new file was whole.
        SwapFixture f;
        WriteFile(f.journal, "pack\n");
        ASSERT_EQ(::rename(f.files[0].first.c_str(), f.files[0].second.c_str()), 0);
        EXPECT_TRUE(FinishPackSwap(f.files, f.dir.path(), f.journal));
        EXPECT_EQ(ReadFile(f.dir.file("a")), "new a");
        EXPECT_EQ(ReadFile(f.dir.file("b")), "new b");
        EXPECT_FALSE(EntryExists(f.journal));
    }
    {
        // Cut before the swap: the old files stay, the new ones go.
        SwapFixture f;
        EXPECT_FALSE(FinishPackSwap(f.files, f.dir.path(), f.journal));
        EXPECT_EQ(ReadFile(f.dir.file("a")), "old a");
        EXPECT_FALSE(EntryExists(f.dir.file("a.new")));
        EXPECT_FALSE(EntryExists(f.dir.file("b.new")));
    }
}

} // namespace
} // namespace tq::test
