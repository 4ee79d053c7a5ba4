#pragma once
// What tells one version of a server's file from the next: the validators of the first
// answer (HTTP: ETag and Last-Modified, FTP: the MDTM time). A job keeps them in its INI
// file (N.EXD, section "Data"), every ranged request of its connections names the strong
// one in If-Range, and every answer is compared with them, so the bytes of two versions
// never end up in one file. Pure text and one INI section; no I/O beyond it.

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

class TIniSection;
class TDLMangeData;

// Keys in the job's INI file.
inline constexpr const char* kExdETag = "ETag";
inline constexpr const char* kExdLastModified = "LastModified";
inline constexpr const char* kExdIfRange = "IfRange";
inline constexpr const char* kExdMdtm = "MDTM";

struct TFileValidator {
    std::string ETag;          // as the server sent it, strong or weak; empty: none
    std::string LastModified;  // the HTTP-date as sent; empty: none
    // What a ranged request sends in If-Range: the strong ETag, else a Last-Modified the
    // answer's Date shows to be strong (RFC 9110: a weak validator must not be used
    // there); empty: none, the answers are still compared.
    std::string IfRange;
    int64_t FtpTime = -1;      // FTP: the file's time by MDTM (seconds since 1970, UTC); -1: none

    bool Empty() const { return ETag.empty() && LastModified.empty() && IfRange.empty() && FtpTime < 0; }
    bool operator==(const TFileValidator&) const = default;
};

// An entity-tag of the strong kind: a double-quoted string of etagc bytes, no "W/".
bool IsStrongETag(std::string_view etag);

// The validators of an HTTP answer from its header values (empty when not sent).
TFileValidator HttpValidator(std::string_view etag, std::string_view lastModified, std::string_view date);

// Why the answer's validators show another file than the kept ones, in words ("ETag
// "a" -> "b""); empty when they agree or cannot be compared (one side lacks it). ETags
// compare weakly (W/ ignored), dates as the times they name.
std::string ValidatorChange(const TFileValidator& kept, const TFileValidator& answer);

// A whole answer (200) to a request with If-Range ifRange still carries that very
// validator: the server ignored the range, the file is the same. Otherwise the 200 says
// the file changed.
bool AnswerKeepsIfRange(std::string_view ifRange, const TFileValidator& answer);

// The job's kept validators; none for an INI section without them.
TFileValidator ReadJobValidator(const TIniSection& exd);
// Writes them to the job's INI file (exdNumber of the record; none is made here). False
// when a write failed or the job has no INI file.
bool SaveJobValidator(TDLMangeData& job, const std::string& storeDir, const TFileValidator& v);

} // namespace tq
