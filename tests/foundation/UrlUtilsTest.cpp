/*
 * Tests the URL helpers one table at a time. SplitURL breaks a URL, optionally resolved against a
 * current path, into six parts. AnalyseURL sorts a URL into a download kind and fills a TURLInfo.
 * The kind helpers map kinds to flags, default ports and scheme names, and back again.
 * ParsePortNumber checks port text, and the host helpers bracket IPv6 literals and reject hosts
 * that no lookup can resolve. Each loop streams its input into every expectation, so a failing row
 * names itself.
 */
#include "foundation/UrlUtils.h"

#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(UrlUtils, SplitURL) {
    struct Case { const char* url; const char* cur; TURLParts expected; };
    // Relative rows: "./" takes the current path's folder ("/dir/a.html" gives "/dir/b.html", and
    // a bare "a.html" gives "/b.html"). "../" climbs one folder per step and stops at the root, so
    // "../../../b.html" from "/x/a.html" gives "/b.html". An empty URL yields all-empty parts even
    // with a current path.
    const Case cases[] = {
        {"http://user:pw@host:8080/a/b?x=1", "", {"http", "user", "pw", "host", "8080", "/a/b?x=1"}},
        {"host?x", "", {"", "", "", "host", "", "?x"}},
        {"/images/a.gif", "", {"http", "", "", "", "", "/images/a.gif"}},
        {"ftp://u@h/pub/", "", {"ftp", "u", "", "h", "", "/pub/"}},
        {"ftp://a:b:c@h", "", {"ftp", "a", "b:c", "h", "", ""}},
        {"ftp://u@x@h:21", "", {"ftp", "u@x", "", "h", "21", ""}},
        {"HTTP://Host/X", "", {"http", "", "", "Host", "", "/X"}},
        {"FTP://h/x", "", {"ftp", "", "", "h", "", "/x"}},
        {"my_scheme://h/x", "", {"http", "", "", "my_scheme", "", "//h/x"}},
        {"//cdn.example/x.js", "", {"http", "", "", "cdn.example", "", "/x.js"}},
        {"http://[::1]:8080/x", "", {"http", "", "", "::1", "8080", "/x"}},
        {"http://[::1]/x", "", {"http", "", "", "::1", "", "/x"}},
        {"ftp://u:p@[2001:db8::1]:2121/d/", "", {"ftp", "u", "p", "2001:db8::1", "2121", "/d/"}},
        {"http://u@[::1]/x", "", {"http", "u", "", "::1", "", "/x"}},
        {"http://[::1/x", "", {"http", "", "", "[::1", "", "/x"}},
        {"mailto:someone@host", "", {"mailto", "someone", "", "host", "", ""}},
        {"./b.html", "/dir/a.html", {"", "", "", "", "", "/dir/b.html"}},
        {"./b.html", "a.html", {"", "", "", "", "", "/b.html"}},
        {"../b.html", "/x/y/a.html", {"", "", "", "", "", "/x/b.html"}},
        {"../../../b.html", "/x/a.html", {"", "", "", "", "", "/b.html"}},
        {"", "/keep", {"", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        // The second argument is the current document path, which only matters for "./" and "../"
        // URLs.
        const TURLParts p = SplitURL(c.url, c.cur);
        EXPECT_EQ(p.Proto, c.expected.Proto) << c.url;
        EXPECT_EQ(p.User, c.expected.User) << c.url;
        EXPECT_EQ(p.Pass, c.expected.Pass) << c.url;
        EXPECT_EQ(p.Host, c.expected.Host) << c.url;
        EXPECT_EQ(p.Port, c.expected.Port) << c.url;
        EXPECT_EQ(p.Path, c.expected.Path) << c.url;
    }
}

// The expected fields are Host, Port, User, Pass, PathNoSlash, Dir and FileName, in the order
// checked below. User and Pass stand in for each other when one is empty ("u" gives "u","u"; ":pw"
// gives "pw","pw"). PathNoSlash drops the leading slash but keeps the query, FileName stops before
// "?", and Dir is the part before the last slash. The scheme is matched regardless of case;
// "ftp:/" with one slash, or text before the scheme, is unsupported.
TEST(UrlUtils, AnalyseURL) {
    struct Case { const char* url; int kind; TURLInfo expected; };
    const Case cases[] = {
        {"ftp://u@h:21/pub/a.zip", ukFtp, {"h", "21", "u", "u", "pub/a.zip", "pub", "a.zip"}},
        {"ftp://h/", ukFtp, {"h", "", "", "", "", "", ""}},
        {"http://h/dir/get.cgi?id=3&x", ukHttp, {"h", "", "", "", "dir/get.cgi?id=3&x", "dir", "get.cgi"}},
        {"http://:pw@h/a", ukHttp, {"h", "", "pw", "pw", "a", "", "a"}},
        {"HTTP://host/x/y.bin", ukHttp, {"host", "", "", "", "x/y.bin", "x", "y.bin"}},
        {"Ftp://host", ukFtp, {"host", "", "", "", "", "", ""}},
        {"https://u:p@h:8443/d/x.iso?a", ukHttps, {"h", "8443", "u", "p", "d/x.iso?a", "d", "x.iso"}},
        {"HTTPS://h", ukHttps, {"h", "", "", "", "", "", ""}},
        {"ftps://h/pub/x", ukFtps, {"h", "", "", "", "pub/x", "pub", "x"}},
        {"FtpES://u@h:2121/x", ukFtpes, {"h", "2121", "u", "u", "x", "", "x"}},
        {"h/x", ukUnsupported, {}},
        {"see http://h/x", ukUnsupported, {}},
        {"httpss://h/x", ukUnsupported, {}},
        {"sftp://h/x", ukUnsupported, {}},
        {"ftp:/h/x", ukUnsupported, {}},
        {"mailto:a@h", ukUnsupported, {}},
    };
    for (const Case& c : cases) {
        TURLInfo info;
        // It starts as "stale", so the unsupported rows, whose expected Host is empty, prove that
        // AnalyseURL clears the output instead of leaving old contents.
        info.Host = "stale";
        EXPECT_EQ(AnalyseURL(c.url, info), c.kind) << c.url;
        EXPECT_EQ(info.Host, c.expected.Host) << c.url;
        EXPECT_EQ(info.Port, c.expected.Port) << c.url;
        EXPECT_EQ(info.User, c.expected.User) << c.url;
        EXPECT_EQ(info.Pass, c.expected.Pass) << c.url;
        EXPECT_EQ(info.PathNoSlash, c.expected.PathNoSlash) << c.url;
        EXPECT_EQ(info.Dir, c.expected.Dir) << c.url;
        EXPECT_EQ(info.FileName, c.expected.FileName) << c.url;
    }
}

// IsDownloadKind must equal http-or-ftp for every row. Kinds 0 and 7 lie outside the set and get
// no flags, port 0 and an empty scheme. ftpes shares FTP's port 21, while ftps has 990.
TEST(UrlUtils, KindsPortsAndSchemes) {
    struct Row { int kind; bool http, ftp, tls; int32_t port; const char* scheme; };
    const Row rows[] = {
        {ukFtp, false, true, false, 21, "ftp"},       {ukHttp, true, false, false, 80, "http"},
        {ukHttps, true, false, true, 443, "https"},   {ukFtps, false, true, true, 990, "ftps"},
        {ukFtpes, false, true, true, 21, "ftpes"},    {ukUnsupported, false, false, false, 0, ""},
        {0, false, false, false, 0, ""},              {7, false, false, false, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_EQ(IsHttpKind(r.kind), r.http);
        EXPECT_EQ(IsFtpKind(r.kind), r.ftp);
        EXPECT_EQ(IsTlsKind(r.kind), r.tls);
        EXPECT_EQ(IsDownloadKind(r.kind), r.http || r.ftp);
        EXPECT_EQ(DefaultPort(r.kind), r.port);
        EXPECT_STREQ(SchemeOf(r.kind), r.scheme);
        // Only real kinds have a scheme name. The reverse lookup must also accept the upper-case
        // spelling.
        if (*r.scheme) {
            EXPECT_EQ(KindOfScheme(r.scheme), r.kind);
            EXPECT_EQ(KindOfScheme(UpperCase(r.scheme)), r.kind);
        }
    }
    // Near misses ("ftpe", "sftp"), a trailing colon and empty text all map to ukUnsupported.
    for (const char* other : {"", "ftpe", "sftp", "http:", "file", "mailto"})
        EXPECT_EQ(KindOfScheme(other), ukUnsupported) << other;
    // The old numbers stay: records and callers outside this file hold them.
    EXPECT_EQ(ukFtp, 1);
    EXPECT_EQ(ukHttp, 2);
    EXPECT_EQ(ukUnsupported, 3);
}

// Only plain digit strings in 1..65535 pass, and leading zeros are allowed ("08080" gives 8080).
// Signs, inner spaces, 0 and values past 65535 fail. port starts at -1 and is checked only on
// success, so its value after a failure is left open.
TEST(UrlUtilsTest, PortNumbers) {
    const struct {
        const char* text;
        bool ok;
        int32_t port;
    } rows[] = {{"1", true, 1},      {"80", true, 80},    {"65535", true, 65535}, {"08080", true, 8080},
                {"", false, 0},      {"0", false, 0},     {"65536", false, 0},    {"99999", false, 0},
                {"123456", false, 0}, {"+80", false, 0},  {"8 0", false, 0},      {"http", false, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        int32_t port = -1;
        EXPECT_EQ(ParsePortNumber(r.text, port), r.ok);
        if (r.ok) {
            EXPECT_EQ(port, r.port);
        }
    }
}

// IPv6 literals go back into brackets wherever a host is written with a port; hosts a
// lookup can never resolve are told apart, so they fail once instead of on every retry.
TEST(UrlUtils, Ipv6HostsWrittenAndChecked) {
    // IPv6 literals come back in brackets; names and IPv4 addresses come back unchanged.
    EXPECT_EQ(UrlHost("::1"), "[::1]");
    EXPECT_EQ(UrlHost("2001:db8::7"), "[2001:db8::7]");
    EXPECT_EQ(UrlHost("example.org"), "example.org");
    EXPECT_EQ(UrlHost("127.0.0.1"), "127.0.0.1");
    // Usable: names, IPv4, IPv6 including IPv4-mapped and "%zone" forms, and a name with non-ASCII
    // bytes. Rejected: empty, any bracketed form (closed or not), a non-hex group, "host:port",
    // and names holding a space, slash, "@" or tab.
    const struct { const char* host; bool usable; } rows[] = {
        {"example.org", true}, {"127.0.0.1", true}, {"::1", true}, {"2001:db8::7", true},
        {"::ffff:127.0.0.1", true}, {"fe80::1%eth0", true}, {"\xe4\xba\x91.example", true},
        {"", false}, {"[::1", false}, {"[::1]", false}, {"zz::1", false}, {"host:80", false},
        {"a b", false}, {"a/b", false}, {"u@h", false}, {"h\t", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsUsableHost(r.host), r.usable) << r.host;
}

} // namespace
} // namespace tq
