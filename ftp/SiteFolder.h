#pragma once
// A site's working folder (ftpData/N, holding its listing cache "LST" and upload
// records "UPD") and the lock that serialises writers of it.
//
// The folder name N comes from a stored site record. A damaged record must not lead a
// delete or a write outside ftpData, so every path to a working folder is made by
// SiteFolderPath, which accepts only a plain decimal number.

#include <optional>
#include <string>

#include "platform/FileLock.h"

namespace tq {

// Name of the lock file inside a working folder.
inline constexpr const char* kSiteFolderLockFile = ".lock";

// True when dataDir is 1 to 9 ASCII digits and nothing else (no sign, no blanks).
bool IsPlainSiteFolderName(const std::string& dataDir);

// The working folder of a site: ftpDataDir + "/" + dataDir, only when dataDir is a
// plain decimal number (IsPlainSiteFolderName) and ftpDataDir is not empty; nullopt
// otherwise. Nothing is created or checked on disk.
std::optional<std::string> SiteFolderPath(const std::string& ftpDataDir, const std::string& dataDir);

// Exclusive lock of one working folder, held from construction to destruction.
//
// Several session drivers of one site write its caches at once: the transfer queue
// runs many, on threads of this process and in other processes (tarvolin-cli). The
// lock is an flock on siteFolder/.lock; every lock object opens the file itself, so
// two objects exclude each other whether they live in one process or two. The
// constructor creates the folder (0700) when it is missing and waits for the lock.
// Locked() is false when the folder or the lock file could not be made: the caller
// then must not write. Not re-entrant: one thread must not hold two locks of one
// folder.
class TSiteFolderLock {
public:
    explicit TSiteFolderLock(const std::string& siteFolder);
    ~TSiteFolderLock();
    TSiteFolderLock(const TSiteFolderLock&) = delete;
    TSiteFolderLock& operator=(const TSiteFolderLock&) = delete;
    TSiteFolderLock(TSiteFolderLock&& other) noexcept = default;
    TSiteFolderLock& operator=(TSiteFolderLock&& other) noexcept = default;

    bool Locked() const { return lock_.Locked(); }
    // Releases the lock early; the destructor then does nothing.
    void Unlock() { lock_.Unlock(); }

private:
    TFileLock lock_;
};

} // namespace tq
