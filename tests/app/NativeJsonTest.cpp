// The host's JSON reader: what a browser's JSON.stringify writes parses to the same
// values, and anything else is refused without reading past the text.

#include "app/nativehost/NativeJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

// A canonical form of a value, to compare whole trees in one line.
std::string Dump(const TJsonValue& v) {
    switch (v.Type) {
    case TJsonType::Null: return "null";
    case TJsonType::Bool: return v.Bool ? "true" : "false";
    case TJsonType::Number: {
        std::string s = std::to_string(v.Number);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }
    case TJsonType::String: return "'" + v.String + "'";
    case TJsonType::Array: {
        std::string s = "[";
        for (const TJsonValue& item : v.Items) s += (s.size() > 1 ? "," : "") + Dump(item);
        return s + "]";
    }
    case TJsonType::Object: {
        std::string s = "{";
        for (const auto& [key, value] : v.Members) s += (s.size() > 1 ? "," : "") + key + ":" + Dump(value);
        return s + "}";
    }
    }
    return "?";
}

std::string Parsed(const std::string& text) {
    TJsonValue v;
    std::string error;
    if (!ParseJson(text, v, error)) return "error " + error;
    return Dump(v);
}

TEST(NativeJsonTest, ReadsWhatBrowsersWrite) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"url","url":"http://a/b","referer":"https://c/"})", "{type:'url',url:'http://a/b',referer:'https://c/'}"},
        {R"({"type":"links","kind":2,"links":[{"url":"ftp://x","text":""}]})", "{type:'links',kind:2,links:[{url:'ftp://x',text:''}]}"},
        {" \t\r\n[1, -2.5, 3e2, 0, -0.125E+1, true, false, null] \n", "[1,-2.5,300,0,-1.25,true,false,null]"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"[[],{}]", "[[],{}]"},
        {"\"\"", "''"},
        {"42", "42"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Parsed(text), expected) << text;
}

TEST(NativeJsonTest, DecodesEscapesToUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u4E91")", "A\xC3\xA9\xE4\xBA\x91"},            // A é 云
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                        // a pair: one character
        {R"("\uD800")", "\xEF\xBF\xBD"},                                  // a lone high surrogate
        {R"("\udc00x")", "\xEF\xBF\xBDx"},                                // a lone low one
        {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},                        // high, then no low
        {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},      // high, then a whole pair
        {"\"\xE4\xBA\x91\xE6\xA3\xB9 \xF0\x9F\x98\x80\"", "\xE4\xBA\x91\xE6\xA3\xB9 \xF0\x9F\x98\x80"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
    };
    for (const auto& [text, expected] : cases) {
        TJsonValue v;
        std::string error;
        ASSERT_TRUE(ParseJson(text, v, error)) << text << ": " << error;
        EXPECT_EQ(v.String, expected) << text;
    }
}

TEST(NativeJsonTest, RefusesWhatIsNotJson) {
    const std::vector<std::string> cases = {
        "", " ", "{", "}", "[", "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}",
        "{\"a\" 1}", "{1:2}", "'x'", "\"abc", "\"\\", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\ud800\\u12\"",
        "\"a\nb\"", "\"a\tb\"", std::string("\"a\0b\"", 5), "01", "-01", "1.", ".5", "-", "1e", "1e+", "+1",
        "0x10", "NaN", "Infinity", "1e400", "tru", "nul", "True", "{} x", "[] []", "1 2",
        "\"\xFF\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE4\xBA\"",
        "\"\xE4\xBA", std::string("\0", 1), "\xEF\xBB\xBF{}",
    };
    for (const std::string& text : cases) {
        TJsonValue v;
        std::string error;
        EXPECT_FALSE(ParseJson(text, v, error)) << "accepted: " << text;
        EXPECT_EQ(error.rfind("at byte ", 0), 0u) << text << ": " << error;
    }
}

TEST(NativeJsonTest, ErrorNamesTheByte) {
    TJsonValue v;
    std::string error;
    ASSERT_FALSE(ParseJson(R"({"url": x})", v, error));
    EXPECT_EQ(error, "at byte 8: a value expected");
}

TEST(NativeJsonTest, NestingIsBounded) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    TJsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(nested(kJsonMaxDepth), v, error)) << error;
    EXPECT_FALSE(ParseJson(nested(kJsonMaxDepth + 1), v, error));
    // Far deeper than any stack would take, objects and arrays mixed: refused, not a crash.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += i % 2 ? "{\"a\":" : "[";
    EXPECT_FALSE(ParseJson(deep, v, error));
    EXPECT_NE(error.find("nested too deep"), std::string::npos) << error;
}

TEST(NativeJsonTest, HugeStringsAndArrays) {
    const std::string big(1 << 20, 'a');
    TJsonValue v;
    std::string error;
    ASSERT_TRUE(ParseJson("\"" + big + "\"", v, error)) << error;
    EXPECT_EQ(v.String, big);

    std::string escaped = "\"";
    for (int i = 0; i < 100000; ++i) escaped += "\\u4e91";
    ASSERT_TRUE(ParseJson(escaped + "\"", v, error)) << error;
    EXPECT_EQ(v.String.size(), 300000u);
    // The same string a byte short of its end.
    EXPECT_FALSE(ParseJson(escaped.substr(0, escaped.size() - 1), v, error));

    std::string many = "[";
    for (int i = 0; i < 100000; ++i) many += i ? ",{}" : "{}";
    ASSERT_TRUE(ParseJson(many + "]", v, error)) << error;
    EXPECT_EQ(v.Items.size(), 100000u);
}

TEST(NativeJsonTest, FindTakesTheLastOfARepeatedKey) {
    TJsonValue v;
    std::string error;
    ASSERT_TRUE(ParseJson(R"({"url":"a","type":"x","url":"b"})", v, error));
    ASSERT_NE(v.Find("url"), nullptr);
    EXPECT_EQ(v.Find("url")->String, "b");
    EXPECT_EQ(v.Find("nothing"), nullptr);
    ASSERT_TRUE(ParseJson(R"(["url"])", v, error));
    EXPECT_EQ(v.Find("url"), nullptr);
}

TEST(NativeJsonTest, QuoteWritesValidJsonThatReadsBack) {
    const std::string text = "say \"hi\"\\ \n\r\t\x01\x1f\x7f \xE4\xBA\x91";
    const std::string quoted = JsonQuote(text);
    EXPECT_EQ(quoted, "\"say \\\"hi\\\"\\\\ \\n\\r\\t\\u0001\\u001f\x7f \xE4\xBA\x91\"");
    TJsonValue v;
    std::string error;
    ASSERT_TRUE(ParseJson(quoted, v, error)) << error;
    EXPECT_EQ(v.String, text);
    // Bytes that are no UTF-8 (a path from a foreign file system) become U+FFFD.
    EXPECT_EQ(JsonQuote("a\xFF" "b\xE4\xBA"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

} // namespace
} // namespace tq
