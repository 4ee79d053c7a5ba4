/*
 * Turns a site's settings and an entry's name into the session driver's per-item decisions: text
 * or binary transfer, whether the upload or download masks let an entry through, the policy for a
 * target that already exists, and the text of a session log line. None of these functions keeps
 * state.
 */
#include "ftp/FtpDriveRules.h"

#include "foundation/TextUtils.h"

#include <algorithm>

namespace tq {

// Mode 2 with textExtensions "txt;ini": "a.txt" gives Binary false and "a.zip" gives Binary true.
TBinaryChoice ChooseBinary(const std::string& name, int32_t mode, const std::string& textExtensions) {
    const bool text = ExtInSemicolonList(name, textExtensions);
    TBinaryChoice c;
    switch (mode) {
    case 0:
        c.Binary = false;
        c.TextForBinaryFile = !text;
        break;
    case 2:
        c.Binary = !text;
        break;
    default:
        c.Binary = true;
        break;
    }
    return c;
}

TFtpFilters LoadFilters(const TFTPMangeData& site) {
    TFtpFilters f;
    SplitSemicolonList(site.DiskShowMasks, f.UploadInclude, true);
    SplitSemicolonList(site.DiskHideMasks, f.UploadExclude, true);
    SplitSemicolonList(site.FtpShowMasks, f.DownloadInclude, true);
    SplitSemicolonList(site.FtpHideMasks, f.DownloadExclude, true);
    f.UploadOn = GetSiteOption(site, SiteOpt::DiskFilter) == 1;
    f.UploadDirs = GetSiteOption(site, SiteOpt::DiskFilterDirs) == 1;
    f.DownloadOn = GetSiteOption(site, SiteOpt::FtpFilter) == 1;
    f.DownloadDirs = GetSiteOption(site, SiteOpt::FtpFilterDirs) == 1;
    return f;
}

bool PassesFilter(const TFtpFilters& f, const std::string& name, bool isDir, bool upload) {
    const bool on = upload ? f.UploadOn : f.DownloadOn;
    const bool dirs = upload ? f.UploadDirs : f.DownloadDirs;
    if (!on || (isDir && !dirs)) return true;
    const auto& include = upload ? f.UploadInclude : f.DownloadInclude;
    const auto& exclude = upload ? f.UploadExclude : f.DownloadExclude;
    const auto matches = [&name](const std::string& mask) { return MatchFileMask(name, mask); };
    // With no include masks every name counts as included, and a match on any exclude mask rejects
    // even an included name.
    const bool included = include.empty() || std::any_of(include.begin(), include.end(), matches);
    return included && std::none_of(exclude.begin(), exclude.end(), matches);
}

TExistPolicy SiteExistPolicy(const TFTPMangeData& site) {
    const int32_t v = GetSiteOption(site, SiteOpt::DropMode);
    // A slot value outside 0..3 falls back to asking.
    return v >= 0 && v <= 3 ? static_cast<TExistPolicy>(v) : TExistPolicy::Ask;
}

std::string FtpLogLine(const std::string& message, int kind, const std::string& timeText) {
    std::string text = message;
    // The match ignores case and applies only to a line holding '>'; the whole message is then
    // replaced.
    if (UpperCase(text).find("PASS") != std::string::npos && text.find('>') != std::string::npos)
        text = "> Pass 密码不显示";
    if (Trim(text).empty()) return {};
    static constexpr char kMarks[5] = {'[', ']', '(', ')', '{'};
    // Kind 3 with time "12:00" and message "x" gives ")12:00 : x"; an unknown kind uses '['.
    const char mark = kind >= 0 && kind <= 4 ? kMarks[kind] : '[';
    return std::string(1, mark) + timeText + " : " + text;
}

} // namespace tq
