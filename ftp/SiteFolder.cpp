/*
 * Joins a site's working-folder name under the FTP data directory only when the name is a plain
 * decimal number, and takes the folder's flock, first creating the folder with mode 0700.
 */
#include "ftp/SiteFolder.h"

#include "foundation/PathUtils.h"


namespace tq {

bool IsPlainSiteFolderName(const std::string& dataDir) {
    if (dataDir.empty() || dataDir.size() > 9) return false;
    for (const char c : dataDir)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::string> SiteFolderPath(const std::string& ftpDataDir, const std::string& dataDir) {
    if (ftpDataDir.empty() || !IsPlainSiteFolderName(dataDir)) return std::nullopt;
    return JoinLocalPath(ftpDataDir, dataDir);
}

TSiteFolderLock::TSiteFolderLock(const std::string& siteFolder) {
    // With an empty path or a folder that cannot be made, lock_ stays default-constructed and no
    // lock is attempted.
    if (siteFolder.empty() || !ForceDirectories(siteFolder, 0700)) return;
    lock_ = TFileLock(JoinLocalPath(siteFolder, kSiteFolderLockFile));
    lock_.Lock();
}

TSiteFolderLock::~TSiteFolderLock() = default;

} // namespace tq
