#pragma once
// The request header options of get and add: --header 'Name: value' (repeatable),
// --user-agent TEXT and --cookie 'a=b; c=d'. They are kept with the job
// (download/JobRequest.h) for every later run of it.

#include "cli/Commands.h"
#include "cli/TrustArg.h"
#include "download/JobRequest.h"

#include <cstddef>
#include <string>

namespace tq::cli {

// What a command gave, and which of the three kinds it gave at all.
struct TRequestArgs {
    TJobRequest Request;
    bool AgentGiven = false;
    bool CookieGiven = false;
    bool HeadersGiven = false;
};

// Takes args[i] when it is one of the three options (i then points at its value).
// Bad, with a message, for a value holding CR, LF or NUL, a header without "Name:", or
// one the client writes itself (Host, Range, If-Range, Content-Length,
// Transfer-Encoding, Connection). A second header of a name replaces the first. A User-Agent or Cookie
// header is taken as --user-agent or --cookie.
TArgTaken TakeRequestArg(const Args& args, size_t& i, TRequestArgs& given, std::string& error);

// The job's headers after a command: each kind the command gave replaces the job's own
// of that kind (all of its headers for --header); the others stay as they were, so a
// plain "get URL" resumes a job with what it was given before. An empty --user-agent
// or --cookie takes the job's own away.
TJobRequest MergeJobRequest(const TJobRequest& own, const TRequestArgs& given);

} // namespace tq::cli
