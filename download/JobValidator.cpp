#include "download/JobValidator.h"

#include "download/HttpHeaders.h"
#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/IniFile.h"
#include "foundation/TextUtils.h"

#include <ctime>

namespace tq {

namespace {

// The tag without "W/": weak comparison (RFC 9110 8.8.3.2).
std::string_view OpaqueTag(std::string_view etag)
{
    if (etag.size() >= 2 && (etag[0] == 'W' || etag[0] == 'w') && etag[1] == '/')
        etag.remove_prefix(2);
    return etag;
}

// Two HTTP-dates name the same second; texts that are no date compare as they stand.
bool SameDate(const std::string& a, const std::string& b)
{
    std::time_t ta = 0, tb = 0;
    if (ParseHttpDate(a, ta) && ParseHttpDate(b, tb))
        return ta == tb;
    return Trim(a) == Trim(b);
}

std::string UtcText(int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return std::to_string(seconds);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

} // namespace

bool IsStrongETag(std::string_view etag)
{
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < etag.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(etag[i]);
        if (c == '"' || c < 0x21 || c == 0x7F)
            return false;
    }
    return true;
}

TFileValidator HttpValidator(std::string_view etag, std::string_view lastModified, std::string_view date)
{
    TFileValidator v;
    v.ETag = Trim(etag);
    v.LastModified = Trim(lastModified);
    std::time_t modified = 0, now = 0;
    if (IsStrongETag(v.ETag))
        v.IfRange = v.ETag;
    else if (ParseHttpDate(v.LastModified, modified) && ParseHttpDate(date, now) && now >= modified + 1)
        // A date is strong once the answer was made at least a second after it: a
        // change within that second could not have kept it.
        v.IfRange = v.LastModified;
    return v;
}

std::string ValidatorChange(const TFileValidator& kept, const TFileValidator& answer)
{
    if (!kept.ETag.empty() && !answer.ETag.empty() && OpaqueTag(kept.ETag) != OpaqueTag(answer.ETag))
        return "ETag " + kept.ETag + " -> " + answer.ETag;
    if (!kept.LastModified.empty() && !answer.LastModified.empty() && !SameDate(kept.LastModified, answer.LastModified))
        return "Last-Modified " + kept.LastModified + " -> " + answer.LastModified;
    if (kept.FtpTime >= 0 && answer.FtpTime >= 0 && kept.FtpTime != answer.FtpTime)
        return "MDTM " + UtcText(kept.FtpTime) + " -> " + UtcText(answer.FtpTime);
    return {};
}

bool AnswerKeepsIfRange(std::string_view ifRange, const TFileValidator& answer)
{
    if (ifRange.empty())
        return true;
    if (ifRange.front() == '"')
        return answer.ETag == ifRange;  // strong comparison: the tag as sent
    return !answer.LastModified.empty() && SameDate(std::string(ifRange), answer.LastModified);
}

TFileValidator ReadJobValidator(const TIniSection& exd)
{
    TFileValidator v;
    v.ETag = Trim(exd.Text(kExdETag));
    v.LastModified = Trim(exd.Text(kExdLastModified));
    v.IfRange = Trim(exd.Text(kExdIfRange));
    v.FtpTime = exd.Int(kExdMdtm, -1);
    if (v.FtpTime < -1)
        v.FtpTime = -1;
    // Only a strong tag or a date goes into a request: a hand-edited value could break it.
    std::time_t t = 0;
    if (!IsStrongETag(v.IfRange) && (!ParseHttpDate(v.IfRange, t) || HasLineBreakOrNul(v.IfRange)))
        v.IfRange.clear();
    return v;
}

bool SaveJobValidator(TDLMangeData& job, const std::string& storeDir, const TFileValidator& v)
{
    if (storeDir.empty() || job.ExdNumber <= 0)
        return false;
    return ExdWriteText(job, storeDir, kExdETag, v.ETag) &&
           ExdWriteText(job, storeDir, kExdLastModified, v.LastModified) &&
           ExdWriteText(job, storeDir, kExdIfRange, v.IfRange) &&
           ExdWriteInt(job, storeDir, kExdMdtm, v.FtpTime);
}

} // namespace tq
