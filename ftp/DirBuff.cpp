/*
 * Keeps a list of cache-file entries in step with the INI index of one site. LoadDirBuffIndex
 * reads section "Data" in a single pass through ReadIniSectionPairs, decodes each key, rejects
 * names that could reach outside the cache folder, and splits the stale mark off each path.
 * PutDirBuff, FindDirBuff, FindDirBuffEntry and InvalidateDirBuff then work on the list by exact
 * path comparison. Of these, only InvalidateDirBuff writes back, through WriteDirBuffEntry. The
 * list owns its entries through unique_ptr, so pointers handed out stay valid until their entry is
 * erased or the list is cleared.
 */
#include "ftp/DirBuff.h"

#include "foundation/IniFile.h"
#include "foundation/TextUtils.h"

#include <cstdio>
#include <unordered_set>

namespace tq {

std::unique_ptr<TQNDirBuffData> NewDirBuffData() { return std::make_unique<TQNDirBuffData>(); }

void FreeDirBuffList(TQNDirBuffList& list) { list.clear(); }

bool IsCacheFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // u < 0x20 also rejects NUL, so the name cannot be cut short when it is passed on as a C
        // string.
        if (c == '/' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

bool ReadIniSectionPairs(const std::string& fileName, const std::string& section,
                         std::vector<std::pair<std::string, std::string>>& pairs) {
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) return false;
    std::string text;
    // The whole file is read into memory in 64 KiB chunks; a read error simply ends the loop.
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);

    // The same line rules as the INI routines: the first section of that name, "key =
    // value" lines with blanks trimmed, ";" comments.
    const std::string wanted = UpperCase(Trim(section));
    std::unordered_set<std::string> seen;
    bool inSection = false, sectionDone = false;
    size_t pos = 0;
    // Scanning stops at the first header after the matching section, so later sections of the same
    // name are ignored.
    while (pos < text.size() && !sectionDone) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Lines are split at LF only; Trim removes the CR of a CR LF ending, since CR is below '
        // '.
        const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (inSection) {
                sectionDone = true;
                continue;
            }
            const size_t close = line.rfind(']');
            const std::string name =
                Trim(line.substr(1, close == std::string::npos || close == 0 ? std::string::npos
                                                                             : close - 1));
            inSection = UpperCase(name) == wanted;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        // Repeated keys are compared in upper case, and the first line of a key wins.
        if (!seen.insert(UpperCase(key)).second) continue;
        pairs.emplace_back(std::move(key), Trim(line.substr(eq + 1)));
    }
    return true;
}

void LoadDirBuffIndex(const std::string& indexFile, TQNDirBuffList& list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!ReadIniSectionPairs(indexFile, kDirBuffSection, pairs)) return;
    for (const auto& [key, raw] : pairs) {
        // Keys of fewer than two characters are dropped before they are decoded.
        if (key.size() < 2) continue;
        std::string fileName = DecodeIniText(key);
        // A damaged line must not make a writer replace a file outside the cache folder.
        if (!IsCacheFileName(fileName)) continue;
        auto entry = NewDirBuffData();
        entry->FileName = std::move(fileName);
        // An empty value becomes the path " ", never an empty path.
        std::string path = raw.empty() ? std::string(" ") : DecodeIniText(raw);
        // Only the first mark is removed. "/pub*?*" gives Path "/pub" with Valid 0.
        const size_t mark = path.find(kDirBuffStaleMark);
        if (mark != std::string::npos) {
            path.erase(mark, kDirBuffStaleMark.size());
            entry->Valid = 0;
        } else {
            entry->Valid = 1;
        }
        entry->Path = std::move(path);
        list.push_back(std::move(entry));
    }
}

bool WriteDirBuffEntry(const std::string& indexFile, const TQNDirBuffData& entry) {
    std::string value = entry.Path;
    // A stale entry is written with the mark appended, so LoadDirBuffIndex reads it back as stale.
    if (entry.Valid == 0) value += kDirBuffStaleMark;
    return IniWriteText(kDirBuffSection, entry.FileName, value, indexFile);
}

TQNDirBuffData& PutDirBuff(std::unique_ptr<TQNDirBuffData> entry, TQNDirBuffList& list) {
    // The lookup uses the new entry's Path. On a hit, the given entry is destroyed when it goes
    // out of scope at return.
    if (TQNDirBuffData* found = FindDirBuffEntry(entry->Path, list)) {
        found->Valid = 1;
        return *found;
    }
    entry->Valid = 1;
    list.push_back(std::move(entry));
    return *list.back();
}

bool InvalidateDirBuff(const std::string& indexFile, const std::string& path, TQNDirBuffList& list) {
    TQNDirBuffData* found = FindDirBuffEntry(path, list);
    if (found == nullptr) return false;
    found->Valid = 0;
    // The result of the write is not checked: true reports the change in memory only.
    WriteDirBuffEntry(indexFile, *found);
    return true;
}

TQNDirBuffData* FindDirBuff(const std::string& path, const TQNDirBuffList& list) {
    TQNDirBuffData* found = FindDirBuffEntry(path, list);
    // A stale first match hides any later valid entry for the same path.
    return found != nullptr && found->Valid == 1 ? found : nullptr;
}

TQNDirBuffData* FindDirBuffEntry(const std::string& path, const TQNDirBuffList& list) {
    for (const auto& entry : list)
        if (entry->Path == path) return entry.get();
    return nullptr;
}

} // namespace tq
