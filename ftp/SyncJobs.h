#pragma once
// The job builders of the comparison and the one-key synchronisation: a comparison's
// items put into the transfer queue under a job row, a job copied for a mirror site,
// and the one-key run over the checked sites of "UpdataNow.dat".

#include "ftp/FTPUOLDrive.h"
#include "ftp/NewComp.h"
#include "ftp/SiteLists.h"

#include <functional>
#include <string>
#include <vector>

namespace tq {

// The job name suffixes.
inline constexpr const char* kOneKeyJobSuffix = "网站同步";
inline constexpr const char* kCompareJobSuffix = "比较上传";

// Compares as settings say and adds the result as a job row (the site's name with
// "网站同步" for a one-key job, else "比较上传"); a job without differences gets kind 7
// ("无新文件"). siteFolder: the site's working folder (SiteCacheFolder). The row is
// built (Building) while it fills, so the queue neither sums nor starts it meanwhile.
// unknown / stale: the remote folders whose content was unknown or not current.
TQNUOLCmddo* BuildCompareJob(TFTPUOLDrive& queue, const TExCompBuffer& settings, const TFTPMangeData& site,
                             const std::string& siteFolder, bool oneKey, const TCompareAskHandler& ask,
                             std::vector<std::string>* unknown = nullptr, std::vector<std::string>* stale = nullptr);

// The one-key settings of a site: its own conditions, upload records, upload only,
// never deleting, never asking; the site's filters.
TExCompBuffer OneKeySettings(const TFTPMangeData& site);
TQNUOLCmddo* BuildOneKeyJob(TFTPUOLDrive& queue, const TFTPMangeData& site, const std::string& siteFolder);
// A copy of the main job for a mirror site: named after the mirror, every item with
// the mirror's site record.
TQNUOLCmddo* BuildMirrorJob(TFTPUOLDrive& queue, const TQNUOLCmddo& mainJob, const TFTPMangeData& mirror);

// The sites of one one-key run: each checked main site with its checked mirrors.
struct TOneKeyRun {
    int32_t MainID = 0;
    std::vector<int32_t> MirrorIDs;
};
std::vector<TOneKeyRun> CheckedOneKeySites(const std::vector<TOneKeySite>& list);

} // namespace tq
