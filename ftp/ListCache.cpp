/*
 * Keeps two caches under a site folder. The listing cache holds one file per remote directory,
 * with the directory on its first line and the raw listing after it. The upload records hold one
 * INI file per directory, mapping upper-cased file names to date and size. Each folder has an
 * index file that maps remote directories to these file names. SaveCachedListing and RecordUpload
 * hold TSiteFolderLock, reload the index from disk, reuse or reserve a file through PutDirEntry,
 * and write the file before its index entry; on failure they remove a newly reserved file and
 * reload the index. The loaders parse files found through an index,
 * ConvertListCacheToUploadRecords rebuilds the upload records from the listings, and
 * DescribeSiteCache prints both caches.
 */
#include "ftp/ListCache.h"

#include "foundation/AtomicFile.h"
#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpMange.h"
#include "ftp/SiteFolder.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace tq {

namespace {

// Reads in 64 KiB chunks. text is cleared only once the file opens, and a read error gives false
// with whatever was read so far left in text.
bool ReadWholeFile(const std::string& fileName, std::string& text) {
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) return false;
    text.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The lines of a cache file as the record streams' line reader gives them: LF ends a
// line, a CR becomes a blank, bytes <= 32 are trimmed at both ends, an unterminated
// last line still counts. Calls onLine(line) for each, the first line included.
template <typename F>
void ForEachCacheLine(std::string_view text, F&& onLine) {
    std::string line;
    size_t pos = 0;
    // Using <= lets the text after the last LF count as a line: "a\nb" gives a and b, "a\nb\n"
    // also gives a trailing empty line, and an empty text gives one empty line.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= 32) piece.remove_prefix(1);
        while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= 32) piece.remove_suffix(1);
        line.assign(piece);
        for (char& c : line)
            if (c == '\r') c = ' ';
        onLine(line);
    }
}

// Trims again because it is also given parsed file names, which the line trim never touched.
bool IsDotName(std::string_view name) {
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= 32) name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= 32) name.remove_suffix(1);
    return name == "." || name == "..";
}

// Parses the listing lines after the first into records of dir.
void ParseCachedLines(std::string_view text, const std::string& dir, const TDirBuffFilter& filter,
                      uint8_t serverType, TQNFileDataList& result) {
    // Taken once, so every line of the file is read against the same value.
    const ListToday today = ListTodayFromClock();
    bool first = true;
    ForEachCacheLine(text, [&](const std::string& line) {
        if (first) {  // the directory path
            first = false;
            return;
        }
        if (line.empty() || IsDotName(line)) return;
        auto record = NewFileData();
        if (!LineToFileData(line, *record, serverType, today)) return;
        // A full listing line for . or .. shows its name only after parsing, so the name is
        // checked a second time here.
        if (IsDotName(record->FileName)) return;
        // The filter sees the parsed name and IsDir; a false drops the record.
        if (filter && !filter(record->FileName, record->IsDir)) return;
        // Dir comes from the caller, not from the file's first line, which is skipped unread.
        record->Dir = dir;
        result.push_back(std::move(record));
    });
}

// A free cache file name (digits of the time of day + ext), created empty with
// O_EXCL so that no other writer can take the same name.
bool ReserveCacheFile(const std::string& folder, const std::string& ext, std::string& fileName) {
    // Up to 1000 names are tried. EEXIST means the name is already taken and the loop tries again,
    // while any other open error ends the search. O_NOFOLLOW refuses a symlink at the name, and
    // the file is left empty with mode 0600 for the caller to fill.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string base;
        TimeFileName(folder, base, ext);
        const std::string name = AddFileExt(base, ext);
        const std::string full = JoinLocalPath(folder, name);
        const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            fileName = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void ReloadIndex(const std::string& indexFile, TQNDirBuffList& index) {
    FreeDirBuffList(index);
    LoadDirBuffIndex(indexFile, index);
}

// The entry of remoteDir in a freshly loaded index, or a new one with a reserved file.
// newFile tells the caller to remove the reserved file if it cannot be used.
TQNDirBuffData* PutDirEntry(const std::string& folder, const std::string& ext,
                            const std::string& remoteDir, TQNDirBuffList& index, bool& newFile) {
    newFile = false;
    auto entry = NewDirBuffData();
    entry->Path = remoteDir;
    // An existing entry keeps its file, so saving a directory again overwrites the same file. Only
    // a new directory reserves a file and sets newFile.
    if (TQNDirBuffData* old = FindDirBuffEntry(remoteDir, index)) {
        entry->FileName = old->FileName;
    } else {
        if (!ReserveCacheFile(folder, ext, entry->FileName)) return nullptr;
        newFile = true;
    }
    return &PutDirBuff(std::move(entry), index);
}

// The first line of a cache file names the directory; a line end inside the name
// would make the rest of it read as a listing line.
std::string FirstLineOf(const std::string& remoteDir) {
    // A directory named "a\nb" gets the first line "a b".
    std::string line = remoteDir;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

bool LoadListingFile(const std::string& file, const std::string& dir, const TDirBuffFilter& filter,
                     uint8_t serverType, TQNFileDataList& result) {
    std::string text;
    if (!FileExists(file) || !ReadWholeFile(file, text)) return false;
    ParseCachedLines(text, dir, filter, serverType, result);
    return true;
}

bool IsSymlink(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ClearCacheSubfolder(const std::string& ftpDataDir, const std::string& dataDir, const char* sub) {
    const std::optional<std::string> folder = SiteFolderPath(ftpDataDir, dataDir);
    // A symlinked site folder is refused. Under the lock, the subfolder is deleted and recreated
    // empty with mode 0700, and any failed step gives false.
    if (!folder || IsSymlink(*folder)) return false;
    TSiteFolderLock lock(*folder);
    if (!lock.Locked()) return false;
    const std::string target = JoinLocalPath(*folder, sub);
    if (!DeleteDirTree(target)) return false;
    return ForceDirectories(target, 0700);
}

template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
    // The digit check comes first because from_chars would take a leading '-' for signed types.
    // Overflow gives an error, so "70000" fails for uint16_t.
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Zero-padded year, month, day, hour and minute; 48 bytes hold all five even at 65535 each.
std::string FormatDate(const TQNFileData& e) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned(e.Year), unsigned(e.Month),
                  unsigned(e.Day), unsigned(e.Hour), unsigned(e.Minute));
    return text;
}

} // namespace

// ---- where the caches live ----

std::optional<std::string> SiteCacheFolder(const std::string& ftpDataDir, const TFTPMangeData& site) {
    // Every unsaved session shares "1111": a cache there would mix up servers.
    if (site.SiteID == kUnsavedSiteID || site.DataDir == kUnsavedSiteDataDir) return std::nullopt;
    return SiteFolderPath(ftpDataDir, site.DataDir);
}

std::string ListCacheFolder(const std::string& siteFolder) {
    return JoinLocalPath(siteFolder, kListCacheFolderName);
}

std::string UploadRecordFolder(const std::string& siteFolder) {
    return JoinLocalPath(siteFolder, kUploadRecordFolderName);
}

std::string DirBuffIndexFile(const std::string& cacheFolder) {
    return JoinLocalPath(cacheFolder, kDirBuffIndexName);
}

bool EnsureSiteCacheFolders(const std::string& siteFolder) {
    // An empty siteFolder gives false without creating anything. The upload folder is only tried
    // once the listing folder exists.
    if (siteFolder.empty()) return false;
    return ForceDirectories(ListCacheFolder(siteFolder), 0700) &&
           ForceDirectories(UploadRecordFolder(siteFolder), 0700);
}

// ---- listing cache ----

bool SaveCachedListing(const std::string& siteFolder, const std::string& remoteDir,
                       std::string_view listingText, TQNDirBuffList& lstIndex) {
    TSiteFolderLock lock(siteFolder);
    if (!lock.Locked()) return false;
    const std::string folder = ListCacheFolder(siteFolder);
    if (!ForceDirectories(folder, 0700)) return false;
    const std::string indexFile = DirBuffIndexFile(folder);
    // Reloaded under the lock, so the entry is put into what the disk holds now, not into a list
    // another process has since changed.
    ReloadIndex(indexFile, lstIndex);

    bool newFile = false;
    TQNDirBuffData* entry = PutDirEntry(folder, ".lst", remoteDir, lstIndex, newFile);
    if (entry == nullptr) return false;
    // File layout: the directory on one line, CR LF, then the listing exactly as received.
    std::string text = FirstLineOf(remoteDir);
    text += "\r\n";
    text.append(listingText);
    const std::string cacheFile = JoinLocalPath(folder, entry->FileName);
    // The cache file is written before the index entry, so a new index entry names a file that
    // already holds the listing. On failure a newly reserved file is removed, and the reload drops
    // the entry that PutDirEntry added.
    if (!WriteFileAtomically(cacheFile, text) || !WriteDirBuffEntry(indexFile, *entry)) {
        if (newFile) ::unlink(cacheFile.c_str());
        ReloadIndex(indexFile, lstIndex);  // the list says what the disk says
        return false;
    }
    return true;
}

bool InvalidateCachedListing(const std::string& siteFolder, const std::string& remoteDir,
                             TQNDirBuffList& lstIndex) {
    const std::string folder = ListCacheFolder(siteFolder);
    const std::string indexFile = DirBuffIndexFile(folder);
    // Without an index file there is nothing to invalidate: the in-memory list is emptied and
    // false is returned without taking the lock. Otherwise the index is reloaded under the lock,
    // so InvalidateDirBuff works on the disk's current entries.
    if (!FileExists(indexFile)) {
        FreeDirBuffList(lstIndex);
        return false;
    }
    TSiteFolderLock lock(siteFolder);
    if (!lock.Locked()) return false;
    ReloadIndex(indexFile, lstIndex);
    return InvalidateDirBuff(indexFile, remoteDir, lstIndex);
}

bool LoadCachedListing(const std::string& path, const std::string& lstFolder,
                       const TQNDirBuffList& index, const TDirBuffFilter& filter,
                       uint8_t serverType, TQNFileDataList& result) {
    // Uses index as given, without reloading it. result is emptied first, so false leaves it
    // empty. An entry whose file name fails IsCacheFileName is treated as absent rather than
    // joined onto the folder.
    FreeFileDataList(result);
    const TQNDirBuffData* entry = FindDirBuffEntry(path, index);
    if (entry == nullptr || !IsCacheFileName(entry->FileName)) return false;
    return LoadListingFile(JoinLocalPath(lstFolder, entry->FileName), path, filter, serverType,
                           result);
}

bool LookupCachedListing(const std::string& siteFolder, const std::string& remoteDir,
                         TQNDirBuffList& lstIndex, const TDirBuffFilter& filter,
                         uint8_t serverType, TQNFileDataList& result) {
    FreeFileDataList(result);
    const std::string folder = ListCacheFolder(siteFolder);
    // Another driver may have made the directory stale since this list was loaded.
    ReloadIndex(DirBuffIndexFile(folder), lstIndex);
    // Only a remoteDir that FindDirBuff reports in the reloaded index goes on to reading the file.
    if (FindDirBuff(remoteDir, lstIndex) == nullptr) return false;
    return LoadCachedListing(remoteDir, folder, lstIndex, filter, serverType, result);
}

// ---- upload records ----

std::string UploadRecordValue(const TQNFileData& entry) {
    char text[96];
    // Six fields joined by '_': year, month, day, hour, minute and size, so 1, 2, 3, 4, 5 and 600
    // give "1_2_3_4_5_600".
    std::snprintf(text, sizeof text, "%d_%d_%d_%d_%d_%lld", int(entry.Year), int(entry.Month),
                  int(entry.Day), int(entry.Hour), int(entry.Minute),
                  static_cast<long long>(entry.FileSize));
    return text;
}

bool ParseUploadRecordValue(std::string_view value, TQNFileData& entry) {
    // Needs exactly six '_'-separated decimal fields: "1_2_3_4_5_600" parses, while five or seven
    // fields give false, and an empty field such as the second in "1__3_4_5_6" fails ParseDecimal.
    // Fields are stored as they parse, so a false return can leave the earlier ones already set.
    if (value.empty()) return false;
    uint16_t* const dateFields[] = {&entry.Year, &entry.Month, &entry.Day, &entry.Hour, &entry.Minute};
    size_t field = 0;
    size_t pos = 0;
    while (true) {
        const size_t sep = value.find('_', pos);
        const std::string_view piece =
            value.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
        if (field < 5) {
            uint16_t v = 0;
            if (!ParseDecimal(piece, v)) return false;
            *dateFields[field] = v;
        } else if (field == 5) {
            int64_t v = 0;
            if (!ParseDecimal(piece, v)) return false;
            entry.FileSize = v;
        } else {
            return false;  // more than six fields
        }
        ++field;
        if (sep == std::string_view::npos) break;
        pos = sep + 1;
    }
    return field == 6;
}

bool WriteUploadRecord(const TQNFileData& entry, const std::string& recordFile) {
    // The key is the upper-cased file name, as in ReadUploadRecord, so names that differ only in
    // case share one record.
    return IniWriteText(kDirBuffSection, UpperCase(entry.FileName), UploadRecordValue(entry), recordFile);
}

bool ReadUploadRecord(TQNFileData& entry, const std::string& recordFile) {
    // A missing key reads as empty text, which the parser refuses.
    const std::string value =
        IniReadText(kDirBuffSection, UpperCase(entry.FileName), "", false, recordFile);
    return ParseUploadRecordValue(value, entry);
}

bool RecordUpload(const std::string& siteFolder, const std::string& remoteDir,
                  const TQNFileData& file, TQNDirBuffList& updIndex) {
    // A blank name is refused. Otherwise this follows SaveCachedListing's order: lock, reload, put
    // the entry, write the record, then write the index, removing a new file on failure.
    if (Trim(file.FileName).empty()) return false;
    TSiteFolderLock lock(siteFolder);
    if (!lock.Locked()) return false;
    const std::string folder = UploadRecordFolder(siteFolder);
    if (!ForceDirectories(folder, 0700)) return false;
    const std::string indexFile = DirBuffIndexFile(folder);
    ReloadIndex(indexFile, updIndex);

    bool newFile = false;
    TQNDirBuffData* entry = PutDirEntry(folder, ".dat", remoteDir, updIndex, newFile);
    if (entry == nullptr) return false;
    const std::string recordFile = JoinLocalPath(folder, entry->FileName);
    if (!WriteUploadRecord(file, recordFile) || !WriteDirBuffEntry(indexFile, *entry)) {
        if (newFile) ::unlink(recordFile.c_str());
        ReloadIndex(indexFile, updIndex);
        return false;
    }
    return true;
}

bool LoadUploadRecords(const std::string& path, const std::string& updFolder,
                       const TQNDirBuffList& index, const TDirBuffFilter& filter,
                       TQNFileDataList& result) {
    FreeFileDataList(result);
    const TQNDirBuffData* entry = FindDirBuffEntry(path, index);
    if (entry == nullptr || !IsCacheFileName(entry->FileName)) return false;
    const std::string file = JoinLocalPath(updFolder, entry->FileName);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Returns true even when the section holds no pairs; a missing or unreadable file gives false.
    if (!FileExists(file) || !ReadIniSectionPairs(file, kDirBuffSection, pairs)) return false;
    // One read of the file rather than one per key: a directory can hold many files.
    for (const auto& [key, raw] : pairs) {
        auto record = NewFileData();
        record->Dir = path;
        // Keys were stored upper-cased, so FileName comes back in upper case, not as it was
        // uploaded.
        record->FileName = DecodeIniText(key);
        ParseUploadRecordValue(DecodeIniText(raw), *record);  // malformed: defaults stay
        // Upload records hold files only, so the filter is told IsDir false.
        if (filter && !filter(record->FileName, false)) continue;
        result.push_back(std::move(record));
    }
    return true;
}

// ---- clearing and converting ----

bool ClearListCache(const std::string& ftpDataDir, const std::string& dataDir) {
    return ClearCacheSubfolder(ftpDataDir, dataDir, kListCacheFolderName);
}

bool ClearUploadRecords(const std::string& ftpDataDir, const std::string& dataDir) {
    return ClearCacheSubfolder(ftpDataDir, dataDir, kUploadRecordFolderName);
}

bool ConvertListCacheToUploadRecords(const std::string& siteFolder, uint8_t serverType,
                                     TQNDirBuffList& updIndex,
                                     const std::function<void(const std::string& dir)>& onDir) {
    TSiteFolderLock lock(siteFolder);
    if (!lock.Locked()) return false;
    const std::string lstFolder = ListCacheFolder(siteFolder);
    const std::string updFolder = UploadRecordFolder(siteFolder);
    FreeDirBuffList(updIndex);
    // The upload folder and the in-memory index are wiped before anything is rebuilt. A failure
    // from here on returns false and leaves them empty or partly rebuilt.
    if (!DeleteDirTree(updFolder) || !ForceDirectories(updFolder, 0700)) return false;

    TQNDirBuffList lstIndex;
    LoadDirBuffIndex(DirBuffIndexFile(lstFolder), lstIndex);

    // Records per directory, in index order; a record file is written whole once
    // (one INI write per record would rewrite the file once per entry).
    struct DirRecords {
        std::string Path;
        std::vector<std::string> Keys;  // encoded, upper case
        std::vector<std::string> Values;
        std::unordered_map<std::string, size_t> Slot;
    };
    std::vector<DirRecords> dirs;
    std::unordered_map<std::string, size_t> dirSlot;
    bool ok = true;
    for (const auto& lst : lstIndex) {
        const std::string file = JoinLocalPath(lstFolder, lst->FileName);
        std::string text;
        // Missing or unreadable listing files are skipped without marking a failure.
        if (!FileExists(file) || !ReadWholeFile(file, text)) continue;
        // The index keeps the directory exactly; the file's first line is a trimmed copy.
        if (onDir) onDir(lst->Path);
        TQNFileDataList records;
        ParseCachedLines(text, lst->Path, nullptr, serverType, records);
        // Index entries with the same Path merge into one DirRecords, kept in first-seen order.
        auto [it, added] = dirSlot.try_emplace(lst->Path, dirs.size());
        if (added) dirs.push_back(DirRecords{lst->Path, {}, {}, {}});
        DirRecords& d = dirs[it->second];
        for (const auto& r : records) {
            // Blank names are skipped, as RecordUpload refuses them.
            if (Trim(r->FileName).empty()) continue;
            std::string key = EncodeIniText(UpperCase(r->FileName));
            std::string value = EncodeIniText(UploadRecordValue(*r));
            // As with repeated INI writes, the last record of a name wins.
            auto [k, fresh] = d.Slot.try_emplace(UpperCase(key), d.Keys.size());
            if (fresh) {
                d.Keys.push_back(std::move(key));
                d.Values.push_back(std::move(value));
            } else {
                d.Values[k->second] = std::move(value);
            }
        }
    }

    // The index text is built in memory and written once at the end, even after a break, so
    // directories whose record files were written are still indexed while ok reports the failure.
    std::string indexText = std::string("[") + kDirBuffSection + "]\n";
    for (const DirRecords& d : dirs) {
        auto entry = NewDirBuffData();
        entry->Path = d.Path;
        if (!ReserveCacheFile(updFolder, ".dat", entry->FileName)) {
            ok = false;
            break;
        }
        std::string text = std::string("[") + kDirBuffSection + "]\n";
        for (size_t i = 0; i < d.Keys.size(); ++i) text += d.Keys[i] + "=" + d.Values[i] + "\n";
        if (!WriteFileAtomically(JoinLocalPath(updFolder, entry->FileName), text)) {
            ok = false;
            break;
        }
        entry->Valid = 1;
        // Each index line maps the encoded file name to the encoded directory path, and each new
        // entry is marked valid.
        indexText += EncodeIniText(entry->FileName) + "=" + EncodeIniText(entry->Path) + "\n";
        updIndex.push_back(std::move(entry));
    }
    if (!WriteFileAtomically(DirBuffIndexFile(updFolder), indexText)) ok = false;
    return ok;
}

// ---- display ----

// Names and paths come from servers: none of their control characters reaches a terminal.

void DescribeSiteCache(std::ostream& out, const std::string& siteFolder,
                       const std::string& remoteDir, uint8_t serverType) {
    // Reads both indexes fresh from disk and only reads, without taking the lock. An empty
    // remoteDir prints a summary of every directory; otherwise one directory is shown in detail.
    const std::string lstFolder = ListCacheFolder(siteFolder);
    const std::string updFolder = UploadRecordFolder(siteFolder);
    TQNDirBuffList lstIndex, updIndex;
    LoadDirBuffIndex(DirBuffIndexFile(lstFolder), lstIndex);
    LoadDirBuffIndex(DirBuffIndexFile(updFolder), updIndex);

    if (remoteDir.empty()) {
        out << "site folder: " << siteFolder << "\n";
        out << "cached directories: " << lstIndex.size() << "\n";
        TQNFileDataList list;
        for (const auto& e : lstIndex) {
            // Cleared on each pass because LoadListingFile appends to list.
            list.clear();
            const bool have = LoadListingFile(JoinLocalPath(lstFolder, e->FileName), e->Path,
                                              nullptr, serverType, list);
            out << "  " << PrintableText(e->Path) << "\t" << (e->Valid ? "valid" : "stale") << "\t" << e->FileName
                << "\t";
            if (have)
                out << list.size() << " entries";
            else
                out << "no file";
            TQNFileDataList uploads;
            if (LoadUploadRecords(e->Path, updFolder, updIndex, nullptr, uploads))
                out << "\t" << uploads.size() << " upload records";
            out << "\n";
        }
        // Directories with upload records but no cached listing.
        size_t onlyUploads = 0;
        // Counted first, so the second list is printed only when some upload directory has no
        // listing entry; the count line itself is always printed.
        for (const auto& u : updIndex)
            if (FindDirBuffEntry(u->Path, lstIndex) == nullptr) ++onlyUploads;
        out << "upload record directories: " << updIndex.size() << "\n";
        if (onlyUploads == 0) return;
        for (const auto& u : updIndex) {
            if (FindDirBuffEntry(u->Path, lstIndex) != nullptr) continue;
            TQNFileDataList uploads;
            out << "  " << PrintableText(u->Path) << "\t" << u->FileName << "\t";
            if (LoadUploadRecords(u->Path, updFolder, updIndex, nullptr, uploads))
                out << uploads.size() << " upload records";
            else
                out << "no file";
            out << "\n";
        }
        return;
    }

    out << "directory: " << PrintableText(remoteDir) << "\n";
    const TQNDirBuffData* lst = FindDirBuffEntry(remoteDir, lstIndex);
    TQNFileDataList list;
    if (lst == nullptr) {
        out << "listing: not cached\n";
    } else if (!LoadCachedListing(remoteDir, lstFolder, lstIndex, nullptr, serverType, list)) {
        out << "listing: " << (lst->Valid ? "valid" : "stale") << ", " << lst->FileName
            << ", no file\n";
    } else {
        out << "listing: " << (lst->Valid ? "valid" : "stale") << ", " << lst->FileName << ", "
            << list.size() << " entries\n";
        for (const auto& e : list) {
            // d for a directory, l for an entry with link text, and - otherwise.
            const char type = e->IsDir ? 'd' : (e->LinkText.empty() ? '-' : 'l');
            out << "  " << type << "\t" << e->FileSize << "\t" << FormatDate(*e) << "\t"
                << PrintableText(e->FileName) << "\n";
        }
    }
    TQNFileDataList uploads;
    if (!LoadUploadRecords(remoteDir, updFolder, updIndex, nullptr, uploads)) {
        out << "upload records: none\n";
        return;
    }
    out << "upload records: " << uploads.size() << "\n";
    for (const auto& u : uploads)
        out << "  " << u->FileSize << "\t" << FormatDate(*u) << "\t" << PrintableText(u->FileName) << "\n";
}

} // namespace tq
