/*
 * Stateless helpers for an FTP control connection: TakeReplyLine cuts complete lines out of a
 * receive buffer, ClassifyReplyLine reads each line's code and continuation dash, and the Parse
 * functions take one value out of a finished reply (PWD folder, SIZE, FEAT, MDTM, PASV, EPSV). The
 * Format functions build PORT and EPRT texts, and give empty text when the address or port cannot
 * be used. Nothing is kept between calls; each function reads only its arguments.
 */
#include "ftp/FtpReply.h"

#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <ctime>
#include <netinet/in.h>
#include <strings.h>

namespace tq {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}

// "211-Features" gives HasCode, 211 and Continuation; "211 End" gives 211 alone; an empty line or
// one that does not start with a digit gives the defaults. The digit count is not checked against
// three.
TReplyLine ClassifyReplyLine(std::string_view line) {
    TReplyLine r;
    if (line.empty() || !IsDigit(line[0])) return r;
    size_t i = 0;
    // The nine-digit cap keeps code below 10^9, inside int; with a tenth digit, that digit becomes
    // the character tested for '-', so such a line counts as final.
    long code = 0;
    while (i < line.size() && IsDigit(line[i]) && i < 9) code = code * 10 + (line[i++] - '0');
    r.HasCode = true;
    r.Code = int(code);
    r.Continuation = i < line.size() && line[i] == '-';
    return r;
}

// Returns false and leaves buf unchanged until a terminator arrives, so the caller appends more
// bytes and calls again. Buf "220 Hi\r\n230" without acceptLF yields the line "220 Hi" and keeps
// "230". In LF mode the CR before the LF is removed by the trailing strip.
bool TakeReplyLine(std::string& buf, bool acceptLF, std::string& line) {
    size_t end, termLen;
    if (acceptLF) {
        end = buf.find('\n');
        termLen = 1;
    } else {
        end = buf.find("\r\n");
        termLen = 2;
    }
    if (end == std::string::npos) return false;
    line.assign(buf, 0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    buf.erase(0, end + termLen);
    return true;
}

// From 257 "/a ""b""" made, this gives /a "b". An unclosed quote gives everything after it, and an
// empty quoted name gives empty text, the same as no quote.
std::string ParseQuotedDir(std::string_view reply) {
    size_t i = 0;
    while (i < reply.size() && IsDigit(reply[i])) ++i;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '-')) ++i;
    if (i >= reply.size() || reply[i] != '"') return "";
    std::string out;
    for (++i; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                out += '"';
                ++i;
            } else {
                break;
            }
        } else {
            out += reply[i];
        }
    }
    return out;
}

std::string ParsePwdReply(std::string_view reply) {
    std::string quoted = ParseQuotedDir(reply);
    if (!quoted.empty()) return quoted;
    size_t i = 0;
    while (i < reply.size() && IsDigit(reply[i])) ++i;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '-')) ++i;
    // Fallback for unquoted replies, also reached by a quoted but empty name: the word from / up
    // to the next space or tab, or to the end.
    if (i >= reply.size() || reply[i] != '/') return "";
    const size_t end = reply.find_first_of(" \t", i);
    return std::string(reply.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

// Only spaces may separate the code and the number, and only spaces or tabs may follow it: "213
// 12345" gives 12345, while "213 12k" and a bare "213" give false. from_chars fails above the
// int64_t maximum.
bool ParseSizeReply(std::string_view reply, int64_t& size) {
    size_t i = 0;
    while (i < reply.size() && IsDigit(reply[i])) ++i;
    while (i < reply.size() && reply[i] == ' ') ++i;
    size_t j = i;
    while (j < reply.size() && IsDigit(reply[j])) ++j;
    if (j == i) return false;
    size_t k = j;
    while (k < reply.size() && (reply[k] == ' ' || reply[k] == '\t')) ++k;
    if (k != reply.size()) return false;
    int64_t v = 0;
    auto res = std::from_chars(reply.data() + i, reply.data() + j, v);
    if (res.ec != std::errc() || v < 0) return false;
    size = v;
    return true;
}

TFtpFeatures ParseFeatReply(const std::vector<std::string>& lines) {
    TFtpFeatures f;
    // Only the last line's code decides, so a 211 with no feature lines is Known and offers
    // nothing. Leading blanks on feature lines are skipped, not required.
    if (lines.empty() || ClassifyReplyLine(lines.back()).Code != 211) return f;
    f.Known = true;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        // The first and last lines carry the code; some servers indent nothing else.
        if (n == 0 || n + 1 == lines.size()) {
            const TReplyLine r = ClassifyReplyLine(line);
            if (r.HasCode) continue;
        }
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        std::string name(line.substr(i, j - i));
        for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
        std::string args(line.substr(j));
        // Upper-casing the arguments lets "REST stream" match below; the MLST facts are
        // lower-cased again as they are split.
        for (char& ch : args) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (name == "MLST") {
            f.Mlst = f.Mlsd = true;
            // "size*;type*;modify;": the star marks the facts sent by default.
            std::string fact;
            // The appended ';' flushes a last fact that has none: "SIZE*;TYPE*;MODIFY" gives size,
            // type and modify. Stars and spaces are dropped, and empty facts are skipped.
            for (char ch : args + ";") {
                if (ch == ';') {
                    if (!fact.empty()) f.MlstFacts.push_back(fact);
                    fact.clear();
                } else if (ch != '*' && ch != ' ') {
                    fact += char(std::tolower(static_cast<unsigned char>(ch)));
                }
            }
        } else if (name == "MLSD") {
            f.Mlsd = true;
        } else if (name == "SIZE") {
            f.Size = true;
        } else if (name == "MDTM") {
            f.Mdtm = true;
        } else if (name == "UTF8") {
            f.Utf8 = true;
        } else if (name == "EPSV") {
            f.Epsv = true;
        } else if (name == "REST" && args.rfind("STREAM", 0) == 0) {
            f.RestStream = true;
        } else if (name == "TVFS") {
            f.Tvfs = true;
        }
    }
    return f;
}

bool ParseMdtmReply(std::string_view reply, int64_t& utcSeconds) {
    const TReplyLine r = ClassifyReplyLine(reply);
    // The code must be exactly 213 on a final line. The time starts after the first four
    // characters (the code and its separator), with any further spaces skipped.
    if (!r.HasCode || r.Code != 213 || r.Continuation || reply.size() < 4) return false;
    size_t i = 4;
    while (i < reply.size() && reply[i] == ' ') ++i;
    std::string_view t = reply.substr(i);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.size() < 14) return false;
    for (size_t k = 0; k < 14; ++k)
        if (!IsDigit(t[k])) return false;
    if (t.size() > 14) {
        // Only a fraction may follow: ".sss" (at least one digit).
        if (t[14] != '.' || t.size() == 15) return false;
        for (size_t k = 15; k < t.size(); ++k)
            if (!IsDigit(t[k])) return false;
    }
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t k = at; k < at + len; ++k) v = v * 10 + (t[k] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2);
    tm.tm_min = num(10, 2);
    tm.tm_sec = num(12, 2);
    // Years before 1970 and out-of-range fields are refused here. A second of 60 passes this check
    // and is carried into the next minute by timegm.
    if (tm.tm_year < 70 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
        tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return false;
    // Copies are kept because timegm rewrites tm with normalised fields, which the check below
    // compares against them.
    const int mday = tm.tm_mday, mon = tm.tm_mon;
    const time_t v = timegm(&tm);
    // timegm normalises: 31 February would come back as March.
    if (v == time_t(-1) || tm.tm_mday != mday || tm.tm_mon != mon) return false;
    utcSeconds = int64_t(v);
    return true;
}

// The last two numbers form the port as n[4]*256+n[5], so 4 and 1 give 1025. Without '(', the code
// digits are skipped, then every non-digit before the first number. Blanks may surround each
// number, and text after the sixth number is ignored.
bool ParsePasvReply(std::string_view reply, std::string& addr, int& port) {
    size_t i = reply.find('(');
    if (i == std::string_view::npos) {
        i = 0;
        while (i < reply.size() && IsDigit(reply[i])) ++i;   // skip the code
        while (i < reply.size() && !IsDigit(reply[i])) ++i;
    } else {
        ++i;
    }
    int n[6];
    for (int k = 0; k < 6; ++k) {
        while (i < reply.size() && reply[i] == ' ') ++i;
        size_t j = i;
        while (j < reply.size() && IsDigit(reply[j]) && j - i < 4) ++j;
        if (j == i) return false;
        int v = 0;
        if (std::from_chars(reply.data() + i, reply.data() + j, v).ec != std::errc() || v > 255) return false;
        n[k] = v;
        i = j;
        while (i < reply.size() && reply[i] == ' ') ++i;
        if (k < 5) {
            if (i >= reply.size() || reply[i] != ',') return false;
            ++i;
        }
    }
    port = n[4] * 256 + n[5];
    if (port == 0) return false;
    addr = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
           std::to_string(n[3]);
    return true;
}

// from_chars takes no leading blank or '+'; a '-' it accepts is refused by the range check. Port
// 1025 is written as 4 and 1, its high and low bytes.
std::string FormatPortCommand(const std::string& addr, int port) {
    int b[4];
    const char* p = addr.data();
    const char* e = addr.data() + addr.size();
    for (int k = 0; k < 4; ++k) {
        auto r = std::from_chars(p, e, b[k]);
        if (r.ec != std::errc() || b[k] < 0 || b[k] > 255) return "";
        p = r.ptr;
        if (k < 3) {
            if (p >= e || *p != '.') return "";
            ++p;
        }
    }
    if (p != e || port <= 0 || port > 65535) return "";
    return "PORT " + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
           std::to_string(b[3]) + "," + std::to_string(port >> 8) + "," + std::to_string(port & 255);
}

bool ParseEpsvReply(std::string_view reply, int& port) {
    const size_t open = reply.find('(');
    if (open == std::string_view::npos || open + 1 >= reply.size()) return false;
    const char d = reply[open + 1];
    if (d < 33 || d > 126 || IsDigit(d)) return false;
    // (d d d port d): the fields before the port are skipped.
    size_t i = open + 1;
    // The first find lands on the delimiter at open+1, so "(|||6446|)" passes its three bars, and
    // any text between the delimiters is stepped over. One to six digits must then be followed by
    // the delimiter and ')'.
    for (int k = 0; k < 3; ++k) {
        i = reply.find(d, i);
        if (i == std::string_view::npos) return false;
        ++i;
    }
    size_t j = i;
    while (j < reply.size() && IsDigit(reply[j]) && j - i < 6) ++j;
    if (j == i || j >= reply.size() || reply[j] != d || j + 1 >= reply.size() || reply[j + 1] != ')') return false;
    int v = 0;
    if (std::from_chars(reply.data() + i, reply.data() + j, v).ec != std::errc() || v < 1 || v > 65535) return false;
    port = v;
    return true;
}

// inet_pton picks the family, "1" for IPv4 and "2" for IPv6. A host name parses as neither and
// gives empty text.
std::string FormatEprtCommand(const std::string& addr, int port) {
    if (port <= 0 || port > 65535) return "";
    in_addr a4;
    in6_addr a6;
    const char* family = inet_pton(AF_INET, addr.c_str(), &a4) == 1    ? "1"
                         : inet_pton(AF_INET6, addr.c_str(), &a6) == 1 ? "2"
                                                                       : nullptr;
    if (!family) return "";
    return std::string("EPRT |") + family + "|" + addr + "|" + std::to_string(port) + "|";
}

bool HasCommandBreak(std::string_view text) {
    // Building the view with length 3 puts the NUL in the set; the literal alone would end at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string TransferStatsText(int64_t bytes, uint32_t startTick, uint32_t stopTick) {
    // Unsigned subtraction wraps, so a tick counter that passed its maximum still gives the
    // elapsed milliseconds. 5000 bytes in 2500 ms read "2 seconds (2000 Bytes/sec)": seconds are
    // truncated, and a 0 ms span gets no rate, which avoids a division by zero.
    const uint32_t ms = stopTick - startTick;
    std::string s = std::to_string(bytes) + " bytes received/sent in " + std::to_string(ms / 1000) + " seconds";
    if (ms != 0) s += " (" + std::to_string(bytes * 1000 / int64_t(ms)) + " Bytes/sec)";
    return s;
}

std::string ProxyTargetText(const std::string& user, const std::string& host, const std::string& port) {
    std::string s = user + "@" + host;
    // "ftp" is compared without regard to case. Port 2121 gives user@host:2121, while FTP or an
    // empty port gives user@host.
    if (strcasecmp(port.c_str(), "ftp") != 0 && port != "21" && !port.empty()) s += ":" + port;
    return s;
}

} // namespace tq
