#pragma once
// Which server certificates a job's TLS connections accept. The options CAFile and
// NoCertCheck hold for every job. A job may carry its own in its INI file (N.EXD,
// section "Data"): tarvolin-cli get and add write them for --ca-certificate and
// --insecure, so a later "run", or the window, fetches the job the same way.

#include "foundation/TransferTrust.h"

#include <cstdint>
#include <string>

namespace tq {

class TIniSection;
class TQNoption;
class TGloatData;
struct TJobData;

// Keys of the job's own trust in its INI file.
inline constexpr const char* kExdCAFile = "CAFile";
inline constexpr const char* kExdNoCertCheck = "NoCertCheck";

// The options' trust, for every job.
TTransferTrust OptionsTrust(const TQNoption& options);
// What one job's connections accept: its own CA file replaces the options' one; its
// NoCertCheck 1 turns the check off, as the options' does (neither can turn the other's
// off back on). exdNumber 0 (no INI file): the options alone.
TTransferTrust JobTrust(const TQNoption& options, const std::string& storeDir, int32_t exdNumber);
// The same from the job's INI section read already (ReadExdSection).
TTransferTrust JobTrust(const TQNoption& options, const TIniSection& exd);
// Replaces the own trust of a job of the running list (an empty CaFile and Insecure
// false leave both to the options) and stores the record's numbers, so the INI file it
// may have got is found at the next load. A job without an INI file that is given the
// default gets none. The job's driver must not be running. False when a write failed.
bool SaveJobTrust(TGloatData& manager, TJobData& job, const TTransferTrust& trust);

} // namespace tq
