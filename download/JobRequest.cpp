#include "download/JobRequest.h"

#include "config/TQnOption.h"
#include "download/GloatData.h"
#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <mutex>

namespace tq {

namespace {

// A bound on what a hand-edited file can make us read.
constexpr int64_t kMaxHeaders = 1000;

std::string HeaderKey(int64_t n) { return kExdHeader + std::to_string(n); }

// A value fit for one header line, else empty.
std::string OneLine(const std::string& text) {
    const std::string t = Trim(text);
    return IsHeaderValueText(t) ? t : std::string();
}

} // namespace

std::string OptionsAgent(const TQNoption& options) {
    const std::string agent = OneLine(options.ReadStrOpt(soUserAgent));
    return agent.empty() ? std::string(StrOptDefault(soUserAgent)) : agent;
}

TJobRequest OwnJobRequest(const std::string& storeDir, int32_t exdNumber) {
    return OwnJobRequest(ReadExdSection(storeDir, exdNumber));
}

TJobRequest OwnJobRequest(const TIniSection& exd) {
    TJobRequest r;
    r.Agent = OneLine(exd.Text(kExdUserAgent));
    r.Cookie = OneLine(exd.Text(kExdCookie));
    const int64_t count = std::min(exd.Int(kExdHeaderCount, 0), kMaxHeaders);
    for (int64_t n = 1; n <= count; ++n) {
        TRequestHeader h;
        std::string error;
        if (ParseHeaderArg(exd.Text(HeaderKey(n)), h, error)) SetRequestHeader(r.Headers, std::move(h));
    }
    return r;
}

bool SaveJobRequest(TGloatData& manager, TJobData& job, const TJobRequest& request) {
    if (!job.Data) return false;
    const std::string& storeDir = manager.DownloadDir();
    std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
    TDLMangeData& d = *job.Data;
    const TIniSection exd = ReadExdSection(storeDir, d.ExdNumber);
    const int64_t oldCount = std::min(exd.Int(kExdHeaderCount, 0), kMaxHeaders);
    // Nothing to give and nothing to take back: no file is written, or made.
    if (request.Empty() && OwnJobRequest(exd).Empty() && oldCount == 0) return true;
    const int32_t exdBefore = d.ExdNumber;
    bool ok = ExdWriteText(d, storeDir, kExdUserAgent, request.Agent) &&
              ExdWriteText(d, storeDir, kExdCookie, request.Cookie);
    int64_t n = 0;
    for (const TRequestHeader& h : request.Headers)
        ok = ok && ExdWriteText(d, storeDir, HeaderKey(++n), h.Name + ": " + h.Value);
    // Headers of an earlier command beyond the new count are blanked, not left to be read.
    for (int64_t k = n + 1; k <= oldCount; ++k) ok = ok && ExdWriteText(d, storeDir, HeaderKey(k), "");
    ok = ok && ExdWriteInt(d, storeDir, kExdHeaderCount, n);
    if (d.ExdNumber != exdBefore) {
        // The record names its INI file: without its numbers on disk the file is lost.
        ok = manager.SaveProgress(job) && ok;
    }
    return ok;
}

} // namespace tq
