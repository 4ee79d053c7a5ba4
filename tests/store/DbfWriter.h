#pragma once
// A tiny dBase III writer for the tests of the table reader and the site import: no
// file of an earlier program is needed, the fixtures are made here.

#include <cstdint>
#include <string>
#include <vector>

namespace tq::test {

struct DbfFieldSpec {
    std::string Name;
    char Type = 'C';
    int Length = 10;
    int Decimals = 0;
};

struct DbfRow {
    std::vector<std::string> Values;  // one per field, in field order
    bool Deleted = false;             // dBase's own deletion mark "*"
};

inline void PutLE(std::string& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Text fields are padded on the right, numbers on the left, as dBase writes them.
inline std::string DbfBytes(const std::vector<DbfFieldSpec>& fields, const std::vector<DbfRow>& rows) {
    const uint32_t headerLength = 32 + 32 * static_cast<uint32_t>(fields.size()) + 1;
    uint32_t recordLength = 1;
    for (const auto& f : fields) recordLength += static_cast<uint32_t>(f.Length);
    std::string b(32, '\0');
    b[0] = 0x03;
    b[1] = 99;  // last update 1999-06-01
    b[2] = 6;
    b[3] = 1;
    PutLE(b, 4, static_cast<uint32_t>(rows.size()), 4);
    PutLE(b, 8, headerLength, 2);
    PutLE(b, 10, recordLength, 2);
    for (const auto& f : fields) {
        std::string d(32, '\0');
        d.replace(0, f.Name.size(), f.Name);
        d[11] = f.Type;
        d[16] = static_cast<char>(f.Length & 0xFF);
        d[17] = static_cast<char>(f.Type == 'C' ? (f.Length >> 8) : f.Decimals);
        b += d;
    }
    b += '\x0D';
    for (const auto& row : rows) {
        b += row.Deleted ? '*' : ' ';
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string v = i < row.Values.size() ? row.Values[i] : std::string();
            const size_t len = static_cast<size_t>(fields[i].Length);
            if (v.size() > len) v.resize(len);
            const std::string pad(len - v.size(), ' ');
            b += fields[i].Type == 'C' || fields[i].Type == 'L' ? v + pad : pad + v;
        }
    }
    b += '\x1A';
    return b;
}

} // namespace tq::test
