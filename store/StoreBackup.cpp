#include "store/StoreBackup.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "platform/FileLock.h"
#include "store/TQNCustomDataSaveTree.h"

namespace tq {

namespace {

// Changes of the site store take milliseconds; a packing of a large one, seconds.
constexpr std::chrono::milliseconds kBackupLockWait{20000};

} // namespace

std::string BackupDateToday() {
    time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

bool BackupData(const std::string& workDir, bool forced, int maxBak, int& lastBakID, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::string bakRoot = JoinLocalPath(workDir, kBackupDirName);
    auto slotDir = [&](int n) { return JoinLocalPath(bakRoot, std::string(kBackupDirName) + std::to_string(n)); };
    const std::string today = BackupDateToday();
    const std::string current = JoinLocalPath(slotDir(lastBakID), "data.dat");
    if (!forced && FileExists(current) && IniReadRaw("data", "data", "", false, current) == today)
        return false;
    // Taken before the slot is touched: when another program keeps the site store, the
    // old slot stays as it was.
    const std::string ftpData = JoinLocalPath(workDir, kFtpDataDirName);
    TFileLock siteLock(JoinLocalPath(ftpData, kSiteStoreLockFile));
    if (DirExists(ftpData) && !siteLock.Lock(kBackupLockWait)) return fail(siteLock.Error());
    int n = lastBakID + 1;
    if (n > maxBak || n < 0) n = 0;
    const std::string slot = slotDir(n);
    // A reused slot is emptied first: stale files would come back on a restore.
    if (EntryExists(slot)) DeleteDirTree(slot);
    if (!ForceDirectories(slot, 0700)) return fail("cannot create \"" + slot + "\": " + std::strerror(errno));
    for (const char* sub : {kFtpDataDirName, kDownloadDirName}) {
        const std::string from = JoinLocalPath(workDir, sub);
        if (!DirExists(from)) continue;
        const std::string to = JoinLocalPath(slot, sub);
        if (!ForceDirectories(to, 0700)) return fail("cannot create \"" + to + "\": " + std::strerror(errno));
        std::vector<std::string> files;
        ListFilesInDir(from, files);
        for (std::string f : files) {
            const std::string source = JoinLocalPath(from, f);
            if (!CopyFileToDir(from, to, f, false))
                return fail("cannot copy \"" + source + "\" to \"" + to + "\": " + std::strerror(errno));
        }
    }
    // The date goes in last: a slot cut short by a crash does not count as today's.
    const std::string stamp = JoinLocalPath(slot, "data.dat");
    if (!IniWriteRaw("data", "data", today, stamp))
        return fail("cannot write \"" + stamp + "\": " + std::strerror(errno));
    lastBakID = n;
    return true;
}

} // namespace tq
