/*
 * Runs one ftp verb (get, put, mirror, rm, mkdir, mv, chmod, cat, edit, site2site) against one
 * server through a TQNFtpDrive. TFtpRun::Run checks the word counts, builds the site from an ftp
 * URL or a stored site, sets the existing-file policy and the drive callbacks, logs in and then
 * calls Work to queue the verb's commands. Every batch goes through Round, which enqueues the
 * list, resumes the worker and pumps the event loop until OnEndCmd sets Ended. Stat reuses Round
 * with Collecting set so that the listing callback fills Listed. After the work, Finish drops the
 * drive, and Run then cleans up the temporary folders of edit and cat.
 */
#include "cli/FtpDriveRun.h"

#include "cli/FtpTarget.h"
#include "cli/JobSession.h"
#include "cli/SiteLookup.h"
#include "cli/TrustArg.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpUrlParts.h"
#include "ftp/QNFtpDrive.h"
#include "platform/EventLoop.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::cli {

namespace {

// Trailing slashes are removed but one character always stays, so "/a//" becomes "/a" and "///"
// becomes "/".
std::string StripSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Parent folder and last element of an absolute remote path ("/" and "" for the root).
void SplitAbsolute(const std::string& path, std::string& dir, std::string& name) {
    const std::string p = StripSlashes(path);
    if (p == "/" || p.empty()) {
        dir = "/";
        name.clear();
        return;
    }
    // A top-level entry whose parent comes back empty gets "/" as its parent, so "/a" gives dir
    // "/" and name "a".
    SplitRemotePath(p, dir, name);
    if (dir.empty()) dir = "/";
}

// Falls back to "." when getcwd fails, for example when the path is longer than PATH_MAX.
std::string CurrentDir() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// The path is normalised by text alone, with no link resolution; "a/../b/./c" run from /home/u
// gives "/home/u/b/c". A ".." at the root is dropped. An empty input means the current directory.
std::string AbsoluteLocal(const std::string& path) {
    std::string p = path.empty() ? std::string(".") : path;
    if (p[0] != '/') p = JoinLocalPath(CurrentDir(), p);
    // "." and ".." elements are resolved by name, so the last element is a real one.
    std::vector<std::string> parts;
    size_t start = 0;
    // The condition start <= p.size() makes the loop also handle the text after the last slash; a
    // trailing slash only adds an empty part, which is skipped.
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) slash = p.size();
        const std::string part = p.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string r;
    for (const std::string& part : parts) r += "/" + part;
    return r.empty() ? "/" : r;
}

// Expects an absolute path from AbsoluteLocal: "/x" gives dir "/" and name "x", and "/" gives dir
// "/" and an empty name.
void SplitLocal(const std::string& abs, std::string& dir, std::string& name) {
    const size_t slash = abs.rfind('/');
    dir = slash == 0 ? "/" : abs.substr(0, slash);
    name = abs.substr(slash + 1);
}

// The progress line of the file moving, on a terminal only.
class TProgressLine {
public:
    // Progress is drawn only when stderr (fd 2) is a terminal.
    TProgressLine() : Tty(isatty(2) == 1) {}
    ~TProgressLine() { Clear(); }
    // Each line starts with a carriage return and is padded with spaces to the widest line so far.
    // After a 40-character line, a 30-character line gets 10 spaces and Width stays 40. The [n]
    // counter is Files + 1, the file now moving.
    void Show(const std::string& name, int64_t done, int64_t total) {
        if (!Tty) return;
        char text[512];
        if (total > 0)
            std::snprintf(text, sizeof text, "\r[%d] %s: %lld / %lld bytes (%d%%)", Files + 1,
                          PrintableText(name).c_str(), (long long)done, (long long)total, int(PercentOf(done, total)));
        else
            std::snprintf(text, sizeof text, "\r[%d] %s: %lld bytes", Files + 1, PrintableText(name).c_str(),
                          (long long)done);
        std::string line = text;
        if (line.size() < Width) line.append(Width - line.size(), ' ');
        Width = line.size();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        Shown = true;
    }
    void FileEnded() { ++Files; }
    // Overwrites the drawn width with spaces and returns the cursor, so a following message starts
    // on a clean line; it does nothing when no line was drawn.
    void Clear() {
        if (!Shown) return;
        std::fprintf(stderr, "\r%s\r", std::string(Width, ' ').c_str());
        Shown = false;
        Width = 0;
    }
    // Raised by FileEnded when the drive reports the end of a file.
    int Files = 0;

private:
    bool Tty;
    bool Shown = false;
    size_t Width = 0;
};

// Holds the state of one ftp command for its whole run; Drive is created in Run and reset in
// Finish, which also logs out.
class TFtpRun {
public:
    TFtpRun(const CliContext& ctx, const TFtpRunArgs& a) : Ctx(ctx), A(a) {}
    int Run();

private:
    bool SiteFromWord(const std::string& word, TFTPMangeData& site, std::string& path, int& exitCode);
    bool Round(TCmdList& list);
    // Lists the folder holding path; the entry of that name when it is there.
    bool Stat(const std::string& path, TQNFileData& entry);
    // The absolute server path of a url-path or remote word; false (with a message)
    // when it is relative and the server did not say where the log-in landed.
    bool Abs(const std::string& path, std::string& absolute) const;
    int Usage(const std::string& message);
    int Finish(int code);
    int Work();

    const CliContext& Ctx;
    const TFtpRunArgs& A;
    TEventLoop Loop;
    std::unique_ptr<TQNFtpDrive> Drive;
    TCliRequests Requests;
    TProgressLine Progress;
    std::string LoginDir;     // where the log-in landed (the site's remote folder, if any)
    std::string RemotePath;   // the first remote word: a url-path, or a remote path with --site
    // Cleared by Round before each batch and set by OnEndCmd; the pump in Round ends on it.
    bool Ended = false;
    // True only during Stat, so that listings made by other commands never fill Listed.
    bool Collecting = false;
    std::vector<TQNFileData> Listed;
    std::string CatDir;       // cat: the private folder of the copy
};

int TFtpRun::Usage(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli ftp: %s\n", message.c_str());
    return kExitUsage;
}

// With --site the word is a path under the stored site; otherwise it is parsed as an ftp URL. In
// both cases --user and --password override the stored or parsed credentials. The insecure warning
// is printed only for TLS kinds.
bool TFtpRun::SiteFromWord(const std::string& word, TFTPMangeData& site, std::string& path, int& exitCode) {
    if (!A.SiteName.empty()) {
        std::string workDir;
        if (!LoadStoredSite(Ctx, A.SiteName, site, workDir, exitCode)) return false;
        path = word;
        if (A.HasUser) site.UserName = A.User;
        if (A.HasPassword) site.PassWord = A.Password;
        return true;
    }
    TFtpTarget url;
    std::string error;
    if (!ParseFtpTarget(word, url, error)) {
        exitCode = Usage(error);
        return false;
    }
    SiteFromTarget(url, site);
    if (A.HasUser) site.UserName = A.User;
    if (A.HasPassword) site.PassWord = A.Password;
    path = url.Path;
    if (IsTlsKind(url.Kind) && A.Trust.Insecure) std::fputs(InsecureWarning("ftp").c_str(), stderr);
    return true;
}

bool TFtpRun::Abs(const std::string& path, std::string& absolute) const {
    absolute = FtpServerPath(path, LoginDir);
    if (IsAbsoluteRemotePath(absolute)) return true;
    // Taking the root instead would make "rm -r" of a folder below the login folder
    // remove the one of that name at the root.
    std::fprintf(stderr,
                 "tarvolin-cli ftp: the server did not name its current folder (PWD), so \"%s\" cannot be "
                 "found below it; give an absolute path (ftp://host/%%2Fpath)\n",
                 PrintableText(path).c_str());
    return false;
}

// Ended is reset before enqueuing so that the end of an earlier round cannot end this pump; the
// result is false when the drive was stopped.
bool TFtpRun::Round(TCmdList& list) {
    Ended = false;
    Drive->EnqueueCommands(list);
    Drive->ResumeWorker();
    Loop.PumpUntil([this] { return Ended; }, std::chrono::hours(24 * 365));
    return !Drive->Stopped();
}

// The parent folder is entered and listed, and the entry is matched by exact name; the copy's Dir
// is set to that parent. False means the name was not in the listing.
bool TFtpRun::Stat(const std::string& path, TQNFileData& entry) {
    std::string dir, name;
    SplitAbsolute(path, dir, name);
    TCmdList list;
    Drive->QueueChangeDir(dir, false, true, list);
    Drive->QueueListing(list, false);
    Listed.clear();
    Collecting = true;
    Round(list);
    Collecting = false;
    for (const TQNFileData& e : Listed)
        if (e.FileName == name) {
            CopyFileData(e, entry);
            entry.Dir = dir;
            return true;
        }
    return false;
}

// The progress line is cleared before the drive goes, so it cannot stay on the terminal after the
// run.
int TFtpRun::Finish(int code) {
    Progress.Clear();
    Drive.reset();  // logs out and joins the worker
    return code;
}

int TFtpRun::Run() {
    const std::string& v = A.Verb;
    const size_t n = A.Words.size();
    // get takes one or two words; put, mirror, mv, chmod and site2site take two; rm, mkdir, cat
    // and edit take one.
    const bool ok = ((v == "get") && (n == 1 || n == 2)) || (v == "put" && n == 2) || (v == "mirror" && n == 2) ||
                    ((v == "rm" || v == "mkdir" || v == "cat" || v == "edit") && n == 1) ||
                    ((v == "mv" || v == "chmod" || v == "site2site") && n == 2);
    if (!ok) return Usage("wrong arguments for " + v + " (see --help)");
    if (A.Reverse && v != "mirror") return Usage("-R belongs to mirror");
    if (A.Recursive && v != "get" && v != "put" && v != "rm") return Usage("-r belongs to get, put and rm");

    // Which word names the remote side.
    const bool localFirst = v == "put" || (v == "mirror" && A.Reverse);
    // put and mirror -R name the local side first, and chmod puts the MODE first, so for these the
    // remote word is the second one.
    const std::string& remoteWord = v == "chmod" ? A.Words[1] : localFirst ? A.Words[1] : A.Words[0];

    Drive = std::make_unique<TQNFtpDrive>();
    TFTPMangeData& site = Drive->Site();
    int exitCode = kExitOk;
    if (!SiteFromWord(remoteWord, site, RemotePath, exitCode)) return exitCode;
    SetSiteOption(site, SiteOpt::PasvMode, A.Passive ? 1 : 0);

    // What to do with targets that exist.
    const bool tree = A.Recursive || v == "mirror";
    // Without a choice, a single file resumes an existing target and leaves the drive policy at
    // Ask, while a tree skips files of equal length. Skip and Overwrite map to their own policy;
    // any other choice leaves Ask.
    TExistingChoice existing = A.Existing;
    TExistPolicy policy = TExistPolicy::Ask;
    if (existing == TExistingChoice::Default) {
        // One file: an existing one is resumed; trees skip files of the same length and
        // fetch the others whole.
        existing = tree ? TExistingChoice::Skip : TExistingChoice::Resume;
        policy = tree ? TExistPolicy::SkipEqualLength : TExistPolicy::Ask;
    } else if (existing == TExistingChoice::Skip) {
        policy = TExistPolicy::Skip;
    } else if (existing == TExistingChoice::Overwrite) {
        policy = TExistPolicy::Overwrite;
    }
    SetSiteOption(site, SiteOpt::DropMode, int32_t(policy));
    Requests.Existing = existing;

    Drive->Requests = &Requests;
    Drive->OwnerLoop = &Loop;
    Drive->Trust = A.Trust;
    Drive->TimeoutSeconds = A.TimeoutSeconds;
    // The watchdog uses the same number of seconds as the timeout.
    Drive->WatchdogSeconds = A.TimeoutSeconds;
    // A stored site keeps its listing cache and upload records up to date.
    if (!A.SiteName.empty()) {
        Drive->SetupWithCache(WorkDirOf(Ctx), false, "");
    } else {
        Drive->Setup(WorkDirOf(Ctx), false, "");
    }
    if (!A.LogFile.empty() && !Drive->OpenLogFile(A.LogFile))
        return Usage("cannot write the log file " + A.LogFile);
    Drive->LoadFilters();
    Drive->OnEndCmd = [this](TQNFtpDrive&) { Ended = true; };
    // The text up to " : " is dropped. Verbose shows every message; otherwise only errors other
    // than 服务器断开 and 用户取消 are shown, plus skip notices when stderr is a terminal.
    Drive->OnMessProc = [this](TQNFtpDrive&, const std::string& line, TDisplayMessTypeDef kind) {
        const size_t at = line.find(" : ");
        const std::string message = at == std::string::npos ? line : line.substr(at + 3);
        const bool skipped = message.rfind("跳过文件", 0) == 0 || message.rfind("长度相同跳过文件", 0) == 0;
        const bool shown = A.Verbose || (kind == fDMESSERROR && message != "服务器断开" && message != "用户取消") ||
                           (skipped && isatty(2) == 1);
        if (!shown) return;
        Progress.Clear();
        std::fprintf(stderr, "tarvolin-cli ftp: %s\n", PrintableText(message).c_str());
    };
    // Without -v, the drive only sends errors, plus fDMESSTISHI messages when stderr is a
    // terminal.
    if (!A.Verbose) Drive->MessKinds = (1u << fDMESSERROR) | (isatty(2) == 1 ? 1u << fDMESSTISHI : 0u);
    if (isatty(2) == 1)
        Drive->OnOutUDProgress = [this](TQNFtpDrive&, const std::string& name, int64_t done, int64_t size) {
            // A name of a single space marks the end of a file; it is counted so that the next
            // progress line shows the next index.
            if (name == " ") {
                Progress.FileEnded();
                return;
            }
            Progress.Show(name, done, size);
        };
    // Entries are kept only while Stat collects; null entries and the two end markers are ignored,
    // and each entry is copied into Listed.
    Drive->OnFtpDirListOut = [this](TQNFtpDrive&, const TQNFileData* e, TFtpDirOutType type, int) {
        if (!Collecting || !e || type == fFDOEnd || type == fFDOEndEX) return;
        Listed.emplace_back();
        CopyFileData(*e, Listed.back());
    };

    TCmdList login;
    Drive->QueueLogin(false, login);
    // "login failed" is printed only when the drive counted no failed command.
    if (!Round(login) || !Drive->LoggedIn()) {
        if (Drive->FailedCount() == 0) std::fprintf(stderr, "tarvolin-cli ftp: login failed\n");
        return Finish(kExitFailed);
    }
    // Taken right after login, before any folder change, because Abs resolves relative paths
    // against it.
    LoginDir = Drive->CurrentRemoteDir();
    const int code = Work();
    if (code != kExitOk) return Finish(code);
    // The failure state and TempRoot are read before Finish resets Drive, after which they are no
    // longer available.
    const bool failed = Drive->FailedCount() > 0 || Drive->Stopped();
    const std::string tempRoot = Drive->TempRoot;
    Finish(kExitOk);
    if (v == "edit" && !tempRoot.empty()) {
        // The copy goes once it is on the server or was not changed; a copy whose upload
        // failed stays for the user.
        std::vector<std::string> left;
        ListFilesInDir(tempRoot, left);
        if (failed && !left.empty()) {
            std::fprintf(stderr, "tarvolin-cli ftp: the edited copy stays at %s\n",
                         JoinLocalPath(tempRoot, left.front()).c_str());
        } else {
            // Every file of the temporary root is removed, then the folder itself.
            for (const std::string& f : left) ::unlink(JoinLocalPath(tempRoot, f).c_str());
            ::rmdir(tempRoot.c_str());
        }
    }
    // The downloaded copy goes to stdout only when nothing failed; the file and its private folder
    // are removed either way.
    if (!CatDir.empty()) {
        const std::string file = JoinLocalPath(CatDir, "copy");
        if (!failed) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                char buf[65536];
                ssize_t r;
                while ((r = ::read(fd, buf, sizeof buf)) > 0) std::fwrite(buf, 1, size_t(r), stdout);
                ::close(fd);
            }
            std::fflush(stdout);
        }
        ::unlink(file.c_str());
        ::rmdir(CatDir.c_str());
    }
    return failed ? kExitFailed : kExitOk;
}

int TFtpRun::Work() {
    const std::string& v = A.Verb;
    std::string remote;
    // Every verb starts from the absolute remote path, stripped of trailing slashes, and its split
    // into a parent and a name.
    if (!Abs(RemotePath, remote)) return kExitFailed;
    remote = StripSlashes(remote);
    // The login folder itself is no entry to remove, rename or change, as the root is not.
    if (RemotePath.empty() && (v == "rm" || v == "mv" || v == "chmod"))
        return Usage("the URL names the login folder itself, not an entry in it");
    std::string rdir, rname;
    SplitAbsolute(remote, rdir, rname);
    TCmdList list;
    auto item = [] { return std::make_unique<TQNCmdDo>(); };

    if (v == "get" && !A.Recursive) {
        if (rname.empty()) return Usage("no file name in " + PrintableText(remote) + " (get -r copies folders)");
        TQNFileData entry;
        // When the file is not listed, a bare entry with only its folder and name is queued
        // anyway.
        if (!Stat(remote, entry)) {
            // Not listed: the server tells why when asked for it.
            entry = TQNFileData{};
            entry.Dir = rdir;
            entry.FileName = rname;
        }
        // A folder is refused unless it has link text, so a link to a folder is fetched as a file.
        if (entry.IsDir && entry.LinkText.empty()) return Usage(remote + " is a folder (get -r copies folders)");
        std::string targetDir = CurrentDir(), targetName = SanitizeFileName(rname);
        if (A.Words.size() == 2) {
            const std::string local = AbsoluteLocal(A.Words[1]);
            if (DirExists(local)) {
                targetDir = local;
            } else {
                SplitLocal(local, targetDir, targetName);
            }
        }
        auto cmd = item();
        CopyFileData(entry, cmd->SourceEntry);
        cmd->SourceEntry.IsDir = false;
        Drive->QueueDownload(std::move(cmd), targetDir, false, list, targetName);
    } else if ((v == "get" && A.Recursive) || (v == "mirror" && !A.Reverse)) {
        std::string localDir, localName;
        // get -r copies into the given folder (default ".") under the remote name, or under "root"
        // for the root; mirror splits its second word into a parent and a name and refuses "/".
        if (v == "get") {
            localDir = AbsoluteLocal(A.Words.size() == 2 ? A.Words[1] : ".");
            localName = rname.empty() ? std::string("root") : rname;
        } else {
            SplitLocal(AbsoluteLocal(A.Words[1]), localDir, localName);
            if (localName.empty()) return Usage("mirror needs a folder to copy into, not /");
        }
        auto cmd = item();
        cmd->SourceEntry.IsDir = true;
        if (rname.empty()) {
            // The root has no name in its parent: the walk starts where a change to it lands.
            Drive->QueueChangeDir(remote.empty() ? "/" : remote, false, true, list);
            cmd->SourceEntry.FileName = "/**/";
        } else {
            cmd->SourceEntry.Dir = rdir;
            cmd->SourceEntry.FileName = rname;
        }
        Drive->QueueDownload(std::move(cmd), localDir, false, list, localName);
    } else if (v == "put" || (v == "mirror" && A.Reverse)) {
        const std::string local = AbsoluteLocal(A.Words[0]);
        struct stat st;
        if (::stat(local.c_str(), &st) != 0) {
            std::fprintf(stderr, "tarvolin-cli ftp: cannot read %s\n", A.Words[0].c_str());
            return kExitFailed;
        }
        // put without -r refuses a folder, and -r or mirror -R refuses a file.
        const bool isDir = S_ISDIR(st.st_mode);
        if (isDir && v == "put" && !A.Recursive) return Usage(A.Words[0] + " is a folder (put -r copies folders)");
        if (!isDir && (A.Recursive || v == "mirror")) return Usage(A.Words[0] + " is no folder");
        auto cmd = item();
        std::string ldir, lname;
        SplitLocal(local, ldir, lname);
        cmd->SourceEntry.Dir = ldir;
        cmd->SourceEntry.FileName = lname;
        cmd->SourceEntry.IsDir = isDir;
        cmd->SourceEntry.FileSize = isDir ? 0 : int64_t(st.st_size);
        std::string targetDir, targetName;
        if (v == "mirror") {
            targetDir = rname.empty() ? "/" : rdir;
            targetName = rname.empty() ? "/**/" : rname;
        } else if (isDir || RemotePath.empty() || RemotePath.back() == '/') {
            targetDir = remote.empty() ? "/" : remote;
            targetName = lname;
        } else {
            targetDir = rdir;
            targetName = rname;
        }
        Drive->QueueUpload(std::move(cmd), targetDir, false, list, targetName);
    } else if (v == "rm") {
        if (rname.empty()) return Usage("the root folder cannot be removed");
        TQNFileData entry;
        entry.Dir = rdir;
        entry.FileName = rname;
        // Only with -r is the entry listed; a link keeps IsDir false and is not walked as a
        // folder. Without -r, or when not listed, the entry stays a plain file.
        if (A.Recursive) {
            TQNFileData listed;
            if (Stat(remote, listed)) {
                entry.IsDir = listed.IsDir && listed.LinkText.empty();
                entry.LinkText = listed.LinkText;
                entry.Attributes = listed.Attributes;
            }
        }
        auto cmd = item();
        CopyFileData(entry, cmd->SourceEntry);
        Drive->QueueDeleteRemote(std::move(cmd), list);
    } else if (v == "mkdir") {
        Drive->QueueMakeDir(remote, false, list);
    } else if (v == "mv") {
        TQNFileData entry;
        entry.Dir = rdir;
        entry.FileName = rname;
        std::string to = A.Words[1];
        // A target containing '/' is made absolute like the source; a bare name is passed to
        // QueueRename as written.
        if (to.find('/') != std::string::npos && !Abs(to, to)) return kExitFailed;
        Drive->QueueRename(entry, to, list);
    } else if (v == "chmod") {
        TQNFileData entry;
        entry.Dir = rdir;
        entry.FileName = rname;
        // QueueChmod returns false for a MODE it cannot take, which is reported as a usage error.
        if (!Drive->QueueChmod(entry, A.Words[0], list)) return Usage("MODE must be 1 to 4 octal digits: " + A.Words[0]);
    } else if (v == "cat" || v == "edit") {
        if (rname.empty()) return Usage("no file name in " + PrintableText(remote));
        TQNFileData entry;
        entry.Dir = rdir;
        entry.FileName = rname;
        if (v == "edit") {
            Drive->QueueOpenRemote(entry, true, list);
        } else {
            // The copy goes into a fresh folder from mkdtemp under TMPDIR, or /tmp when TMPDIR is
            // unset or empty. The existence check is turned off, and Run streams the file named
            // "copy" afterwards.
            const char* tmp = std::getenv("TMPDIR");
            std::string tmpl = JoinLocalPath(tmp && *tmp ? tmp : "/tmp", "tarvolin-cat-XXXXXX");
            if (!::mkdtemp(tmpl.data())) {
                std::fprintf(stderr, "tarvolin-cli ftp: cannot make a temporary folder\n");
                return kExitFailed;
            }
            CatDir = tmpl;
            auto cmd = item();
            CopyFileData(entry, cmd->SourceEntry);
            cmd->ExistCheck = FtpExist::NoCheck;
            Drive->QueueDownload(std::move(cmd), CatDir, false, list, "copy");
        }
    } else if (v == "site2site") {
        TFtpTarget dst;
        std::string error;
        if (!ParseFtpTarget(A.Words[1], dst, error)) return Usage(error);
        if (rname.empty()) return Usage("no file name in " + PrintableText(remote));
        TQNFileData entry;
        if (!Stat(remote, entry)) {
            entry = TQNFileData{};
            entry.Dir = rdir;
            entry.FileName = rname;
        }
        auto other = NewFTPMangeData();
        other->ServerName = dst.Host;
        other->Port = dst.Port;
        // Without user or password in the destination URL, the anonymous account and
        // kAnonymousPassword are used.
        other->UserName = dst.HasUser ? dst.User : "anonymous";
        other->PassWord = dst.HasPassword ? dst.Password : kAnonymousPassword;
        SetSiteEncryption(*other, FtpEncryptionOfKind(dst.Kind));
        // The other server's paths stay relative to its login folder: its connection
        // never changes folder, so the server resolves them.
        std::string ddir, dname;
        // A destination path that is empty or ends in '/' keeps the source name. Otherwise its
        // last element renames the copy, and an absolute path with no parent gets "/".
        const bool intoFolder = dst.Path.empty() || dst.Path.back() == '/';
        if (intoFolder) {
            ddir = StripSlashes(dst.Path);
            dname = rname;
        } else {
            SplitRemotePath(dst.Path, ddir, dname);
            if (ddir.empty() && IsAbsoluteRemotePath(dst.Path)) ddir = "/";
        }
        Drive->QueueSiteToSite({entry}, *other, ddir, list);
        // QueueSiteToSite receives only the folder, so the chosen name is set afterwards on each
        // SiteFile command of the list.
        for (auto& c : list)
            if (c->CmdCode == FtpCmd::SiteFile) c->TargetName = dname;
    }
    // An empty list runs no round; failures of a round are judged in Run from FailedCount and
    // Stopped, not from this result.
    if (!list.empty()) Round(list);
    return kExitOk;
}

} // namespace

// Creates the run on the stack; the drive it makes is released inside Run through Finish, on every
// path after login.
int RunFtpVerb(const CliContext& ctx, const TFtpRunArgs& a) {
    TFtpRun run(ctx, a);
    return run.Run();
}

} // namespace tq::cli
