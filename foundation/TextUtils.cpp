/*
 * Provides text helpers for the other units: ASCII-only case mapping and trimming, substring
 * positions, wildcard and file-mask matching, semicolon lists, line splitting, size and time
 * formatting, and hex or percent decoding. The functions keep no state and return new strings
 * rather than changing their input views. Case-insensitive comparisons upper-case only a to z, so
 * bytes above 0x7F must match exactly. A blank is any byte up to and including ' ', so trimming
 * removes control bytes as well as spaces.
 */
#include "foundation/TextUtils.h"

#include <cstdio>
#include <limits>

namespace tq {

namespace {

// Only ASCII letters change; all other bytes pass through.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The compare is unsigned, so bytes 0x80 and above are never blank.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsBlank(std::string_view s) {
    for (char c : s)
        if (!IsBlankChar(c)) return false;
    return true;
}

} // namespace

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperChar(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowerChar(c);
    return r;
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlankChar(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlankChar(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Returns the 1-based position of the nth occurrence of sub when n > 0, or of the -n-th occurrence
// counted from the end when n < 0. Occurrences may overlap: "aa" in "aaaa" with n 2 gives 2, and
// with n -1 gives 3. Not found gives s.size() + 1 for n > 0 and 0 for n < 0; n 0 or an empty sub
// gives 0.
size_t PosNth(std::string_view sub, std::string_view s, int n) {
    if (n == 0 || sub.empty()) return 0;
    if (n > 0) {
        size_t from = 0;
        size_t found = std::string_view::npos;
        for (int k = 0; k < n; ++k) {
            found = from <= s.size() ? s.find(sub, from) : std::string_view::npos;
            if (found == std::string_view::npos) return s.size() + 1;
            from = found + 1;
        }
        return found + 1;
    }
    if (sub.size() > s.size()) return 0;
    int wanted = -n;
    for (size_t pos = s.size() - sub.size() + 1; pos-- > 0;) {
        if (s.compare(pos, sub.size(), sub) == 0 && --wanted == 0) return pos + 1;
    }
    return 0;
}

bool MatchWildcard(std::string_view text, std::string_view mask) {
    // The text ends at its first NUL byte.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const std::string t = UpperCase(text);
    const std::string m = UpperCase(mask);
    if (m.empty()) return t.empty();

    size_t i = 1;  // 1-based position of the next text character
    bool afterStar = false;
    // Matching is greedy and never backtracks. After the first '*', each literal takes its next
    // occurrence in the text, and afterStar is never reset. Example: "*.TXT" against "A.B.TXT"
    // finds '.' at 1, then T, X and T at 4, 5 and 6; no text is left over, so it matches.
    for (char c : m) {
        if (c == '*') {
            afterStar = true;
        } else if (c == '?') {
            ++i;
            if (i > t.size()) return true;
        } else if (afterStar) {
            const size_t k = i - 1 <= t.size() ? t.find(c, i - 1) : std::string::npos;
            if (k == std::string::npos) return false;
            i = k + 2;
        } else {
            if (t.empty() || i > t.size() || t[i - 1] != c) return false;
            ++i;
        }
    }
    // Unconsumed text matches only when the mask ends with '*'.
    if (t.size() > i - 1) return m.back() == '*';
    return true;
}

bool MatchFileMask(std::string_view fileName, std::string_view mask) {
    const size_t maskDot = mask.rfind('.');
    // A mask without "." ("*", "abc*") is matched against the whole name.
    if (maskDot == std::string_view::npos) return MatchWildcard(fileName, mask);
    // Both name and mask are split at their last '.'. A name without '.' has an empty extension,
    // so "README" matches "*.*" but not "*.txt".
    const size_t nameDot = fileName.rfind('.');
    const std::string_view name = fileName.substr(0, nameDot);
    const std::string_view ext =
        nameDot == std::string_view::npos ? std::string_view() : fileName.substr(nameDot + 1);
    return MatchWildcard(name, mask.substr(0, maskDot)) &&
           MatchWildcard(ext, mask.substr(maskDot + 1));
}

std::string ReplaceChar(char oldChar, char newChar, std::string s) {
    for (char& c : s)
        if (c == oldChar) c = newChar;
    return s;
}

bool InSemicolonList(std::string_view item, std::string_view list) {
    // A blank item is never in a list, and a blank list accepts every item. The search is ASCII
    // case-insensitive over the list wrapped in ';'.
    if (IsBlank(item)) return false;
    if (IsBlank(list)) return true;
    std::string haystack(1, ';');
    haystack += UpperCase(list);
    haystack += ';';
    std::string needle = UpperCase(item);
    needle += ';';
    return haystack.find(needle) != std::string::npos;
}

bool ExtInSemicolonList(std::string_view fileName, std::string_view list) {
    if (IsBlank(fileName)) return false;
    if (IsBlank(list)) return true;
    const size_t dot = fileName.rfind('.');
    // A name without '.' has no extension and never matches a non-blank list.
    if (dot == std::string_view::npos) return false;
    return InSemicolonList(fileName.substr(dot + 1), list);
}

int SplitSemicolonList(std::string_view text, std::vector<std::string>& list, bool skipEmpty) {
    // Blank text returns 0 and leaves list untouched; otherwise list is replaced. Pieces are not
    // trimmed, and a trailing ';' adds no empty last piece: "a;;b;" gives "a", "", "b", or "a",
    // "b" with skipEmpty.
    if (IsBlank(text)) return 0;
    list.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (!skipEmpty || !IsBlank(piece)) list.emplace_back(piece);
        start = end + 1;
    }
    return static_cast<int>(list.size());
}

std::string JoinSemicolonList(const std::vector<std::string>& list, bool skipEmpty) {
    std::string r;
    for (const std::string& entry : list) {
        if (skipEmpty && IsBlank(entry)) continue;
        r += entry;
        // Every entry gets a trailing ';', the last one included. {"a","b"} gives "a;b;", which
        // SplitSemicolonList splits back into the same two entries.
        r += ';';
    }
    return r;
}

std::vector<std::string> SplitTextLines(std::string_view text, bool skipEmpty) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Only a CR directly before LF, or at the very end, is dropped. Text that ends in a
        // newline yields no empty last line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!skipEmpty || !line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

bool FindInList(const std::vector<std::string>& list, std::string_view sub, int& index) {
    const std::string wanted = UpperCase(sub);
    for (size_t k = 0; k < list.size(); ++k) {
        // This is a substring match, not equality; index is set only on success.
        if (UpperCase(list[k]).find(wanted) != std::string::npos) {
            index = static_cast<int>(k);
            return true;
        }
    }
    return false;
}

std::string FormatSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " byte";
    // Kilobytes round up: 1024 gives "1 KB" and 1025 gives "2 KB".
    return std::to_string(bytes / 1024 + (bytes % 1024 ? 1 : 0)) + " KB";
}

void SplitMilliseconds(uint64_t ms, uint64_t& hours, int& minutes, int& seconds) {
    // Hours are not wrapped, while minutes and seconds stay within the hour. Example: 3723500 ms
    // gives hours 1, and 3723 % 3600 = 123 s gives 2 minutes 3 seconds.
    hours = ms / 3600000;
    const uint64_t r = (ms / 1000) % 3600;
    minutes = static_cast<int>(r / 60);
    seconds = static_cast<int>(r % 60);
}

int64_t PercentOf(int64_t part, int64_t whole) {
    if (whole == 0) return 0;
    // The 128-bit product cannot overflow for any int64 part. The quotient truncates toward zero
    // (1 of 3 gives 33) and is clamped to the int64 range.
    const __int128 r = static_cast<__int128>(part) * 100 / whole;
    if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool HexPairToByte(char high, char low, uint8_t& byte) {
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    if (h < 0 || l < 0) return false;
    byte = static_cast<uint8_t>(h * 16 + l);
    return true;
}

std::string DecodePercentText(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' as the last byte is copied unchanged.
        if (text[i] != '%' || i + 1 >= text.size()) {
            r += text[i];
            continue;
        }
        // Examples: "%%" gives "%" and "%41" gives "A". "%zz" keeps the '%', and the next passes
        // copy "zz".
        if (text[i + 1] == '%') {
            r += '%';
            ++i;
            continue;
        }
        uint8_t byte = 0;
        if (i + 2 < text.size() && HexPairToByte(text[i + 1], text[i + 2], byte)) {
            r += static_cast<char>(byte);
            i += 2;
        } else {
            r += '%';
        }
    }
    return r;
}

std::string PrintableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tabs become spaces, and C0 controls and DEL become '?'.
        if (c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';  // a C1 control (U+009B is a one-character CSI)
            // UTF-8 C1 controls (0xC2 followed by 0x80 to 0x9F) become one '?', since this skips
            // the continuation byte. Other multi-byte sequences are copied byte for byte.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace tq
