// The checks of headers of the user's choosing: one header line each, never one the
// client must write, and a second of a name replacing the first.

#include "download/RequestHeaders.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Parsing splits at the first colon, trims spaces round the value and allows it empty; it refuses
// names with spaces, tabs or non-ASCII, any CR, LF or NUL, and names the program writes itself in
// any letter case, with each refusal matched by a piece of its message.
TEST(RequestHeaders, HeaderArgumentsAcceptedOrRefused) {
    struct Row {
        std::string text;
        bool ok;
        const char* name;
        const char* value;
        const char* errorPart;  // refused: a piece of the message
    };
    const Row rows[] = {
        {"X-Test: 1", true, "X-Test", "1", ""},
        {"accept:text/html ", true, "accept", "text/html", ""},
        {"X-Empty:", true, "X-Empty", "", ""},
        {"Cookie: a=b; c=d", true, "Cookie", "a=b; c=d", ""},
        {"X-Colon: a: b", true, "X-Colon", "a: b", ""},
        {"Authorization: Bearer t", true, "Authorization", "Bearer t", ""},
        {"no colon", false, "", "", "Name: value"},
        {": value", false, "", "", "Name: value"},
        {"Bad Name: x", false, "", "", "Name: value"},
        {"Bad\tName: x", false, "", "", "Name: value"},
        {"名字: x", false, "", "", "Name: value"},
        {"X-A: 1\r\nX-Injected: 2", false, "", "", "line break"},
        {"X-A: 1\n", false, "", "", "line break"},
        {"X-A: 1\r", false, "", "", "line break"},
        {std::string("X-A: 1\0", 7), false, "", "", "NUL"},
        {"Host: evil", false, "", "", "Host"},
        {"host: evil", false, "", "", "program itself"},
        {"RANGE: bytes=0-", false, "", "", "program itself"},
        {"Content-Length: 5", false, "", "", "program itself"},
        {"Transfer-Encoding: chunked", false, "", "", "program itself"},
        {"connection: close", false, "", "", "program itself"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TRequestHeader h;
        std::string error;
        // On success the name keeps the case as typed.
        ASSERT_EQ(ParseHeaderArg(r.text, h, error), r.ok) << error;
        if (r.ok) {
            EXPECT_EQ(h.Name, r.name);
            EXPECT_EQ(h.Value, r.value);
        } else {
            EXPECT_NE(error.find(r.errorPart), std::string::npos) << error;
        }
    }
}

TEST(RequestHeaders, ASecondOfTheSameNameReplacesTheFirstInItsPlace) {
    TRequestHeaders list;
    SetRequestHeader(list, {"X-A", "1"});
    SetRequestHeader(list, {"Accept", "a"});
    // Names compare without case: x-a replaces X-A at index 0 with the new spelling and value, so
    // Accept stays second and the list keeps two entries.
    SetRequestHeader(list, {"x-a", "2"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "x-a");
    EXPECT_EQ(list[0].Value, "2");
    ASSERT_NE(FindRequestHeader(list, "ACCEPT"), nullptr);
    EXPECT_EQ(FindRequestHeader(list, "ACCEPT")->Value, "a");
    EXPECT_EQ(FindRequestHeader(list, "Accept-Language"), nullptr);
    // Non-ASCII UTF-8 is allowed in values; an embedded NUL is not.
    EXPECT_TRUE(IsHeaderValueText("Mozilla/5.0 (X11; Linux) 测试"));
    EXPECT_FALSE(IsHeaderValueText(std::string("a\0b", 3)));
}

} // namespace
} // namespace tq
