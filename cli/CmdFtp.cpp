// tarvolin-cli ftp: ls through the protocol client (by MLSD where offered), every other
// verb through a session driver (cli/FtpDriveRun).

#include "cli/Commands.h"
#include "cli/FtpDriveRun.h"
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

// Lists a remote FTP folder for "ls" and hands every other verb, with the options parsed here, to
// RunFtpVerb. Arguments are read in one pass into a TFtpRunArgs plus the bare words; the first
// word picks the path. For ls, the URL's host, credentials, TLS kind and trust settings configure
// a TQNFtpClient on a private event loop. The listing then streams through OnDisplayFile, which
// reassembles lines across blocks and prints each one without control characters. MLSD fact lines
// are rewritten as listing lines. Failures go through Fail, which reports and quits the session.
const char* kUsage =
    "usage: tarvolin-cli ftp ls URL\n"
    "       tarvolin-cli ftp get URL [FILE|DIR]        one file (an existing FILE is resumed)\n"
    "       tarvolin-cli ftp get -r URL [LOCALDIR]     the folder into LOCALDIR (default .)\n"
    "       tarvolin-cli ftp put FILE URL              URL ending in / names the folder\n"
    "       tarvolin-cli ftp put -r LOCALDIR URL       the folder into the remote folder URL\n"
    "       tarvolin-cli ftp mirror URL LOCALDIR       LOCALDIR becomes a copy of the folder\n"
    "       tarvolin-cli ftp mirror -R LOCALDIR URL    the remote folder becomes a copy of LOCALDIR\n"
    "       tarvolin-cli ftp rm [-r] URL | mkdir URL | mv URL NEWNAME | chmod MODE URL\n"
    "       tarvolin-cli ftp cat URL                   the file on standard output\n"
    "       tarvolin-cli ftp edit URL                  $VISUAL/$EDITOR on a private copy, uploaded\n"
    "                                                  when it was saved\n"
    "       tarvolin-cli ftp site2site SRCURL DSTURL   server to server (DSTURL ending in / names\n"
    "                                                  the folder)\n"
    "options: --user NAME --password TEXT --active --passive (default)\n"
    "         --site NAME|ID          a stored site (\"site list\"): URLs become remote paths\n"
    "         --existing skip|overwrite|resume|rename|ask\n"
    "                                 a target that exists (default: one file is resumed;\n"
    "                                 trees skip files of equal length, fetch others whole)\n"
    "         -v                      every step of the session on stderr\n"
    "         --timeout SECONDS       a request without progress fails (default 30)\n"
    "         --log FILE              the session log into FILE\n"
    "         --ca-certificate FILE   trust the CA certificates in FILE (PEM) instead\n"
    "                                 of the system's\n"
    "         --insecure              check no server certificate (warned on every\n"
    "                                 connection)\n"
    "URL: SCHEME://[user[:password]@]host[:port]/path with SCHEME ftp, ftps (TLS from\n"
    "     the first byte, port 990) or ftpes (TLS required before the log-in, port 21);\n"
    "     the path starts in the folder the log-in lands in (ftp://h/x is x there), and\n"
    "     %2F at its start makes it absolute (ftp://h/%2Fetc/x is /etc/x)\n"
    "Exit codes: 0 everything was done, 1 something failed, 2 usage errors.\n";

// Reports a failed step and closes the session. The client's ErrorMessage is preferred, with the
// server's last reply used only when there is none, and it passes through PrintableText because it
// can hold server text. QuitAsync runs through RunAndWait, so the session has ended before
// kExitFailed is returned.
int Fail(TQNFtpClient& c, const std::string& what) {
    std::string reply = PrintableText(c.ErrorMessage().empty() ? c.LastReply() : c.ErrorMessage());
    std::fprintf(stderr, "tarvolin-cli: %s failed: %s\n", what.c_str(), reply.c_str());
    c.RunAndWait([&] { c.QuitAsync(); });
    return kExitFailed;
}

// An entry of an MLSD listing as a listing line: attributes (or the type letter), size,
// local date, name and link.
std::string EntryLine(const TQNFileData& e) {
    // Entries without an attributes string get a single type letter, "d" for folders and "-"
    // otherwise.
    std::string attributes = e.Attributes.empty() ? std::string(e.IsDir ? "d" : "-") : e.Attributes;
    char size[32];
    std::snprintf(size, sizeof size, "%14lld", static_cast<long long>(e.FileSize));
    std::string line = attributes;
    // Pads the attributes to at least 10 columns so the 14-wide, right-aligned size column lines
    // up. For example, "d" becomes "d" followed by nine spaces, then a size such as "
    // 4096".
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

int CmdFtp(const CliContext& ctx, const Args& args) {
    std::vector<std::string> words;
    TFtpRunArgs run;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string error;
        // When TakeTrustArg recognises the argument (any result but No), it takes it into
        // run.Trust. Bad means the argument was recognised but malformed, which is a usage error.
        if (const TArgTaken t = TakeTrustArg(args, i, run.Trust, error); t != TArgTaken::No) {
            if (t == TArgTaken::Bad) {
                std::fprintf(stderr, "tarvolin-cli ftp: %s\n%s", error.c_str(), kUsage);
                return kExitUsage;
            }
        } else if ((a == "--user" || a == "--password") && i + 1 < args.size()) {
            (a == "--user" ? run.User : run.Password) = args[++i];
            (a == "--user" ? run.HasUser : run.HasPassword) = true;
        } else if (a == "--site" && i + 1 < args.size()) {
            run.SiteName = args[++i];
        } else if (a == "--log" && i + 1 < args.size()) {
            run.LogFile = args[++i];
        } else if (a == "--existing" && i + 1 < args.size()) {
            if (!ParseExistingChoice(args[++i], run.Existing)) {
                std::fprintf(stderr, "tarvolin-cli ftp: --existing takes skip, overwrite, resume, rename or ask\n%s",
                             kUsage);
                return kExitUsage;
            }
        } else if (a == "--timeout" && i + 1 < args.size()) {
            const std::string& t = args[++i];
            // Rejects an empty value, more than 5 digits, any non-digit and zero. This keeps
            // std::stoi within 1 to 99999 and away from overflow; "00" passes the digit test but
            // is refused as zero.
            if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) == 0) {
                std::fprintf(stderr, "tarvolin-cli ftp: --timeout takes seconds (1 to 99999)\n%s", kUsage);
                return kExitUsage;
            }
            run.TimeoutSeconds = std::stoi(t);
        } else if (a == "-r") {
            run.Recursive = true;
        } else if (a == "-R") {
            run.Reverse = true;
        } else if (a == "-v") {
            run.Verbose = true;
        } else if (a == "--active") {
            run.Passive = false;
        } else if (a == "--passive") {
            run.Passive = true;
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
    static const char* const kDriverVerbs[] = {"get", "put", "mirror", "rm", "mkdir", "mv",
                                               "chmod", "cat", "edit", "site2site"};
    // Every verb in this table goes to the session driver with the words after the verb. Only what
    // is left, ls or an unknown word, continues here.
    if (std::find(std::begin(kDriverVerbs), std::end(kDriverVerbs), verb) != std::end(kDriverVerbs)) {
        run.Verb = verb;
        run.Words.assign(words.begin() + 1, words.end());
        return RunFtpVerb(ctx, run);
    }
    if (!run.SiteName.empty()) {
        // Named sites go through the driver; ls reads a URL.
        std::fprintf(stderr, "tarvolin-cli ftp: ls takes a URL, not --site\n");
        return kExitUsage;
    }
    std::string urlText;
    // Only the exact form "ls URL" is accepted. An unknown verb, or ls with no URL or extra words,
    // prints the usage.
    if (verb == "ls" && words.size() == 2) {
        urlText = words[1];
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
    url.Trust = run.Trust;
    TEventLoop loop;
    TQNFtpClient c(loop);
    c.HostName = url.Host;
    c.Port = url.Port;
    c.UserName = run.HasUser ? run.User : (url.HasUser ? url.User : "anonymous");
    c.PassWord = run.HasPassword ? run.Password : (url.HasPassword ? url.Password : kAnonymousPassword);
    c.SetPassiveMode(run.Passive);
    c.Timeout = 30;   // seconds without progress
    // ftps:// and ftpes:// never fall back to plain FTP: a refused AUTH TLS, a failed
    // handshake or a refused certificate fails the log-in.
    if (!c.SetupTls(FtpEncryptionOfKind(url.Kind), url.Trust, error)) {
        std::fprintf(stderr, "tarvolin-cli ftp: %s\n", error.c_str());
        return kExitFailed;
    }
    // The warning is printed only for ftps and ftpes, since plain FTP never checks a certificate.
    if (IsTlsKind(url.Kind) && url.Trust.Insecure) std::fputs(InsecureWarning("ftp").c_str(), stderr);
    c.UseMlsd = true;   // by MLSD where the server offers it
    if (!c.Connect()) return Fail(c, "login");

    {
        c.DisplayFileFlag = true;
        c.SetDisplayFileMode(1);
        // The listing's names are the server's: each line is written without its control
        // characters, so no escape sequence in a name reaches the terminal.
        std::string pending;
        // Strips the CR of CRLF line ends before anything else. In an MLSD listing, lines that
        // MlsdLineToFileData rejects are dropped rather than printed raw.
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
        // Blocks can end in the middle of a line, so pending keeps the text after the last
        // newline. For example, blocks "a\nb" and then "c\n" print "a" and then "bc".
        c.OnDisplayFile = [&](TCustomFtpCli&, std::string& block) {
            pending += block;
            size_t start = 0;
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
                writeLine(std::string_view(pending).substr(start, nl - start));
            pending.erase(0, start);
        };
        // Relative to the login folder, where the session still stands.
        c.HostFileName = url.Path;
        const bool listed = c.Dir();
        // A final line without a newline is written even when Dir failed, so the part of the
        // listing that did arrive is still shown.
        if (!pending.empty()) writeLine(pending);
        if (!listed) return Fail(c, "LIST");
        std::fflush(stdout);
        // On success the session is also quit explicitly before returning, just as Fail does on
        // failure.
        c.RunAndWait([&] { c.QuitAsync(); });
        return kExitOk;
    }

}

} // namespace tq::cli
