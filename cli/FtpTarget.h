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
    std::string User, Password, Host, Port;  // Port: the URL's, else the kind's default
    // The url-path (FtpUrlPath): relative to the login folder ("" for that folder
    // itself) unless the URL made it absolute with %2F.
    std::string Path;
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

// The folder a log-in to site lands in, learnt by logging in, asking PWD and logging
// out again (15 s at most without progress; no proxy, the site's TLS checked against
// trust). False with the cause when the log-in fails or the reply names no absolute
// folder.
bool LearnLoginFolder(const TFTPMangeData& site, const TTransferTrust& trust, std::string& folder,
                      std::string& error);

// The absolute server path of path, a url-path or a remote path below site's login
// folder: as it is when absolute, else below the login folder, which LearnLoginFolder
// learns. Stored records (queue items, a site's remote folder) hold such paths, so that
// they keep naming the same folder whatever session later reads them.
bool AbsoluteServerPath(const TFTPMangeData& site, const TTransferTrust& trust, const std::string& path,
                        std::string& absolute, std::string& error);

} // namespace tq::cli
