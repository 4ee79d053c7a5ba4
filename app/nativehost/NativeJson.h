#pragma once
// The JSON reader of the browser's native-messaging host: objects, arrays, strings,
// numbers, true, false and null, as a browser's JSON.stringify writes them.
//
// Input comes from outside (an extension, or anything that can start the host), so the
// reader is a pure function over a byte range with every index checked: it never reads
// past the text, bounds its recursion by kJsonMaxDepth and refuses what is not JSON
// (raw control bytes and invalid UTF-8 in strings, leading zeros, trailing bytes, numbers
// out of range). Escapes are decoded to UTF-8, surrogate pairs joined; a lone surrogate
// (JSON.stringify writes one as "\udXXX") becomes U+FFFD, so strings are always valid
// UTF-8. "\u0000" is kept as a NUL byte: the caller decides what a string may hold.

#include <string>
#include <string_view>
#include <vector>

namespace tq {

enum class TJsonType { Null, Bool, Number, String, Array, Object };

struct TJsonMember;

struct TJsonValue {
    TJsonType Type = TJsonType::Null;
    bool Bool = false;
    double Number = 0;
    std::string String;
    std::vector<TJsonValue> Items;                            // Array
    std::vector<TJsonMember> Members;  // Object, in text order

    // The member named key, or null when there is none or this is not an object. A key
    // given twice means its last value, as in JSON.parse.
    const TJsonValue* Find(std::string_view key) const;
};

struct TJsonMember {
    std::string Key;
    TJsonValue Value;
};

// Arrays and objects nested deeper than this are refused (the messages need three).
constexpr int kJsonMaxDepth = 32;

// Parses the whole text (white space around the value allowed). False with a one-line
// *error ("at byte N: ...", 0-based) when text is not one JSON value; value is then
// unspecified.
bool ParseJson(std::string_view text, TJsonValue& value, std::string& error);

// text as a JSON string literal, quotes included: '"', '\' and control bytes escaped,
// invalid UTF-8 bytes replaced by U+FFFD, so the result is always valid JSON.
std::string JsonQuote(std::string_view text);

} // namespace tq
