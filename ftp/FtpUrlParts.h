#pragma once
// What an ftp://, ftps:// or ftpes:// URL names, as the server is to see it. A URL
// carries the path and the log-in percent-encoded ("my%20file.bin"); FTP commands
// carry the bytes themselves ("RETR my file.bin"). Every FTP user of URLs (the ftp
// command, the queue, the site store, download jobs) reads them through here, so they
// name the same file.
//
// The path of an FTP URL starts in the login folder, as every other client reads it
// (RFC 1738): ftp://h/pub/a.zip is pub/a.zip below the folder the log-in lands in,
// which is "/" on a server that locks its users in their folder and the user's home
// elsewhere. "%2F" at its start makes it absolute: ftp://h/%2Fetc/x is /etc/x.

#include "foundation/UrlUtils.h"

#include <string>
#include <string_view>

namespace tq {

struct TFtpUrlParts {
    std::string User, Password;  // decoded; empty when the URL names none
    std::string Path;            // the url-path, as FtpUrlPath gives it
};

// The decoded user, password and url-path of parts (as SplitURL gives them). A decoded
// CR, LF or NUL stays in the text: the FTP client refuses to send it.
TFtpUrlParts DecodeFtpUrlParts(const TURLParts& parts);

// The path of a URL (SplitURL's Path: "/pub/a%20b.zip") decoded once, as the server is
// to read it from the login folder: relative ("pub/a b.zip"; empty for the login folder
// itself) unless the URL makes it absolute with "%2F" or "%2f" at its start, or with an
// empty first segment ("//etc/x"): then it keeps one leading "/" ("/etc/x"). A trailing
// "/" stays. "%252F" is a name holding the three characters "%2F".
std::string FtpUrlPath(std::string_view rawPath);

// The server path of a url-path: an absolute one as it is; a relative one below
// loginDir (the folder named by the reply to PWD right after the log-in) when that is
// an absolute folder, else unchanged, for a session that has not left the login folder
// and lets the server resolve it. The url-path's trailing "/" stays.
std::string FtpServerPath(const std::string& urlPath, const std::string& loginDir);

// True for a path that starts at the server's root.
inline bool IsAbsoluteRemotePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

} // namespace tq
