#pragma once
// Record files of the stores: the 16-byte header, appends that never leave half a
// record, positioned patches that never write outside the file, whole-file
// replacement, and the swap of packed files with their ".bak" copies.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QNZoleftpFileStream.h"

namespace tq {

// Four Cardinals 19546, 3, 0, 1 ("ZL" and two zero bytes first).
constexpr int kRecordFileHeaderSize = 16;
void WriteRecordFileHeader(TQNStream& s);
// A file holding only the header (mode 0600: records may hold passwords).
void CreateRecordFile(const std::string& fileName);

// The bytes that write puts into a memory stream.
std::string StreamBytes(const std::function<void(TQNStream&)>& write);
// The four bytes of one Integer item.
std::string IntegerBytes(int32_t v);
// Throws when the file cannot be read whole.
std::string ReadWholeFile(const std::string& fileName);

// A fixed part of len bytes at pos lies wholly inside the file, after the header.
bool FixedPartInside(TQNStream& f, int64_t pos, int64_t len);
// Writes bytes at a checked position (FixedPartInside); never extends the file.
bool PatchAt(TQNStream& f, int64_t pos, const std::string& bytes);
// Appends a whole record in one write and returns its offset. A short write is cut off
// again, so no partial record stays; throws then, and for a file without its header or
// one whose offsets no longer fit the stored 32-bit items.
int64_t AppendRecord(TQNZoleftpFileStream& f, const std::string& bytes);

// Writes bytes to a temporary sibling of fileName, flushes it, renames it over
// fileName and flushes the folder. Throws EStreamWriteError.
void ReplaceFileAtomically(const std::string& fileName, const std::string& bytes,
                           unsigned mode = 0600);

// Writes bytes to fileName (created 0600, replaced when present), flushes them and
// reads them back: throws unless the file holds exactly these bytes.
void WriteVerifiedFile(const std::string& fileName, const std::string& bytes);

// copy becomes a copy of name (a hard link, else a copy of the bytes) without a moment
// in which copy is there but incomplete; name stays as it is. Throws on failure.
void KeepFileCopy(const std::string& name, const std::string& copy);

// The swap at the end of a packing pass. Each pair is (new file, file): the new files
// are complete and flushed. Every existing file is first kept as file + ".bak" (a hard
// link, else a copy), then each new file is renamed over its file and the folder is
// flushed. With a journal name, the journal exists from before the first rename to
// after the last, so that an interrupted swap can be finished (FinishPackSwap).
// Throws when a ".bak" cannot be kept (nothing renamed then) or a rename fails.
void SwapInPackedFiles(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::string& dir, const std::string& journal = {});

// After a crash: a journal left behind means every new file was complete; those still
// waiting are renamed over their files and the journal is removed. Without a journal,
// new files left behind are the remains of a pass that never reached its swap and are
// deleted. Returns true when a swap was finished.
bool FinishPackSwap(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& dir, const std::string& journal);

} // namespace tq
