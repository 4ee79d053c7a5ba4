/*
 * Loads a dBase table into memory and serves field values by record number and field name. Open
 * reads the whole file, refusing anything over 256 MiB, and passes the bytes to Load. Load parses
 * the 32-byte header and the 32-byte field descriptors, checks that the field lengths fill the
 * record exactly, and limits the record count to what the bytes hold. Text finds a field's bytes
 * from the header length, the record index and the field's offset, and Integer parses that text. A
 * failed Load leaves the count at zero, so every record read then returns nullopt or false.
 */
#include "store/DbfReader.h"

#include <cstdint>
#include <fstream>

#include "foundation/TextUtils.h"

namespace tq {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
// Site tables are small; anything larger is not one of ours.
constexpr size_t kMaxTableBytes = size_t{256} << 20;

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller keeps at + 1 inside b.
uint32_t U16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// Two little-endian halves: the bytes 01 00 02 00 give 0x00020001.
uint32_t U32(const std::string& b, size_t at) {
    return U16(b, at) | U16(b, at + 2) << 16;
}

bool IsPad(char c) { return c == ' ' || c == '\0'; }

} // namespace

bool TDbfTable::Open(const std::string& fileName, std::string& error) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        error = "cannot open \"" + fileName + "\"";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns a negative value when it fails, so that case is refused here too.
    if (size < 0 || static_cast<size_t>(size) > kMaxTableBytes) {
        error = "\"" + fileName + "\" is too large for a site table";
        return false;
    }
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) {
        error = "cannot read \"" + fileName + "\"";
        return false;
    }
    if (!Load(std::move(bytes), error)) {
        error = "\"" + fileName + "\": " + error;
        return false;
    }
    return true;
}

bool TDbfTable::Load(std::string bytes, std::string& error) {
    // Reset first so that a failed reload cannot leave records readable; count_ is set only on
    // success.
    fields_.clear();
    count_ = 0;
    bytes_ = std::move(bytes);
    // The header plus at least the descriptor terminator byte, 33 bytes.
    if (bytes_.size() < kHeaderSize + 1) {
        error = "not a dBase table (too short)";
        return false;
    }
    const size_t declared = U32(bytes_, 4);
    headerLength_ = U16(bytes_, 8);
    recordLength_ = U16(bytes_, 10);
    // Requiring headerLength_ <= size keeps every descriptor read below inside bytes_, because the
    // loop stops once at + 32 passes headerLength_.
    if (headerLength_ < kHeaderSize + 1 || headerLength_ > bytes_.size() || recordLength_ < 1) {
        error = "not a dBase table (bad header)";
        return false;
    }
    // Field descriptors until the 0x0D terminator (or the end of the header).
    uint32_t offset = 1;  // after the deletion mark
    for (size_t at = kHeaderSize; at + kDescriptorSize <= headerLength_ && bytes_[at] != '\x0D';
         at += kDescriptorSize) {
        TDbfField f;
        size_t n = 0;
        while (n < 11 && bytes_[at + n] != '\0') ++n;
        f.Name = bytes_.substr(at, n);
        f.Type = bytes_[at + 11];
        f.Length = static_cast<unsigned char>(bytes_[at + 16]);
        f.Decimals = static_cast<unsigned char>(bytes_[at + 17]);
        // Long text fields keep the high byte of their length in the decimals byte.
        if (f.Type == 'C') {
            // A length byte of 0x2C and a decimals byte of 0x01 give 0x12C, that is 300.
            f.Length |= f.Decimals << 8;
            f.Decimals = 0;
        }
        f.Offset = offset;
        offset += f.Length;
        fields_.push_back(std::move(f));
    }
    if (fields_.empty()) {
        error = "not a dBase table (no fields)";
        return false;
    }
    // The deletion byte plus all lengths must equal the record length. Fields of 10 and 5 need 16.
    // This keeps every field slice inside its record.
    if (offset != recordLength_) {
        error = "not a dBase table (the fields do not fill the record)";
        return false;
    }
    // With a file of 1000 bytes, a header of 97 and records of 16: room = 903 / 16 = 56. A
    // declared count of 100 becomes 56.
    const size_t room = (bytes_.size() - headerLength_) / recordLength_;
    count_ = declared < room ? declared : room;
    return true;
}

// A linear scan ignoring case; with names that differ only in case, the first descriptor wins.
const TDbfField* TDbfTable::Field(const std::string& name) const {
    const std::string wanted = UpperCase(name);
    for (const TDbfField& f : fields_)
        if (UpperCase(f.Name) == wanted) return &f;
    return nullptr;
}

bool TDbfTable::IsDeleted(size_t record) const {
    // The first byte of each record is its deletion mark; a record out of range reads as not
    // deleted.
    return record < count_ && bytes_[headerLength_ + record * recordLength_] == '*';
}

std::optional<std::string> TDbfTable::Text(size_t record, const std::string& field) const {
    const TDbfField* f = Field(field);
    if (!f || record >= count_) return std::nullopt;
    // record < count_ and Offset + Length <= recordLength_ keep [start, start + Length) inside
    // bytes_.
    const size_t start = headerLength_ + record * recordLength_ + f->Offset;
    size_t b = start, e = start + f->Length;
    while (b < e && IsPad(bytes_[b])) ++b;
    while (e > b && IsPad(bytes_[e - 1])) --e;
    // A field that is all padding gives an empty string.
    return bytes_.substr(b, e - b);
}

std::optional<int64_t> TDbfTable::Integer(size_t record, const std::string& field) const {
    const TDbfField* f = Field(field);
    const std::optional<std::string> text = Text(record, field);
    if (!f || !text) return std::nullopt;
    if (f->Type == 'L') {
        const char c = text->empty() ? ' ' : (*text)[0];
        return c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 1 : 0;
    }
    if (text->empty()) return 0;
    size_t i = 0;
    bool negative = false;
    // "-12.7" sets negative, reads the digits 12, stops at '.', and returns -12.
    if ((*text)[0] == '-' || (*text)[0] == '+') negative = (*text)[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i, ++digits) {
        // Stops before v * 10 + 9 could exceed INT64_MAX, returning nullopt instead of wrapping.
        if (v > (INT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + ((*text)[i] - '0');
    }
    // A fraction may follow; anything else is not a number.
    if (digits == 0 || (i < text->size() && (*text)[i] != '.')) return std::nullopt;
    return negative ? -v : v;
}

} // namespace tq
