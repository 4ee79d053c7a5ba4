#include "ui/NewExJob.h"

#include <algorithm>
#include <utility>

#include "foundation/TextUtils.h"

namespace tq {

namespace {

// The length of the UTF-8 sequence that begins with lead, when the bytes after it
// continue it; 1 for anything else.
size_t SequenceLength(const std::string& s, size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    size_t n = 1;
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
    if (pos + n > s.size()) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 1;
    return n;
}

// The code point of the first character; a space for an empty text, the byte itself
// for a byte that begins no valid sequence.
char32_t FirstCode(const std::string& text) {
    if (text.empty()) return U' ';
    const size_t n = SequenceLength(text, 0);
    const auto b = [&text](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
    }
}

std::string EncodeUtf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Surrogate codes and codes past U+10FFFF have no UTF-8 form.
bool IsCharacter(char32_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

std::string Repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

TBatchList Failed(const char* why) {
    TBatchList list;
    list.Error = why;
    return list;
}

} // namespace

std::string ReplaceWildcard(std::string text, const std::string& value) {
    const std::string wildcard = kBatchWildcard;
    const bool canFormAnew =
        value.find('(') == std::string::npos || value.find('*') == std::string::npos;
    size_t from = 0;
    for (;;) {
        const size_t pos = text.find(wildcard, from);
        if (pos == std::string::npos) return text;
        text.replace(pos, wildcard.size(), value);
        // Nothing before pos held a wildcard, so a new one can only overlap the
        // inserted value: look again from two bytes before it. A value holding both
        // "(" and "*" could feed itself for ever; then only the text after it counts.
        from = canFormAnew ? (pos >= 2 ? pos - 2 : 0) : pos + value.size();
    }
}

std::string PadNumber(int64_t n, int width) {
    const bool negative = n < 0;
    // The magnitude as unsigned, so the most negative value has one too.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    if (width > 0 && digits.size() < static_cast<size_t>(width))
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string FirstCharacter(const std::string& text) {
    if (text.empty()) return {};
    return text.substr(0, SequenceLength(text, 0));
}

TBatchList BuildBatchList(const TBatchFields& f) {
    if (Trim(f.Template).empty()) return {};
    if (f.Width > kMaxBatchWidth) return Failed(kMsgBatchTooLong);

    // The values first, so a range over the cap costs nothing.
    std::vector<std::string> values;
    if (!f.Letters) {
        int64_t lo = f.NumberFrom, hi = f.NumberTo;
        if (hi < lo) std::swap(lo, hi);
        // hi - lo in unsigned arithmetic: the full int64 span does not overflow.
        if (static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= kMaxBatchURLs)
            return Failed(kMsgBatchTooMany);
        for (int64_t n = lo;; ++n) {
            values.push_back(PadNumber(n, f.Width));
            if (n == hi) break;
        }
    } else {
        char32_t a = FirstCode(f.LetterFrom), b = FirstCode(f.LetterTo);
        if (b < a) std::swap(a, b);
        size_t count = 0;
        for (char32_t c = a; c <= b; ++c)
            if (IsCharacter(c)) ++count;
        if (count > kMaxBatchURLs) return Failed(kMsgBatchTooMany);
        for (char32_t c = a; c <= b; ++c)
            if (IsCharacter(c)) values.push_back(Repeat(EncodeUtf8(c), f.Width));
    }

    TBatchList list;
    const bool hasWildcard = f.Template.find(kBatchWildcard) != std::string::npos;
    list.URLs.reserve(values.size());
    for (const std::string& v : values) {
        std::string url = hasWildcard ? ReplaceWildcard(f.Template, v) : f.Template;
        if (url.size() > kMaxBatchURLBytes) return Failed(kMsgBatchTooLong);
        list.URLs.push_back(std::move(url));
    }
    if (hasWildcard && !list.URLs.empty())
        list.Preview = list.URLs.front() + "\n到\n" + list.URLs.back();
    return list;
}

} // namespace tq
