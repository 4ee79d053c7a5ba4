#pragma once
// The rotating backups of the stores: plain copies of the files of "ftpData" and
// "DownLoad" in workDir/bakdata/bakdataN, one slot a day.

#include <string>

namespace tq {

// Daily backup into workDir/bakdata/bakdataN. lastBakID is the current slot (read
// and advanced); returns false when an automatic backup found today's already made.
bool BackupData(const std::string& workDir, bool forced, int maxBak, int& lastBakID);

// "%0.4d:%0.2d:%0.2d" of today.
std::string BackupDateToday();

} // namespace tq
