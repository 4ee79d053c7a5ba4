/*
 * Parses the request-header options of a command line into a TRequestArgs and merges them into a
 * job's stored request. TakeRequestArg takes one option and its value per call and moves the
 * caller's index past them, setting a flag for each kind it sees. MergeJobRequest later reads
 * those flags, so only the kinds a command gave replace the job's own.
 */
#include "cli/RequestArg.h"

#include "foundation/TextUtils.h"

namespace tq::cli {

TArgTaken TakeRequestArg(const Args& args, size_t& i, TRequestArgs& given, std::string& error) {
    const std::string& a = args[i];
    // Any other word is left for the caller's other option parsers, and i is not moved.
    if (a != "--header" && a != "--user-agent" && a != "--cookie") return TArgTaken::No;
    // The value must follow. An option as the last word is an error instead of a read past the end
    // of args.
    if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return TArgTaken::Bad;
    }
    const std::string& value = args[++i];
    if (a == "--header") {
        TRequestHeader h;
        if (!ParseHeaderArg(value, h, error)) {
            error = "--header: " + error;
            return TArgTaken::Bad;
        }
        // These two are --user-agent and --cookie by another name: the agent goes on after
        // a redirect to another host, the cookie does not.
        if (LowerCase(h.Name) == "user-agent") {
            given.Request.Agent = h.Value;
            given.AgentGiven = true;
        } else if (LowerCase(h.Name) == "cookie") {
            given.Request.Cookie = h.Value;
            given.CookieGiven = true;
        } else {
            SetRequestHeader(given.Request.Headers, std::move(h));
            given.HeadersGiven = true;
        }
        return TArgTaken::Yes;
    }
    if (!IsHeaderValueText(value)) {
        error = a + " must not hold a line break (CR or LF) or NUL";
        return TArgTaken::Bad;
    }
    // The value is trimmed, so "x " and "x" store the same. The flag is set even when the trimmed
    // value is empty.
    std::string& field = a == "--user-agent" ? given.Request.Agent : given.Request.Cookie;
    field = Trim(value);
    (a == "--user-agent" ? given.AgentGiven : given.CookieGiven) = true;
    return TArgTaken::Yes;
}

TJobRequest MergeJobRequest(const TJobRequest& own, const TRequestArgs& given) {
    TJobRequest r = own;
    if (given.AgentGiven) r.Agent = given.Request.Agent;
    if (given.CookieGiven) r.Cookie = given.Request.Cookie;
    // Headers are replaced as a whole list, not name by name: a job holding A and B that is given
    // --header C ends with only C.
    if (given.HeadersGiven) r.Headers = given.Request.Headers;
    return r;
}

} // namespace tq::cli
