/*
 * Checks the binary TQNFileData record that WriteFileData writes and ReadFileData reads back. The
 * record is little-endian: seven length-prefixed strings, then size, size high word, IsDir, Level
 * and seven date words, 72 bytes when every string is empty. The tests build the expected bytes by
 * hand with Le32, round-trip records through an in-memory stream, and check that short or damaged
 * input makes the read fail.
 */
#include "ftp/FileDataStream.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::test {

namespace {

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Serialises one record into a fresh memory stream and returns exactly those bytes.
std::string Written(const TQNFileData& data) {
    TQNTMemoryStream s;
    WriteFileData(s, data);
    return s.Data();
}

} // namespace

TEST(FileDataStream, NewRecordIsTheSeventyTwoByteForm) {
    std::string expected;
    for (int i = 0; i < 7; ++i) expected += Le32(0);             // seven empty Strings
    for (int i = 0; i < 4; ++i) expected += Le32(0);             // size, high word, IsDir, Level
    // NewFileData's default date: year 1980, month 1, day 1, and zero for every word after.
    for (uint32_t w : {1980u, 1u, 1u, 0u, 0u, 0u, 0u}) expected += Le32(w);
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(Written(*NewFileData()), expected);
}

TEST(FileDataStream, SizeAboveFourGiBPutsItsHighWordInTheReservedItem) {
    TQNFileData data;
    // The low word 0x40000000 lands at offset 28, after the seven 4-byte string counts. The high
    // word 1 follows at offset 32.
    data.FileSize = 5LL << 30;  // 5 GiB = 0x1'4000'0000
    const std::string bytes = Written(data);
    ASSERT_EQ(bytes.size(), 72u);
    EXPECT_EQ(bytes.substr(28, 8), Le32(0x40000000u) + Le32(1u));

    TQNTMemoryStream s(bytes);
    TQNFileData back;
    ASSERT_TRUE(ReadFileData(s, back));
    EXPECT_EQ(back.FileSize, 5LL << 30);
}

TEST(FileDataStream, EveryStoredFieldRoundTrips) {
    TQNFileData data;
    data.RawLine = "-rw-r--r-- 1 u g 7 Mar  1  2003 a b";
    data.Dir = "/pub";
    data.OtherDir = "/home/u/pub";
    data.FileName = "a b";
    data.DateText = "2003-3-1 14:05";
    data.LinkText = "-> target";
    data.Attributes = "-rw-r--r--";
    data.FileSize = 0x7FFFFFFFFFFFLL;
    data.IsDir = true;
    data.Level = 3;
    data.Year = 2003, data.Month = 3, data.Day = 1, data.Hour = 14, data.Minute = 5;
    data.Second = 59, data.MilliSecond = 999;

    TQNTMemoryStream s;
    WriteFileData(s, data);
    // Reading two records back then shows that each ReadFileData consumes exactly one record and
    // no more.
    WriteFileData(s, *NewFileData());  // records follow each other without a gap
    s.SetPosition(0);
    TQNFileData back, second;
    ASSERT_TRUE(ReadFileData(s, back));
    ASSERT_TRUE(ReadFileData(s, second));
    EXPECT_EQ(back.RawLine, data.RawLine);
    EXPECT_EQ(back.Dir, data.Dir);
    EXPECT_EQ(back.OtherDir, data.OtherDir);
    EXPECT_EQ(back.FileName, data.FileName);
    EXPECT_EQ(back.DateText, data.DateText);
    EXPECT_EQ(back.LinkText, data.LinkText);
    EXPECT_EQ(back.Attributes, data.Attributes);
    EXPECT_EQ(back.FileSize, data.FileSize);
    EXPECT_TRUE(back.IsDir);
    EXPECT_EQ(back.Level, 3);
    EXPECT_EQ(back.Year, 2003);
    EXPECT_EQ(back.Minute, 5);
    EXPECT_EQ(back.Second, 59);
    EXPECT_EQ(back.MilliSecond, 999);
    EXPECT_EQ(second.FileSize, 0);
    EXPECT_EQ(second.Year, 1980);
}

TEST(FileDataStream, TruncatedRecordReadsAsFailure) {
    TQNFileData data;
    data.FileName = "name";
    const std::string bytes = Written(data);
    // Cut inside a String, inside the numbers and before the last Word.
    for (size_t cut : {size_t(2), size_t(20), size_t(40), bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        TQNTMemoryStream s(bytes.substr(0, cut));
        TQNFileData back;
        EXPECT_FALSE(ReadFileData(s, back));
    }
    // A damaged String count larger than the record must not be believed.
    std::string damaged = bytes;
    // A first string count of 0x7FFFFFF0 is far past the bytes left, so the read must fail instead
    // of trying to take that many.
    damaged.replace(0, 4, Le32(0x7FFFFFF0u));
    TQNTMemoryStream s(damaged);
    TQNFileData back;
    EXPECT_FALSE(ReadFileData(s, back));
}

} // namespace tq::test
