/*
 * Handles whole record files: creating one with its 16-byte header, appending whole records,
 * patching fixed parts in place, replacing a file atomically or with a read-back check, and
 * swapping in packed files. StreamBytes renders items into memory so that each change reaches the
 * file in a single write. Patches stay between the header and the file's end. SwapInPackedFiles
 * and FinishPackSwap share a journal file: its presence after a crash decides whether leftover new
 * files are renamed in or deleted.
 */
#include "store/QNRecordFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"

namespace tq {

void WriteRecordFileHeader(TQNStream& s) {
    StreamWriteCardinal(s, 19546);
    StreamWriteCardinal(s, 3);
    StreamWriteCardinal(s, 0);
    StreamWriteCardinal(s, 1);
}

void CreateRecordFile(const std::string& fileName) {
    TQNZoleftpFileStream f(fileName, TQNFileMode::fmCreate, 0600);
    TQNTMemoryStream m;
    WriteRecordFileHeader(m);
    // The header is built in memory and written with one call.
    f.WriteBuffer(m.Data().data(), static_cast<int64_t>(m.Data().size()));
}

std::string StreamBytes(const std::function<void(TQNStream&)>& write) {
    TQNTMemoryStream m;
    write(m);
    return m.Data();
}

std::string IntegerBytes(int32_t v) {
    return StreamBytes([v](TQNStream& s) { StreamWriteInteger(s, v); });
}

std::string ReadWholeFile(const std::string& fileName) {
    TQNZoleftpFileStream f(fileName, TQNFileMode::fmOpenRead);
    std::string bytes(static_cast<size_t>(f.Size()), '\0');
    if (f.Read(bytes.data(), static_cast<int64_t>(bytes.size())) !=
        static_cast<int64_t>(bytes.size()))
        throw std::runtime_error("Cannot read \"" + fileName + "\"");
    return bytes;
}

bool FixedPartInside(TQNStream& f, int64_t pos, int64_t len) {
    // pos before the header is refused, so a patch cannot overwrite the header. With a 200-byte
    // file, pos 190 and len 16 reach 206 and are refused.
    return pos >= kRecordFileHeaderSize && pos + len <= f.Size();
}

bool PatchAt(TQNStream& f, int64_t pos, const std::string& bytes) {
    if (!FixedPartInside(f, pos, static_cast<int64_t>(bytes.size()))) return false;
    if (!StreamSeek(f, pos)) return false;
    return f.Write(bytes.data(), static_cast<int64_t>(bytes.size())) ==
           static_cast<int64_t>(bytes.size());
}

int64_t AppendRecord(TQNZoleftpFileStream& f, const std::string& bytes) {
    const int64_t end = f.Size();
    if (end < kRecordFileHeaderSize) throw std::runtime_error("Record file without header");
    // Record offsets are stored as 32-bit Cardinals, so a start beyond 0xFFFFFFFF could not be
    // recorded.
    if (end > 0xFFFFFFFFLL) throw std::runtime_error("Record file too large");
    f.SetPosition(end);
    if (f.Write(bytes.data(), static_cast<int64_t>(bytes.size())) !=
        static_cast<int64_t>(bytes.size())) {
        // The error text is taken first, then the file is cut back to its old end so that no
        // partial record remains.
        const std::string why = f.WriteErrorText();
        f.SetPosition(end);
        f.Truncate();
        throw EStreamWriteError(why);
    }
    // The old end is where the new record starts.
    return end;
}

void ReplaceFileAtomically(const std::string& fileName, const std::string& bytes, unsigned mode) {
    if (!WriteFileAtomically(fileName, bytes, mode))
        throw EStreamWriteError("Cannot replace \"" + fileName + "\": " + std::strerror(errno));
}

void WriteVerifiedFile(const std::string& fileName, const std::string& bytes) {
    {
        // The inner scope closes the stream before the bytes are read back.
        TQNZoleftpFileStream f(fileName, TQNFileMode::fmCreate, 0600);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        if (!f.Flush()) throw EStreamWriteError("Cannot flush \"" + fileName + "\"");
    }
    if (ReadWholeFile(fileName) != bytes)
        throw EStreamWriteError("\"" + fileName + "\" does not read back as written");
}

void KeepFileCopy(const std::string& name, const std::string& copy) {
    const std::string tmp = copy + ".tmp";
    ::unlink(tmp.c_str());
    if (::link(name.c_str(), tmp.c_str()) != 0) ReplaceFileAtomically(tmp, ReadWholeFile(name));
    // The rename puts the complete copy in place in one step.
    if (::rename(tmp.c_str(), copy.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("Cannot keep \"" + copy + "\": " + std::strerror(errno));
    }
}

void SwapInPackedFiles(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::string& dir, const std::string& journal) {
    // Every .bak copy is kept before the journal and any rename, so a throw here leaves all files
    // untouched.
    for (const auto& f : files)
        if (FileExists(f.second)) KeepFileCopy(f.second, f.second + ".bak");
    // The journal exists before the first rename.
    if (!journal.empty()) ReplaceFileAtomically(journal, "pack\n");
    for (const auto& f : files)
        if (::rename(f.first.c_str(), f.second.c_str()) != 0)
            throw std::runtime_error("Cannot replace \"" + f.second + "\": " + std::strerror(errno));
    // The folder is synced before the journal is removed, so the renames are recorded before its
    // removal.
    SyncDirectory(dir);
    if (!journal.empty()) {
        ::unlink(journal.c_str());
        SyncDirectory(dir);
    }
}

bool FinishPackSwap(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& dir, const std::string& journal) {
    // Without a journal the swap never began, and the new files are partial leftovers.
    if (!EntryExists(journal)) {
        for (const auto& f : files) ::unlink(f.first.c_str());
        return false;
    }
    for (const auto& f : files)
        if (FileExists(f.first) && ::rename(f.first.c_str(), f.second.c_str()) != 0)
            throw std::runtime_error("Cannot replace \"" + f.second + "\": " + std::strerror(errno));
    SyncDirectory(dir);
    ::unlink(journal.c_str());
    SyncDirectory(dir);
    return true;
}

} // namespace tq
