// tarvolin-cli ftp ls|get|put: one FTP session through the client engine.

#include "cli/Commands.h"
#include "cli/FtpTarget.h"
#include "cli/TrustArg.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

#include "ftp/FtpParse.h"
#include "ftp/QNFtpClient.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::cli {

namespace {

const char* kUsage =
    "usage: tarvolin-cli ftp ls URL\n"
    "       tarvolin-cli ftp get URL [FILE]     (an existing FILE is resumed)\n"
    "       tarvolin-cli ftp put FILE URL\n"
    "options: --user NAME --password TEXT --active --passive (default)\n"
    "         --ca-certificate FILE   trust the CA certificates in FILE (PEM) instead\n"
    "                                 of the system's\n"
    "         --insecure              check no server certificate (warned on every\n"
    "                                 connection)\n"
    "URL: SCHEME://[user[:password]@]host[:port]/path with SCHEME ftp, ftps (TLS from\n"
    "     the first byte, port 990) or ftpes (TLS required before the log-in, port 21)\n";

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A local name taken from the remote path: no folders, nothing hidden in control bytes.
class TProgressLine {
public:
    explicit TProgressLine(std::string label) : Label(std::move(label)), Tty(isatty(2) == 1) {}
    ~TProgressLine() {
        if (Shown) std::fprintf(stderr, "\n");
    }
    void Show(int64_t done, int64_t total) {
        if (!Tty) return;
        const uint32_t now = GetTickCount32();
        if (Shown && !TickReached(now, Next) && !(total > 0 && done >= total)) return;
        Next = now + 200;
        Shown = true;
        if (total > 0)
            std::fprintf(stderr, "\r%s: %lld / %lld bytes (%d%%)", Label.c_str(), (long long)done, (long long)total,
                         int(done * 100 / total));
        else
            std::fprintf(stderr, "\r%s: %lld bytes", Label.c_str(), (long long)done);
        std::fflush(stderr);
    }

private:
    std::string Label;
    bool Tty;
    bool Shown = false;
    uint32_t Next = 0;
};

int Fail(TQNFtpClient& c, const std::string& what) {
    std::string reply = PrintableText(c.ErrorMessage().empty() ? c.LastReply() : c.ErrorMessage());
    std::fprintf(stderr, "tarvolin-cli: %s failed: %s\n", what.c_str(), reply.c_str());
    c.RunAndWait([&] { c.QuitAsync(); });
    return kExitFailed;
}

// An entry of an MLSD listing as a listing line: attributes (or the type letter), size,
// local date, name and link.
std::string EntryLine(const TQNFileData& e) {
    std::string attributes = e.Attributes.empty() ? std::string(e.IsDir ? "d" : "-") : e.Attributes;
    char size[32];
    std::snprintf(size, sizeof size, "%14lld", static_cast<long long>(e.FileSize));
    std::string line = attributes;
    line.resize(std::max<size_t>(line.size(), 10), ' ');
    line += size;
    line += "  ";
    line += e.DateText.empty() ? std::string("-") : e.DateText;
    line += "  ";
    line += e.FileName;
    if (!e.LinkText.empty()) line += " " + e.LinkText;
    return line;
}

} // namespace

int CmdFtp(const CliContext&, const Args& args) {
    std::vector<std::string> words;
    std::string user, password;
    bool hasUser = false, hasPassword = false, passive = true;
    TTransferTrust trust;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string error;
        if (const TArgTaken t = TakeTrustArg(args, i, trust, error); t != TArgTaken::No) {
            if (t == TArgTaken::Bad) {
                std::fprintf(stderr, "tarvolin-cli ftp: %s\n%s", error.c_str(), kUsage);
                return kExitUsage;
            }
        } else if ((a == "--user" || a == "--password") && i + 1 < args.size()) {
            (a == "--user" ? user : password) = args[++i];
            (a == "--user" ? hasUser : hasPassword) = true;
        } else if (a == "--active") {
            passive = false;
        } else if (a == "--passive") {
            passive = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "tarvolin-cli ftp: unknown or incomplete option %s\n%s", a.c_str(), kUsage);
            return kExitUsage;
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string verb = words[0];
    std::string urlText, localFile;
    if (verb == "ls" && words.size() == 2) {
        urlText = words[1];
    } else if (verb == "get" && (words.size() == 2 || words.size() == 3)) {
        urlText = words[1];
        if (words.size() == 3) localFile = words[2];
    } else if (verb == "put" && words.size() == 3) {
        localFile = words[1];
        urlText = words[2];
    } else {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    TFtpTarget url;
    std::string error;
    if (!ParseFtpTarget(urlText, url, error)) {
        std::fprintf(stderr, "tarvolin-cli ftp: %s\n", error.c_str());
        return kExitUsage;
    }
    url.Trust = trust;
    if (verb == "get" && localFile.empty()) {
        localFile = BaseName(url.Path);
        if (localFile.empty()) {
            std::fprintf(stderr, "tarvolin-cli ftp: no usable file name in %s; give FILE\n", urlText.c_str());
            return kExitUsage;
        }
        // The name comes from the server side: never a path, never hidden bytes.
        localFile = SanitizeFileName(localFile);
    }
    if (verb == "put" && (url.Path.empty() || url.Path.back() == '/')) url.Path += BaseName(localFile);

    TEventLoop loop;
    TQNFtpClient c(loop);
    c.HostName = url.Host;
    c.Port = url.Port;
    c.UserName = hasUser ? user : (url.HasUser ? url.User : "anonymous");
    c.PassWord = hasPassword ? password : (url.HasPassword ? url.Password : kAnonymousPassword);
    c.SetPassiveMode(passive);
    c.Timeout = 30;   // seconds without progress
    // ftps:// and ftpes:// never fall back to plain FTP: a refused AUTH TLS, a failed
    // handshake or a refused certificate fails the log-in.
    if (!c.SetupTls(FtpEncryptionOfKind(url.Kind), url.Trust, error)) {
        std::fprintf(stderr, "tarvolin-cli ftp: %s\n", error.c_str());
        return kExitFailed;
    }
    if (IsTlsKind(url.Kind) && url.Trust.Insecure) std::fputs(InsecureWarning("ftp").c_str(), stderr);
    c.UseMlsd = verb == "ls";   // by MLSD where the server offers it
    if (!c.Connect()) return Fail(c, "login");

    if (verb == "ls") {
        c.DisplayFileFlag = true;
        c.SetDisplayFileMode(1);
        // The listing's names are the server's: each line is written without its control
        // characters, so no escape sequence in a name reaches the terminal.
        std::string pending;
        auto writeLine = [&c](std::string_view line) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string text(line);
            if (c.ListedByMlsd()) {
                // Facts are no listing line: the entry is shown as one (the folder
                // itself and its parent not at all).
                TQNFileData e;
                if (!MlsdLineToFileData(line, e)) return;
                text = EntryLine(e);
            }
            const std::string shown = PrintableText(text) + "\n";
            std::fwrite(shown.data(), 1, shown.size(), stdout);
        };
        c.OnDisplayFile = [&](TCustomFtpCli&, std::string& block) {
            pending += block;
            size_t start = 0;
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
                writeLine(std::string_view(pending).substr(start, nl - start));
            pending.erase(0, start);
        };
        c.HostFileName = url.Path;
        const bool listed = c.Dir();
        if (!pending.empty()) writeLine(pending);
        if (!listed) return Fail(c, "LIST");
        std::fflush(stdout);
        c.RunAndWait([&] { c.QuitAsync(); });
        return kExitOk;
    }

    if (!c.RunAndWait([&] { c.TypeBinaryAsync(); })) return Fail(c, "TYPE I");
    c.HostFileName = url.Path;
    TProgressLine progress(BaseName(url.Path));
    int64_t total = 0;
    if (verb == "get") {
        if (c.Size()) total = c.SizeValue();
    } else {
        struct stat st;
        if (::stat(localFile.c_str(), &st) != 0) {
            std::fprintf(stderr, "tarvolin-cli ftp: cannot read %s\n", localFile.c_str());
            c.RunAndWait([&] { c.QuitAsync(); });
            return kExitFailed;
        }
        total = st.st_size;
    }
    c.OnProgress = [&](TCustomFtpCli&, int64_t count, bool&) { progress.Show(count, total); };
    c.SetLocalFileName(localFile);
    c.HostFileName = url.Path;
    bool ok;
    if (verb == "get") {
        struct stat st;
        const bool partial = ::stat(localFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
        if (partial && total > 0 && st.st_size >= total) {
            // Nothing left to fetch (a REST at the end would only be refused).
            ok = true;
        } else {
            ok = c.RunAndWait([&] { partial ? c.RestGetAsync() : c.GetAsync(); });
        }
    } else {
        ok = c.RunAndWait([&] { c.PutAsync(); });
    }
    if (!ok) return Fail(c, verb == "get" ? "RETR" : "STOR");
    c.RunAndWait([&] { c.QuitAsync(); });
    return kExitOk;
}

} // namespace tq::cli
