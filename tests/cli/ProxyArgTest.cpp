// The --proxy text and its entry in the options store.
#include "cli/ProxyArg.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

using cli::FindOrAddProxy;
using cli::ParseProxyArg;

TEST(ProxyArg, GoodTextsFillTheEntry) {
    struct Row {
        const char* text;
        int32_t type;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        const char* name;
    };
    const Row rows[] = {
        {"http://127.0.0.1:3128", 1, "127.0.0.1", "3128", "", "", "http://127.0.0.1:3128"},
        {"CONNECT://proxy.lan:8080/", 2, "proxy.lan", "8080", "", "", "connect://proxy.lan:8080"},
        {"socks4://bob@127.0.0.1:1080", 7, "127.0.0.1", "1080", "bob", "", "socks4://bob@127.0.0.1:1080"},
        {"socks5://u:p%40ss:w@[::1]:01080", 8, "::1", "1080", "u", "p@ss:w", "socks5://u@[::1]:1080"},
        {"http://a%3Ab:@h:1", 1, "h", "1", "a:b", "", "http://a:b@h:1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TproxyData p;
        std::string error;
        ASSERT_TRUE(ParseProxyArg(r.text, p, error)) << error;
        EXPECT_EQ(p.Type, r.type);
        EXPECT_EQ(p.ServerName, r.host);
        EXPECT_EQ(p.ServerPort, r.port);
        EXPECT_EQ(p.UserName, r.user);
        EXPECT_EQ(p.PassWord, r.password);
        EXPECT_EQ(p.Authenticate, *r.user != '\0');
        EXPECT_EQ(p.ProxyName, r.name);
    }
}

TEST(ProxyArg, BadTextsSayWhatIsWrong) {
    const std::pair<const char*, const char*> rows[] = {
        {"127.0.0.1:3128", "no TYPE://"},
        {"https://h:1", "unknown proxy type \"https\""},
        {"socks://h:1", "unknown proxy type"},
        {"http://h", "no port"},
        {"http://h:", "port must be a number"},
        {"http://h:0", "port must be a number"},
        {"http://h:65536", "port must be a number"},
        {"http://h:80x", "port must be a number"},
        {"http://h:123456", "port must be a number"},
        {"http://:80", "no host"},
        {"http://h:80/path", "no path"},
        {"http://@h:80", "empty user name"},
        {"http://::1:80", "IPv6 host must be written in [ ]"},
        {"http://[::1:80", "unclosed"},
        {"http://[::1]", "no port"},
        {"http://h h:80", "blank or control character"},
        {"socks4://u:p@h:1080", "user name only"},
    };
    for (const auto& [text, why] : rows) {
        SCOPED_TRACE(text);
        TproxyData p;
        std::string error;
        EXPECT_FALSE(ParseProxyArg(text, p, error));
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_NE(error.find(text), std::string::npos) << error;
        EXPECT_EQ(p.Type, 0) << "entry untouched on failure";
    }
}

TEST(ProxyArg, AnEqualEntryIsReusedAndADifferentOneAdded) {
    TempDir dir;
    TQNoption options(dir.file("registry.db"));
    TproxyList before;
    options.LoadProxyList(before);

    TproxyData a;
    std::string error;
    ASSERT_TRUE(ParseProxyArg("socks5://u:pw@127.0.0.1:1080", a, error));
    const int32_t id = FindOrAddProxy(options, a);
    EXPECT_NE(id, 0) << "the direct entry is never taken";

    TproxyData again;
    ASSERT_TRUE(ParseProxyArg("socks5://u:pw@127.0.0.1:1080", again, error));
    EXPECT_EQ(FindOrAddProxy(options, again), id);

    TproxyData otherPassword;
    ASSERT_TRUE(ParseProxyArg("socks5://u:other@127.0.0.1:1080", otherPassword, error));
    const int32_t id2 = FindOrAddProxy(options, otherPassword);
    EXPECT_NE(id2, id);

    TproxyList after;
    options.LoadProxyList(after);
    EXPECT_EQ(after.size(), before.size() + 2);
    const auto stored = options.FindProxyByID(id2);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Type, 8);
    EXPECT_EQ(stored->PassWord, "other");
    EXPECT_TRUE(stored->Authenticate);
}

} // namespace
} // namespace tq::test
