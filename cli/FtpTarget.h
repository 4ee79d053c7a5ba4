#pragma once
// The server and path of "tarvolin-cli ftp": an ftp://, ftps:// or ftpes:// URL, and
// the TLS its session must use.

#include "foundation/TransferTrust.h"
#include "foundation/UrlUtils.h"
#include "ftp/FtpMange.h"

#include <string>

namespace tq::cli {

struct TFtpTarget {
    int Kind = ukFtp;  // ukFtp; ukFtps: TLS from the first byte; ukFtpes: AUTH TLS before the log-in
    std::string User, Password, Host, Port, Path;  // Port: the URL's, else the kind's default
    bool HasUser = false, HasPassword = false;
    TTransferTrust Trust;  // --ca-certificate, --insecure
};

// SCHEME://[user[:password]@]host[:port][/path] with SCHEME ftp, ftps or ftpes (any
// letter case), %XX escapes in user, password and path. Trust is left as it was. False
// with a message naming the fault.
bool ParseFtpTarget(const std::string& url, TFtpTarget& target, std::string& error);

// The site record of a session named by a URL (no stored site): server, port, the
// URL's login (anonymous without one), its TLS, short waits before a new log-in, no
// cache, filters or proxy. RemotePath stays empty.
void SiteFromTarget(const TFtpTarget& url, TFTPMangeData& site);

} // namespace tq::cli
