#pragma once
// The index record of the stores: one record type for a category node, a job's index
// entry and a site or site-folder node; and what the common store base needs of the
// data record behind an entry (a job record, a site record).

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QNZoleftpFileStream.h"
#include "store/QNRecordFile.h"

namespace tq {

// The first free node ID and the last one handed out before IDs wrap.
constexpr uint32_t kFirstNodeID = 10010;
constexpr uint32_t kLastNodeID = 99999999;

// Byte offsets inside a stored index record (from its mark's count).
constexpr int kIdxDeletedOffset = 21;
constexpr int kIdxDataPosOffset = 33;
// The mark and the Integers: the part of an index record rewritten in place.
constexpr int64_t kIndexRecordFixedEnd = 21 + 21 * 4;

struct TQNTreeNode;

// What the common store base needs of a data record, whatever its kind (job, site).
class TQNStoreRecord {
public:
    virtual ~TQNStoreRecord() = default;
    int64_t DataPos = 0;   // offset of the record in its data file (not stored)
    int32_t Deleted = 0;
    // Takes the node ID and the parent ID before the record is appended.
    virtual void SetOwnerIDs(int32_t id, int32_t parentID) = 0;
    virtual void WriteRecord(TQNStream& s, bool numbersOnly) const = 0;
    // Reads the record at the stream's position; storeDir finds side files.
    virtual bool ReadRecord(TQNStream& s, const std::string& storeDir) = 0;
    // Offset of the Deleted Integer from the start of the record.
    virtual int DeletedOffset() const = 0;
    // Length of the numeric part that is rewritten in place.
    virtual int FixedSize() const = 0;

protected:
    TQNStoreRecord() = default;
    TQNStoreRecord(const TQNStoreRecord&) = default;
    TQNStoreRecord& operator=(const TQNStoreRecord&) = default;
};

// One record type for a category node, a job's index entry and a site node.
struct TQNIndexData {
    TQNIndexData();
    ~TQNIndexData();
    TQNIndexData(const TQNIndexData&) = delete;
    TQNIndexData& operator=(const TQNIndexData&) = delete;

    int32_t Deleted = 0;
    int32_t ID = 0;
    int32_t ParentID = 0;
    int64_t DataPos = 0;      // stored as a 32-bit item
    int32_t ActiveClass = 0;  // 1 for the running category
    int32_t IsClass = 0;
    int32_t JobCount = 0;
    int32_t DoneCount = 0;
    int64_t DoneBytes = 0;    // high word in the reserved item after it
    std::string FileBase;
    std::string Caption;
    std::string SavePath;

    // Not stored.
    int64_t IndexPos = 0;                         // offset in the index file
    TQNStoreRecord* Record = nullptr;             // job or site record
    // The record when the node owns it (a site of the site store); a job's record is
    // owned by its job entry instead.
    std::unique_ptr<TQNStoreRecord> OwnedRecord;
    TQNTreeNode* Node = nullptr;                  // tree node showing a category
    std::unique_ptr<TQNZoleftpFileStream> DataFile;  // open data file of the running category
};

std::unique_ptr<TQNIndexData> NewIndexData();
void FreeIndexData(std::unique_ptr<TQNIndexData>& data);
void WriteIndexData(const TQNIndexData& data, TQNStream& s);
// True when the last String was read completely.
bool ReadIndexData(TQNIndexData& data, TQNStream& s);

// The low and high 32-bit words of a 64-bit value, and the value from them.
int32_t Low32(int64_t v);
int32_t High32(int64_t v);
int64_t Join64(int32_t low, int32_t high);

// Record item helpers: count Integer 0 items, count empty Strings, and skipping them.
void WriteZeros(TQNStream& s, int count);
void WriteEmptyStrings(TQNStream& s, int count);
bool SkipIntegers(TQNStream& s, int count);
bool SkipStrings(TQNStream& s, int count);

} // namespace tq
