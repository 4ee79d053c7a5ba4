// What the host makes of the extension's requests: which URLs and referers reach
// tarvolin, the command lines, and the link list in the program's text form.

#include "app/nativehost/NativeRequest.h"
#include "ui/MainFm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tq {
namespace {

const std::string kProgram = "/opt/tarvolin/tarvolin";

THostRequest Decoded(const std::string& json) {
    TJsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(json, v, error)) << json << ": " << error;
    THostRequest request;
    EXPECT_TRUE(DecodeHostRequest(v, request, error)) << json << ": " << error;
    return request;
}

std::string DecodeError(const std::string& json) {
    TJsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(json, v, error)) << json << ": " << error;
    THostRequest request;
    EXPECT_FALSE(DecodeHostRequest(v, request, error)) << json;
    return error;
}

// The arguments after the program for a url request, or "error: ...".
std::string UrlArgs(const std::string& url, const std::string& referer = "") {
    THostRequest request;
    request.Kind = THostRequestKind::Url;
    request.Url = url;
    request.Referer = referer;
    THandOverPlan plan;
    std::string error;
    if (!PlanHandOver(request, kProgram, plan, error)) return "error: " + error;
    EXPECT_EQ(plan.Args.at(0), kProgram);
    std::string s;
    for (size_t i = 1; i < plan.Args.size(); ++i) s += (i > 1 ? " " : "") + plan.Args[i];
    return s;
}

TEST(NativeRequestTest, DecodesTheThreeShapes) {
    EXPECT_EQ(Decoded(R"({"type":"ping"})").Kind, THostRequestKind::Ping);

    THostRequest url = Decoded(R"({"type":"url","url":"http://a/f.zip","referer":"http://a/"})");
    EXPECT_EQ(url.Kind, THostRequestKind::Url);
    EXPECT_EQ(url.Url, "http://a/f.zip");
    EXPECT_EQ(url.Referer, "http://a/");
    EXPECT_EQ(Decoded(R"({"type":"url","url":"http://a/","referer":null,"extra":[1]})").Referer, "");

    THostRequest links = Decoded(
        R"({"type":"links","kind":4,"title":"T","links":[{"url":"http://a/x.swf","text":"X"},{"url":"ftp://b/"}]})");
    EXPECT_EQ(links.Kind, THostRequestKind::Links);
    EXPECT_EQ(links.LinkKind, kCopyDataSwfLinks);
    EXPECT_EQ(links.Title, "T");
    ASSERT_EQ(links.Links.size(), 2u);
    EXPECT_EQ(links.Links[0].Text, "X");
    EXPECT_EQ(links.Links[1].Url, "ftp://b/");
    EXPECT_EQ(links.Links[1].Text, "");
    EXPECT_EQ(Decoded(R"({"type":"links","links":[]})").LinkKind, kCopyDataLinks);
}

TEST(NativeRequestTest, RefusesOtherShapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([])", "the message is not a JSON object"},
        {R"("url")", "the message is not a JSON object"},
        {R"({})", "\"type\" is missing or not a string"},
        {R"({"type":1})", "\"type\" is missing or not a string"},
        {R"({"type":"download"})", "unknown message type"},
        {R"({"type":"url"})", "\"url\" is missing or not a string"},
        {R"({"type":"url","url":["http://a/"]})", "\"url\" is missing or not a string"},
        {R"({"type":"url","url":"http://a/","referer":7})", "\"referer\" is not a string"},
        {R"({"type":"links"})", "\"links\" is missing or not an array"},
        {R"({"type":"links","links":{}})", "\"links\" is missing or not an array"},
        {R"({"type":"links","kind":3,"links":[]})", "\"kind\" is 2 (all links) or 4 (only .SWF links)"},
        {R"({"type":"links","kind":"2","links":[]})", "\"kind\" is 2 (all links) or 4 (only .SWF links)"},
        {R"({"type":"links","kind":2.5,"links":[]})", "\"kind\" is 2 (all links) or 4 (only .SWF links)"},
        {R"({"type":"links","title":[],"links":[]})", "\"title\" is not a string"},
        {R"({"type":"links","links":[{"url":"http://a/"},"http://b/"]})", "link 2: not an object"},
        {R"({"type":"links","links":[{"text":"x"}]})", "link 1: \"url\" is missing or not a string"},
        {R"({"type":"links","links":[{"url":"http://a/","text":1}]})", "link 1: \"text\" is not a string"},
    };
    for (const auto& [json, error] : cases) EXPECT_EQ(DecodeError(json), error) << json;
}

TEST(NativeRequestTest, OnlyWebAndFtpUrlsReachTheProgram) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://example.org/a.zip", "--add-url http://example.org/a.zip"},
        {"HTTPS://example.org/a?b=c#d", "--add-url HTTPS://example.org/a?b=c#d"},
        {"ftp://user:pw@[::1]:21/pub/", "--add-url ftp://user:pw@[::1]:21/pub/"},
        {"ftps://example.org", "--add-url ftps://example.org"},
        {"http://\xE4\xBA\x91.cn/\xE6\xA3\xB9", "--add-url http://\xE4\xBA\x91.cn/\xE6\xA3\xB9"},
    };
    for (const auto& [url, args] : cases) EXPECT_EQ(UrlArgs(url), args) << url;

    const std::string refused = "error: only http, https, ftp and ftps URLs are handed over";
    const std::vector<std::string> others = {
        "", "--help", "file:///etc/passwd", "javascript:alert(1)", "data:text/plain,x", "blob:https://a/1",
        "about:blank", "mailto:a@b", "ftpes://a/", "gopher://a/", "http:/a/", "http://", "http:///path",
        "http://user@/x", "http://:80/", "example.org/a.zip", "http://a/b c", "http://a/\r\nHost: b",
        "http://a/\t", std::string("http://a/\0", 10), "http://a/\x7f"};
    for (const std::string& url : others)
        EXPECT_EQ(UrlArgs(url), refused) << url;
}

TEST(NativeRequestTest, RefererIsAWebPageWithoutFragmentOrLogin) {
    const std::string url = "http://files.example/a.iso";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://page.example/list.html", " --referer https://page.example/list.html"},
        {"http://page.example/list.html?x=1#part", " --referer http://page.example/list.html?x=1"},
        {"https://me:secret@page.example/p", " --referer https://page.example/p"},
        {"https://page.example/p?mail=a@b", " --referer https://page.example/p?mail=a@b"},
        {"", ""},
        {"file:///home/me/private/index.html", ""},
        {"about:blank", ""},
        {"chrome://newtab/", ""},
        {"moz-extension://1234/page.html", ""},
        {"ftp://page.example/", ""},
        {"http://page.example/\nx", ""},
        {"https://page.example/" + std::string(kInstanceMaxExtra, 'p'), ""},
    };
    for (const auto& [referer, tail] : cases) EXPECT_EQ(UrlArgs(url, referer), "--add-url " + url + tail) << referer;
}

TEST(NativeRequestTest, LinksTextIsWhatThePageReaderTakes) {
    THostRequest request;
    request.Kind = THostRequestKind::Links;
    request.Title = "Mirror\r\nlist";
    request.Links = {{"http://a.example/one.zip", "  One  "},
                     {"javascript:void(0)", "menu"},
                     {"ftp://b.example/two.tar", "two\rlines\x01"},
                     {"mailto:x@y", ""},
                     {"https://c.example/\xE4\xBA\x91.swf", ""}};
    THandOverPlan plan;
    std::string error;
    ASSERT_TRUE(PlanHandOver(request, kProgram, plan, error)) << error;
    EXPECT_EQ(plan.Args, (std::vector<std::string>{kProgram, "--links", "2", ""}));
    EXPECT_EQ(plan.LinksFileArg, 3u);
    EXPECT_EQ(plan.LinksText, "Mirror  list\r"
                              "http://a.example/one.zip\r  One  \r"
                              "ftp://b.example/two.tar\rtwo lines \r"
                              "https://c.example/\xE4\xBA\x91.swf\r\r");

    // The window's own reader gets back exactly the links that were kept.
    const std::vector<TPageLink> read = ParsePageLinks(plan.LinksText, kCopyDataLinks);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].URL, "http://a.example/one.zip");
    EXPECT_EQ(read[0].Text, "One");
    EXPECT_EQ(read[1].URL, "ftp://b.example/two.tar");
    EXPECT_EQ(read[1].Text, "two lines");
    EXPECT_EQ(read[2].URL, "https://c.example/\xE4\xBA\x91.swf");

    request.LinkKind = kCopyDataSwfLinks;
    ASSERT_TRUE(PlanHandOver(request, kProgram, plan, error)) << error;
    EXPECT_EQ(plan.Args[2], "4");
}

TEST(NativeRequestTest, LinksWithNothingToHandOverOrTooMuch) {
    THostRequest request;
    request.Kind = THostRequestKind::Links;
    request.Links = {{"javascript:x()", "a"}, {"#top", "b"}};
    THandOverPlan plan;
    std::string error;
    EXPECT_FALSE(PlanHandOver(request, kProgram, plan, error));
    EXPECT_EQ(error, "the page has no http, https, ftp or ftps link");

    // What the program's channel cannot carry is refused here, not cut: 4096 bytes a
    // link, and the title's line ends one byte over.
    request.Links.assign(kInstanceMaxText / 4096, THostLink{"http://a/" + std::string(4085, 'x'), ""});
    EXPECT_FALSE(PlanHandOver(request, kProgram, plan, error));
    EXPECT_EQ(error, "the link list is bigger than 4 MiB");
    request.Links.pop_back();
    EXPECT_TRUE(PlanHandOver(request, kProgram, plan, error)) << error;
    EXPECT_EQ(plan.LinksText.size(), kInstanceMaxText - 4095);
}

TEST(NativeRequestTest, RepliesAndFrames) {
    EXPECT_EQ(OkReply(), R"({"ok":true})");
    EXPECT_EQ(ErrorReply("no \"tarvolin\"\n"), R"({"ok":false,"error":"no \"tarvolin\"\n"})");
    const std::string frame = FrameNativeMessage("{}");
    ASSERT_EQ(frame.size(), 6u);
    uint32_t length = 0;
    std::memcpy(&length, frame.data(), 4);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(frame.substr(4), "{}");
}

} // namespace
} // namespace tq
