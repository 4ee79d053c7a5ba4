#pragma once
// The HTTP(S) request headers of a job. The option UserAgent names the client for every
// job. A job may carry its own user agent, cookie and further headers in its INI file
// (N.EXD, section "Data"): tarvolin-cli get and add write them for --user-agent,
// --cookie and --header, so every connection, range and resumed run of the job (by a
// later get or run, or the window) sends them again.

#include "download/RequestHeaders.h"

#include <cstdint>
#include <string>

namespace tq {

class TIniSection;
class TQNoption;
class TGloatData;
struct TJobData;

// Keys of the job's own headers in its INI file; the headers are "Name: value" texts
// under Header1 ... HeaderN, N under HeaderCount.
inline constexpr const char* kExdUserAgent = "UserAgent";
inline constexpr const char* kExdCookie = "Cookie";
inline constexpr const char* kExdHeaderCount = "HeaderCount";
inline constexpr const char* kExdHeader = "Header";

// A job's own request headers.
struct TJobRequest {
    std::string Agent;        // User-Agent; empty: the option UserAgent
    std::string Cookie;       // the Cookie header's value; empty: none
    TRequestHeaders Headers;  // further headers; one of a name the client writes replaces its line
    bool Empty() const { return Agent.empty() && Cookie.empty() && Headers.empty(); }
};

// The option's user agent: its default ("Tarvolin/" and the version) when the stored
// value is blank or not fit for one header line.
std::string OptionsAgent(const TQNoption& options);
// The job's own, read from its INI file; nothing for exdNumber 0 or no file. A value that
// fails the checks of download/RequestHeaders.h (a hand-edited file) is left out.
TJobRequest OwnJobRequest(const std::string& storeDir, int32_t exdNumber);
// The same from the job's INI section read already (ReadExdSection).
TJobRequest OwnJobRequest(const TIniSection& exd);
// Replaces the own headers of a job of the running list (an empty request leaves all to
// the options) and stores the record's numbers, so the INI file it may have got is
// found at the next load. A job without an INI file given nothing gets none. The job's
// driver must not be running. False when a write failed.
bool SaveJobRequest(TGloatData& manager, TJobData& job, const TJobRequest& request);

} // namespace tq
