/*
 * Writes index records to a TQNStream in a fixed item order and reads them back in the same order,
 * with helpers that split 64-bit values into two Integer items and write or skip filler items.
 * WriteIndexData and ReadIndexData must stay in step item for item: the mark, the Integers
 * (DataPos as a Cardinal), ten zero Integers, three Strings, then eleven empty Strings.
 */
#include "store/QNIndexData.h"

namespace tq {

namespace {

// Six bytes 0xFF and "-IndexNode-" open every index record.
constexpr char kIndexMark[] = "\xFF\xFF\xFF\xFF\xFF\xFF-IndexNode-";

} // namespace

// 0x1_00000005 splits into low 5 and high 1.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF)); }
int32_t High32(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v) >> 32); }
int64_t Join64(int32_t low, int32_t high) {
    // low goes through uint32_t to avoid sign extension: low -1 with high 0 gives 4294967295, not
    // -1.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

void WriteZeros(TQNStream& s, int count) {
    for (int i = 0; i < count; ++i) StreamWriteInteger(s, 0);
}

void WriteEmptyStrings(TQNStream& s, int count) {
    for (int i = 0; i < count; ++i) StreamWriteString(s, "");
}

// Stops at the first failed read, leaving the stream partly consumed.
bool SkipIntegers(TQNStream& s, int count) {
    int32_t v = 0;
    for (int i = 0; i < count; ++i)
        if (!StreamReadInteger(s, v)) return false;
    return true;
}

bool SkipStrings(TQNStream& s, int count) {
    std::string v;
    for (int i = 0; i < count; ++i)
        if (!StreamReadString(s, v)) return false;
    return true;
}

TQNIndexData::TQNIndexData() = default;
TQNIndexData::~TQNIndexData() = default;

std::unique_ptr<TQNIndexData> NewIndexData() { return std::make_unique<TQNIndexData>(); }

void FreeIndexData(std::unique_ptr<TQNIndexData>& data) { data.reset(); }

void WriteIndexData(const TQNIndexData& d, TQNStream& s) {
    // sizeof minus one drops the literal's terminating NUL from the mark.
    StreamWriteString(s, std::string(kIndexMark, sizeof(kIndexMark) - 1));
    StreamWriteInteger(s, d.Deleted);
    StreamWriteInteger(s, d.ID);
    StreamWriteInteger(s, d.ParentID);
    // The cast keeps only the low 32 bits of DataPos; AppendRecord refuses files whose end passes
    // 0xFFFFFFFF.
    StreamWriteCardinal(s, static_cast<uint32_t>(d.DataPos));
    // A reserved Integer, written as 0 and read back into a discarded local.
    StreamWriteInteger(s, 0);
    StreamWriteInteger(s, d.ActiveClass);
    StreamWriteInteger(s, d.IsClass);
    StreamWriteInteger(s, d.JobCount);
    StreamWriteInteger(s, d.DoneCount);
    StreamWriteInteger(s, Low32(d.DoneBytes));
    StreamWriteInteger(s, High32(d.DoneBytes));
    WriteZeros(s, 10);
    StreamWriteString(s, d.FileBase);
    StreamWriteString(s, d.Caption);
    StreamWriteString(s, d.SavePath);
    WriteEmptyStrings(s, 11);
}

bool ReadIndexData(TQNIndexData& d, TQNStream& s) {
    std::string mark;
    uint32_t dataPos = 0;
    int32_t reserved = 0, low = 0, high = 0;
    // On failure d may already hold some of the fields read before the failing item.
    if (!StreamReadString(s, mark) || !StreamReadInteger(s, d.Deleted) ||
        !StreamReadInteger(s, d.ID) || !StreamReadInteger(s, d.ParentID) ||
        !StreamReadCardinal(s, dataPos) || !StreamReadInteger(s, reserved) ||
        !StreamReadInteger(s, d.ActiveClass) || !StreamReadInteger(s, d.IsClass) ||
        !StreamReadInteger(s, d.JobCount) || !StreamReadInteger(s, d.DoneCount) ||
        !StreamReadInteger(s, low) || !StreamReadInteger(s, high) || !SkipIntegers(s, 10) ||
        !StreamReadString(s, d.FileBase) || !StreamReadString(s, d.Caption) ||
        !StreamReadString(s, d.SavePath))
        return false;
    d.DataPos = dataPos;
    // Rebuilds the 64-bit count from the two words written by WriteIndexData.
    d.DoneBytes = Join64(low, high);
    // The eleven trailing empty Strings decide the result.
    return SkipStrings(s, 11);
}

} // namespace tq
