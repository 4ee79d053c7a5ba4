/*
 * Plans which blocks each connection of a job fetches. SplitBlocks makes the first split from
 * MakeRange ranges, and MarkRange records it in the block map. ScanForWork and PlanTakeOver find
 * work for an idle connection, and ClipPiece then MarkPiece account for each received piece.
 * Ranges are whole kBlockSize blocks, and only a range ending at the last block is shortened to
 * the file's tail.
 */
#include "download/RangePlan.h"

#include <algorithm>

namespace tq {

int32_t ClampMaxConnections(int32_t maxConnections) {
    return std::clamp(maxConnections, kMinConnections, kMaxConnections);
}

TBlockRange MakeRange(int32_t first, int32_t last, int32_t blockCount, int64_t totalSize) {
    TBlockRange r;
    r.FirstBlock = first;
    r.LastBlock = last;
    // An empty range (last < first) gets zero blocks and zero length, not a negative count.
    r.RangeBlocks = std::max(last - first + 1, 0);
    r.RangeStart = static_cast<int64_t>(first) * kBlockSize;
    r.RangeLength = static_cast<int64_t>(r.RangeBlocks) * kBlockSize;
    // If the file is 100 bytes short of whole blocks, a range ending at the last block loses those
    // 100 bytes.
    if (blockCount > 0 && last == blockCount - 1) {
        r.RangeToEnd = true;
        // The tail block is shorter than a whole block.
        r.RangeLength -= static_cast<int64_t>(blockCount) * kBlockSize - totalSize;
    }
    return r;
}

int32_t SplitConnections(int32_t blockCount, int32_t maxConnections) {
    int32_t n = ClampMaxConnections(maxConnections);
    // With 20 blocks and a limit of 5: 20/8 = 2 connections. With 3 blocks the next line forces 1.
    if (blockCount > 0) n = std::min(n, std::max(blockCount / kMinSplitBlocks, 1));
    if (blockCount <= kMinTakeOverBlocks) n = 1;
    return n;
}

std::vector<TBlockRange> SplitBlocks(int64_t totalSize, int32_t maxConnections) {
    const int32_t blockCount = BlockCountOf(totalSize);
    // An unknown or empty size gives one range, blocks 0..-1, reading to the end.
    if (blockCount == 0) {
        TBlockRange whole;
        whole.RangeToEnd = true;
        return {whole};
    }
    const int32_t n = SplitConnections(blockCount, maxConnections);
    const int32_t per = blockCount / n;
    std::vector<TBlockRange> ranges;
    ranges.reserve(static_cast<size_t>(n));
    int32_t first = 0;
    for (int32_t i = 0; i < n; ++i) {
        // With 21 blocks over 2 connections, per is 10 and the first range takes 11 (0..10), the
        // second 11..20.
        const int32_t blocks = i == 0 ? per + blockCount % n : per;
        ranges.push_back(MakeRange(first, first + blocks - 1, blockCount, totalSize));
        first += blocks;
    }
    return ranges;
}

void MarkRange(TBlockMap& map, const TBlockRange& range, uint8_t connIndex) {
    if (range.RangeBlocks <= 0) return;
    map.Fill(range.FirstBlock, range.LastBlock, connIndex);
    // The first block's mark overwrites the connection index just filled there.
    map.Set(range.FirstBlock, kBlockReceiving);
}

TWorkScan ScanForWork(const TBlockMap& map) {
    TWorkScan scan;
    const auto& bytes = map.Bytes();
    const auto free = std::find(bytes.begin(), bytes.end(), kBlockFree);
    if (free != bytes.end()) {
        // The run stops before the first block that is not free, so it is contiguous.
        const auto end = std::find_if(free, bytes.end(), [](uint8_t b) { return b != kBlockFree; });
        const auto first = static_cast<int32_t>(free - bytes.begin());
        const auto last = static_cast<int32_t>(end - bytes.begin()) - 1;
        scan.FreeRun = MakeRange(first, last, map.BlockCount(), map.TotalSize());
        return scan;
    }
    // With no free block AllDone comes from the map. Blocks still being received leave AllDone
    // false and FreeRun empty.
    scan.AllDone = map.AllDone();
    return scan;
}

std::optional<TTakeOver> PlanTakeOver(const std::vector<TRunningRange>& running,
                                      int32_t blockCount, int64_t totalSize) {
    for (size_t i = 0; i < running.size(); ++i) {
        const TBlockRange& old = running[i].Range;
        const int32_t left = old.RangeBlocks - running[i].BlocksDone;
        if (left <= kMinTakeOverBlocks) continue;
        // With 10 blocks left, half = 4: the idle connection takes the last 4 blocks and the
        // victim keeps 6 undone.
        const int32_t half = (left - 2) / 2;
        TTakeOver t;
        t.Victim = i;
        t.Kept = MakeRange(old.FirstBlock, old.LastBlock - half, blockCount, totalSize);
        t.Given = MakeRange(old.LastBlock - half + 1, old.LastBlock, blockCount, totalSize);
        return t;
    }
    return std::nullopt;
}

TPieceClip ClipPiece(const TBlockRange& range, int64_t received, int64_t n) {
    TPieceClip c;
    const int64_t length = std::max<int64_t>(range.RangeLength, 0);
    // Clamping keeps Offset inside the range even for an out-of-range received count.
    received = std::clamp<int64_t>(received, 0, length);
    c.Offset = range.RangeStart + received;
    c.FromBlock = static_cast<int32_t>(received / kBlockSize);
    // With RangeLength 10000, received 9000 and n 4096: Count is 1000, Received 10000, and the
    // range is Finished.
    c.Count = std::clamp<int64_t>(n, 0, length - received);
    c.Received = received + c.Count;
    c.Finished = c.Received >= range.RangeLength;
    // A finished range counts all its blocks, including a short tail block that integer division
    // would miss.
    c.BlocksDone = c.Finished ? range.RangeBlocks : static_cast<int32_t>(c.Received / kBlockSize);
    return c;
}

void MarkPiece(TBlockMap& map, const TBlockRange& range, const TPieceClip& clip) {
    map.Fill(range.FirstBlock + clip.FromBlock, range.FirstBlock + clip.BlocksDone - 1,
             kBlockDone);
    // While the range is unfinished, the block after the completed ones is marked receiving.
    if (!clip.Finished && clip.BlocksDone < range.RangeBlocks)
        map.Set(range.FirstBlock + clip.BlocksDone, kBlockReceiving);
}

} // namespace tq
