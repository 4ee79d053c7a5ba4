/*
 * Builds commands and keeps the driver's queue. Enqueue stamps a whole list with one batch number,
 * taken from the same counter that numbers commands. Splice inserts a list at a position and keeps
 * its batch numbers, and TakeFirst feeds the worker from the front. Removal goes through RemoveIf,
 * so records with FreeAfterRun false are handed back to the caller instead of being freed.
 */
#include "ftp/QNCmdDo.h"

#include <iterator>

namespace tq {

std::unique_ptr<TQNCmdDo> NewCmd(uint8_t code) {
    auto cmd = std::make_unique<TQNCmdDo>();
    cmd->CmdCode = code;
    return cmd;
}

int32_t TFtpCommandQueue::NextNumber() {
    // The counter starts at 0 and wraps from 999,998 back to 1, so a returned number is never 0: 5
    // gives 6, 999,998 gives 1.
    counter_ = counter_ >= 999998 ? 1 : counter_ + 1;
    return counter_;
}

int32_t TFtpCommandQueue::Enqueue(TCmdList& list, int32_t position) {
    const int32_t batch = NextNumber();
    for (auto& cmd : list) cmd->BatchId = batch;
    Splice(list, position);
    return batch;
}

void TFtpCommandQueue::Splice(TCmdList& list, int32_t position) {
    const auto at = position >= 0 && static_cast<size_t>(position) < queue_.size()
                        ? queue_.begin() + position
                        : queue_.end();
    queue_.insert(at, std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
}

std::unique_ptr<TQNCmdDo> TFtpCommandQueue::TakeFirst() {
    if (queue_.empty()) return nullptr;
    std::unique_ptr<TQNCmdDo> first = std::move(queue_.front());
    queue_.pop_front();
    return first;
}

TCmdList TFtpCommandQueue::RemoveBatch(int32_t batchId) {
    return RemoveIf([batchId](const TQNCmdDo& c) {
        const bool marker = c.CmdCode == FtpCmd::BatchEnd || c.CmdCode == FtpCmd::GroupBegin ||
                            c.CmdCode == FtpCmd::GroupEnd;
        return c.BatchId == batchId && !marker;
    });
}

} // namespace tq
