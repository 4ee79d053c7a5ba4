#pragma once
// What the browser extension asks of the native-messaging host, and what the host makes
// of it: the tarvolin command line, the page's links in the program's text form, and
// the replies. Pure functions; the host's I/O is NativeHost's.
//
// Messages from the extension (UTF-8 JSON; on the pipe each is preceded by its length,
// a 4-byte integer in native byte order, and so is each reply):
//   {"type":"ping"}
//   {"type":"url","url":URL,"referer":PAGE}                     referer optional
//   {"type":"links","kind":2|4,"title":TITLE,"links":[{"url":URL,"text":TEXT},...]}
// Replies: {"ok":true} or {"ok":false,"error":TEXT}; ping's adds "program".

#include "app/nativehost/NativeJson.h"
#include "platform/InstanceChannel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The host's name in the browsers' host manifests and in the extension.
constexpr const char* kNativeHostName = "org.tarvolin.host";
// Largest message taken from a browser; a bigger one is skipped and refused.
constexpr size_t kNativeMaxMessage = 1u << 20;

enum class THostRequestKind { Ping, Url, Links };

struct THostLink {
    std::string Url;
    std::string Text;
};

struct THostRequest {
    THostRequestKind Kind = THostRequestKind::Ping;
    std::string Url;                    // Url
    std::string Referer;                // Url: the page, may be empty
    int32_t LinkKind = kCopyDataLinks;  // Links: kCopyDataLinks or kCopyDataSwfLinks
    std::string Title;                  // Links
    std::vector<THostLink> Links;       // Links, as sent
};

// Reads a parsed message. False with a one-line *error when it is not of the shapes
// above (unknown members are ignored).
bool DecodeHostRequest(const TJsonValue& message, THostRequest& request, std::string& error);

// True for an absolute http://, https://, ftp:// or ftps:// URL (the scheme in any
// case) with a host part and without blanks or control bytes. Only such URLs reach
// tarvolin: nothing else (file://, javascript:, "--option") can pass as an argument.
bool IsHandOverUrl(std::string_view url);

// The referer to pass for a page: an http(s) page's URL without its fragment and
// without a user and password, as browsers send it; "" for any other page (file://,
// about:, the browser's own pages), whose address must not reach a server, and for one
// longer than the program takes (kInstanceMaxExtra).
std::string HandOverReferer(std::string_view page);

// The page's links as `tarvolin --links` reads them: every line ends with "\r"; the
// title first (the reader skips that line), then each link's URL and text. Links that
// are no hand-over URL are left out; control bytes in the title and texts become
// blanks, so no text can split a pair. kept counts the links written.
std::string PageLinksText(const THostRequest& request, size_t& kept);

// What the host runs for a url or links request.
struct THandOverPlan {
    std::vector<std::string> Args;  // the argument vector, Args[0] the program
    std::string LinksText;          // links: the file's contents
    size_t LinksFileArg = 0;        // links: where in Args the file's path goes
};

// Plans a url request (`PROGRAM --add-url URL [--referer PAGE]`) or a links request
// (`PROGRAM --links KIND FILE`, the file's path left for the caller). False with a
// one-line *error when there is nothing to hand over: a URL that is no hand-over URL,
// no such link on the page, or a link list bigger than the program takes
// (kInstanceMaxText).
bool PlanHandOver(const THostRequest& request, const std::string& program, THandOverPlan& plan,
                  std::string& error);

std::string OkReply();
std::string ErrorReply(std::string_view error);

// A message as it goes over the pipe: its length (4 bytes, native order), then it.
std::string FrameNativeMessage(std::string_view json);

} // namespace tq
