#pragma once
// A small read-only reader of dBase III tables (".dbf"), enough to import the site data
// of earlier versions: the header, the field descriptors, and field values of each
// record read by field name as text or as an integer. Memo files are not read.
//
// The whole table is checked against its own header before anything is read: counts
// and lengths that do not fit the file are cut to what the file holds, never trusted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq {

struct TDbfField {
    std::string Name;   // as stored (up to 10 characters)
    char Type = 'C';    // C text, N number, F float, L logical, D date, M memo...
    uint32_t Offset = 0;  // from the record's deletion mark
    uint32_t Length = 0;
    uint32_t Decimals = 0;
};

class TDbfTable {
public:
    // Reads the table file. False with a message when it is not a dBase table (too
    // short, no field, a record length that does not match its fields).
    bool Open(const std::string& fileName, std::string& error);
    // The same from bytes in memory.
    bool Load(std::string bytes, std::string& error);

    const std::vector<TDbfField>& Fields() const { return fields_; }
    // The field of that name (letter case aside), or null.
    const TDbfField* Field(const std::string& name) const;
    bool HasField(const std::string& name) const { return Field(name) != nullptr; }
    // Records actually present (the header's count, cut to the file's length).
    size_t RecordCount() const { return count_; }
    // The record carries dBase's deletion mark "*".
    bool IsDeleted(size_t record) const;

    // The field's bytes with the padding blanks (and NULs) at both ends removed;
    // nullopt when the field does not exist.
    std::optional<std::string> Text(size_t record, const std::string& field) const;
    // The field as an integer: a number's integer part, a logical as 1 (T, t, Y, y) or
    // 0; blank reads 0. nullopt when the field does not exist or holds no number.
    std::optional<int64_t> Integer(size_t record, const std::string& field) const;

private:
    std::string bytes_;
    std::vector<TDbfField> fields_;
    size_t headerLength_ = 0;
    size_t recordLength_ = 0;
    size_t count_ = 0;
};

} // namespace tq
