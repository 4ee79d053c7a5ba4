/*
 * Turns an ftp, ftps or ftpes URL into a TFtpTarget, a target into a site record, and a relative
 * url-path into an absolute server path. ParseFtpTarget takes host, port and the decoded parts
 * from SplitURL and DecodeFtpUrlParts, but judges from the raw authority text whether a user and a
 * password were given. AbsoluteServerPath connects only for relative paths, through
 * LearnLoginFolder, which runs a short session on its own event loop and quits it again.
 */
#include "cli/FtpTarget.h"

#include "foundation/TextUtils.h"
#include "ftp/FtpUrlParts.h"
#include "ftp/QNFtpClient.h"
#include "platform/EventLoop.h"

namespace tq::cli {

bool ParseFtpTarget(const std::string& url, TFtpTarget& u, std::string& error) {
    const TURLParts p = SplitURL(url);
    const size_t scheme = url.find("://");
    const int kind = KindOfScheme(p.Proto);
    if (!IsFtpKind(kind) || scheme == std::string::npos) {
        error = "not an ftp://, ftps:// or ftpes:// URL: " + url;
        return false;
    }
    u.Kind = kind;
    // When no '/' or '?' follows the host, authorityEnd is npos and the whole URL counts as the
    // authority.
    const size_t authorityEnd = url.find_first_of("/?", scheme + 3);
    const std::string authority = url.substr(0, authorityEnd);
    u.HasUser = authority.find('@') != std::string::npos;
    u.HasPassword = u.HasUser && authority.find(':', scheme + 3) < authority.rfind('@');
    const TFtpUrlParts decoded = DecodeFtpUrlParts(p);
    u.User = decoded.User;
    u.Password = decoded.Password;
    // The kind's default port stays unless the URL's port text passes ParsePortNumber; in that
    // case the text is stored as written.
    u.Port = std::to_string(DefaultPort(kind));
    if (!p.Port.empty()) {
        int32_t number = 0;
        if (!ParsePortNumber(p.Port, number)) {
            error = "bad port in " + url;
            return false;
        }
        u.Port = p.Port;
    }
    u.Host = p.Host;
    // A bracketed IPv6 literal loses its brackets: "[::1]" becomes "::1".
    if (u.Host.size() > 2 && u.Host.front() == '[' && u.Host.back() == ']')
        u.Host = u.Host.substr(1, u.Host.size() - 2);
    if (u.Host.empty()) {
        error = "no host in " + url;
        return false;
    }
    u.Path = decoded.Path;
    return true;
}

void SiteFromTarget(const TFtpTarget& url, TFTPMangeData& site) {
    site.SiteName = url.Host;
    site.ServerName = url.Host;
    site.Port = url.Port;
    // A URL without a password, with or without a user, gets kAnonymousPassword.
    site.UserName = url.HasUser ? url.User : "anonymous";
    site.PassWord = url.HasPassword ? url.Password : kAnonymousPassword;
    site.RemotePath.clear();
    SetSiteEncryption(site, FtpEncryptionOfKind(url.Kind));
    // A refused log-in is never repeated; a dropped one is tried twice more, soon.
    SetSiteOption(site, SiteOpt::ReLogin, 1);
    SetSiteOption(site, SiteOpt::ReLoginCount, 2);
    SetSiteOption(site, SiteOpt::ReLoginInterval, 2);
    // The directory cache, both filters and the proxy are switched off, so a URL session does not
    // depend on stored options.
    SetSiteOption(site, SiteOpt::UseDirBuffer, 0);
    SetSiteOption(site, SiteOpt::FtpFilter, 0);
    SetSiteOption(site, SiteOpt::DiskFilter, 0);
    SetSiteOption(site, SiteOpt::UseProxy, 0);
}

bool LearnLoginFolder(const TFTPMangeData& site, const TTransferTrust& trust, std::string& folder,
                      std::string& error) {
    TEventLoop loop;
    TQNFtpClient c(loop);
    c.HostName = site.ServerName;
    // An empty port falls back to 21 and a blank user to anonymous, so records that did not come
    // from SiteFromTarget still log in.
    c.Port = site.Port.empty() ? "21" : site.Port;
    c.UserName = Trim(site.UserName).empty() ? "anonymous" : site.UserName;
    c.PassWord = site.PassWord;
    c.Timeout = 15;
    // TLS is set up before Connect, so an encrypted site is checked against trust; on failure
    // SetupTls fills error.
    if (!c.SetupTls(SiteEncryption(site), trust, error)) return false;
    const std::string where = site.ServerName + ":" + c.Port;
    if (!c.Connect()) {
        error = "cannot log in to " + where + " to learn its login folder: " +
                PrintableText(c.ErrorMessage().empty() ? c.LastReply() : c.ErrorMessage());
        return false;
    }
    const bool answered = c.Pwd();
    folder = c.DirValue();
    // The reply is saved right after PWD, so the error below quotes the PWD reply.
    const std::string reply = c.LastReply();
    // The log-out gets only 5 s, and its result is ignored because the folder is already known.
    c.Timeout = 5;
    c.RunAndWait([&c] { c.QuitAsync(); });
    if (!answered || !IsAbsoluteRemotePath(folder)) {
        error = "the server at " + where + " names no login folder (PWD: " + PrintableText(reply) + ")";
        return false;
    }
    return true;
}

bool AbsoluteServerPath(const TFTPMangeData& site, const TTransferTrust& trust, const std::string& path,
                        std::string& absolute, std::string& error) {
    // An absolute path needs no connection; only a relative one costs a log-in.
    if (IsAbsoluteRemotePath(path)) {
        absolute = path;
        return true;
    }
    std::string login;
    if (!LearnLoginFolder(site, trust, login, error)) return false;
    absolute = FtpServerPath(path, login);
    return true;
}

} // namespace tq::cli
