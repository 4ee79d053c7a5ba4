#include "download/JobTrust.h"

#include "config/TQnOption.h"
#include "download/GloatData.h"
#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <mutex>

namespace tq {

namespace {

bool HasOwn(const TTransferTrust& t) { return !t.CaFile.empty() || t.Insecure; }

// The values of the job's INI file alone; none when it has no file.
TTransferTrust OwnTrust(const TIniSection& exd) {
    TTransferTrust t;
    t.CaFile = Trim(exd.Text(kExdCAFile));
    t.Insecure = exd.Int(kExdNoCertCheck, 0) == 1;
    return t;
}

} // namespace

TTransferTrust OptionsTrust(const TQNoption& options) {
    TTransferTrust t;
    t.CaFile = Trim(options.ReadStrOpt(soCAFile));
    t.Insecure = options.ReadIntOpt(ioNoCertCheck) == 1;
    return t;
}

TTransferTrust JobTrust(const TQNoption& options, const std::string& storeDir, int32_t exdNumber) {
    return JobTrust(options, ReadExdSection(storeDir, exdNumber));
}

TTransferTrust JobTrust(const TQNoption& options, const TIniSection& exd) {
    TTransferTrust t = OptionsTrust(options);
    const TTransferTrust own = OwnTrust(exd);
    if (!own.CaFile.empty()) t.CaFile = own.CaFile;
    t.Insecure = t.Insecure || own.Insecure;
    return t;
}

bool SaveJobTrust(TGloatData& manager, TJobData& job, const TTransferTrust& trust) {
    if (!job.Data) return false;
    const std::string& storeDir = manager.DownloadDir();
    std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
    TDLMangeData& d = *job.Data;
    const TTransferTrust wanted{Trim(trust.CaFile), trust.Insecure};
    // Nothing to give and nothing to take back: no file is written, or made.
    if (!HasOwn(wanted) && !HasOwn(OwnTrust(ReadExdSection(storeDir, d.ExdNumber)))) return true;
    const int32_t exdBefore = d.ExdNumber;
    bool ok = ExdWriteText(d, storeDir, kExdCAFile, wanted.CaFile) &&
              ExdWriteInt(d, storeDir, kExdNoCertCheck, wanted.Insecure ? 1 : 0);
    if (d.ExdNumber != exdBefore) {
        // The record names its INI file: without its numbers on disk the file is lost.
        ok = manager.SaveProgress(job) && ok;
    }
    return ok;
}

} // namespace tq
