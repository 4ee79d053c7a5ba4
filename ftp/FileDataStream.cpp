/*
 * Turns one file-data record into a fixed sequence of stream items and back. ReadFileData must
 * take the items in exactly the order WriteFileData puts them, so a field added to one needs the
 * same place in the other.
 */
#include "ftp/FileDataStream.h"

namespace tq {

void WriteFileData(TQNStream& s, const TQNFileData& data) {
    StreamWriteString(s, data.RawLine);
    StreamWriteString(s, data.Dir);
    StreamWriteString(s, data.OtherDir);
    StreamWriteString(s, data.FileName);
    StreamWriteString(s, data.DateText);
    StreamWriteString(s, data.LinkText);
    StreamWriteString(s, data.Attributes);
    const uint64_t size = static_cast<uint64_t>(data.FileSize);
    // The size is split into two 32-bit items: 5 GiB (0x140000000) goes out as low 0x40000000,
    // then high 1.
    StreamWriteCardinal(s, static_cast<uint32_t>(size & 0xFFFFFFFFu));
    // The reserved item carries the high word, so records of 32-bit sizes read the same.
    StreamWriteCardinal(s, static_cast<uint32_t>(size >> 32));
    StreamWriteCardinal(s, data.IsDir ? 1u : 0u);
    StreamWriteCardinal(s, static_cast<uint32_t>(data.Level));
    for (const uint16_t w : {data.Year, data.Month, data.Day, data.Hour, data.Minute, data.Second,
                             data.MilliSecond})
        StreamWriteCardinal(s, w);
}

bool ReadFileData(TQNStream& s, TQNFileData& data) {
    for (std::string* text : {&data.RawLine, &data.Dir, &data.OtherDir, &data.FileName,
                              &data.DateText, &data.LinkText, &data.Attributes})
        if (!StreamReadString(s, *text)) return false;
    uint32_t low = 0, high = 0, isDir = 0, level = 0;
    // Both halves must be read before FileSize changes, so a record cut between them leaves the
    // old size.
    if (!StreamReadCardinal(s, low) || !StreamReadCardinal(s, high)) return false;
    // The cast through uint64_t keeps all 64 bits, so a negative size reads back unchanged.
    data.FileSize = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    if (!StreamReadCardinal(s, isDir)) return false;
    data.IsDir = isDir != 0;
    if (!StreamReadCardinal(s, level)) return false;
    data.Level = static_cast<int32_t>(level);
    for (uint16_t* w : {&data.Year, &data.Month, &data.Day, &data.Hour, &data.Minute, &data.Second,
                        &data.MilliSecond})
        if (!StreamReadWord(s, *w)) return false;
    return true;
}

} // namespace tq
