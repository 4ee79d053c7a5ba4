#include "store/StoreBackup.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "foundation/IniFile.h"
#include "foundation/PathUtils.h"
#include "store/TQNCustomDataSaveTree.h"

namespace tq {

std::string BackupDateToday() {
    time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

bool BackupData(const std::string& workDir, bool forced, int maxBak, int& lastBakID) {
    const std::string bakRoot = JoinLocalPath(workDir, kBackupDirName);
    auto slotDir = [&](int n) { return JoinLocalPath(bakRoot, std::string(kBackupDirName) + std::to_string(n)); };
    const std::string today = BackupDateToday();
    const std::string current = JoinLocalPath(slotDir(lastBakID), "data.dat");
    if (!forced && FileExists(current) && IniReadRaw("data", "data", "", false, current) == today)
        return false;
    int n = lastBakID + 1;
    if (n > maxBak || n < 0) n = 0;
    lastBakID = n;
    const std::string slot = slotDir(n);
    // A reused slot is emptied first: stale files would come back on a restore.
    if (EntryExists(slot)) DeleteDirTree(slot);
    ForceDirectories(slot, 0700);
    for (const char* sub : {kFtpDataDirName, kDownloadDirName}) {
        const std::string from = JoinLocalPath(workDir, sub);
        if (!DirExists(from)) continue;
        const std::string to = JoinLocalPath(slot, sub);
        ForceDirectories(to, 0700);
        std::vector<std::string> files;
        ListFilesInDir(from, files);
        for (std::string f : files) CopyFileToDir(from, to, f, false);
    }
    // The date goes in last: a slot cut short by a crash does not count as today's.
    IniWriteRaw("data", "data", today, JoinLocalPath(slot, "data.dat"));
    return true;
}

} // namespace tq
