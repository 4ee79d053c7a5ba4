/*
 * Wraps the generic FTP client for the session driver. The synchronous helpers (MakeDir,
 * DirExists, GetRemoteFileInfo, SendQuote) turn exceptions and failed replies into false. A tick
 * deadline is armed, touched and checked together with the site record's Watchdog flag. Proxy and
 * TLS set-up turn the site's choices into the client's connection settings. GetRemoteFileInfo
 * borrows the display handlers for one LIST and puts them back before it returns.
 */
#include "ftp/QNFtpClient.h"

#include "foundation/PathUtils.h"
#include "ftp/FtpParse.h"

namespace tq {

TQNFtpClient::TQNFtpClient(TEventLoop& loop) : TFtpClient(loop), FOwnSite(NewFTPMangeData()) {
    SiteData = FOwnSite.get();
}

bool TQNFtpClient::CheckWatchdog() {
    if (WatchdogSeconds <= 0 || !SiteData || !SiteData->Session.Watchdog) return false;
    // Fires only after the deadline has passed while the site's Watchdog flag is set. It aborts
    // the session and leaves a 426 reply and message, so the caller counts the command as failed.
    if (!TickReached(GetTickCount32(), FWatchdogDeadline)) return false;
    AbortSync();
    FErrorMessage = "426 Timeout";
    FReplyCode = 426;
    return true;
}

void TQNFtpClient::ArmWatchdog() {
    if (SiteData) SiteData->Session.Watchdog = true;
    TouchWatchdog();
}

// WatchdogSeconds 300 gives now + 300,000 ms; a negative value is clamped to 0, which makes the
// deadline now.
void TQNFtpClient::TouchWatchdog() { FWatchdogDeadline = GetTickCount32() + uint32_t(std::max(WatchdogSeconds, 0)) * 1000; }

void TQNFtpClient::DisarmWatchdog() {
    if (SiteData) SiteData->Session.Watchdog = false;
    FWatchdogDeadline = GetTickCount32();
}

bool TQNFtpClient::MakeDir(const std::string& name) {
    try {
        HostFileName = name;
        return Mkd();
    } catch (const std::exception&) {
        return false;
    }
}

bool TQNFtpClient::DirExists(const std::string& dir, const std::string& back) {
    try {
        HostDirName = dir;
        const bool changed = Cwd();
        Pwd();
        // The folder counts as existing when CWD succeeded or when the PWD value contains dir as
        // text.
        const bool result = DirValue().find(dir) != std::string::npos || changed;
        // With back given, the session returns there whatever the test found; an empty back leaves
        // the session in dir when the change succeeded.
        if (!back.empty()) {
            HostDirName = back;
            Cwd();
        }
        return result;
    } catch (const std::exception&) {
        return false;
    }
}

bool TQNFtpClient::GetRemoteFileInfo(const std::string& dir, const std::string& name, TQNFileData& entry) {
    const std::string path = JoinRemotePath(dir, name);
    // The listing is collected whole and read line by line; the display settings of
    // the caller come back afterwards so a later RETR still goes to its file.
    auto savedHandler = OnDisplayFile;
    auto savedDataHandler = std::move(OnDisplayData);
    OnDisplayData = nullptr;
    const bool savedFlag = DisplayFileFlag;
    const uint8_t savedMode = DisplayFileMode();
    std::string listing;
    entry.FileSize = 0;
    bool listed = false;
    try {
        HostFileName = path;
        OnDisplayFile = [&listing](TCustomFtpCli& c, std::string& block) {
            // Only blocks of a LIST are collected; other display traffic during the call is
            // dropped.
            if (c.RequestType() == ftpDirAsync) listing += block;
        };
        DisplayFileFlag = true;
        SetDisplayFileMode(1);
        listed = Dir();
    } catch (const std::exception&) {
        listed = false;
    }
    OnDisplayFile = savedHandler;
    OnDisplayData = std::move(savedDataHandler);
    DisplayFileFlag = savedFlag;
    SetDisplayFileMode(savedMode);

    if (listed) {
        size_t pos = 0;
        // Lines end at CR or LF. A CRLF pair leaves an empty piece between the two, which is
        // skipped.
        while (pos < listing.size()) {
            size_t end = listing.find_first_of("\r\n", pos);
            if (end == std::string::npos) end = listing.size();
            std::string_view line(listing.data() + pos, end - pos);
            pos = end + 1;
            if (line.empty()) continue;
            TQNFileData parsed;
            if (!LineToFileData(line, parsed, ServerType)) continue;
            // The entry matches by its bare name or by the full path that was listed.
            if (parsed.FileName == name || parsed.FileName == path) {
                CopyFileData(parsed, entry);
                entry.DateTime = parsed.DateTime;
                return true;
            }
        }
    }
    // Fallback when LIST failed or no line named the entry: SIZE gives only the length, so the
    // entry's other fields stay as they were, and a negative size counts as absent.
    try {
        HostFileName = path;
        Size();
        if (SizeValue() < 0) {
            entry.FileSize = 0;
            return false;
        }
        entry.FileSize = SizeValue();
        return true;
    } catch (const std::exception&) {
        entry.FileSize = 0;
        return false;
    }
}

void TQNFtpClient::ChmodStep() {
    SetLocalFileName("SITE CHMOD " + HostDirName + " " + HostFileName);
    QuoteAsync();
}

bool TQNFtpClient::SendQuote(const std::string& cmd) {
    SetLocalFileName(cmd);
    return Quote();
}

bool TQNFtpClient::ApplyProxy(int type, const std::string& server, const std::string& port,
                              const std::string& user, const std::string& password) {
    // Types 3 to 6 become an FTP proxy with the type as its login form; type 3 sends no proxy
    // credentials. An empty port becomes the "ftp" service, or 1080 for SOCKS.
    switch (type) {
    case 3:
    case 4:
    case 5:
    case 6:
        SetConnectionType(ftpProxy);
        ProxyServer = server;
        ProxyPort = port.empty() ? "ftp" : port;
        ProxyLogin = TFtpProxyLogin(type);
        ProxyUserName = type == 3 ? "" : user;
        ProxyPassWord = type == 3 ? "" : password;
        break;
    case 7:
    case 8:
        SetConnectionType(type == 7 ? ftpSocks4 : ftpSocks5);
        SocksServer = server;
        SocksPort = port.empty() ? "1080" : port;
        SocksUserCode = user;
        SocksPassword = password;
        break;
    // Direct returns before ProxyInUse is touched, so the flag stays as the caller left it.
    case 0:
        SetConnectionType(ftpDirect);
        return true;
    // The connection type is left as it was for a refused type.
    default:
        Display("! Proxy type " + std::to_string(type) + " cannot carry an FTP session; not connecting");
        return false;
    }
    ProxyInUse = true;
    return true;
}

bool TQNFtpClient::ApplyProxy(const TproxyData& proxy) {
    const std::string user = proxy.Authenticate ? proxy.UserName : std::string();
    const std::string password = proxy.Authenticate ? proxy.PassWord : std::string();
    return ApplyProxy(proxy.Type, proxy.ServerName, proxy.ServerPort, user, password);
}

bool TQNFtpClient::SetupTls(TFtpEncryption encryption, const TTransferTrust& trust, std::string& error) {
    Encryption = encryption;
    // The context and the session cache are dropped first, so a failed load leaves neither rather
    // than the previous ones.
    TlsContext.reset();
    TlsSessions.reset();
    if (encryption == TFtpEncryption::Plain) return true;
    TlsContext = TTlsContext::Create(TTlsTrust{trust.CaFile, trust.Insecure}, &error);
    if (!TlsContext) return false;
    TlsSessions = std::make_shared<TTlsSessionCache>();
    return true;
}

bool TQNFtpClient::SetupSiteTls(const TTransferTrust& trust, std::string& error) {
    // Without a site record the encryption is Plain, which clears the TLS state.
    return SetupTls(SiteData ? SiteEncryption(*SiteData) : TFtpEncryption::Plain, trust, error);
}

} // namespace tq
