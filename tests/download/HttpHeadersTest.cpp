/*
 * Table-driven tests fix the behaviour of the HTTP helpers a download relies on. They cover strict
 * number parsing, status and header lines, Content-Range, and Location resolution against the
 * current request. They also cover credential carrying across redirects, request-target encoding,
 * dates, Retry-After, chunk sizes, Content-Disposition names, fragments in URLs, and the texts
 * reported for wrong ranges and cut bodies. Each test feeds literal inputs straight to one free
 * function and compares the outputs, so the tests share no state and can run in any order. Every
 * loop streams or traces its input, so a failing row names itself.
 */
#include "download/HttpHeaders.h"
#include "foundation/PathUtils.h"
#include "foundation/UrlUtils.h"

#include <gtest/gtest.h>

using namespace tq;

TEST(HttpHeaders, DecimalDigitsOnlyAnd64Bit)
{
    struct Case { const char* text; bool ok; int64_t value; };
    // The accepted rows are zero, a plain value, one value past the 32-bit range and the int64
    // maximum. One more than the maximum and a twenty-digit number must fail rather than wrap. Any
    // sign, surrounding space, letter or hex prefix makes the text invalid, so only plain decimal
    // digits pass.
    const Case cases[] = {
        {"0", true, 0},
        {"1000", true, 1000},
        {"4294967296", true, 4294967296LL},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // -7 is a sentinel that no row expects. A refused parse must leave the output untouched,
        // which the else branch checks, so a caller's previous value survives a bad header.
        int64_t v = -7;
        EXPECT_EQ(ParseHttpDecimal(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        else
            EXPECT_EQ(v, -7) << c.text;
    }
}

TEST(HttpHeaders, StatusLine)
{
    THttpStatusLine st;
    // The reason phrase is everything after the code, inner spaces included.
    ASSERT_TRUE(ParseStatusLine("HTTP/1.1 206 Partial Content", st));
    EXPECT_EQ(st.Code, 206);
    EXPECT_EQ(st.Minor, 1);
    EXPECT_EQ(st.Reason, "Partial Content");
    // With no reason phrase the line is still accepted and Reason is reset to empty rather than
    // keeping Partial Content, so one st can be reused.
    ASSERT_TRUE(ParseStatusLine("HTTP/1.0 404", st));
    EXPECT_EQ(st.Code, 404);
    EXPECT_EQ(st.Reason, "");
    // These are refused: codes of two or four digits, codes outside 100 to 599, a lowercase
    // protocol name, no space before the code, another protocol, markup, an empty line, a
    // non-numeric code and text before HTTP/.
    for (const char* bad : {"HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "HTTP/1.1 099 x", "HTTP/1.1 600 x",
                            "http/1.1 200 OK", "HTTP/1.1200 OK", "ICY 200 OK", "<html>", "",
                            "HTTP/1.1 abc OK", "xHTTP/1.1 200 OK"})
        EXPECT_FALSE(ParseStatusLine(bad, st)) << bad;
}

TEST(HttpHeaders, HeaderLine)
{
    std::string n, v;
    // The name comes back lowercased and the value trimmed at both ends, so callers can compare
    // names with plain equality.
    ASSERT_TRUE(SplitHeaderLine("Content-Length:   1234  ", n, v));
    EXPECT_EQ(n, "content-length");
    EXPECT_EQ(v, "1234");
    // Only the first colon splits the line; later colons, such as one in a URL, stay in the value.
    ASSERT_TRUE(SplitHeaderLine("Location: http://h/a:b", n, v));
    EXPECT_EQ(v, "http://h/a:b");
    ASSERT_TRUE(SplitHeaderLine("X-Empty:", n, v));
    EXPECT_EQ(v, "");
    // A line with no colon, an empty name or a name containing a space is refused.
    EXPECT_FALSE(SplitHeaderLine("no colon here", n, v));
    EXPECT_FALSE(SplitHeaderLine(": value", n, v));
    EXPECT_FALSE(SplitHeaderLine("Bad Name: value", n, v));
}

TEST(HttpHeaders, ContentRange)
{
    struct Case { const char* text; bool ok; int64_t b, e, t; };
    const Case cases[] = {
        {"bytes 500-999/1000", true, 500, 999, 1000},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"BYTES 100-199/*", true, 100, 199, -1},
        {"bytes */1000", true, -1, -1, 1000},
        {"bytes 5000000000-5000000001/6000000000", true, 5000000000LL, 5000000001LL, 6000000000LL},
        {"bytes 999-500/1000", false, 0, 0, 0},
        {"bytes 500-1000/1000", false, 0, 0, 0},
        {"bytes 500-999", false, 0, 0, 0},
        {"bytes -1-999/1000", false, 0, 0, 0},
        {"bytes 500-999/99999999999999999999", false, 0, 0, 0},
        {"items 0-1/2", false, 0, 0, 0},
        {"bytes */*", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh r is used for each row, and its fields are compared only for accepted rows.
        TContentRange r;
        EXPECT_EQ(ParseContentRange(c.text, r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.Begin, c.b) << c.text;
            EXPECT_EQ(r.End, c.e) << c.text;
            EXPECT_EQ(r.Total, c.t) << c.text;
        }
    }
}

TEST(HttpHeaders, LocationResolution)
{
    struct Case { const char* value; TLocationKind kind; const char* url; const char* host; const char* port; const char* path; };
    // Every row resolves against host example.org, the default port and the current target
    // /dir/file.bin?old=1. A relative value replaces the last path segment and dot segments are
    // removed, so other.zip gives /dir/other.zip and ../up.zip climbs to the root. A query-only
    // value keeps the path and swaps the query. The scheme is lowercased in URL, a missing path
    // becomes /, a fragment is dropped, and //h6 keeps http. FTP-family and unknown schemes are
    // passed through with no host, port or path split out.
    const Case cases[] = {
        {"/new/file.zip", TLocationKind::Http, "http://example.org/new/file.zip", "example.org", "80", "/new/file.zip"},
        {"other.zip", TLocationKind::Http, "http://example.org/dir/other.zip", "example.org", "80", "/dir/other.zip"},
        {"../up.zip?x=1", TLocationKind::Http, "http://example.org/up.zip?x=1", "example.org", "80", "/up.zip?x=1"},
        {"./a/./b/../c", TLocationKind::Http, "http://example.org/dir/a/c", "example.org", "80", "/dir/a/c"},
        {"http://h2:8080/x", TLocationKind::Http, "http://h2:8080/x", "h2", "8080", "/x"},
        {"HTTP://H3/y", TLocationKind::Http, "http://H3/y", "H3", "80", "/y"},
        {"Http://h4", TLocationKind::Http, "http://h4/", "h4", "80", "/"},
        {"http://h5?q", TLocationKind::Http, "http://h5/?q", "h5", "80", "/?q"},
        {"//h6/z#frag", TLocationKind::Http, "http://h6/z", "h6", "80", "/z"},
        {"ftp://f/file", TLocationKind::Ftp, "ftp://f/file", "", "", ""},
        {"FTP://f/file", TLocationKind::Ftp, "FTP://f/file", "", "", ""},
        {"https://s/file", TLocationKind::Http, "https://s/file", "s", "443", "/file"},
        {"HTTPS://s:443/file", TLocationKind::Http, "https://s/file", "s", "443", "/file"},
        {"https://s:80/file", TLocationKind::Http, "https://s:80/file", "s", "80", "/file"},
        {"ftps://f/file", TLocationKind::Ftp, "ftps://f/file", "", "", ""},
        {"ftpes://f/file", TLocationKind::Ftp, "ftpes://f/file", "", "", ""},
        {"mailto:x@y", TLocationKind::Unsupported, "mailto:x@y", "", "", ""},
        {"http://h7:99999/x", TLocationKind::Invalid, "", "", "", ""},
        {"http://h8:8a/x", TLocationKind::Invalid, "", "", "", ""},
        {"http:///nohost", TLocationKind::Invalid, "", "", "", ""},
        {"   ", TLocationKind::Invalid, "", "", "", ""},
        {"#top", TLocationKind::Invalid, "", "", "", ""},
        {"?page=2#x", TLocationKind::Http, "http://example.org/dir/file.bin?page=2", "example.org", "80", "/dir/file.bin?page=2"},
        // IPv6 literals: the host without brackets, the port after "]", the URL bracketed.
        {"http://[::1]:8080/x", TLocationKind::Http, "http://[::1]:8080/x", "::1", "8080", "/x"},
        {"http://[2001:db8::7]/y", TLocationKind::Http, "http://[2001:db8::7]/y", "2001:db8::7", "80", "/y"},
        {"http://[::1/x", TLocationKind::Invalid, "", "", "", ""},
        {"http://[::1]8080/x", TLocationKind::Invalid, "", "", "", ""},
        {"http://[::1]:/x", TLocationKind::Invalid, "", "", "", ""},
        {"http://[a b]/x", TLocationKind::Invalid, "", "", "", ""},
    };
    for (const auto& c : cases) {
        // An empty current port means the scheme default. With no scheme argument, every row here
        // resolves as http.
        TLocationTarget t = ResolveLocation(c.value, "example.org", "", "/dir/file.bin?old=1");
        EXPECT_EQ(t.Kind, c.kind) << c.value;
        EXPECT_EQ(t.URL, c.url) << c.value;
        EXPECT_EQ(t.Host, c.host) << c.value;
        EXPECT_EQ(t.Port, c.port) << c.value;
        EXPECT_EQ(t.Path, c.path) << c.value;
    }
    // The current port stays with relative targets and shows in the URL.
    TLocationTarget t = ResolveLocation("/b", "h", "8080", "/a");
    // A non-default current port is carried into the URL as :8080.
    EXPECT_EQ(t.URL, "http://h:8080/b");
    EXPECT_EQ(t.Port, "8080");
    // An IPv6 current host is bracketed in URL but kept bare in Host.
    t = ResolveLocation("/b", "::1", "8080", "/a");
    EXPECT_EQ(t.URL, "http://[::1]:8080/b");
    EXPECT_EQ(t.Host, "::1");
    // Credentials of the new URL are taken apart.
    t = ResolveLocation("http://u%40x:p%3Aw@h/", "h", "", "/");
    // User and Pass are percent-decoded, so %40 and %3A come back as @ and :.
    EXPECT_EQ(t.User, "u@x");
    EXPECT_EQ(t.Pass, "p:w");
}

// Values without a scheme keep the request's; absolute ones bring their own, and the
// default port of each scheme stays out of the URL.
TEST(HttpHeaders, LocationResolutionKeepsOrChangesTheScheme)
{
    struct Case { const char* value; const char* curScheme; const char* curPort; const char* url; const char* scheme; const char* port; };
    // The current host is h and the current path /dir/f in every row. An explicit port equal to
    // the scheme default (443 under https) is dropped from URL but still reported in Port. 443
    // under http is not a default, so it stays in the URL. When the current scheme is ftp, a
    // relative value resolves to http on port 80.
    const Case cases[] = {
        {"/a", "https", "", "https://h/a", "https", "443"},
        {"/a", "HTTPS", "443", "https://h/a", "https", "443"},
        {"/a", "https", "8443", "https://h:8443/a", "https", "8443"},
        {"b?x", "https", "", "https://h/dir/b?x", "https", "443"},
        {"//g/c", "https", "", "https://g/c", "https", "443"},
        {"//g/c", "http", "", "http://g/c", "http", "80"},
        {"http://g/c", "https", "", "http://g/c", "http", "80"},
        {"http://g:443/c", "https", "", "http://g:443/c", "http", "443"},
        {"https://g/c", "http", "", "https://g/c", "https", "443"},
        {"/a", "ftp", "", "http://h/a", "http", "80"},  // an ftp:// URL asked through a proxy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " from " + c.curScheme);
        TLocationTarget t = ResolveLocation(c.value, "h", c.curPort, "/dir/f", c.curScheme);
        // Every row here yields an HTTP target, so Kind is checked against one constant.
        EXPECT_EQ(t.Kind, TLocationKind::Http);
        EXPECT_EQ(t.URL, c.url);
        EXPECT_EQ(t.Scheme, c.scheme);
        EXPECT_EQ(t.Port, c.port);
    }
}

TEST(HttpHeaders, CredentialsNeverLeaveTlsForClearText)
{
    struct Case { const char* from; const char* fromHost; const char* to; const char* toHost; TCredentialCarry carry; };
    // Keep covers these moves: the same host compared case-insensitively, an upgrade to TLS, a
    // move between TLS schemes, and plain http to ftp. A different host gives OtherHost when TLS
    // is kept or gained. Any move from a TLS scheme to a clear-text or unknown scheme gives
    // LeavesTls even when the host also changes, so that check comes first. Schemes are compared
    // case-insensitively.
    const Case cases[] = {
        {"http", "h", "http", "H", TCredentialCarry::Keep},
        {"http", "h", "https", "h", TCredentialCarry::Keep},
        {"https", "h", "https", "h", TCredentialCarry::Keep},
        {"https", "h", "ftps", "h", TCredentialCarry::Keep},
        {"HTTPS", "h", "ftpes", "h", TCredentialCarry::Keep},
        {"http", "h", "ftp", "h", TCredentialCarry::Keep},
        {"http", "h", "https", "g", TCredentialCarry::OtherHost},
        {"https", "h", "https", "g", TCredentialCarry::OtherHost},
        {"https", "h", "http", "h", TCredentialCarry::LeavesTls},
        {"https", "h", "HTTP", "g", TCredentialCarry::LeavesTls},
        {"https", "h", "ftp", "h", TCredentialCarry::LeavesTls},
        {"ftps", "h", "http", "h", TCredentialCarry::LeavesTls},
        {"https", "h", "gopher", "h", TCredentialCarry::LeavesTls},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CarryCredentials(c.from, c.fromHost, c.to, c.toHost), c.carry)
            << c.from << "://" << c.fromHost << " -> " << c.to << "://" << c.toHost;
}

TEST(HttpHeaders, LocationWithLineBreakOrNulIsRefused)
{
    // Each value holds a CR, LF or NUL; the NUL row is built with an explicit length of 4 so the
    // byte survives. All must be Invalid, since such a byte copied into a request would end the
    // line early.
    for (std::string v : {std::string("/a\r\nSet-Cookie: x"), std::string("/a\nb"), std::string("/a\0b", 4),
                          std::string("http://h/\r")})
        EXPECT_EQ(ResolveLocation(v, "h", "", "/").Kind, TLocationKind::Invalid);
}

TEST(HttpHeaders, RequestTargetEncoding)
{
    // Spaces become %20 while an existing %20 and the characters / ? = & are left alone, so an
    // already encoded target is not encoded twice.
    EXPECT_EQ(EncodeRequestTarget("/a b/c%20d?x=1&y"), "/a%20b/c%20d?x=1&y");
    // Control bytes, DEL, tab and every byte of a multibyte UTF-8 character are escaped as % with
    // uppercase hex.
    EXPECT_EQ(EncodeRequestTarget(std::string("/\x01\x7f\t\xe4\xb8\xad", 7)), "/%01%7F%09%E4%B8%AD");
    // Tab and space are not flagged; only CR, LF and NUL are.
    EXPECT_TRUE(HasLineBreakOrNul("a\rb"));
    EXPECT_TRUE(HasLineBreakOrNul(std::string("a\0b", 3)));
    EXPECT_FALSE(HasLineBreakOrNul("a\tb c"));
}

TEST(HttpHeaders, Base64AndNames)
{
    // Inputs of zero to three bytes show the padding: one byte needs ==, two need =, and three
    // need none.
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    EXPECT_EQ(Base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // Bytes above 0x7F encode by their unsigned value.
    EXPECT_EQ(Base64Encode("\xff\xfe"), "//4=");
    // The name is the last path segment before the query, so the slash inside the query does not
    // count. An empty last segment or an empty path falls back to document.htm.
    EXPECT_EQ(DocNameFromPath("/a/b.zip?x=/y"), "b.zip");
    EXPECT_EQ(DocNameFromPath("/a/"), "document.htm");
    EXPECT_EQ(DocNameFromPath(""), "document.htm");
    // Only 404 and 410 count as not found; 403 does not.
    EXPECT_TRUE(IsNotFoundStatus(404));
    EXPECT_TRUE(IsNotFoundStatus(410));
    EXPECT_FALSE(IsNotFoundStatus(403));
}

TEST(HttpHeaders, TransferEncodingAndChunkSizes)
{
    struct TE { const char* value; bool ok, chunked; };
    // chunked is matched after trimming and case-insensitively. identity and an empty value both
    // mean a plain body. Any other coding is refused, even when listed together with chunked.
    for (const TE& c : {TE{"chunked", true, true}, TE{" Chunked ", true, true}, TE{"identity", true, false},
                        TE{"", true, false}, TE{"gzip", false, false}, TE{"gzip, chunked", false, false}}) {
        // chunked starts as the opposite of the expected flag, so an accepted row passes only if
        // the function writes it.
        bool chunked = !c.chunked;
        EXPECT_EQ(ParseTransferEncoding(c.value, chunked), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(chunked, c.chunked) << c.value;
        }
    }
    struct Size { const char* line; bool ok; int64_t size; };
    // Sizes are hex in either case, so 1a is 26 and 400 is 1024. An extension after ; is ignored,
    // even a quoted one holding a semicolon, and spaces before ; are allowed. Fifteen f digits
    // (2^60 - 1) pass but 7fffffffffffffff is refused, so the limit lies below the int64 maximum.
    // Empty, non-hex, signed, 0x-prefixed, space-split and space-led lines fail.
    const Size sizes[] = {
        {"0", true, 0},
        {"1a", true, 26},
        {"FFff", true, 65535},
        {"400;name=value", true, 1024},
        {"10 ; a=\"b;c\"", true, 16},
        {"7fffffffffffffff", false, 0},  // no file is that long
        {"fffffffffffffff", true, 0xfffffffffffffffLL},
        {"", false, 0},
        {"zz", false, 0},
        {"-1", false, 0},
        {"0x10", false, 0},
        {"12 34", false, 0},
        {" 12", false, 0},
    };
    for (const auto& c : sizes) {
        int64_t n = -7;
        EXPECT_EQ(ParseChunkSize(c.line, n), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(n, c.size) << c.line;
        }
    }
}

TEST(HttpHeaders, HttpDatesAndRetryAfter)
{
    const std::time_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case { const char* text; bool ok; };
    // The same instant is written in the three HTTP date forms, one of them with a two-digit year.
    // Day and month names match case-insensitively. These fail: a missing GMT, hour 25, an unknown
    // month, a missing weekday and empty text.
    const Case dates[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true},
        {"Sun Nov  6 08:49:37 1994", true},
        {"sun, 06 nov 1994 08:49:37 GMT", true},
        {"Sun, 06 Nov 1994 08:49:37", false},
        {"Sun, 06 Nov 1994 25:49:37 GMT", false},
        {"Sun, 06 Foo 1994 08:49:37 GMT", false},
        {"06 Nov 1994 08:49:37 GMT", false},
        {"", false},
    };
    for (const auto& c : dates) {
        std::time_t out = 0;
        EXPECT_EQ(ParseHttpDate(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, t) << c.text;
        }
    }
    struct Retry { const char* value; bool ok; int64_t seconds; };
    // Retry-After is either trimmed whole seconds or a date measured against t. Thirty seconds
    // after t gives 30, and an earlier date gives 0. Negative, fractional and word values fail.
    const Retry retries[] = {
        {"120", true, 120},
        {" 0 ", true, 0},
        {"Sun, 06 Nov 1994 08:50:07 GMT", true, 30},
        {"Sun, 06 Nov 1994 08:00:00 GMT", true, 0},  // gone by: no wait
        {"-5", false, 0},
        {"1.5", false, 0},
        {"soon", false, 0},
    };
    for (const auto& c : retries) {
        int64_t s = -1;
        // The reference time is passed in rather than read from the clock, which keeps the date
        // rows repeatable.
        EXPECT_EQ(ParseRetryAfter(c.value, t, s), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.value;
        }
    }
}

// The raw name, then what the one sanitising function makes of it for the save folder.
TEST(HttpHeaders, ContentDispositionNames)
{
    struct Case { std::string value, raw, saved; };
    const Case cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf", "report.pdf"},
        {"attachment; filename=plain.txt", "plain.txt", "plain.txt"},
        {"ATTACHMENT; FILENAME=\"a;b.txt\"; size=3", "a;b.txt", "a;b.txt"},
        {"attachment; filename=\"q\\\"uote.txt\"", "q\"uote.txt", "q\"uote.txt"},
        {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.txt; filename=\"fallback.txt\"", "报告.txt", "报告.txt"},
        {"attachment; filename=\"fallback.txt\"; filename*=utf-8'zh'%E6%8A%A5.txt", "报.txt", "报.txt"},
        {"attachment; filename*=iso-8859-1'en'%E9t%E9.txt", "été.txt", "été.txt"},
        {"attachment; filename*=koi8-r''%C1.txt; filename=\"x.txt\"", "x.txt", "x.txt"},
        {"attachment; filename=\"../../etc/evil.bin\"", "evil.bin", "evil.bin"},
        {"attachment; filename=\"/etc/passwd\"", "passwd", "passwd"},
        {"attachment; filename=\"C:\\\\Windows\\\\win.ini\"", "win.ini", "win.ini"},
        {"attachment; filename*=UTF-8''..%2F..%2Fx.bin", "x.bin", "x.bin"},
        {"attachment; filename*=UTF-8''a%00b%0Ac%1B.bin", std::string("a\0b\nc\x1b.bin", 10), "a_b_c_.bin"},
        {"attachment; filename=\"..\"", "", ""},
        {"attachment; filename=\"dir/.\"", "", ""},
        {"attachment; filename=\"\"", "", ""},
        {"inline", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string raw = ContentDispositionFileName(c.value);
        EXPECT_EQ(raw, c.raw);
        // Sanitising runs only on a non-empty raw name. Control bytes kept in the raw name (NUL,
        // LF and ESC here) become underscores in the saved name.
        if (!raw.empty()) {
            EXPECT_EQ(SanitizeFileName(raw), c.saved);
        }
    }
    // An over-long name is cut to 255 bytes and keeps its extension.
    const std::string saved =
        SanitizeFileName(ContentDispositionFileName("attachment; filename=\"" + std::string(400, 'n') + ".bin\""));
    // 400 n plus .bin is 404 bytes. The result is 255 bytes with .bin at offsets 251 to 254, so
    // the cut falls inside the stem.
    EXPECT_EQ(saved.size(), 255u);
    EXPECT_EQ(saved.substr(251), ".bin");
}

// A fragment is for the reader of a web page: never part of the request or of a name.
TEST(HttpHeaders, FragmentsStayOutOfPathsAndNames)
{
    struct Case { const char* url; const char* host; const char* path; const char* fileName; };
    // HTTP and HTTPS paths end before #, even an empty fragment, and a URL with no path gives an
    // empty path and name. A query stays in Path but not in FileName. For ftp the # and what
    // follows stay in both.
    const Case cases[] = {
        {"http://h/dir/file.zip#part", "h", "/dir/file.zip", "file.zip"},
        {"https://h:8443/a.iso?x=1#sec", "h", "/a.iso?x=1", "a.iso"},
        {"http://h#top", "h", "", ""},
        {"HTTP://h/x.bin#", "h", "/x.bin", "x.bin"},
        {"ftp://f/pub/track#1.mp3", "f", "/pub/track#1.mp3", "track#1.mp3"},  // an FTP name may hold "#"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const TURLParts p = SplitURL(c.url);
        EXPECT_EQ(p.Host, c.host);
        EXPECT_EQ(p.Path, c.path);
        TURLInfo info;
        // SplitURL and AnalyseURL are checked on the same URL, so they must agree on where the
        // fragment starts.
        AnalyseURL(c.url, info);
        EXPECT_EQ(info.FileName, c.fileName);
    }
}

// A 206 must answer the range asked; a shorter end is the server's choice (or a
// shorter file, which the caller sees by the length).
TEST(HttpHeaders, PartialAnswerMustBeTheRangeAsked)
{
    auto range = [](int64_t b, int64_t e, int64_t t) { return TContentRange{b, e, t}; };
    // begin and end are the requested bounds as text, where an empty end asks up to the end of the
    // file; got is the parsed Content-Range. Accepted rows: an open range from 0, the exact range,
    // an end cut short by a smaller total, and an end cut short under the same total. The rest are
    // wrong: a different start, an end past the one asked, a default TContentRange, -1 bounds, and
    // a request with no begin at all.
    const struct {
        const char *begin, *end;
        TContentRange got;
        const char* wrong;  // part of the text; "" when right
    } rows[] = {
        {"0", "", range(0, 99, 100), ""},
        {"100", "199", range(100, 199, 1000), ""},
        {"100", "199", range(100, 149, 150), ""},
        {"100", "199", range(100, 150, 1000), ""},
        {"100", "", range(500, 999, 1000), "starts at 500, not at 100"},
        {"100", "199", range(100, 299, 1000), "ends at 299, not at 199"},
        {"100", "199", TContentRange{}, "without Content-Range"},
        {"100", "199", range(-1, -1, 1000), "names no range"},
        {"", "", range(0, 99, 100), "whole file"},
    };
    for (const auto& r : rows) {
        const std::string wrong = WrongRangeText(r.begin, r.end, r.got);
        // An empty expected part means the answer must be accepted with no text. Otherwise only a
        // piece of the message is checked, so the wording around it can change.
        if (*r.wrong == '\0')
            EXPECT_EQ(wrong, "") << r.begin << "-" << r.end;
        else
            EXPECT_NE(wrong.find(r.wrong), std::string::npos) << wrong;
    }
}

TEST(HttpHeaders, BodyEndSaysHowMuchCame)
{
    // With a known length the text gives bytes received of bytes expected. A length of -1 drops
    // the second number, the chunked flag names the body kind, and a non-empty error is appended
    // after a colon.
    EXPECT_EQ(BodyEndText(3000, 5000, false, ""), "the connection ended after 3000 of 5000 bytes");
    EXPECT_EQ(BodyEndText(10, -1, true, "Connection reset by peer"),
              "the connection ended inside the chunked body after 10 bytes: Connection reset by peer");
    EXPECT_EQ(BodyEndText(7, -1, false, ""), "the connection ended after 7 bytes");
}
