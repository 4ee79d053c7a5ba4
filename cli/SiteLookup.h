#pragma once
// A stored FTP site named on the command line (--site NAME|ID).

#include "cli/Commands.h"
#include "ftp/FtpMange.h"

#include <string>

namespace tq::cli {

// Copies the stored record of the site named by ID or caption into site and gives the
// working folder of the stores; false with exitCode set (2 unknown or ambiguous, 1 an
// unreadable store) and the reason on stderr.
bool LoadStoredSite(const CliContext& ctx, const std::string& text, TFTPMangeData& site, std::string& workDir,
                    int& exitCode);

} // namespace tq::cli
