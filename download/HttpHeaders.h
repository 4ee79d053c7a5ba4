#pragma once
// Pure parsing and formatting pieces of the HTTP client: everything that reads bytes
// sent by a server or builds bytes for a request from outside text lives here, with
// bounds checks and no I/O.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tq {

// Longest header line (without its line end) the client accepts.
constexpr size_t kHttpMaxLine = 16 * 1024;

// Decimal digits only (no sign, no blanks, not empty), fitting a signed 64-bit value.
bool ParseHttpDecimal(std::string_view text, int64_t& value);

struct THttpStatusLine {
    int Major = 0, Minor = 0;
    int Code = 0;
    std::string Reason;
};
// "HTTP/d.d NNN[ reason]" with a code of 100..599; false for anything else.
bool ParseStatusLine(std::string_view line, THttpStatusLine& out);

// "Name: value" gives the lower-cased name and the value without surrounding blanks.
// False when there is no ":" or the name is empty or holds blanks.
bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value);

struct TContentRange {
    int64_t Begin = -1, End = -1;  // -1 for "*"
    int64_t Total = -1;            // -1 when "*"
};
// "bytes B-E/T", "bytes B-E/*" or "bytes */T", with B <= E < T when T is known.
bool ParseContentRange(std::string_view value, TContentRange& out);

// Why a 206 does not answer the range asked ("bytes=" + begin + "-" + end; begin and end
// as sent, either may be empty), or empty when it does. Wrong: no range asked, no
// Content-Range (all fields -1), one naming no range ("*"), a start other than the one
// asked, an end past the one asked. An earlier end is a server's choice (it may send
// part of a range), and the end of a shorter file: the caller compares the length.
std::string WrongRangeText(std::string_view begin, std::string_view end, const TContentRange& got);

// What ended a body before its end: received bytes of length (-1 unknown), inside a
// chunked body or not, and the socket's words for the failure (empty for a clean close).
std::string BodyEndText(int64_t received, int64_t length, bool chunked, const std::string& why);

enum class TLocationKind { Http, Ftp, Unsupported, Invalid };
struct TLocationTarget {
    TLocationKind Kind = TLocationKind::Invalid;
    std::string URL;               // absolute; for Ftp and Unsupported the value as given
    std::string Scheme;            // Http only: "http" or "https"
    std::string Host, Port, Path;  // Http only; Path with its leading "/" and query
    std::string User, Pass;        // Http only: credentials carried by the URL itself
};
// Resolves a Location value against the current request (curScheme "http" or "https").
// Http covers http:// and https://, Ftp covers ftp://, ftps:// and ftpes://; a scheme is
// recognised in either case. "//host/..." and relative values keep the current scheme;
// "/..." replaces the path; anything else is taken relative to the current path's
// folder. A URL without a port gets its scheme's (80, 443), and the URL names no port
// that is its scheme's own. Dot segments are removed and a fragment is dropped. CR, LF or
// NUL in the value, a blank value, an empty host or a bad port give Invalid.
TLocationTarget ResolveLocation(std::string_view value, std::string_view curHost,
                                std::string_view curPort, std::string_view curPath,
                                std::string_view curScheme = "http");

// The port a scheme means when a URL names none: "443" for https, "80" otherwise.
std::string DefaultHttpPort(std::string_view scheme);

// What becomes of the credentials given for a request (the job's login or a URL's, sent
// as Authorization or as an FTP login) when it is redirected elsewhere.
enum class TCredentialCarry {
    Keep,         // the same host, and no step down from TLS
    OtherHost,    // they belong to the server they were given for
    LeavesTls,    // from https:// (ftps://, ftpes://) to a scheme without TLS: they would
                  // cross the network in clear, so they are dropped, also those the new
                  // URL itself carries
};
// Schemes in any letter case; hosts compared without letter case.
TCredentialCarry CarryCredentials(std::string_view fromScheme, std::string_view fromHost,
                                  std::string_view toScheme, std::string_view toHost);

// True when a text would break a request line or header line.
bool HasLineBreakOrNul(std::string_view s);
// Percent-encodes blanks, control bytes and bytes of 0x80 and above; everything else,
// "%" included, is kept (the path may already be encoded).
std::string EncodeRequestTarget(std::string_view path);
// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view data);
// The status codes that mean the document does not exist.
bool IsNotFoundStatus(int code);
// Last path segment without the query; "document.htm" for an empty one.
std::string DocNameFromPath(std::string_view path);

// A Transfer-Encoding value the client can read: "chunked" sets chunked; "identity"
// (or nothing) leaves it clear. Any other coding (gzip, a list) gives false: its bytes
// must never end up in the file.
bool ParseTransferEncoding(std::string_view value, bool& chunked);
// The size line of a chunk: hex digits, then optional blanks and ";extensions" (which
// are ignored). False for anything else (no digit, a stray byte, more than 15 digits).
bool ParseChunkSize(std::string_view line, int64_t& size);

// An HTTP-date in any of its three forms (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT",
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994"), as
// seconds since 1970 (UTC).
bool ParseHttpDate(std::string_view text, std::time_t& out);
// Retry-After as seconds from now: delta-seconds or an HTTP-date (a date gone by is 0).
bool ParseRetryAfter(std::string_view value, std::time_t now, int64_t& seconds);

// The file name a Content-Disposition value offers: filename* (RFC 5987: UTF-8 or
// ISO-8859-1, percent-encoded) before filename (quoted or a token). Only the last path
// element is kept ("/", "\\"); the result is raw text for SanitizeFileName, empty when
// the value names no file (nor for "." and "..").
std::string ContentDispositionFileName(std::string_view value);

} // namespace tq
