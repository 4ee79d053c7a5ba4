#pragma once
// "tarvolin-cli ftp" verbs that run through a session driver: get, put (files and
// trees), mirror, rm, mkdir, mv, chmod, cat, edit and site2site.

#include "cli/Commands.h"
#include "cli/FtpPrompter.h"
#include "foundation/TransferTrust.h"

#include <string>
#include <vector>

namespace tq::cli {

struct TFtpRunArgs {
    std::string Verb;
    std::vector<std::string> Words;      // after the verb
    bool Recursive = false;              // -r
    bool Reverse = false;                // mirror -R
    std::string SiteName;                // --site NAME|ID: the words name remote paths
    std::string User, Password;
    bool HasUser = false, HasPassword = false;
    bool Passive = true;
    bool Verbose = false;                // -v: every log line on stderr
    std::string LogFile;                 // --log FILE: the session log
    int TimeoutSeconds = 30;             // --timeout: a request without progress fails
    TExistingChoice Existing = TExistingChoice::Default;
    TTransferTrust Trust;
};

// Runs the verb; the exit code (0 only when everything was done).
int RunFtpVerb(const CliContext& ctx, const TFtpRunArgs& a);

} // namespace tq::cli
