/*
 * Keeps a store's category tree in one tree file and each category's records in a pair of record
 * files: an index file (".zli") and a data file (".zld"). The tree file is a record header,
 * NextID, a signature, a top-level count, then every node depth-first. It is always replaced whole
 * from TreeBytes, and ReadTreeFile rebuilds the tree from it while bounding every count by the
 * bytes left. Records are appended with AddJobRecords, changed with UpdateJobRecords, and marked
 * deleted through their fixed Integer fields. PackClass rewrites a category's pair of files from
 * its live entries. The four recursive mutexes are only handed out; they are not taken around any
 * file access here.
 */
#include "store/TQNCustomDataSaveTree.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "foundation/PathUtils.h"

namespace tq {

namespace {

// Six 16-bit values that open the tree section.
const unsigned char kTreeSignature[12] = {0x45, 0x20, 0x56, 0x00, 0x54, 0x00,
                                          0x02, 0x00, 0x20, 0x00, 0x46, 0x20};
// Offset where the signature starts, right after the record header and NextID; the top-level count
// follows 12 bytes later. A file exactly this long is what CreateTreeFile writes.
constexpr int kTreeSectionStart = 20;
// Bounds the recursion in LoadSubtree, so a damaged file cannot nest nodes deep enough to exhaust
// the stack.
constexpr int kMaxTreeDepth = 64;
// Image index, child count, then at least an empty index record.
constexpr int64_t kMinNodeBytes = 8 + 21 + 21 * 4 + 14 * 4;

} // namespace

TQNCustomDataSaveTree::TQNCustomDataSaveTree(TStoreKind kind) : kind_(kind) {}

TQNCustomDataSaveTree::~TQNCustomDataSaveTree() = default;

// Keeps the message for LastMessage even when no OnMessage handler is set.
void TQNCustomDataSaveTree::Report(const std::string& message) {
    lastMessage_ = message;
    if (OnMessage) OnMessage(message);
}

void TQNCustomDataSaveTree::LogCaught(const std::string& what, const std::exception& e) {
    if (OnLog) OnLog(what + ": " + e.what());
}

// Takes the locks in array order (0 to 3); every caller that takes all of them must use this same
// order to avoid deadlock with a caller holding a single lock.
void TQNCustomDataSaveTree::LockAll() {
    for (auto& l : locks_) l.lock();
}

void TQNCustomDataSaveTree::UnlockAll() {
    for (auto& l : locks_) l.unlock();
}

// Returns true when the store is new. An unreadable file also counts as new, and so does one too
// short to hold the top-level count. Only a nonzero count returns false.
bool TQNCustomDataSaveTree::Open(const std::string& treeFileName, const std::string& storeDir) {
    treeFile_ = treeFileName;
    storeDir_ = storeDir;
    if (!FileExists(treeFile_)) {
        CreateTreeFile();
        return true;
    }
    // A tree without a node is a new tree (a crash may have come before the first
    // save); its NextID is kept so that IDs handed out before are not reused.
    try {
        TQNTMemoryStream m(ReadWholeFile(treeFile_));
        uint32_t next = 0, count = 0;
        // NextID is adopted only inside the valid ID range; otherwise the member's current value
        // stands.
        if (StreamSeek(m, kRecordFileHeaderSize) && StreamReadCardinal(m, next) &&
            next >= kFirstNodeID && next <= kLastNodeID)
            NextID = next;
        if (!StreamSeek(m, kTreeSectionStart + 12) || !StreamReadCardinal(m, count)) return true;
        return count == 0;
    } catch (const std::exception&) {
        return true;
    }
}

void TQNCustomDataSaveTree::CreateTreeFile() {
    ReplaceFileAtomically(treeFile_, StreamBytes([this](TQNStream& s) {
        WriteRecordFileHeader(s);
        StreamWriteCardinal(s, NextID);
    }));
}

// Hands out the current NextID and advances it, wrapping: when NextID is kLastNodeID, that ID is
// returned and NextID becomes kFirstNodeID.
uint32_t TQNCustomDataSaveTree::NextNodeID() {
    uint32_t id = NextID;
    NextID = id + 1;
    if (NextID > kLastNodeID) NextID = kFirstNodeID;
    return id;
}

int TQNCustomDataSaveTree::ImageForRecord(const TQNIndexData& rec) const {
    return kind_ == TStoreKind::Site && rec.IsClass ? 1 : 0;
}

void TQNCustomDataSaveTree::SaveNodeData(const TQNTreeNode& node, TQNStream& s) {
    WriteIndexData(*node.Data, s);
}

std::unique_ptr<TQNIndexData> TQNCustomDataSaveTree::LoadNodeData(TQNStream& s) {
    auto rec = NewIndexData();
    if (!ReadIndexData(*rec, s)) return nullptr;
    return rec;
}

void TQNCustomDataSaveTree::NodeAdded(TQNIndexData&) {}

// Pre-order layout: a node's child count precedes its record, and its children follow. LoadSubtree
// reads them back in that same order.
void TQNCustomDataSaveTree::SaveSubtree(const TQNTreeNode& node, TQNStream& s) {
    // Node framing: image index, child count, the node's index record.
    StreamWriteInteger(s, node.ImageIndex);
    StreamWriteInteger(s, static_cast<int32_t>(node.Children.size()));
    SaveNodeData(node, s);
    for (const auto& child : node.Children) SaveSubtree(*child, s);
}

std::string TQNCustomDataSaveTree::TreeBytes() {
    return StreamBytes([this](TQNStream& s) {
        WriteRecordFileHeader(s);
        StreamWriteCardinal(s, NextID);
        s.WriteBuffer(kTreeSignature, sizeof(kTreeSignature));
        // The top-level count is written as a Cardinal, whereas child counts inside nodes are
        // written as Integers.
        StreamWriteCardinal(s, static_cast<uint32_t>(tree_.TopLevel().size()));
        for (const auto& n : tree_.TopLevel()) SaveSubtree(*n, s);
    });
}

// The tree is serialised fully in memory before the file is touched, so an exception in TreeBytes
// leaves the old file in place.
void TQNCustomDataSaveTree::SaveTree() { ReplaceFileAtomically(treeFile_, TreeBytes()); }

bool TQNCustomDataSaveTree::LoadSubtree(TQNTreeNode* parent, TQNStream& s, int depth) {
    int32_t image = 0, children = 0;
    if (depth > kMaxTreeDepth || !StreamReadInteger(s, image) || !StreamReadInteger(s, children))
        return false;
    // Each child needs at least kMinNodeBytes (169), so a count larger than the remaining bytes
    // allow is treated as damage. For example, 1000 bytes left permits at most 5 children (1000 /
    // 169).
    if (children < 0 || children > (s.Size() - s.Position()) / kMinNodeBytes) return false;
    std::unique_ptr<TQNIndexData> rec = LoadNodeData(s);
    if (!rec) return false;
    int img = ImageForRecord(*rec);
    // The node is linked into the tree before its children are read, so a failure further down
    // leaves the nodes read so far in place.
    TQNTreeNode* node = tree_.Add(parent, std::move(rec), img);
    for (int32_t i = 0; i < children; ++i)
        if (!LoadSubtree(node, s, depth + 1)) return false;
    return true;
}

bool TQNCustomDataSaveTree::LoadTree() { return ReadTreeFile(treeFile_) == TTreeFileState::Loaded; }

TTreeFileState TQNCustomDataSaveTree::ReadTreeFile(const std::string& fileName) {
    // Cleared before anything else, so even Missing and Damaged results leave only what this call
    // read.
    tree_.Clear();
    std::string bytes;
    try {
        if (!FileExists(fileName)) return TTreeFileState::Missing;
        bytes = ReadWholeFile(fileName);
    } catch (const std::exception&) {
        return TTreeFileState::Damaged;
    }
    // CreateTreeFile's output: a store that never saved a node.
    if (bytes.size() == static_cast<size_t>(kTreeSectionStart)) {
        TQNTMemoryStream m(std::move(bytes));
        uint32_t next = 0;
        if (StreamSeek(m, kRecordFileHeaderSize) && StreamReadCardinal(m, next) &&
            next >= kFirstNodeID && next <= kLastNodeID)
            NextID = next;
        return TTreeFileState::Fresh;
    }
    if (bytes.size() < static_cast<size_t>(kTreeSectionStart)) return TTreeFileState::Damaged;
    TQNTMemoryStream m(std::move(bytes));
    uint32_t next = 0, count = 0;
    std::string signature;
    if (!StreamSeek(m, kRecordFileHeaderSize) || !StreamReadCardinal(m, next)) return TTreeFileState::Damaged;
    // A file of zeros (a crash before the data reached the disk) has no signature.
    if (!StreamReadBytes(m, signature, 12) ||
        signature != std::string(reinterpret_cast<const char*>(kTreeSignature), sizeof(kTreeSignature)) ||
        !StreamReadCardinal(m, count))
        return TTreeFileState::Damaged;
    if (next >= kFirstNodeID && next <= kLastNodeID) NextID = next;
    // Computed once, after the top-level count. For example, 400 bytes left gives fits = 2 (400 /
    // 169), so a count of 3 reports Damaged on the third top-level node.
    const uint32_t fits = static_cast<uint32_t>((m.Size() - m.Position()) / kMinNodeBytes);
    for (uint32_t i = 0; i < count; ++i)
        if (i >= fits || !LoadSubtree(nullptr, m, 0)) return TTreeFileState::Damaged;
    // Bytes after the counted nodes are ignored.
    return TTreeFileState::Loaded;
}

// Returns null, without changing NextID, when rec is null, when parent is not a category linked
// into the tree, or when a non-category is added to the download store.
TQNIndexData* TQNCustomDataSaveTree::AddNode(TQNIndexData* parent,
                                             std::unique_ptr<TQNIndexData> rec, int64_t id,
                                             bool asCategory) {
    if (!rec) return nullptr;
    if (parent && (parent->IsClass == 0 || !parent->Node)) return nullptr;
    if (!asCategory && kind_ == TStoreKind::Download) return nullptr;
    rec->ParentID = parent ? parent->ID : 0;
    // An explicit id is used as given and does not advance NextID.
    rec->ID = id == -1 ? static_cast<int32_t>(NextNodeID()) : static_cast<int32_t>(id);
    TQNTreeNode* parentNode = parent ? parent->Node : nullptr;
    // The raw pointer is taken before rec is moved into the tree; the tree owns the record from
    // then on.
    TQNIndexData* r = rec.get();
    if (asCategory) {
        r->IsClass = 1;
        tree_.Add(parentNode, std::move(rec), ImageForRecord(*r));
        // Download categories get their record pair created at once; existing files are left
        // untouched.
        if (kind_ == TStoreKind::Download) EnsureClassFiles(*r);
        return r;
    }
    r->IsClass = 0;
    // A non-category shares its parent's record files; at the top level its FileBase is empty.
    r->FileBase = parent ? parent->FileBase : std::string();
    tree_.Add(parentNode, std::move(rec), 0);
    NodeAdded(*r);
    return r;
}

std::string TQNCustomDataSaveTree::IndexFileName(const std::string& fileBase) const {
    return SafeJoinLocalPath(storeDir_, fileBase + ".zli");
}

std::string TQNCustomDataSaveTree::DataFileName(const std::string& fileBase) const {
    return SafeJoinLocalPath(storeDir_, fileBase + ".zld");
}

void TQNCustomDataSaveTree::EnsureClassFiles(const TQNIndexData& category) {
    for (const std::string& f : {IndexFileName(category.FileBase), DataFileName(category.FileBase)})
        if (!FileExists(f)) CreateRecordFile(f);
}

std::unique_ptr<TQNZoleftpFileStream> TQNCustomDataSaveTree::OpenRecordFile(
    const std::string& fileName) {
    if (!FileExists(fileName)) CreateRecordFile(fileName);
    return std::make_unique<TQNZoleftpFileStream>(fileName, TQNFileMode::fmOpenReadWrite);
}

// Appends to list without clearing it. The return value counts deleted entries whether or not they
// were kept.
int TQNCustomDataSaveTree::LoadIndexRecords(const TQNIndexData& category,
                                            std::vector<std::unique_ptr<TQNIndexData>>& list,
                                            bool withDeleted, int64_t* validEnd) {
    int deleted = 0;
    // validEnd is 0 when the file is missing or has no full header. It is the header size when no
    // record follows, and otherwise the end of the last record read whole.
    if (validEnd) *validEnd = 0;
    const std::string name = IndexFileName(category.FileBase);
    if (!FileExists(name)) return 0;
    TQNZoleftpFileStream f(name, TQNFileMode::fmOpenRead);
    if (!StreamSeek(f, kRecordFileHeaderSize)) return 0;
    if (validEnd) *validEnd = kRecordFileHeaderSize;
    for (;;) {
        const int64_t pos = f.Position();
        auto rec = NewIndexData();
        // Reading stops at the first record that cannot be read whole; a torn tail is skipped, not
        // reported.
        if (!ReadIndexData(*rec, f)) break;
        rec->IndexPos = pos;
        if (validEnd) *validEnd = f.Position();
        if (rec->Deleted == 1) {
            ++deleted;
            if (!withDeleted) continue;
        }
        list.push_back(std::move(rec));
    }
    return deleted;
}

bool TQNCustomDataSaveTree::ReadDataRecord(TQNIndexData& rec, TQNStream& dataFile) {
    // A DataPos inside the header means the record was never written to the data file.
    if (!rec.Record || rec.DataPos < kRecordFileHeaderSize) return false;
    if (!StreamSeek(dataFile, rec.DataPos)) return false;
    // The record learns its position before reading.
    rec.Record->DataPos = rec.DataPos;
    return rec.Record->ReadRecord(dataFile, storeDir_);
}

void TQNCustomDataSaveTree::AddJobRecords(TQNIndexData& rec, TQNZoleftpFileStream* dataFile,
                                          TQNZoleftpFileStream* indexFile) {
    if (!rec.Record) throw std::logic_error("AddJobRecords: entry without a record");
    rec.Record->SetOwnerIDs(rec.ID, rec.ParentID);
    rec.Record->Deleted = 0;
    std::unique_ptr<TQNZoleftpFileStream> ownData;
    if (!dataFile) {
        ownData = OpenRecordFile(DataFileName(rec.FileBase));
        dataFile = ownData.get();
    }
    // The data record is appended before the index entry, so the index entry can carry the data
    // record's real DataPos.
    const std::string data = StreamBytes([&](TQNStream& s) { rec.Record->WriteRecord(s, false); });
    rec.Record->DataPos = AppendRecord(*dataFile, data);
    rec.Deleted = 0;
    rec.DataPos = rec.Record->DataPos;
    std::unique_ptr<TQNZoleftpFileStream> ownIndex;
    if (!indexFile) {
        ownIndex = OpenRecordFile(IndexFileName(rec.FileBase));
        indexFile = ownIndex.get();
    }
    rec.IndexPos = AppendRecord(*indexFile, StreamBytes([&](TQNStream& s) { WriteIndexData(rec, s); }));
}

bool TQNCustomDataSaveTree::UpdateJobRecords(TQNIndexData& rec, int mode,
                                             TQNZoleftpFileStream* dataFile,
                                             TQNZoleftpFileStream* indexFile) {
    // Only modes 2 and 3 are handled; any other mode returns false without touching a file.
    if (!rec.Record || (mode != 2 && mode != 3)) return false;
    try {
        std::unique_ptr<TQNZoleftpFileStream> ownData;
        if (!dataFile) {
            const std::string name = DataFileName(rec.FileBase);
            if (!FileExists(name)) return false;
            ownData = std::make_unique<TQNZoleftpFileStream>(name, TQNFileMode::fmOpenReadWrite);
            dataFile = ownData.get();
        }
        TQNStoreRecord& r = *rec.Record;
        const int64_t oldPos = r.DataPos;
        if (mode == 2) {
            // The numeric part is written over the old bytes at oldPos.
            const std::string numbers = StreamBytes([&](TQNStream& s) { r.WriteRecord(s, true); });
            return PatchAt(*dataFile, oldPos, numbers);
        }
        // Append, repoint the index entry, then mark the old record: at every moment
        // the entry names a whole, live record.
        std::unique_ptr<TQNZoleftpFileStream> ownIndex;
        if (!indexFile) {
            ownIndex = std::make_unique<TQNZoleftpFileStream>(IndexFileName(rec.FileBase),
                                                              TQNFileMode::fmOpenReadWrite);
            indexFile = ownIndex.get();
        }
        TQNZoleftpFileStream* index = indexFile;
        // Both fixed parts must lie inside their files before anything is appended, so a bad
        // position fails before any write.
        if (!FixedPartInside(*dataFile, oldPos, r.FixedSize()) ||
            !FixedPartInside(*index, rec.IndexPos, kIndexRecordFixedEnd))
            return false;
        r.Deleted = 0;
        const std::string whole = StreamBytes([&](TQNStream& s) { r.WriteRecord(s, false); });
        const int64_t newPos = AppendRecord(*dataFile, whole);
        const std::string pos = StreamBytes(
            [&](TQNStream& s) { StreamWriteCardinal(s, static_cast<uint32_t>(newPos)); });
        if (!PatchAt(*index, rec.IndexPos + kIdxDataPosOffset, pos)) return false;
        r.DataPos = newPos;
        rec.DataPos = newPos;
        // The in-memory positions already name the new record when this patch runs, so even a
        // false return leaves them matching the index entry on disk.
        return PatchAt(*dataFile, oldPos + r.DeletedOffset(), IntegerBytes(1));
    } catch (const std::exception& e) {
        // The caller tells the failure; the cause is kept for it (LastMessage).
        Report(e.what());
        return false;
    }
}

bool TQNCustomDataSaveTree::DeleteJobRecords(TQNIndexData& rec, TQNZoleftpFileStream& indexFile,
                                             TQNZoleftpFileStream& dataFile) {
    // The in-memory flags are set first and stay set even when a patch fails.
    rec.Deleted = 1;
    bool ok = true;
    if (rec.Record) {
        rec.Record->Deleted = 1;
        // The data record is patched first, but the index entry is still patched when that fails;
        // the result is false if either patch failed.
        ok = FixedPartInside(dataFile, rec.Record->DataPos, rec.Record->FixedSize()) &&
             PatchAt(dataFile, rec.Record->DataPos + rec.Record->DeletedOffset(), IntegerBytes(1));
    }
    return FixedPartInside(indexFile, rec.IndexPos, kIndexRecordFixedEnd) &&
           PatchAt(indexFile, rec.IndexPos + kIdxDeletedOffset, IntegerBytes(1)) && ok;
}

bool TQNCustomDataSaveTree::MarkRecordsDeleted(TQNZoleftpFileStream& indexFile, int64_t indexPos,
                                               TQNZoleftpFileStream& dataFile, int64_t dataPos,
                                               const TQNStoreRecord& record) {
    // Only the file flags are patched; record and the positions are not changed.
    const bool ok = FixedPartInside(dataFile, dataPos, record.FixedSize()) &&
                    PatchAt(dataFile, dataPos + record.DeletedOffset(), IntegerBytes(1));
    return FixedPartInside(indexFile, indexPos, kIndexRecordFixedEnd) &&
           PatchAt(indexFile, indexPos + kIdxDeletedOffset, IntegerBytes(1)) && ok;
}

void TQNCustomDataSaveTree::PackClass(TQNIndexData& category,
                                      const std::vector<TQNIndexData*>& entries) {
    const std::string idxName = IndexFileName(category.FileBase);
    const std::string datName = DataFileName(category.FileBase);
    const std::string idxNew = idxName + ".new", datNew = datName + ".new";
    std::vector<std::pair<int64_t, int64_t>> positions;  // new DataPos, IndexPos
    // Until the swap succeeds, every in-memory field of the entries is restored after writing. Any
    // failure therefore leaves the entries as they were, and the temporary files removed.
    try {
        {
            TQNZoleftpFileStream idx(idxNew, TQNFileMode::fmCreate, 0600);
            TQNZoleftpFileStream dat(datNew, TQNFileMode::fmCreate, 0600);
            std::string header = StreamBytes([](TQNStream& s) { WriteRecordFileHeader(s); });
            // Both new files begin with the 16-byte record header, so the first record lands at
            // offset 16.
            idx.WriteBuffer(header.data(), 16);
            dat.WriteBuffer(header.data(), 16);
            for (TQNIndexData* e : entries) {
                if (!e->Record) throw std::logic_error("PackClass: entry without a record");
                const int32_t wasDeleted = e->Record->Deleted;
                // Packed copies are written live; the in-memory flag is restored right after
                // serialising.
                e->Record->Deleted = 0;
                std::string data = StreamBytes([&](TQNStream& s) { e->Record->WriteRecord(s, false); });
                e->Record->Deleted = wasDeleted;
                const int64_t dataPos = AppendRecord(dat, data);
                const int64_t oldDataPos = e->DataPos;
                const int32_t oldDeleted = e->Deleted;
                // The index entry is serialised with the new DataPos and Deleted 0, then the old
                // values are put back.
                e->DataPos = dataPos;
                e->Deleted = 0;
                std::string index = StreamBytes([&](TQNStream& s) { WriteIndexData(*e, s); });
                e->DataPos = oldDataPos;
                e->Deleted = oldDeleted;
                positions.emplace_back(dataPos, AppendRecord(idx, index));
            }
            if (!idx.Flush() || !dat.Flush()) throw EStreamWriteError("Cannot flush packed files");
        }
        // The old files become the ".bak" copies; the originals stay in place until
        // the new files are renamed over them.
        SwapInPackedFiles({{datNew, datName}, {idxNew, idxName}}, storeDir_);
    } catch (...) {
        ::unlink(idxNew.c_str());
        ::unlink(datNew.c_str());
        throw;
    }
    // Runs only after the swap, so positions[i] pairs with entries[i] in entry order.
    for (size_t i = 0; i < entries.size(); ++i) {
        TQNIndexData* e = entries[i];
        e->Deleted = 0;
        e->DataPos = positions[i].first;
        e->IndexPos = positions[i].second;
        e->Record->Deleted = 0;
        e->Record->DataPos = e->DataPos;
    }
    // An open data file handle still refers to the file moved aside, so it is reopened on the
    // packed file.
    if (category.DataFile)
        category.DataFile = std::make_unique<TQNZoleftpFileStream>(datName, TQNFileMode::fmOpenReadWrite);
}

} // namespace tq
