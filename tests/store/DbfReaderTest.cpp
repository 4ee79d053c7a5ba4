/*
 * Tests TDbfTable on dBase III bytes made in the test by DbfBytes, with no fixture files. The
 * first test writes a table to a file and opens it, then reads text and integers by field name
 * (names compare without regard to case) and reads deletion marks. The second test loads altered
 * bytes directly and checks which damaged headers are refused and which are accepted with fewer
 * records.
 */
#include "store/DbfReader.h"

#include "tests/store/DbfWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

// LONGTEXT is 300 long, more than one byte holds. The writer puts 300 & 0xFF (44) in the length
// byte and 300 >> 8 (1) in the decimals byte for 'C' fields. Record length is 1 + 12 + 5 + 8 + 1 +
// 300 = 327.
const std::vector<DbfFieldSpec> kFields = {
    {"NAME", 'C', 12}, {"PORT", 'N', 5}, {"RATE", 'N', 8, 2}, {"FLAG", 'L', 1}, {"LONGTEXT", 'C', 300}};

TEST(DbfReaderTest, ReadsFieldsByNameAsTextOrInteger) {
    TempDir dir;
    const std::string file = dir.file("t.dbf");
    // Row 1 is marked deleted. Row 2 is all blank, so blank text and blank numbers can be read.
    WriteFile(file, DbfBytes(kFields, {{{"  site one", "21", "-12.50", "T", std::string(260, 'x')}},
                                       {{"gone", "7", "", "F", ""}, true},
                                       {{"", "", "", "", ""}}}));
    TDbfTable t;
    std::string error;
    ASSERT_TRUE(t.Open(file, error)) << error;
    ASSERT_EQ(t.RecordCount(), 3u);
    ASSERT_EQ(t.Fields().size(), 5u);
    EXPECT_EQ(t.Fields()[4].Length, 300u) << "a long text keeps its high length byte";
    EXPECT_EQ(t.Text(0, "name"), "site one") << "names compare without regard to case";
    EXPECT_EQ(t.Integer(0, "PORT"), 21);
    EXPECT_EQ(t.Integer(0, "RATE"), -12) << "the integer part of a decimal number";
    EXPECT_EQ(t.Integer(0, "FLAG"), 1);
    EXPECT_EQ(t.Integer(1, "FLAG"), 0);
    EXPECT_EQ(t.Text(0, "LONGTEXT"), std::string(260, 'x'));
    EXPECT_FALSE(t.IsDeleted(0));
    EXPECT_TRUE(t.IsDeleted(1));
    EXPECT_EQ(t.Integer(2, "PORT"), 0) << "a blank number reads 0";
    EXPECT_EQ(t.Text(2, "NAME"), "");
    EXPECT_FALSE(t.Text(0, "MISSING").has_value());
    EXPECT_FALSE(t.Integer(0, "NAME").has_value()) << "text is not a number";
    EXPECT_FALSE(t.Text(3, "NAME").has_value()) << "no record 3";
}

TEST(DbfReaderTest, DamagedTablesAreRefusedOrCut) {
    const std::string good = DbfBytes(kFields, {{{"a", "1", "1", "T", "b"}}, {{"c", "2", "2", "F", "d"}}});
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        size_t records;
    };
    // The record count in bytes 4 to 7 is set far beyond the data, and the reader counts only the
    // 2 records actually present.
    std::string bigCount = good;
    PutLE(bigCount, 4, 0x7FFFFFFF, 4);
    // Dropping 20 bytes removes the end marker and 19 bytes of the second 327-byte record, so only
    // 1 whole record is left.
    std::string cut = good.substr(0, good.size() - 20);
    std::string badHeader = good;
    // The header length in bytes 8 and 9 is set past the end of the file.
    PutLE(badHeader, 8, 0xFFFF, 2);
    std::string badRecord = good;
    // The record length in bytes 10 and 11 is set to 5, instead of the 327 the fields add up to.
    PutLE(badRecord, 10, 5, 2);
    const Case cases[] = {
        {"whole", good, true, 2},
        {"a record count larger than the file", bigCount, true, 2},
        {"the last record cut short", cut, true, 1},
        {"a header longer than the file", badHeader, false, 0},
        {"a record length that does not match the fields", badRecord, false, 0},
        {"too short", good.substr(0, 20), false, 0},
        {"no fields", DbfBytes({}, {}), false, 0},
    };
    for (const Case& c : cases) {
        TDbfTable t;
        std::string error;
        // Load reads from memory, and RecordCount is 0 whenever a table is refused.
        EXPECT_EQ(t.Load(c.bytes, error), c.opens) << c.what;
        EXPECT_EQ(t.RecordCount(), c.records) << c.what;
        if (!c.opens) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

} // namespace
} // namespace tq::test
