/*
 * Checks and parses request headers given by the user, and keeps them in a list where names
 * compare without ASCII letter case. ParseHeaderArg runs its checks in a fixed order: no CR, LF or
 * NUL anywhere, then a token name before the first colon, then a refusal of the names the client
 * writes itself. It fills header only after all checks pass. SetRequestHeader and
 * FindRequestHeader both match names with SameName, so "user-agent" replaces or finds
 * "User-Agent".
 */
#include "download/RequestHeaders.h"

#include "foundation/TextUtils.h"

#include <algorithm>

namespace tq {

namespace {

// Lengths must match first; then bytes compare one by one with only A-Z folded, so non-ASCII bytes
// must be identical.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

bool IsHeaderValueText(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; the literal alone would end before
    // it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsHeaderName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
}

bool IsClientControlledHeader(std::string_view name) {
    for (std::string_view own : {"Host", "Range", "If-Range", "Content-Length", "Transfer-Encoding", "Connection"})
        if (SameName(name, own)) return true;
    return false;
}

bool ParseHeaderArg(std::string_view text, TRequestHeader& header, std::string& error) {
    if (!IsHeaderValueText(text)) {
        error = "a header must not hold a line break (CR or LF) or NUL";
        return false;
    }
    const size_t colon = text.find(':');
    // Without a colon the name is empty and IsHeaderName rejects it, so colon + 1 below is never
    // reached with npos.
    const std::string_view name = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
    if (!IsHeaderName(name)) {
        error = "a header is \"Name: value\" with a name of letters, digits and -, not \"" + std::string(text) +
                "\"";
        return false;
    }
    if (IsClientControlledHeader(name)) {
        error = "the header " + std::string(name) +
                " is written by the program itself (as are Host, Range, If-Range, Content-Length, Transfer-Encoding "
                "and Connection) and cannot be given";
        return false;
    }
    header.Name = std::string(name);
    // Only the first colon splits, so later colons stay in the value: "X-A:  b:c\t" gives name
    // "X-A" and value "b:c", and "X-A:" gives an empty value.
    header.Value = std::string(TrimBlanks(text.substr(colon + 1)));
    return true;
}

void SetRequestHeader(TRequestHeaders& list, TRequestHeader header) {
    for (TRequestHeader& h : list)
        if (SameName(h.Name, header.Name)) {
            // The first header with a matching name is overwritten where it stands, so the list
            // keeps its order and gains no duplicate.
            h = std::move(header);
            return;
        }
    list.push_back(std::move(header));
}

const TRequestHeader* FindRequestHeader(const TRequestHeaders& list, std::string_view name) {
    for (const TRequestHeader& h : list)
        if (SameName(h.Name, name)) return &h;
    return nullptr;
}

} // namespace tq
