/*
 * Parses JSON text into a TJsonValue tree with a recursive-descent reader, and quotes strings back
 * into JSON; both keep their output well-formed UTF-8. ParseJson resets the value and runs
 * TJsonReader::Document, which dispatches on each value's first byte; arrays and objects recurse,
 * and their depth is capped by kJsonMaxDepth. Strings are validated and copied, with escapes
 * decoded and surrogate pairs joined. Any error stops the parse and records the byte offset where
 * it happened. JsonQuote turns bytes that are not valid UTF-8 into U+FFFD instead of failing.
 */
#include "app/nativehost/NativeJson.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace tq {

namespace {

// U+FFFD, the Unicode replacement character: it stands in for lone surrogate escapes and for
// invalid bytes in JsonQuote.
constexpr uint32_t kReplacement = 0xFFFD;

// Encodes cp in 1 to 4 bytes chosen by its range; the callers pass no surrogate and nothing above
// U+10FFFF. Example: U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then 0x80|0x29=0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) that starts text at pos, or 0.
size_t Utf8Length(std::string_view text, size_t pos) {
    // Callers guarantee pos < text.size(), so byte(0) always exists; the length check below guards
    // the later bytes.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t avail = text.size() - pos;
    const unsigned char b0 = byte(0);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b0 < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads start at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        // E0 needs a second byte of at least A0, or the form would be overlong; ED needs at most
        // 9F, which keeps out the surrogates U+D800 to U+DFFF (ED A0 80 would be U+D800).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        // F0 with a second byte below 90 is overlong; F4 above 8F would pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // avail is checked first, so a sequence cut off by the end of the text returns 0 without
    // reading past it.
    if (avail < n || byte(1) < lo || byte(1) > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return n;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class TJsonReader {
public:
    explicit TJsonReader(std::string_view text) : t_(text) {}

    // The whole text must be one value with only whitespace around it: "1 2" fails at byte 2.
    bool Document(TJsonValue& value) {
        SkipSpace();
        if (!Value(value, 0)) return false;
        SkipSpace();
        return pos_ == t_.size() || Fail("bytes after the value");
    }

    const std::string& Error() const { return error_; }

private:
    // Returns false so that callers can write return Fail(...); the offset is pos_ at the time of
    // the failure.
    bool Fail(const char* what) {
        error_ = "at byte " + std::to_string(pos_) + ": " + what;
        return false;
    }
    // The byte at pos_, or NUL at the end (never valid where a caller compares it).
    char Peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= t_.size(); }

    void SkipSpace() {
        while (!AtEnd() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
    }

    // depth: the arrays and objects around this value.
    bool Value(TJsonValue& v, int depth) {
        if (AtEnd()) return Fail("a value expected, the text ended");
        // Depth grows only when entering an array or object, so a top-level object is at depth 1.
        switch (t_[pos_]) {
        case '{':
            return Object(v, depth + 1);
        case '[':
            return Array(v, depth + 1);
        case '"':
            v.Type = TJsonType::String;
            return String(v.String);
        case 't':
            v.Type = TJsonType::Bool;
            v.Bool = true;
            // The whole literal must match: "tru" fails, and the type set above no longer matters
            // because the parse stops.
            return Word("true");
        case 'f':
            v.Type = TJsonType::Bool;
            v.Bool = false;
            return Word("false");
        case 'n':
            v.Type = TJsonType::Null;
            return Word("null");
        default:
            if (t_[pos_] == '-' || IsDigit(t_[pos_])) return Number(v);
            return Fail("a value expected");
        }
    }

    bool Word(std::string_view word) {
        if (t_.substr(pos_, word.size()) != word) return Fail("a value expected");
        pos_ += word.size();
        return true;
    }

    bool Digits() {
        if (!IsDigit(Peek())) return Fail("a digit expected");
        while (IsDigit(Peek())) ++pos_;
        return true;
    }

    bool Number(TJsonValue& v) {
        const size_t start = pos_;
        // The grammar is checked before conversion: a leading 0 takes no further digits, so in
        // "01" the "1" is left for the caller to reject.
        if (Peek() == '-') ++pos_;
        if (Peek() == '0') {
            ++pos_;
        } else if (!Digits()) {
            return false;
        }
        if (Peek() == '.') {
            ++pos_;
            if (!Digits()) return false;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!Digits()) return false;
        }
        const char* first = t_.data() + start;
        const char* last = t_.data() + pos_;
        // from_chars fails when the text does not fit Number's type; pos_ then returns to the
        // number's start, so the error points at it.
        const auto [end, ec] = std::from_chars(first, last, v.Number);
        if (ec != std::errc{} || end != last) {
            pos_ = start;
            return Fail("a number out of range");
        }
        v.Type = TJsonType::Number;
        return true;
    }

    bool Hex4(uint32_t& cp) {
        if (t_.size() - pos_ < 4) return Fail("\\u needs four hex digits");
        cp = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int d = HexValue(t_[pos_ + i]);
            if (d < 0) return Fail("\\u needs four hex digits");
            // The digits build the value one nibble at a time: "00e9" gives 0xE9. pos_ moves only
            // after all four are read.
            cp = cp << 4 | static_cast<uint32_t>(d);
        }
        pos_ += 4;
        return true;
    }

    // At the "\" of an escape.
    bool Escape(std::string& out) {
        ++pos_;
        if (AtEnd()) return Fail("an escape expected, the text ended");
        const char e = t_[pos_++];
        switch (e) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default:
            // Steps back so that the error offset points at the unknown escape letter.
            --pos_;
            return Fail("an unknown escape");
        }
        uint32_t cp = 0;
        if (!Hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate counts only with the low one right after it.
            uint32_t low = 0;
            const size_t save = pos_;
            if (t_.substr(pos_, 2) == "\\u") {
                pos_ += 2;
                if (!Hex4(low)) return false;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                cp = kReplacement;
                pos_ = save;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
        return true;
    }

    // At the opening quote.
    bool String(std::string& out) {
        ++pos_;
        for (;;) {
            if (AtEnd()) return Fail("a string not closed");
            const auto c = static_cast<unsigned char>(t_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw bytes below 0x20 must be escaped in JSON, so they end the parse.
            if (c < 0x20) return Fail("a control byte in a string");
            if (c == '\\') {
                if (!Escape(out)) return false;
                continue;
            }
            // Plain bytes are copied in runs up to the next quote, escape or non-ASCII byte.
            if (c < 0x80) {
                const size_t start = pos_;
                while (!AtEnd()) {
                    const auto b = static_cast<unsigned char>(t_[pos_]);
                    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                    ++pos_;
                }
                out.append(t_.substr(start, pos_ - start));
                continue;
            }
            // Unlike JsonQuote, the reader rejects invalid UTF-8 outright instead of replacing it.
            const size_t n = Utf8Length(t_, pos_);
            if (n == 0) return Fail("invalid UTF-8 in a string");
            out.append(t_.substr(pos_, n));
            pos_ += n;
        }
    }

    bool Array(TJsonValue& v, int depth) {
        if (depth > kJsonMaxDepth) return Fail("arrays and objects nested too deep");
        v.Type = TJsonType::Array;
        ++pos_;
        SkipSpace();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            // Each item is appended before it is parsed, so a failure leaves a partly filled array
            // behind. After a comma a value must follow, so "[1,]" fails.
            v.Items.emplace_back();
            if (!Value(v.Items.back(), depth)) return false;
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                SkipSpace();
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Fail("',' or ']' expected");
        }
    }

    bool Object(TJsonValue& v, int depth) {
        if (depth > kJsonMaxDepth) return Fail("arrays and objects nested too deep");
        v.Type = TJsonType::Object;
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            // Member names must be strings: {a:1} fails here.
            if (Peek() != '"') return Fail("a member name expected");
            std::string key;
            if (!String(key)) return false;
            SkipSpace();
            if (Peek() != ':') return Fail("':' expected");
            ++pos_;
            SkipSpace();
            // Members stay in text order, duplicates included; Find resolves duplicates.
            v.Members.push_back(TJsonMember{std::move(key), TJsonValue{}});
            if (!Value(v.Members.back().Value, depth)) return false;
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                SkipSpace();
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Fail("',' or '}' expected");
        }
    }

    // A view of the caller's text, which must outlive the reader; ParseJson uses it only within
    // the call.
    std::string_view t_;
    size_t pos_ = 0;
    std::string error_;
};

} // namespace

const TJsonValue* TJsonValue::Find(std::string_view key) const {
    if (Type != TJsonType::Object) return nullptr;
    // The search runs from the back, so a duplicated key yields its last value; non-objects and
    // absent keys give nullptr.
    for (auto it = Members.rbegin(); it != Members.rend(); ++it)
        if (it->Key == key) return &it->Value;
    return nullptr;
}

bool ParseJson(std::string_view text, TJsonValue& value, std::string& error) {
    // The reset keeps nothing from an earlier parse; after a failure, value may hold what was
    // parsed before the error.
    value = TJsonValue{};
    TJsonReader reader(text);
    if (reader.Document(value)) return true;
    error = reader.Error();
    return false;
}

std::string JsonQuote(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = Utf8Length(text, i);
            // A byte that starts no valid sequence becomes one U+FFFD, and the scan goes on at the
            // next byte: "\xC3(" gives U+FFFD, then "(".
            if (n == 0) {
                AppendUtf8(out, kReplacement);
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

} // namespace tq
