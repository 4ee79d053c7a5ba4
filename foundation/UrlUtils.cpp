/*
 * Splits URLs into scheme, credentials, host, port and path, maps schemes to the uk* kinds, and
 * checks hosts and port numbers. SplitURL first resolves "./" and "../" against the current
 * document's folder and drops the fragment of web URLs. It then picks the scheme, cuts the
 * authority off at the first "/" or "?", and hands it to SplitAuthority. SplitAuthority works with
 * PosNth's 1-based positions, where 0 means absent. AnalyseURL builds on SplitURL to fill TURLInfo
 * with a directory and a file name. KindOfScheme finds a kind by comparing against SchemeOf, so a
 * new kind needs a case in SchemeOf and an entry in KindOfScheme's list.
 */
#include "foundation/UrlUtils.h"

#include "foundation/TextUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tq {

namespace {

// substr clamps at the end, so a text shorter than prefix compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
}

// The folder part of a document path, with its trailing "/".
std::string FolderOf(std::string_view path) {
    // "/a/b.html" gives "/a/"; a path without any "/" gives "/".
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash + 1));
}

// "[::1]" names the host "::1": the brackets only keep its colons from the port's.
void Unbracket(std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

// c and a are the 1-based positions of the last ":" and the last "@", 0 when absent. Example
// "user:pw@host:21": a = 8, c = 13, so Port is auth.substr(13) = "21", Host is auth.substr(8, 4) =
// "host" and the credentials are auth.substr(0, 7) = "user:pw".
void SplitAuthority(std::string_view auth, TURLParts& r) {
    size_t c = PosNth(":", auth, -1);
    const size_t a = PosNth("@", auth, -1);
    // The colons of a bracketed IPv6 literal are not a port separator.
    const size_t bracket = auth.rfind(']');
    // bracket is a 0-based index and c a 1-based position, so bracket + 1 > c means the last colon
    // lies before "]". "[::1]" drops the port, while "[::1]:21" (colon at position 6, bracket at
    // index 4) keeps "21".
    if (c > 0 && bracket != std::string_view::npos && bracket + 1 > c) c = 0;
    // Nor are those of an unclosed one: "[::1" stays whole, a host no lookup accepts.
    if (c > a && auth.substr(a).front() == '[' && bracket == std::string_view::npos) c = 0;
    std::string_view credentials;
    if (c == 0 && a == 0) {
        r.Host = auth;
        Unbracket(r.Host);
        return;
    }
    // A colon after the last "@" (or with no "@" at all) starts the port; otherwise any colon
    // belongs to the credentials.
    if (c > a) {
        r.Port = auth.substr(c);
        r.Host = auth.substr(a, c - 1 - a);
        if (a == 0) {
            Unbracket(r.Host);
            return;
        }
        credentials = auth.substr(0, a - 1);
    } else {
        r.Host = auth.substr(a);
        credentials = auth.substr(0, a - 1);
    }
    Unbracket(r.Host);
    // Only the first colon splits user from password, so "u:p:q" gives User "u" and Pass "p:q".
    // Because the host starts after the last "@", a user name may itself hold "@".
    const size_t colon = credentials.find(':');
    if (colon == std::string_view::npos) {
        r.User = credentials;
    } else {
        r.User = credentials.substr(0, colon);
        r.Pass = credentials.substr(colon + 1);
    }
}

} // namespace

TURLParts SplitURL(std::string_view url, std::string_view curPath) {
    TURLParts r;
    // An empty URL gives all fields empty.
    if (url.empty()) return r;
    // The fragment of a web URL ("#part") is for the reader: it is neither sent nor part
    // of a name. FTP names may hold "#", so ftp:// URLs keep it.
    if (const size_t hash = url.find('#'); hash != std::string_view::npos) {
        const size_t p = url.find("://");
        // Text without "://" counts as a web URL here, so its fragment is dropped too.
        const int kind = p == std::string_view::npos ? ukHttp : KindOfScheme(url.substr(0, p));
        if (IsHttpKind(kind)) url = url.substr(0, hash);
        // A URL that was only a fragment ("#top") ends up empty and yields empty parts.
        if (url.empty()) return r;
    }

    // Relative forms fill only Path; Proto, Host and the others stay empty.
    if (StartsWith(url, "./")) {
        r.Path = FolderOf(curPath) + std::string(url.substr(2));
        return r;
    }
    if (StartsWith(url, "../")) {
        std::string base = FolderOf(curPath);
        while (StartsWith(url, "../")) {
            // base always ends in "/", so the search starts before that last slash. Example:
            // curPath "/a/b/c.html" gives base "/a/b/", and "../x" climbs to "/a/" and yields
            // "/a/x". Further "../" at the root stay at "/".
            const size_t prev = base.size() >= 2 ? base.rfind('/', base.size() - 2) : std::string::npos;
            base = prev == std::string::npos ? std::string("/") : base.substr(0, prev + 1);
            url.remove_prefix(3);
        }
        r.Path = base + std::string(url);
        return r;
    }

    size_t p = url.find("://");
    if (p != std::string_view::npos) {
        // A scheme part holding any other character is not taken as a scheme. The text then goes
        // through the scheme-less branches, and in the last branch Proto keeps this "http".
        for (char c : url.substr(0, p)) {
            if (!IsSchemeChar(c)) {
                r.Proto = "http";
                p = std::string_view::npos;
                break;
            }
        }
    }

    std::string_view rest;
    // The first seven characters in lower case serve the "http:" and "mailto:" tests below.
    const std::string lower = LowerCase(url.substr(0, 7));
    if (p != std::string_view::npos) {
        r.Proto = LowerCase(url.substr(0, p));
        rest = url.substr(p + 3);
    } else if (url[0] == '/') {
        r.Proto = "http";
        // A single leading slash is a path on the current server. Only "//" introduces an
        // authority.
        if (url.size() > 1 && url[1] != '/') {
            r.Path = url;
            return r;
        }
        // "//host/path": the authority follows both slashes.
        rest = url.substr(url.size() > 1 ? 2 : 1);
    } else if (StartsWith(lower, "http:")) {
        r.Proto = "http";
        // Reached only when no "://" occurs. Example "http:/x": url[6] is 'x', so Path becomes
        // "/x".
        if (url.size() > 6 && url[6] != '/') {
            r.Path = url.substr(5);
            return r;
        }
        rest = url.substr(std::min<size_t>(6, url.size()));
    } else if (lower == "mailto:") {
        r.Proto = "mailto";
        // "mailto:a@b" leaves "a@b", which SplitAuthority splits into User "a" and Host "b".
        rest = url.substr(7);
    } else {
        rest = url;
    }

    // The path starts at the first "/" or "?", so a query right after the host keeps its "?" in
    // Path. Example: the rest "h:21/d/f" gives Path "/d/f" and the authority "h:21".
    const size_t end = rest.find_first_of("/?");
    if (end != std::string_view::npos) {
        r.Path = rest.substr(end);
        rest = rest.substr(0, end);
    }
    SplitAuthority(rest, r);
    return r;
}

std::string UrlHost(std::string_view host) {
    // "::1" becomes "[::1]"; names and IPv4 addresses hold no ':' and pass through unchanged.
    if (host.find(':') == std::string_view::npos) return std::string(host);
    return "[" + std::string(host) + "]";
}

bool IsUsableHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '[' || c == ']' || c == '/' || c == '\\' ||
            c == '@')
            return false;
    // Names and IPv4 text are accepted here without any further syntax check.
    if (host.find(':') == std::string_view::npos) return true;
    // Only an IPv6 literal holds ':'; a zone ("fe80::1%eth0") follows its "%".
    const std::string addr(host.substr(0, host.find('%')));
    in6_addr a;
    // inet_pton returns 1 only for a well-formed IPv6 address, so "[zz::1]" and malformed literals
    // fail.
    return inet_pton(AF_INET6, addr.c_str(), &a) == 1;
}

bool ParsePortNumber(std::string_view text, int32_t& port) {
    // At most five digits keeps n far below the int32 range before the range check. "00021" gives
    // 21, while "0" and "65536" fail. On failure port is left untouched.
    if (text.empty() || text.size() > 5) return false;
    int32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    port = n;
    return true;
}

bool IsHttpKind(int kind) { return kind == ukHttp || kind == ukHttps; }
bool IsFtpKind(int kind) { return kind == ukFtp || kind == ukFtps || kind == ukFtpes; }
bool IsTlsKind(int kind) { return kind == ukHttps || kind == ukFtps || kind == ukFtpes; }
bool IsDownloadKind(int kind) { return IsHttpKind(kind) || IsFtpKind(kind); }

int32_t DefaultPort(int kind) {
    switch (kind) {
    case ukFtp: return 21;
    case ukHttp: return 80;
    case ukHttps: return 443;
    case ukFtps: return 990;
    case ukFtpes: return 21;
    default: return 0;
    }
}

const char* SchemeOf(int kind) {
    switch (kind) {
    case ukFtp: return "ftp";
    case ukHttp: return "http";
    case ukHttps: return "https";
    case ukFtps: return "ftps";
    case ukFtpes: return "ftpes";
    default: return "";
    }
}

int KindOfScheme(std::string_view scheme) {
    const std::string lower = LowerCase(scheme);
    // Only these five kinds can be returned; everything else, including an empty scheme, is
    // ukUnsupported.
    for (int kind : {ukFtp, ukHttp, ukHttps, ukFtps, ukFtpes})
        if (lower == SchemeOf(kind)) return kind;
    return ukUnsupported;
}

int AnalyseURL(std::string_view url, TURLInfo& info) {
    info = TURLInfo{};
    const size_t p = url.find("://");
    // The scheme must open the text: "see http://..." is no URL.
    const int kind = p == std::string_view::npos ? ukUnsupported : KindOfScheme(url.substr(0, p));
    if (kind == ukUnsupported) return kind;

    const TURLParts parts = SplitURL(url);
    std::string_view path = parts.Path;
    if (StartsWith(path, "/")) path.remove_prefix(1);
    info.PathNoSlash = Trim(path);
    info.Host = parts.Host;
    info.Port = parts.Port;
    info.User = parts.User;
    info.Pass = parts.Pass;
    if (!info.User.empty() || !info.Pass.empty()) {
        if (info.Pass.empty()) info.Pass = info.User;
        if (info.User.empty()) info.User = info.Pass;
    }

    std::string fileName = parts.Path;
    // The file name is cut at the first "?" and then at the first "&". Example: the path
    // "/d/f.zip?x=1" gives Dir "d" and FileName "f.zip". A path without "/" leaves Dir empty.
    fileName = fileName.substr(0, fileName.find('?'));
    fileName = fileName.substr(0, fileName.find('&'));
    const size_t slash = fileName.rfind('/');
    if (slash != std::string::npos) {
        std::string_view dir = std::string_view(fileName).substr(0, slash);
        if (StartsWith(dir, "/")) dir.remove_prefix(1);
        info.Dir = Trim(dir);
        fileName = fileName.substr(slash + 1);
    }
    info.FileName = fileName;
    return kind;
}

} // namespace tq
