#pragma once
// Splitting and classifying download URLs.

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

struct TURLParts {
    std::string Proto;  // scheme as lower case; "http" for "/path" forms; empty when none
    std::string User, Pass, Host, Port;  // an IPv6 literal Host without its "[ ]"
    std::string Path;   // with its leading "/" and any query
};

// curPath is the path of the current document, used by "./" and "../" URLs. The
// fragment ("#...") of an http:// or https:// URL (or of a URL without a scheme) is
// dropped; ftp:// URLs keep "#" as part of their names.
TURLParts SplitURL(std::string_view url, std::string_view curPath = "");

// URL kinds. The first three keep their numbers (callers have stored and compared
// them); the kinds over TLS come after. Callers ask the predicates below rather than
// comparing numbers.
constexpr int ukFtp = 1;
constexpr int ukHttp = 2;
constexpr int ukUnsupported = 3;
constexpr int ukHttps = 4;  // HTTP over TLS, port 443
constexpr int ukFtps = 5;   // FTP with TLS from the first byte (implicit), port 990
constexpr int ukFtpes = 6;  // FTP that must switch to TLS (AUTH TLS) before logging in, port 21

bool IsHttpKind(int kind);      // http, https
bool IsFtpKind(int kind);       // ftp, ftps, ftpes
bool IsTlsKind(int kind);       // https, ftps, ftpes
bool IsDownloadKind(int kind);  // a kind a download job can fetch: HTTP or FTP, either way
// The port a URL of the kind means when it names none; 0 for ukUnsupported.
int32_t DefaultPort(int kind);
// The scheme in lower case without "://" ("https"); empty for ukUnsupported.
const char* SchemeOf(int kind);
// The kind a scheme names (any letter case, without "://"); ukUnsupported for others.
int KindOfScheme(std::string_view scheme);

struct TURLInfo {
    std::string Host, Port, User, Pass;
    std::string PathNoSlash;  // path without its leading "/", query kept
    std::string Dir;          // directory of the file, no leading "/"
    std::string FileName;     // last path element, query cut off
};

// The host as written in a URL, a Host header or "host:port": an IPv6 literal (any
// host holding ':') goes in brackets, others stay as they are.
std::string UrlHost(std::string_view host);

// False for a host no lookup can succeed for, so that a retry is pointless: empty,
// holding blanks, control characters or any of [ ] / \ @, or holding ':' without being
// an IPv6 literal (an unclosed "[::1", "[zz::1]").
bool IsUsableHost(std::string_view host);

// A TCP port as written in a URL or by a user: 1 to 65535 in decimal digits only.
bool ParsePortNumber(std::string_view text, int32_t& port);

// The URL's kind from the scheme before its "://"; info is cleared, then filled unless
// the kind is ukUnsupported. A port the URL does not name stays empty (DefaultPort).
int AnalyseURL(std::string_view url, TURLInfo& info);

} // namespace tq
