// The request header options of get and add: what is taken, what is refused as a
// usage error, and how a resuming command's options meet a job's own.

#include "cli/JobSession.h"
#include "cli/RequestArg.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

std::string Headers(const TRequestHeaders& list) {
    std::string out;
    for (const TRequestHeader& h : list) out += h.Name + "=" + h.Value + ";";
    return out;
}

TEST(RequestArgs, TakenOrRefusedAsUsageErrors) {
    struct Row {
        std::vector<std::string> args;
        bool ok;
        const char* agent;
        const char* cookie;
        const char* headers;
        const char* errorPart;
    };
    const Row rows[] = {
        {{"--header", "X-Test: 1", "--header", "Accept: text/x"}, true, "", "", "X-Test=1;Accept=text/x;", ""},
        {{"--header", "X-Test: 1", "--header", "x-test: 2"}, true, "", "", "x-test=2;", ""},
        {{"--user-agent", " Mine/1 (a; b) ", "--cookie", "a=b; c=d"}, true, "Mine/1 (a; b)", "a=b; c=d", "", ""},
        {{"--user-agent", "", "--cookie", ""}, true, "", "", "", ""},
        {{"--header", "user-agent: H/1", "--header", "Cookie: x=1"}, true, "H/1", "x=1", "", ""},
        {{"--header", "User-Agent: H/1", "--user-agent", "U/2"}, true, "U/2", "", "", ""},
        {{"--header"}, false, "", "", "", "--header needs a value"},
        {{"--cookie"}, false, "", "", "", "--cookie needs a value"},
        {{"--header", "X-Test"}, false, "", "", "", "Name: value"},
        {{"--header", "X-Test: 1\r\nX-Injected: 2"}, false, "", "", "", "line break"},
        {{"--header", "Host: other"}, false, "", "", "", "Host"},
        {{"--header", "range: bytes=0-"}, false, "", "", "", "written by the program itself"},
        {{"--header", "If-Range: \"x\""}, false, "", "", "", "written by the program itself"},
        {{"--header", "Content-Length: 1"}, false, "", "", "", "written by the program itself"},
        {{"--header", "Transfer-Encoding: chunked"}, false, "", "", "", "written by the program itself"},
        {{"--header", "Connection: close"}, false, "", "", "", "written by the program itself"},
        {{"--user-agent", "A\nB"}, false, "", "", "", "--user-agent must not hold a line break"},
        {{"--cookie", "a=b\r\nX: 1"}, false, "", "", "", "--cookie must not hold a line break"},
        {{"--cookie", std::string("a=\0b", 4)}, false, "", "", "", "NUL"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> args = {"http://h/f.bin"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::vector<std::string> urls;
        cli::TJobOptions options;
        bool help = false;
        std::string error;
        ASSERT_EQ(cli::ParseJobArgs(args, urls, options, help, error), r.ok) << error;
        if (!r.ok) {
            EXPECT_NE(error.find(r.errorPart), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(urls, std::vector<std::string>{"http://h/f.bin"}) << "no value is taken for a URL";
        EXPECT_EQ(options.Request.Request.Agent, r.agent);
        EXPECT_EQ(options.Request.Request.Cookie, r.cookie);
        EXPECT_EQ(Headers(options.Request.Request.Headers), r.headers);
    }
}

TEST(RequestArgs, EachKindGivenReplacesTheJobsOwnAndTheRestStays) {
    const TJobRequest own{"Own/1", "o=1", {{"X-Own", "1"}, {"Accept", "a"}}};
    struct Row {
        std::vector<std::string> args;
        const char* agent;
        const char* cookie;
        const char* headers;
    };
    const Row rows[] = {
        {{}, "Own/1", "o=1", "X-Own=1;Accept=a;"},  // a plain "get URL" resumes it as it was
        {{"--user-agent", "New/2"}, "New/2", "o=1", "X-Own=1;Accept=a;"},
        {{"--header", "X-New: 2"}, "Own/1", "o=1", "X-New=2;"},
        {{"--cookie", "", "--user-agent", ""}, "", "", "X-Own=1;Accept=a;"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> args = {"http://h/f.bin"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::vector<std::string> urls;
        cli::TJobOptions options;
        bool help = false;
        std::string error;
        ASSERT_TRUE(cli::ParseJobArgs(args, urls, options, help, error)) << error;
        const TJobRequest merged = cli::MergeJobRequest(own, options.Request);
        EXPECT_EQ(merged.Agent, r.agent);
        EXPECT_EQ(merged.Cookie, r.cookie);
        EXPECT_EQ(Headers(merged.Headers), r.headers);
    }
}

} // namespace
} // namespace tq::test
