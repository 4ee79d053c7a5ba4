/*
 * Checks the text encoding used for INI keys and values and the file functions built on it.
 * Encoded text must decode back to any byte string and still fit on one key=value line. Writes
 * must read back through both the single-key reads and TIniSection, whatever the case of the
 * names, and missing, empty or malformed entries must yield defaults. The last test starts from a
 * hand-written file with CRLF lines and a comment, to check that writes keep other content.
 */
#include "foundation/IniFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace tq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(IniFile, PlainTextsEncodeAsBefore) {
    struct Case { const char* text; const char* encoded; };
    // Each underscore doubles and each space becomes one underscore, so "_ " gives "___"; paths
    // and URLs with neither pass through unchanged.
    const Case cases[] = {
        {"a b", "a_b"},
        {"a_b", "a__b"},
        {"x ", "x_"},
        {"_ ", "___"},
        {"a_ b ", "a___b_"},
        {"C:\\dir\\file.zip", "C:\\dir\\file.zip"},
        {"http://h/a%20b?x", "http://h/a%20b?x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeIniText(c.text), c.encoded) << c.text;
        EXPECT_EQ(DecodeIniText(c.encoded), c.text) << c.encoded;
    }
    // Stored runs of underscores read as they always did.
    EXPECT_EQ(DecodeIniText("a_____b"), "a__ b");
    EXPECT_EQ(DecodeIniText("_x_"), " x ");
}

TEST(IniFile, FormerlyBrokenTextsRoundTrip) {
    // These hold line breaks, "=", comment and section marks, a NUL byte and an escape-like run;
    // each must round-trip.
    const std::string texts[] = {
        " _", "_ ", "  ", "a  b", " _ _ ", "a=b", ";comment", "[section]", "x;[y",
        "line1\r\nline2", "tab\there", std::string("nul\0byte", 8), "=", "_ 20",
    };
    for (const std::string& t : texts) {
        const std::string e = EncodeIniText(t);
        EXPECT_EQ(DecodeIniText(e), t) << e;
        EXPECT_EQ(e.find_first_of("=\r\n"), std::string::npos) << e;
    }
    // Doubling underscores alone would turn both texts into "___", so the encoder must tell them
    // apart.
    EXPECT_NE(EncodeIniText(" _"), EncodeIniText("_ "));
    // A leading ';' or '[' is put behind '_' so the line is not read as a comment or a section
    // header.
    EXPECT_EQ(EncodeIniText(";x")[0], '_');
    EXPECT_EQ(EncodeIniText("[x")[0], '_');
}

TEST(IniFile, EveryByteStringRoundTrips) {
    // The fixed seed repeats the same 20000 cases on every run. Strings are 0 to 23 bytes long;
    // about half the bytes come from the characters the encoding treats specially, the rest from
    // all 256 values.
    std::mt19937 rng(12345);
    const std::string favoured = " _=;[\r\n\t%";
    for (int round = 0; round < 20000; ++round) {
        std::string s(rng() % 24, '\0');
        for (char& c : s)
            c = (rng() % 2) ? favoured[rng() % favoured.size()] : static_cast<char>(rng() % 256);
        const std::string e = EncodeIniText(s);
        ASSERT_EQ(DecodeIniText(e), s) << "encoded: " << e;
        // The encoded form survives a key=value line: no line breaks, no "=", no
        // leading comment or section mark, nothing a reader would trim.
        ASSERT_EQ(e.find_first_of("=\r\n\t"), std::string::npos) << e;
        if (!e.empty()) {
            ASSERT_NE(e[0], ';');
            ASSERT_NE(e[0], '[');
            // The cast makes bytes above 0x7F count as greater than space, so only control bytes
            // and space are refused at either end.
            ASSERT_GT(static_cast<unsigned char>(e.front()), ' ');
            ASSERT_GT(static_cast<unsigned char>(e.back()), ' ');
        }
    }
}

TEST(IniFile, WriteAndReadBack) {
    TempDir t;
    const std::string f = t.file("job.exd");
    EXPECT_TRUE(IniWriteText("Main", "save path", "/home/u/my files", f));
    EXPECT_TRUE(IniWriteText("Main", "a=b;c", "line1\nline2", f));
    EXPECT_TRUE(IniWriteRaw("Main", "Url", "http://h/x?a=1", f));
    // 6000000000 needs more than 32 bits.
    EXPECT_TRUE(IniWriteInt("Main", "Size", 6000000000ll, f));
    EXPECT_TRUE(IniWriteRaw("Other", "Url", "o", f));
    // A value longer than 600 bytes must not be cut short.
    const std::string longPath = "/data/" + std::string(600, 'p') + "/file.bin";
    EXPECT_TRUE(IniWriteText("Main", "Long", longPath, f));

    EXPECT_EQ(IniReadText("Main", "save path", "", false, f), "/home/u/my files");
    EXPECT_EQ(IniReadText("MAIN", "SAVE PATH", "", false, f), "/home/u/my files");
    EXPECT_EQ(IniReadText("Main", "a=b;c", "", false, f), "line1\nline2");
    EXPECT_EQ(IniReadRaw("Main", "url", "", false, f), "http://h/x?a=1");
    EXPECT_EQ(IniReadRaw("other", "URL", "", false, f), "o");
    EXPECT_EQ(IniReadInt("Main", "Size", -1, f), 6000000000ll);
    EXPECT_EQ(IniReadText("Main", "Long", "", false, f), longPath);

    // A section read once answers as the single reads do.
    const TIniSection section(f, "MAIN");
    EXPECT_TRUE(section.Read());
    EXPECT_EQ(section.Text("SAVE PATH"), "/home/u/my files");
    EXPECT_EQ(section.Text("a=b;c"), "line1\nline2");
    EXPECT_EQ(section.Raw("url"), "http://h/x?a=1");
    EXPECT_EQ(section.Int("Size", -1), 6000000000ll);
    EXPECT_EQ(section.Int("Url", -1), -1) << "not a number";
    EXPECT_EQ(section.Text("Long"), longPath);
    EXPECT_EQ(section.Text("missing", "d"), "d");
    EXPECT_EQ(TIniSection(f, "Other").Raw("Url"), "o");
    EXPECT_FALSE(TIniSection(t.file("none.exd"), "Main").Read());
    EXPECT_EQ(TIniSection(t.file("none.exd"), "Main").Int("Size", 7), 7);

    // Overwriting replaces the value; the key keeps its spelling.
    EXPECT_TRUE(IniWriteRaw("main", "URL", "new", f));
    EXPECT_EQ(IniReadRaw("Main", "Url", "", false, f), "new");
    std::vector<std::string> keys;
    EXPECT_EQ(IniReadKeys(f, "Main", keys), 5);
    // Keys come back in file order and as stored, so the space and "=" in the original names
    // appear in encoded form.
    EXPECT_EQ(keys, (std::vector<std::string>{"save_path", "a_ 3db;c", "Url", "Size", "Long"}));

    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    DIR* d = opendir(t.path().c_str());
    while (const dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1);
}

TEST(IniFile, DefaultsBlankKeysAndForeignFiles) {
    TempDir t;
    const std::string f = t.file("x.ini");
    // CRLF lines, a comment, spaces around the key and value, an empty value and a non-number.
    WriteFile(f, "; kept comment\r\n[Main]\r\n Name = value \r\nk=\r\nx=1\r\nbad=12a\r\n\r\n[Next]\r\ny=2\r\n");

    EXPECT_EQ(IniReadRaw("Main", "name", "", false, f), "value");
    EXPECT_EQ(IniReadRaw("Main", "missing", "dflt", false, f), "dflt");
    // An empty value counts as missing and yields the default.
    EXPECT_EQ(IniReadRaw("Main", "k", "dflt", false, f), "dflt");
    EXPECT_EQ(IniReadInt("Main", "bad", 7, f), 7);
    EXPECT_EQ(IniReadInt("Main", "none", 7, f), 7);
    // A blank key yields the default even with write-back on; the writes below show that such keys
    // are refused.
    EXPECT_EQ(IniReadRaw("Main", " ", "dflt", true, f), "dflt");
    EXPECT_FALSE(IniWriteRaw("Main", " ", "v", f));
    EXPECT_FALSE(IniWriteText("Main", "", "v", f));
    // Raw values are stored unencoded, so one with a line break is refused.
    EXPECT_FALSE(IniWriteRaw("Main", "k", "two\nlines", f));

    // Write-back stores the default in its own section; other lines stay.
    EXPECT_EQ(IniReadText("Main", "new key", "a b", true, f), "a b");
    // Read raw, the stored default shows its encoded form under the encoded key.
    EXPECT_EQ(IniReadRaw("Main", "new_key", "", false, f), "a_b");
    EXPECT_EQ(IniReadRaw("Next", "y", "", false, f), "2");
    // The rewrite turned the line ends into bare LF: the first line now ends in "\n".
    EXPECT_EQ(ReadFile(f).rfind("; kept comment\n", 0), 0u);

    std::vector<std::string> keys = {"pre"};
    // The returned 4 is the list's full length, "pre" included, while the missing file below gives
    // 0 though the list still holds four entries.
    EXPECT_EQ(IniReadKeys(f, "Main", keys), 4);  // "k" and "x" are too short
    EXPECT_EQ(keys, (std::vector<std::string>{"pre", "Name", "bad", "new_key"}));
    EXPECT_EQ(IniReadKeys(t.file("none.ini"), "Main", keys), 0);

    // Writes into a folder that does not exist fail.
    EXPECT_FALSE(IniWriteRaw("S", "key", "v", t.file("no/such.ini")));
}

} // namespace
} // namespace tq
