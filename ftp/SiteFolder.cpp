#include "ftp/SiteFolder.h"

#include "foundation/PathUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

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
    if (siteFolder.empty() || !ForceDirectories(siteFolder, 0700)) return;
    const std::string lockName = JoinLocalPath(siteFolder, kSiteFolderLockFile);
    // O_NOFOLLOW: a planted link must not make us create or lock a file elsewhere.
    const int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

TSiteFolderLock::~TSiteFolderLock() { Unlock(); }

TSiteFolderLock::TSiteFolderLock(TSiteFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

TSiteFolderLock& TSiteFolderLock::operator=(TSiteFolderLock&& other) noexcept {
    if (this != &other) {
        Unlock();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TSiteFolderLock::Unlock() {
    if (fd_ < 0) return;
    // Closing the only descriptor of the open file releases the flock.
    ::close(fd_);
    fd_ = -1;
}

} // namespace tq
