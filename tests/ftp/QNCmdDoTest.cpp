// The session driver's command queue: one BatchId per enqueue call, insertion at the
// front for what a running command generates (a tree walked depth first), appending at
// the end, the counter's wrap, and the removal of a failed batch.

#include "ftp/QNCmdDo.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

TCmdList Cmds(std::initializer_list<uint8_t> codes, const std::string& tag) {
    TCmdList list;
    for (uint8_t c : codes) {
        list.push_back(NewCmd(c));
        list.back()->TargetName = tag;
    }
    return list;
}

std::string Order(const TFtpCommandQueue& q) {
    std::string s;
    for (size_t i = 0; i < q.Size(); ++i) s += q.At(i).TargetName + std::to_string(q.At(i).CmdCode) + " ";
    return s;
}

TEST(FtpCommandQueue, FrontInsertionWalksATreeDepthFirst) {
    TFtpCommandQueue q;
    auto login = Cmds({FtpCmd::Connect, FtpCmd::User, FtpCmd::Pass}, "a");
    const int32_t b1 = q.Enqueue(login, TFtpCommandQueue::kAtEnd);
    EXPECT_TRUE(login.empty());
    auto later = Cmds({FtpCmd::Pwd}, "b");
    const int32_t b2 = q.Enqueue(later, TFtpCommandQueue::kAtEnd);
    EXPECT_GT(b2, b1);
    EXPECT_EQ(q.At(0).BatchId, b1);
    EXPECT_EQ(q.At(2).BatchId, b1);
    EXPECT_EQ(q.At(3).BatchId, b2);

    // Taken while running: what it generates runs next, before what was queued after it.
    auto first = q.TakeFirst();
    EXPECT_EQ(first->CmdCode, FtpCmd::Connect);
    auto sub = Cmds({FtpCmd::Cwd, FtpCmd::List}, "c");
    q.Enqueue(sub, 0);
    EXPECT_EQ(Order(q), "c4 c7 a2 a3 b32 ");
    auto middle = Cmds({FtpCmd::Mkd}, "d");
    q.Enqueue(middle, 2);
    auto pastEnd = Cmds({FtpCmd::End}, "e");
    q.Enqueue(pastEnd, 42);
    EXPECT_EQ(Order(q), "c4 c7 d22 a2 a3 b32 e0 ");
}

TEST(FtpCommandQueue, CounterWrapsAfter999998) {
    TFtpCommandQueue q;
    int32_t n = 0;
    for (int i = 0; i < 999998; ++i) n = q.NextNumber();
    EXPECT_EQ(n, 999998);
    EXPECT_EQ(q.NextNumber(), 1);
}

TEST(FtpCommandQueue, AFailedBatchLeavesItsMarkersAndHandsQueueItemsBack) {
    TFtpCommandQueue q;
    auto one = Cmds({FtpCmd::GroupBegin, FtpCmd::Connect, FtpCmd::UploadItem, FtpCmd::GroupEnd, FtpCmd::BatchEnd},
                    "x");
    one[2]->FreeAfterRun = false;  // a transfer queue item's command
    const int32_t batch = q.Enqueue(one, TFtpCommandQueue::kAtEnd);
    auto other = Cmds({FtpCmd::Pwd}, "y");
    q.Enqueue(other, TFtpCommandQueue::kAtEnd);
    TCmdList back = q.RemoveBatch(batch);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->CmdCode, FtpCmd::UploadItem);
    EXPECT_EQ(Order(q), "x53 x54 x52 y32 ");
    EXPECT_EQ(q.TakeFirst()->CmdCode, FtpCmd::GroupBegin);
    q.Clear();
    EXPECT_EQ(q.TakeFirst(), nullptr);
}

} // namespace
} // namespace tq::test
