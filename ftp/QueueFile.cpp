#include "ftp/QueueFile.h"

#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"
#include "ftp/FileDataStream.h"

#include <cstdio>

namespace tq {

namespace {

constexpr char kMagic[4] = {'T', 'Q', 'Q', 'D'};

constexpr uint32_t kKindIntervalRun = 11;
constexpr uint32_t kKindIntervalEdit = 12;

uint32_t KindItem(const TQueueRow& row) {
    if (row.IsInterval) return row.IntervalEdit ? kKindIntervalEdit : kKindIntervalRun;
    return row.IsGroup ? 1 : 0;
}

void SetKind(TQueueRow& row, uint32_t kind) {
    row.IsInterval = kind == kKindIntervalRun || kind == kKindIntervalEdit;
    row.IntervalEdit = kind == kKindIntervalEdit;
    row.IsGroup = kind != 0;
}

void WriteRow(TQNStream& s, const TQueueRow& row) {
    StreamWriteCardinal(s, KindItem(row));
    StreamWriteCardinal(s, row.NoExistCheck ? 1 : 0);
    // The first reserved Cardinal keeps the item's ID, so IDs outlive a restart.
    StreamWriteCardinal(s, row.ItemId);
    // The second keeps the listing flag: a folder whose content a comparison decided.
    StreamWriteCardinal(s, row.Command.ListingFlag);
    StreamWriteCardinal(s, row.Begun ? 1 : 0);
    for (int i = 3; i < 6; ++i) StreamWriteCardinal(s, 0);
    for (int i = 0; i < 3; ++i) StreamWriteString(s, "");
    StreamWriteCardinal(s, row.ItemMarked ? 1 : 0);
    StreamWriteString(s, row.LogFileName);
    const TQNCmdDo& c = row.Command;
    StreamWriteCardinal(s, c.BinaryMode);
    StreamWriteCardinal(s, c.ItemState);
    StreamWriteCardinal(s, c.Expanded);
    StreamWriteCardinal(s, c.ItemKind);
    StreamWriteCardinal(s, c.ExistCheck);
    StreamWriteCardinal(s, c.OffsetPreset ? 1 : 0);
    StreamWriteString(s, c.TargetDir);
    StreamWriteString(s, c.TargetName);
    WriteFileData(s, c.SourceEntry);
    // Leaves the password out unless the site keeps passwords.
    WriteFTPMangeData(row.ItemSite, s, false);
}

void WriteTree(TQNStream& s, const TQueueRow& row) {
    StreamWriteCardinal(s, static_cast<uint32_t>(row.Children.size()));
    WriteRow(s, row);
    for (const TQueueRow& child : row.Children) WriteTree(s, child);
}

// Items 14 to 19 are kept as bytes.
bool ReadByte(TQNStream& s, uint8_t& value) {
    uint32_t v = 0;
    if (!StreamReadCardinal(s, v)) return false;
    value = static_cast<uint8_t>(v);
    return true;
}

bool ReadCommand(TQNStream& s, TQNCmdDo& c) {
    uint8_t offsetPreset = 0, state = 0;
    if (!ReadByte(s, c.BinaryMode) || !ReadByte(s, state) || !ReadByte(s, c.Expanded) ||
        !ReadByte(s, c.ItemKind) || !ReadByte(s, c.ExistCheck) || !ReadByte(s, offsetPreset))
        return false;
    c.ItemState = state;
    c.OffsetPreset = offsetPreset != 0;
    return StreamReadString(s, c.TargetDir) && StreamReadString(s, c.TargetName) &&
           ReadFileData(s, c.SourceEntry);
}

bool ReadRow(TQNStream& s, TQueueRow& row, bool oldRow) {
    uint32_t kind = 0, marked = 0;
    if (!StreamReadCardinal(s, kind)) return false;
    SetKind(row, kind);
    if (!oldRow) {
        uint32_t v = 0;
        if (!StreamReadCardinal(s, v)) return false;
        row.NoExistCheck = v != 0;
        if (!StreamReadCardinal(s, row.ItemId) || !StreamReadCardinal(s, v)) return false;
        row.Command.ListingFlag = uint8_t(v);
        if (!StreamReadCardinal(s, v)) return false;
        row.Begun = v != 0;
        for (int i = 3; i < 6; ++i)
            if (!StreamReadCardinal(s, v)) return false;
        std::string dropped;
        for (int i = 0; i < 3; ++i)
            if (!StreamReadString(s, dropped)) return false;
    }
    if (!StreamReadCardinal(s, marked) || !StreamReadString(s, row.LogFileName)) return false;
    row.ItemMarked = marked != 0;
    if (!ReadCommand(s, row.Command)) return false;
    return ReadFTPMangeData(row.ItemSite, s);
}

// What a restart makes of a row's state: nothing runs after loading.
void FixUp(TQueueRow& row) {
    TQNCmdDo& c = row.Command;
    if (c.ItemState == 5) c.DoneBytes = c.SourceEntry.FileSize;
    if (!row.IsGroup && (c.ItemState == 2 || c.ItemState == 7 || c.ItemState == 8)) {
        c.ItemState = 9;
        row.ItemMarked = true;
    }
}

bool ReadTree(TQNStream& s, TQueueRow& row, bool oldRows, int depth) {
    uint32_t children = 0;
    if (depth >= kMaxQueueDepth || !StreamReadCardinal(s, children) || !ReadRow(s, row, oldRows)) return false;
    FixUp(row);
    // No reserve from the stored count: a damaged count must not allocate. The child is
    // read in place, so a deep tree does not hold a row in every frame.
    for (uint32_t i = 0; i < children; ++i) {
        row.Children.emplace_back();
        if (!ReadTree(s, row.Children.back(), oldRows, depth + 1)) return false;
    }
    return true;
}

bool DepthFits(const std::vector<TQueueRow>& rows, int depth) {
    if (rows.empty()) return true;
    if (depth >= kMaxQueueDepth) return false;
    for (const TQueueRow& row : rows)
        if (!DepthFits(row.Children, depth + 1)) return false;
    return true;
}

// Reads the file at path; false when it cannot be opened or read whole.
bool ReadQueueFileAt(const std::string& path, std::vector<TQueueRow>& rows, bool oldRows) {
    try {
        TQNZoleftpFileStream s(path, TQNFileMode::fmOpenRead);
        return ReadQueueRows(s, rows, oldRows);
    } catch (const EFOpenError&) {
        return false;
    }
}

} // namespace

void WriteQueueRows(TQNStream& s, const std::vector<TQueueRow>& rows) {
    s.WriteBuffer(kMagic, sizeof kMagic);
    StreamWriteCardinal(s, kQueueFileVersion);
    StreamWriteCardinal(s, static_cast<uint32_t>(rows.size()));
    for (const TQueueRow& row : rows) WriteTree(s, row);
}

bool ReadQueueRows(TQNStream& s, std::vector<TQueueRow>& rows, bool oldRows) {
    std::string magic;
    uint32_t version = 0, count = 0;
    if (!StreamReadBytes(s, magic, 4) || magic != std::string(kMagic, sizeof kMagic) ||
        !StreamReadCardinal(s, version) || version != kQueueFileVersion || !StreamReadCardinal(s, count))
        return false;
    std::vector<TQueueRow> read;
    for (uint32_t i = 0; i < count; ++i) {
        TQueueRow row;
        if (!ReadTree(s, row, oldRows, 0)) return false;
        read.push_back(std::move(row));
    }
    // Bytes after the last row mean the file is not what was written.
    if (s.Position() != s.Size()) return false;
    rows = std::move(read);
    return true;
}

bool SaveQueueFile(const std::string& path, const std::vector<TQueueRow>& rows) {
    // Never replace a good file with one that would not load again.
    if (!DepthFits(rows, 0)) return false;
    TQNTMemoryStream s;
    try {
        WriteQueueRows(s, rows);
    } catch (const EStreamWriteError&) {
        return false;
    }
    return WriteFileAtomically(path, s.Data(), 0600);
}

bool LoadQueueFile(const std::string& dataDir, std::vector<TQueueRow>& rows, std::string& error) {
    error.clear();
    const std::string oldPath = JoinLocalPath(dataDir, kOldQueueFileName);
    const std::string path = JoinLocalPath(dataDir, kQueueFileName);
    bool ok = true;
    if (FileExists(oldPath)) {
        ok = ReadQueueFileAt(oldPath, rows, true);
        // A failed write is not fatal: the rows are loaded and the queue saves again.
        if (ok) SaveQueueFile(path, rows);
        const std::string bak = oldPath + ".bak";
        std::remove(bak.c_str());
        std::rename(oldPath.c_str(), bak.c_str());
    } else if (FileExists(path)) {
        ok = ReadQueueFileAt(path, rows, false);
    }
    if (!ok) {
        rows.clear();
        error = kQueueLoadError;
    }
    return ok;
}

} // namespace tq
