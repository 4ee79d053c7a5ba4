/*
 * Parses and formats the HTTP pieces the download client exchanges with a server: status and
 * header lines, Content-Range, Transfer-Encoding and chunk sizes, HTTP dates and Retry-After,
 * Location redirects and Content-Disposition file names, plus request-target encoding and Base64.
 * Every function reads only the views it is handed and answers through its return value or
 * out-parameters, with no state kept between calls, so they can be called in any order. Decimal
 * numbers go through ParseHttpDecimal, which ParseContentRange, WrongRangeText and ParseRetryAfter
 * reuse. ResolveLocation joins SchemeOf, RemoveDotSegments and HostWithPort to turn a redirect
 * into a host, port and normalized path. ParseHttpDate is built from small Take helpers that
 * consume a view from the front and leave it untouched when they fail.
 */
#include "download/HttpHeaders.h"

#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

#include <cctype>
#include <vector>

namespace tq {

namespace {

// ASCII-only tests that ignore the locale, unlike the <cctype> functions, so header bytes parse
// the same everywhere.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view StripBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Removes "." and ".." segments of an absolute path (the query is left alone).
std::string RemoveDotSegments(std::string_view path)
{
    std::string_view query;
    if (size_t q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q);
        path = path.substr(0, q);
    }
    if (!path.empty() && path[0] == '/')
        path.remove_prefix(1);
    // Kept segments, as views into path; ".." pops the last one and is dropped at the root, so
    // "/../a" gives "/a".
    std::vector<std::string_view> out;
    bool trailingSlash = false;
    for (size_t i = 0;;) {
        size_t j = path.find('/', i);
        bool last = j == std::string_view::npos;
        std::string_view seg = path.substr(i, last ? std::string_view::npos : j - i);
        if (seg == "..") {
            if (!out.empty())
                out.pop_back();
        } else if (!seg.empty() && seg != ".") {
            out.push_back(seg);
        }
        if (last) {
            // A path ending in "/", "/." or "/.." names a folder, so the result keeps a trailing
            // slash: "/a/b/../c/./" keeps [a, c] and gives "/a/c/".
            trailingSlash = seg.empty() || seg == "." || seg == "..";
            break;
        }
        i = j + 1;
    }
    std::string r;
    for (auto seg : out) {
        r += '/';
        r.append(seg);
    }
    // An empty or all-dot path still yields "/", so callers always get a leading slash.
    if (r.empty() || trailingSlash)
        r += '/';
    r.append(query);
    return r;
}

// The scheme of a URL (letters, digits, "+", "-", "." after a letter, then ":"), or empty.
std::string_view SchemeOf(std::string_view v)
{
    if (v.empty() || !IsAlpha(v[0]))
        return {};
    // The scan stops at the first character not allowed in a scheme, so in "a/b:c" the "/" comes
    // before the colon and no scheme is found; a value with no colon at all also gives empty.
    for (size_t i = 1; i < v.size(); ++i) {
        char c = v[i];
        if (c == ':')
            return v.substr(0, i);
        if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'))
            return {};
    }
    return {};
}

// Only the success of ParsePortNumber matters here; the parsed number is thrown away and the
// caller keeps the port text.
bool ValidPort(std::string_view p)
{
    int32_t n = 0;
    return ParsePortNumber(p, n);
}

std::string HostWithPort(std::string_view host, std::string_view port, std::string_view scheme)
{
    std::string r = UrlHost(host);
    // The port is left out when it equals the scheme's default: host "h", port "80", scheme "http"
    // gives just the UrlHost form of "h", while port "8080" appends ":8080".
    if (!port.empty() && port != DefaultHttpPort(scheme)) {
        r += ':';
        r.append(port);
    }
    return r;
}

} // namespace

bool ParseHttpDecimal(std::string_view text, int64_t& value)
{
    if (text.empty())
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        int d = c - '0';
        // Checked before multiplying, so v * 10 + d never passes INT64_MAX; a 20-digit value fails
        // instead of wrapping.
        if (v > (INT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

bool ParseStatusLine(std::string_view line, THttpStatusLine& out)
{
    // "HTTP/1.1 200" is the shortest form.
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsDigit(line[5]) || line[6] != '.'
        || !IsDigit(line[7]) || line[8] != ' ')
        return false;
    // The fixed offsets hold because the version has exactly one digit on each side of the dot.
    if (!IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]))
        return false;
    // Byte 12, if present, must be the space before the reason; "HTTP/1.1 2000" fails here.
    if (line.size() > 12 && line[12] != ' ')
        return false;
    int code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (code < 100 || code > 599)
        return false;
    out.Major = line[5] - '0';
    out.Minor = line[7] - '0';
    out.Code = code;
    // "HTTP/1.1 200 " with nothing after the space gives an empty reason, as does "HTTP/1.1 200".
    out.Reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    return true;
}

bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view n = line.substr(0, colon);
    // Control bytes, space and DEL anywhere in the name reject the line, so "Bad Name: x" is
    // refused rather than split.
    for (char c : n)
        if (c <= ' ' || c == 0x7F)
            return false;
    name = LowerCase(n);
    value = std::string(StripBlanks(line.substr(colon + 1)));
    return true;
}

bool ParseContentRange(std::string_view value, TContentRange& out)
{
    value = StripBlanks(value);
    // The unit is matched without letter case; only "bytes" is accepted.
    if (value.size() < 6 || LowerCase(value.substr(0, 6)) != "bytes ")
        return false;
    value = StripBlanks(value.substr(6));
    size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view range = value.substr(0, slash), total = value.substr(slash + 1);
    TContentRange r;
    // r.Total stays -1 for "*", and that -1 is what the checks below test for "unknown".
    if (total != "*" && !ParseHttpDecimal(total, r.Total))
        return false;
    if (range == "*") {
        if (r.Total < 0)
            return false;
        out = r;
        return true;
    }
    size_t dash = range.find('-');
    // Both ends must be present, so suffix forms such as "-500" or "500-" fail here.
    if (dash == std::string_view::npos || !ParseHttpDecimal(range.substr(0, dash), r.Begin)
        || !ParseHttpDecimal(range.substr(dash + 1), r.End))
        return false;
    // With T known, E must be below T: "bytes 0-99/100" passes, "bytes 0-100/100" fails.
    if (r.Begin > r.End || (r.Total >= 0 && r.End >= r.Total))
        return false;
    out = r;
    return true;
}

std::string WrongRangeText(std::string_view begin, std::string_view end, const TContentRange& got)
{
    if (begin.empty() && end.empty())
        return "a partial answer (206) to a request for the whole file";
    // All three fields at -1 is the default TContentRange, taken to mean no Content-Range was
    // parsed.
    if (got.Begin < 0 && got.End < 0 && got.Total < 0)
        return "a partial answer (206) without Content-Range";
    if (got.Begin < 0)
        return "a partial answer (206) that names no range (bytes */" + std::to_string(got.Total) + ")";
    int64_t want = 0;
    // A begin that does not parse also counts as a wrong start; an empty begin skips this check.
    if (!begin.empty() && (!ParseHttpDecimal(begin, want) || got.Begin != want))
        return "the range starts at " + std::to_string(got.Begin) + ", not at " + std::string(begin);
    int64_t last = 0;
    // Only an end past the one asked is wrong; asked end "99" with got.End 49 passes and returns
    // empty.
    if (!end.empty() && ParseHttpDecimal(end, last) && got.End > last)
        return "the range ends at " + std::to_string(got.End) + ", not at " + std::string(end);
    return {};
}

std::string BodyEndText(int64_t received, int64_t length, bool chunked, const std::string& why)
{
    std::string text;
    if (chunked)
        text = "the connection ended inside the chunked body after " + std::to_string(received) + " bytes";
    else if (length >= 0)
        text = "the connection ended after " + std::to_string(received) + " of " + std::to_string(length) + " bytes";
    else
        text = "the connection ended after " + std::to_string(received) + " bytes";
    // The socket's reason is appended after a colon only when one was given.
    return why.empty() ? text : text + ": " + why;
}

TLocationTarget ResolveLocation(std::string_view value, std::string_view curHost,
                                std::string_view curPort, std::string_view curPath,
                                std::string_view curScheme)
{
    TLocationTarget t;
    // Checked before any trimming, so a value like "/a\r\nX: y" cannot carry a second header into
    // the next request.
    if (HasLineBreakOrNul(value))
        return t;
    value = StripBlanks(value);
    if (value.empty())
        return t;
    // The fragment is cut before scheme detection, so a "#" never reaches the path or the request
    // line.
    if (size_t hash = value.find('#'); hash != std::string_view::npos)
        value = value.substr(0, hash);
    if (value.empty())
        return t;  // "#part" alone: this same document again

    // The scheme of the current request: "//host" and relative values keep it.
    const std::string base = LowerCase(curScheme) == "https" ? "https" : "http";
    std::string_view scheme = SchemeOf(value);
    std::string lscheme = LowerCase(scheme);
    std::string_view rest;  // after "//" for a network reference
    if (!scheme.empty()) {
        // Other schemes are not resolved: the value is reported as Ftp or Unsupported with its
        // text as given, and no host or path is filled in.
        if (lscheme != "http" && lscheme != "https") {
            const int kind = KindOfScheme(lscheme);
            t.Kind = IsFtpKind(kind) ? TLocationKind::Ftp : TLocationKind::Unsupported;
            t.URL = std::string(value);
            return t;
        }
        rest = value.substr(scheme.size() + 1);
        // "http:foo" without "//" has no authority and stays Invalid.
        if (rest.substr(0, 2) != "//")
            return t;
        rest.remove_prefix(2);
        t.Scheme = lscheme;
    } else if (value.substr(0, 2) == "//") {
        rest = value.substr(2);
        t.Scheme = base;
    } else {
        // Path-absolute or relative: same scheme, host and port.
        std::string path;
        if (value[0] == '/') {
            path = std::string(value);
        } else {
            // The folder is the current path without its query; a value of "?q" replaces only the
            // query: "/dir/page.htm" plus "?q" gives "/dir/page.htm?q".
            std::string_view folder = curPath.substr(0, curPath.find('?'));
            if (value[0] == '?') {
                path = std::string(folder.empty() ? "/" : folder);
            } else {
                size_t slash = folder.rfind('/');
                // Otherwise everything after the last slash is replaced: "/dir/page.htm" plus
                // "other.htm" gives "/dir/other.htm".
                path = slash == std::string_view::npos ? "/" : std::string(folder.substr(0, slash + 1));
            }
            path.append(value);
            if (path[0] != '/')
                path.insert(path.begin(), '/');
        }
        // Without a current host a relative value cannot be resolved and stays Invalid; no User or
        // Pass is set on this branch.
        if (curHost.empty())
            return t;
        t.Kind = TLocationKind::Http;
        t.Scheme = base;
        t.Host = std::string(curHost);
        t.Port = curPort.empty() ? DefaultHttpPort(base) : std::string(curPort);
        t.Path = RemoveDotSegments(path);
        t.URL = t.Scheme + "://" + HostWithPort(t.Host, t.Port, t.Scheme) + t.Path;
        return t;
    }

    // Absolute URL: authority, then path.
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (path[0] == '?')
        path.insert(path.begin(), '/');
    // rfind takes the last "@", so an "@" inside the user part stays with the user; only the first
    // ":" of that part divides user from password.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        size_t colon = userinfo.find(':');
        t.User = DecodePercentText(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            t.Pass = DecodePercentText(userinfo.substr(colon + 1));
    }
    const std::string defaultPort = DefaultHttpPort(t.Scheme);
    // port views defaultPort, which must outlive it; it stays in scope until t.Port copies the
    // text.
    std::string_view host = authority, port = defaultPort;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 literal: the port, if any, follows the "]".
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return TLocationTarget{};
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || !ValidPort(after.substr(1)))
                return TLocationTarget{};
            port = after.substr(1);
        }
        // Only hex digits, ":" and "." may appear between the brackets.
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return TLocationTarget{};
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!ValidPort(port))
            return TLocationTarget{};
    }
    if (host.empty())
        return TLocationTarget{};
    // Blanks, controls, slashes and DEL in the host are refused so it cannot bend the rebuilt URL
    // or a Host header.
    for (char c : host)
        if (c <= ' ' || c == '/' || c == '\\' || c == 0x7F)
            return TLocationTarget{};
    t.Kind = TLocationKind::Http;
    t.Host = std::string(host);
    t.Port = std::string(port);
    t.Path = RemoveDotSegments(path);
    t.URL = t.Scheme + "://" + HostWithPort(t.Host, t.Port, t.Scheme) + t.Path;
    return t;
}

std::string DefaultHttpPort(std::string_view scheme)
{
    return LowerCase(scheme) == "https" ? "443" : "80";
}

TCredentialCarry CarryCredentials(std::string_view fromScheme, std::string_view fromHost,
                                  std::string_view toScheme, std::string_view toHost)
{
    if (IsTlsKind(KindOfScheme(fromScheme)) && !IsTlsKind(KindOfScheme(toScheme)))
        return TCredentialCarry::LeavesTls;
    if (LowerCase(fromHost) != LowerCase(toHost))
        return TCredentialCarry::OtherHost;
    return TCredentialCarry::Keep;
}

bool HasLineBreakOrNul(std::string_view s)
{
    // The explicit length 3 keeps the NUL in the set; a plain "\r\n\0" literal would end at the
    // NUL.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string EncodeRequestTarget(std::string_view path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes, the space and bytes at or above DEL become %XX with upper-case hex: a
        // space becomes "%20"; "%" itself passes through unchanged.
        if (c <= 0x20 || c >= 0x7F) {
            r += '%';
            r += kHex[c >> 4];
            r += kHex[c & 15];
        } else {
            r += ch;
        }
    }
    return r;
}

std::string Base64Encode(std::string_view data)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    // Four output characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    r.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Full three-byte groups only; i + 2 < size avoids reading past the end when one or two bytes
    // remain.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
        r += kAlphabet[v >> 18];
        r += kAlphabet[(v >> 12) & 63];
        r += kAlphabet[(v >> 6) & 63];
        r += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and one "=". "ab" thus encodes to four characters ending in "=".
    if (i < data.size()) {
        uint32_t v = uint8_t(data[i]) << 16;
        if (i + 1 < data.size())
            v |= uint8_t(data[i + 1]) << 8;
        r += kAlphabet[v >> 18];
        r += kAlphabet[(v >> 12) & 63];
        r += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        r += '=';
    }
    return r;
}

bool IsNotFoundStatus(int code) { return code == 404 || code == 410; }

std::string DocNameFromPath(std::string_view path)
{
    path = path.substr(0, path.find('?'));
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/a/b/?x" leaves an empty last segment, which falls back to "document.htm".
    return last.empty() ? std::string("document.htm") : std::string(last);
}

bool ParseTransferEncoding(std::string_view value, bool& chunked)
{
    const std::string v = LowerCase(StripBlanks(value));
    // The whole trimmed value is compared, so a list such as "gzip, chunked" matches nothing and
    // returns false.
    if (v.empty() || v == "identity") {
        chunked = false;
        return true;
    }
    if (v == "chunked") {
        chunked = true;
        return true;
    }
    return false;
}

bool ParseChunkSize(std::string_view line, int64_t& size)
{
    int64_t v = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        int d;
        if (IsDigit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // The check comes before the multiply, so at most 15 hex digits are taken and 15 * 4 = 60
        // bits always fit in int64_t; leading zeros count toward the 15.
        if (i >= 15)
            return false;  // past any length a file can have
        v = v * 16 + d;
    }
    if (i == 0)
        return false;
    std::string_view rest = line.substr(i);
    while (!rest.empty() && IsBlank(rest.front()))
        rest.remove_prefix(1);
    // After the digits only blanks, then nothing or ";" may follow: "1a ;x" gives 26, "1a x"
    // fails.
    if (!rest.empty() && rest.front() != ';')
        return false;
    size = v;
    return true;
}

namespace {

int MonthIndex(std::string_view m)
{
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (m.size() != 3)
        return -1;
    for (int i = 0; i < 12; ++i)
        if (LowerCase(m) == LowerCase(std::string_view(kMonths + 3 * i, 3)))
            return i;
    return -1;
}

bool TakeNumber(std::string_view& s, size_t minDigits, size_t maxDigits, int& out)
{
    size_t n = 0;
    int v = 0;
    // At most maxDigits are read, so a four-digit year cannot run into the next field; the view is
    // consumed only on success.
    while (n < s.size() && n < maxDigits && IsDigit(s[n]))
        v = v * 10 + (s[n++] - '0');
    if (n < minDigits)
        return false;
    s.remove_prefix(n);
    out = v;
    return true;
}

bool TakeChar(std::string_view& s, char c)
{
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

bool TakeTime(std::string_view& s, int& h, int& m, int& sec)
{
    return TakeNumber(s, 2, 2, h) && TakeChar(s, ':') && TakeNumber(s, 2, 2, m) && TakeChar(s, ':')
           && TakeNumber(s, 2, 2, sec) && h < 24 && m < 60 && sec <= 60;
}

void SkipBlanks(std::string_view& s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
}

} // namespace

bool ParseHttpDate(std::string_view text, std::time_t& out)
{
    std::string_view s = StripBlanks(text);
    // The day name is not checked against the date: servers get it wrong.
    size_t i = 0;
    // The day name is skipped by letters only; fewer than three letters means no date form
    // matched.
    while (i < s.size() && IsAlpha(s[i]))
        ++i;
    if (i < 3)
        return false;
    s.remove_prefix(i);
    int day = 0, month = -1, year = 0, h = 0, m = 0, sec = 0;
    // A comma after the name selects IMF-fixdate or RFC 850, its absence asctime.
    if (TakeChar(s, ',')) {
        SkipBlanks(s);
        if (!TakeNumber(s, 1, 2, day))
            return false;
        if (TakeChar(s, '-')) {
            // RFC 850: "06-Nov-94"
            month = MonthIndex(s.substr(0, 3));
            s.remove_prefix(std::min<size_t>(3, s.size()));
            if (month < 0 || !TakeChar(s, '-') || !TakeNumber(s, 2, 4, year))
                return false;
            // Two-digit RFC 850 years pivot at 70: 94 gives 1994, 69 gives 2069.
            if (year < 100)
                year += year < 70 ? 2000 : 1900;
        } else {
            // IMF-fixdate: "06 Nov 1994"
            SkipBlanks(s);
            month = MonthIndex(s.substr(0, 3));
            s.remove_prefix(std::min<size_t>(3, s.size()));
            SkipBlanks(s);
            if (month < 0 || !TakeNumber(s, 4, 4, year))
                return false;
        }
        SkipBlanks(s);
        if (!TakeTime(s, h, m, sec))
            return false;
        SkipBlanks(s);
        // The leading day name was the only check for trailing junk before; here the zone must be
        // the whole rest, since StripBlanks already cut trailing blanks.
        if (s != "GMT" && s != "UTC")
            return false;
    } else {
        // asctime: "Nov  6 08:49:37 1994"
        SkipBlanks(s);
        month = MonthIndex(s.substr(0, 3));
        s.remove_prefix(std::min<size_t>(3, s.size()));
        SkipBlanks(s);
        if (month < 0 || !TakeNumber(s, 1, 2, day))
            return false;
        SkipBlanks(s);
        if (!TakeTime(s, h, m, sec))
            return false;
        SkipBlanks(s);
        if (!TakeNumber(s, 4, 4, year) || !s.empty())
            return false;
    }
    // Days are bounded only to 1..31 here, and years before 1970 are refused.
    if (day < 1 || day > 31 || year < 1970)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    // timegm reads tm as UTC, unlike mktime, which would apply the local zone.
    out = timegm(&tm);
    return out != std::time_t(-1);
}

bool ParseRetryAfter(std::string_view value, std::time_t now, int64_t& seconds)
{
    value = StripBlanks(value);
    int64_t n = 0;
    // A plain decimal is taken as delay seconds before any date form is tried.
    if (ParseHttpDecimal(value, n)) {
        seconds = n;
        return true;
    }
    std::time_t at = 0;
    if (!ParseHttpDate(value, at))
        return false;
    // A date in the past gives 0: now 1000 and a date at 1030 gives 30, a date at 900 gives 0.
    seconds = at > now ? int64_t(at - now) : 0;
    return true;
}

namespace {

// The value of one parameter: a quoted string (with \-escapes) or a token.
std::string ParamValue(std::string_view v)
{
    v = StripBlanks(v);
    // An unquoted value is returned whole after trimming, with no token check.
    if (v.empty() || v.front() != '"')
        return std::string(v);
    std::string r;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '"')
            break;
        // A backslash keeps the next byte literally, so "a\"b" yields a"b; a missing closing quote
        // takes the rest of the value.
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        r += v[i];
    }
    return r;
}

// Splits at ";" outside quoted strings.
std::vector<std::string_view> SplitParams(std::string_view value)
{
    std::vector<std::string_view> out;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        // An escape is honoured only inside quotes, so an escaped quote neither ends the string
        // nor causes a ";" to split.
        if (value[i] == '\\' && quoted) {
            ++i;
        } else if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ';' && !quoted) {
            out.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is always added, so a value with no ";" yields one element.
    out.push_back(value.substr(start));
    return out;
}

std::string Latin1ToUtf8(std::string_view s)
{
    std::string r;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            r += ch;
        } else {
            // Each byte at or above 0x80 becomes two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// RFC 5987 ext-value: charset'language'percent-encoded; empty when unreadable.
std::string DecodeExtValue(std::string_view v)
{
    v = StripBlanks(v);
    const size_t q1 = v.find('\'');
    const size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
    // Both quotes are required; the language between them is ignored.
    if (q2 == std::string_view::npos)
        return {};
    const std::string charset = LowerCase(v.substr(0, q1));
    const std::string text = DecodePercentText(v.substr(q2 + 1));
    if (charset == "utf-8")
        return text;
    if (charset == "iso-8859-1")
        return Latin1ToUtf8(text);
    // Any other charset gives empty, so the caller falls back to the plain filename.
    return {};
}

} // namespace

std::string ContentDispositionFileName(std::string_view value)
{
    std::string plain, ext;
    bool first = true;
    for (std::string_view param : SplitParams(value)) {
        if (first) {
            first = false;  // the disposition type: inline, attachment, ...
            continue;
        }
        const size_t eq = param.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string name = LowerCase(StripBlanks(param.substr(0, eq)));
        // A repeated parameter overwrites an earlier one of the same name.
        if (name == "filename*")
            ext = DecodeExtValue(param.substr(eq + 1));
        else if (name == "filename")
            plain = ParamValue(param.substr(eq + 1));
    }
    // filename* wins only when it decoded to something; otherwise plain is used: "attachment;
    // filename=\"dir/a.txt\"" gives "a.txt".
    std::string name = !ext.empty() ? ext : plain;
    // A path sent as a name: only its last element can name a file here.
    if (size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    name = std::string(StripBlanks(name));
    // "." and ".." name no file: the job keeps its own name.
    return name == "." || name == ".." ? std::string() : name;
}

} // namespace tq
