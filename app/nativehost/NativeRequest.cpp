/*
 * Turns a parsed extension message into a THostRequest, then into the tarvolin command line and
 * links text, and builds the replies and their length-prefixed frames. DecodeHostRequest checks
 * only a message's shape; PlanHandOver then applies IsHandOverUrl, HandOverReferer and the size
 * limits, so a request is decoded before it is planned. No function keeps state between calls.
 */
#include "app/nativehost/NativeRequest.h"

#include <cstring>

namespace tq {

namespace {

// ASCII only, so the scheme check does not depend on the locale.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerScheme(std::string_view url, size_t colon) {
    std::string s(url.substr(0, colon));
    for (char& c : s) c = AsciiLower(c);
    return s;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Control bytes (a "\r" above all: it ends a line of the link list) become blanks.
std::string OneLine(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (IsControl(static_cast<unsigned char>(c))) c = ' ';
    return s;
}

// An optional string member: absent and null leave out empty; anything else is refused.
bool OptionalString(const TJsonValue& object, const char* name, std::string& out, std::string& error) {
    const TJsonValue* v = object.Find(name);
    // Absent or null leaves out untouched; callers pass fields of a request reset by
    // DecodeHostRequest, so those fields stay empty.
    if (v == nullptr || v->Type == TJsonType::Null) return true;
    if (v->Type != TJsonType::String) {
        error = std::string("\"") + name + "\" is not a string";
        return false;
    }
    out = v->String;
    return true;
}

bool RequiredString(const TJsonValue& object, const char* name, std::string& out, std::string& error) {
    const TJsonValue* v = object.Find(name);
    if (v == nullptr || v->Type != TJsonType::String) {
        error = std::string("\"") + name + "\" is missing or not a string";
        return false;
    }
    out = v->String;
    return true;
}

} // namespace

bool DecodeHostRequest(const TJsonValue& message, THostRequest& request, std::string& error) {
    // Reset first, so no field from an earlier message survives and every optional member left out
    // keeps its default.
    request = THostRequest{};
    if (message.Type != TJsonType::Object) {
        error = "the message is not a JSON object";
        return false;
    }
    std::string type;
    if (!RequiredString(message, "type", type, error)) return false;
    if (type == "ping") {
        request.Kind = THostRequestKind::Ping;
        return true;
    }
    if (type == "url") {
        request.Kind = THostRequestKind::Url;
        // The && evaluates left to right, so "referer" is looked at only once "url" is a string.
        return RequiredString(message, "url", request.Url, error) &&
               OptionalString(message, "referer", request.Referer, error);
    }
    if (type != "links") {
        error = "unknown message type";
        return false;
    }
    request.Kind = THostRequestKind::Links;
    // An absent "kind" keeps kCopyDataLinks. Only a number equal to one of the two constants
    // passes; a fraction or the string "2" is refused, so the cast below cannot truncate.
    if (const TJsonValue* kind = message.Find("kind"); kind != nullptr) {
        if (kind->Type != TJsonType::Number || (kind->Number != kCopyDataLinks && kind->Number != kCopyDataSwfLinks)) {
            error = "\"kind\" is 2 (all links) or 4 (only .SWF links)";
            return false;
        }
        request.LinkKind = static_cast<int32_t>(kind->Number);
    }
    if (!OptionalString(message, "title", request.Title, error)) return false;
    const TJsonValue* links = message.Find("links");
    if (links == nullptr || links->Type != TJsonType::Array) {
        error = "\"links\" is missing or not an array";
        return false;
    }
    request.Links.reserve(links->Items.size());
    for (size_t i = 0; i < links->Items.size(); ++i) {
        const TJsonValue& item = links->Items[i];
        THostLink link;
        std::string why;
        // why gets the item's first fault; it stays empty only for an object with a string "url"
        // and a string, null or absent "text".
        if (item.Type != TJsonType::Object) {
            why = "not an object";
        } else if (RequiredString(item, "url", link.Url, why)) {
            OptionalString(item, "text", link.Text, why);
        }
        if (!why.empty()) {
            // Items are counted from 1: a fault in Items[0] reads "link 1: ...".
            error = "link " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        request.Links.push_back(std::move(link));
    }
    return true;
}

bool IsHandOverUrl(std::string_view url) {
    // No "://" means no hand-over URL, so "javascript:..." and "mailto:..." are refused here.
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    const std::string scheme = LowerScheme(url, colon);
    if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "ftps") return false;
    // One blank or control byte anywhere refuses the URL: it goes out as one argument and as one
    // line of the links text.
    for (char c : url)
        if (c == ' ' || IsControl(static_cast<unsigned char>(c))) return false;
    const size_t start = colon + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host.front() != ':';
}

std::string HandOverReferer(std::string_view page) {
    // IsHandOverUrl has checked that "://" is present, so colon below is never npos.
    if (!IsHandOverUrl(page)) return {};
    const size_t colon = page.find("://");
    const std::string scheme = LowerScheme(page, colon);
    if (scheme != "http" && scheme != "https") return {};
    std::string url(page.substr(0, page.find('#')));
    const size_t start = colon + 3;
    const size_t end = std::min(url.find_first_of("/?", start), url.size());
    const size_t at = url.rfind('@', end - 1);  // end > start: the host is not empty
    if (at != std::string::npos && at >= start) url.erase(start, at + 1 - start);
    // The length limit applies to the referer as it is passed, after the user part is removed.
    if (url.size() > kInstanceMaxExtra) return {};
    return url;
}

std::string PageLinksText(const THostRequest& request, size_t& kept) {
    kept = 0;
    // The title line is written even when the title is empty, because the reader skips the first
    // line.
    std::string text = OneLine(request.Title) + "\r";
    for (const THostLink& link : request.Links) {
        if (!IsHandOverUrl(link.Url)) continue;
        text += link.Url;
        text += '\r';
        text += OneLine(link.Text);
        text += '\r';
        ++kept;
    }
    return text;
}

bool PlanHandOver(const THostRequest& request, const std::string& program, THandOverPlan& plan,
                  std::string& error) {
    plan = THandOverPlan{};
    switch (request.Kind) {
    case THostRequestKind::Url: {
        if (!IsHandOverUrl(request.Url)) {
            error = "only http, https, ftp and ftps URLs are handed over";
            return false;
        }
        // Checked after IsHandOverUrl, so the message names the scheme fault first.
        if (request.Url.size() > kInstanceMaxText) {
            error = "the URL is too long";
            return false;
        }
        plan.Args = {program, "--add-url", request.Url};
        const std::string referer = HandOverReferer(request.Referer);
        if (!referer.empty()) {
            plan.Args.push_back("--referer");
            plan.Args.push_back(referer);
        }
        return true;
    }
    case THostRequestKind::Links: {
        size_t kept = 0;
        plan.LinksText = PageLinksText(request, kept);
        // kept is 0 when links were sent but none passed IsHandOverUrl.
        if (kept == 0) {
            error = "the page has no http, https, ftp or ftps link";
            return false;
        }
        if (plan.LinksText.size() > kInstanceMaxText) {
            // The shift gives whole MiB, rounded down.
            error = "the link list is bigger than " + std::to_string(kInstanceMaxText >> 20) + " MiB";
            return false;
        }
        // The empty fourth argument is the slot LinksFileArg points at; the caller puts the file's
        // path there.
        plan.Args = {program, "--links", std::to_string(request.LinkKind), ""};
        plan.LinksFileArg = 3;
        return true;
    }
    // A ping plans nothing and falls through to the error below.
    case THostRequestKind::Ping:
        break;
    }
    error = "nothing to hand over";
    return false;
}

std::string OkReply() { return "{\"ok\":true}"; }

// JsonQuote escapes the text and replaces invalid UTF-8, so any error text still makes valid JSON.
std::string ErrorReply(std::string_view error) { return "{\"ok\":false,\"error\":" + JsonQuote(error) + "}"; }

std::string FrameNativeMessage(std::string_view json) {
    const auto length = static_cast<uint32_t>(json.size());
    // The length goes first in native byte order: {"ok":true} (11 bytes) becomes a 15-byte frame.
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(json);
    return frame;
}

} // namespace tq
