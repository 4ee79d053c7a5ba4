#pragma once
// The rotating backups of the stores: plain copies of the files of "ftpData" and
// "DownLoad" in workDir/bakdata/bakdataN, one slot a day.

#include <string>

namespace tq {

// Daily backup into workDir/bakdata/bakdataN. lastBakID is the current slot (read
// and advanced). Returns false when an automatic backup found today's already made,
// and when the backup failed: error (when given) then says what could not be copied
// or written and why. The site store's files are copied under its lock, so a packing
// or a change of another program is never copied half done.
bool BackupData(const std::string& workDir, bool forced, int maxBak, int& lastBakID,
                std::string* error = nullptr);

// "%0.4d:%0.2d:%0.2d" of today.
std::string BackupDateToday();

} // namespace tq
