#pragma once
// What an ftp://, ftps:// or ftpes:// URL names, as the server is to see it. A URL
// carries the path and the log-in percent-encoded ("my%20file.bin"); FTP commands
// carry the bytes themselves ("RETR /my file.bin"). Every FTP user of URLs (the ftp
// command, download jobs) reads them through here, so they name the same file.

#include "foundation/UrlUtils.h"

#include <string>

namespace tq {

struct TFtpUrlParts {
    std::string User, Password;  // decoded; empty when the URL names none
    std::string Path;            // decoded, with its leading "/"; empty when the URL has none
};

// The decoded user, password and path of parts (as SplitURL gives them). A decoded
// CR, LF or NUL stays in the text: the FTP client refuses to send it.
TFtpUrlParts DecodeFtpUrlParts(const TURLParts& parts);

} // namespace tq
