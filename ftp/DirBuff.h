#pragma once
// Index of a site's per-directory cache files: which cache file under "LST" (listings)
// or "UPD" (upload records) belongs to which remote directory, and whether it still
// reflects the directory.
//
// Index file: INI section "Data", key = the cache file name, value = the remote path,
// followed by "*?*" when the entry is stale. Keys and values are stored escaped
// (IniWriteText).
//
// These routines keep no lock: the cache writers of ListCache.h call them while they
// hold the site folder's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

inline constexpr const char* kDirBuffSection = "Data";
inline constexpr std::string_view kDirBuffStaleMark = "*?*";

struct TQNDirBuffData {
    std::string Path = "/";          // the remote directory, as the session driver names it
    std::string FileName = "111.lst";  // the cache file under LST or UPD
    uint8_t Valid = 0;               // 1: the file reflects the directory; 0: stale
};

using PTQNDirBuffData = TQNDirBuffData*;
using TQNDirBuffList = std::vector<std::unique_ptr<TQNDirBuffData>>;

std::unique_ptr<TQNDirBuffData> NewDirBuffData();
void FreeDirBuffList(TQNDirBuffList& list);

// A cache file name read from an index is used to open and replace files, so it must
// name a plain file directly inside the cache folder: not empty, at most 255 bytes,
// no "/", no control bytes, not "." or "..".
bool IsCacheFileName(std::string_view name);

// The keys (still escaped) and raw values of one INI section in file order, each key
// once (the first line of a key wins, as the INI readers do; keys compare
// ASCII-case-insensitively). One read of the file, so large record files load in
// linear time. False when the file cannot be read.
bool ReadIniSectionPairs(const std::string& fileName, const std::string& section,
                         std::vector<std::pair<std::string, std::string>>& pairs);

// Appends an entry per key of section "Data" of indexFile (keys shorter than two
// characters and keys that are no IsCacheFileName are skipped). A value holding
// "*?*" gives Valid 0 with the mark removed, otherwise Valid 1; an empty value reads
// as " ". A missing file adds nothing.
void LoadDirBuffIndex(const std::string& indexFile, TQNDirBuffList& list);

// Writes the entry's line: key FileName, value Path (+ "*?*" when stale).
bool WriteDirBuffEntry(const std::string& indexFile, const TQNDirBuffData& entry);

// Files entry under its Path. When the list already has an entry for that Path
// (exact comparison), that entry is kept (its FileName too, so a directory always
// maps to one cache file), marked valid and returned; the given entry is dropped.
// Otherwise the given entry, marked valid, is appended and returned. Writes nothing.
TQNDirBuffData& PutDirBuff(std::unique_ptr<TQNDirBuffData> entry, TQNDirBuffList& list);

// The first entry for path becomes stale and its index line is rewritten; nothing
// happens when there is none. True when an entry was marked.
bool InvalidateDirBuff(const std::string& indexFile, const std::string& path, TQNDirBuffList& list);

// The first entry for path, only when it is valid (a stale first match gives none).
TQNDirBuffData* FindDirBuff(const std::string& path, const TQNDirBuffList& list);
// The first entry for path, valid or not.
TQNDirBuffData* FindDirBuffEntry(const std::string& path, const TQNDirBuffList& list);

} // namespace tq
