#pragma once
// The record-stream form of a file-data record (TQNFileData), as the transfer queue
// file and other record files hold it:
//   7 Strings  RawLine, Dir, OtherDir, FileName, DateText, LinkText, Attributes
//   Cardinal   FileSize, low 32 bits
//   Cardinal   FileSize, high 32 bits (a reserved item, 0 in records of 32-bit sizes)
//   Cardinal   IsDir (0 or 1)
//   Cardinal   Level
//   7 Words    Year, Month, Day, Hour, Minute, Second, MilliSecond
// DateTime is not stored. A new record takes 72 bytes.

#include "foundation/QNZoleftpFileStream.h"
#include "foundation/TQNFileData.h"

namespace tq {

// Raising write form: EStreamWriteError propagates to the caller.
void WriteFileData(TQNStream& s, const TQNFileData& data);

// Reads the items in the same order. True only when every item was read; reading
// stops at the first item that fails (a truncated or damaged record), and data then
// holds what was read before. Reserved and DateTime are left as they were.
bool ReadFileData(TQNStream& s, TQNFileData& data);

} // namespace tq
