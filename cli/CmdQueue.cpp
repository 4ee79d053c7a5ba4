// tarvolin-cli queue: the FTP transfer queue kept in "QueueData.QDD" of the FTP data
// directory. add puts uploads and downloads (files or whole folders) into it, run runs
// them on a pool of sessions (MaxThread in all, MaxOneServerOpen per server and user)
// until every item has ended, stop asks a running queue to stop items, remove and
// clear take items out. One process runs a queue at a time; the others leave it alone.

#include "cli/Commands.h"
#include "cli/FtpPrompter.h"
#include "cli/FtpTarget.h"
#include "cli/JobSession.h"
#include "cli/QueueLock.h"
#include "cli/SiteLookup.h"

#include "config/TQnOption.h"
#include "config/TQnOptionDef.h"
#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FTPUOLDrive.h"
#include "ftp/FtpUrlParts.h"
#include "platform/EventLoop.h"
#include "store/TQNCustomDataSaveTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli {

namespace {

// Run prints this to standard output for -h or --help, and to standard error with exit code 2 when
// no verb is given.
constexpr const char* kUsage =
    "usage: tarvolin-cli queue add --get URL [LOCALDIR] [--interval MINUTES]\n"
    "       tarvolin-cli queue add --put LOCALPATH URL [--interval MINUTES]\n"
    "       tarvolin-cli queue list [-a]\n"
    "       tarvolin-cli queue run [ID...] [--existing skip|overwrite|resume|rename|ask] [--watch] [-v]\n"
    "       tarvolin-cli queue stop ID...\n"
    "       tarvolin-cli queue remove ID...\n"
    "       tarvolin-cli queue clear [--done]\n"
    "The FTP transfer queue. add --get fetches a file, or a folder when the URL ends in\n"
    "\"/\", into LOCALDIR (default: the current folder); add --put sends a local file or\n"
    "folder into the remote folder URL. A URL's path starts in the folder the log-in\n"
    "lands in (%2F at its start: at the server's root); add logs in once to learn that\n"
    "folder. With --site NAME|ID the URL is a remote path of that stored site, below\n"
    "its remote folder unless it starts with \"/\" (and --user, --password replace its\n"
    "login). --interval MINUTES\n"
    "puts the items into an interval group that runs again every MINUTES minutes while\n"
    "a queue runs with --watch (the interval is the program's option TimeUPInterval).\n"
    "run runs the given items (default: every item that has not ended well) with\n"
    "MaxThread sessions in all and MaxOneServerOpen per server and user (see options),\n"
    "until every item has ended; a stopped or interrupted transfer resumes where it\n"
    "stopped. --watch keeps running for interval groups until Ctrl-C. stop asks a\n"
    "running queue to stop items; Ctrl-C stops them all. list -a shows every item.\n"
    "Exit codes: 0 every item run was done, 1 an item failed, was skipped or stopped\n"
    "(or the queue file cannot be read), 2 usage errors and unknown IDs.\n";

// Usage errors and unknown IDs exit with kExitUsage, while Failed below is used for file, lock and
// server problems and exits with kExitFailed.
int Usage(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli queue: %s\n", message.c_str());
    return kExitUsage;
}

int Failed(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli queue: %s\n", message.c_str());
    return kExitFailed;
}

// Stop requests for a running queue: one ID per line, taken by the run's tick.
std::string StopRequestPath(const std::string& dataDir) { return JoinLocalPath(dataDir, "QueueStop.req"); }

// The workers ask one at a time on the terminal.
class TLockedRequests : public TFtpDriveRequests {
public:
    // The terminal prompter the calls are passed to. RunQueue sets its Existing answer before the
    // workers start.
    TCliRequests Inner;
    // The same mutex guards both questions, so a password prompt waits until an overwrite question
    // from another worker has been answered, and the two never mix on the terminal.
    TExistAnswer AskOverwrite(const TOverwriteQuestion& q) override {
        std::lock_guard<std::mutex> lock(mu_);
        return Inner.AskOverwrite(q);
    }
    bool RequestPassword(const std::string& site, std::string& password) override {
        std::lock_guard<std::mutex> lock(mu_);
        return Inner.RequestPassword(site, password);
    }
    // Editing is declined, and opening, scanning and session-state display do nothing in this
    // command.
    bool EditFile(const std::string&) override { return false; }
    void OpenFile(const std::string&) override {}
    void ScanFile(const std::string&, const std::string&) override {}
    void ShowSessionState(int) override {}

private:
    std::mutex mu_;
};

// Maps an item's state to the label used by list and by the end-of-item lines. Done and DirDone
// share one label, as do Running and DirRunning, and any other value prints "?".
const char* StateText(uint8_t state) {
    switch (state) {
    case QState::New: return "新建";
    case QState::Waiting: return "等待";
    case QState::Listed: return "已展开";
    case QState::Failed: return "失败";
    case QState::Done:
    case QState::DirDone: return "完成";
    case QState::DirRunning:
    case QState::Running: return "运行";
    case QState::Stopped: return "停止";
    case QState::Skipped: return "跳过";
    default: return "?";
    }
}

// Appends to ids without clearing it, and stops at the first bad word with error set, so earlier
// words stay appended. "12" is accepted; "0", "12a" and "" are refused. The check on end rejects
// trailing characters.
bool ParseIds(const std::vector<std::string>& words, std::vector<uint32_t>& ids, std::string& error) {
    for (const std::string& w : words) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(w.c_str(), &end, 10);
        if (w.empty() || *end != '\0' || v == 0 || v > 0xffffffffUL) {
            error = "not an item ID: " + w;
            return false;
        }
        ids.push_back(uint32_t(v));
    }
    return true;
}

// path without the slashes that end it ("/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // For example, "/a//" becomes "/a" and "//" becomes "/".
    return path;
}

// Reads the whole file as bytes. The result is false only when the file cannot be opened, which is
// how the run's tick learns that no stop request is waiting.
bool ReadFileText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// A path that starts with "/" is returned as it is. Otherwise it is joined to the current folder,
// and "" or "." give that folder itself. If getcwd fails the base is ".", so the result can stay
// relative. Segments such as ".." are not resolved.
std::string AbsoluteLocal(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[4096];
    const std::string cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
    return path.empty() || path == "." ? cwd : JoinLocalPath(cwd, path);
}

// The command's state: its loop and queue on the data directory.
class TQueueCommand {
public:
    // loop_ is declared before queue_ and so is built first, which the queue needs because it is
    // constructed on the loop and on dataDir_.
    explicit TQueueCommand(const CliContext& ctx)
        : ctx_(ctx), dataDir_(JoinLocalPath(WorkDirOf(ctx), kFtpDataDirName)), queue_(loop_, dataDir_) {}

    int Run(const Args& args);

private:
    int Add(const Args& args);
    int List(const Args& args);
    int RunQueue(const Args& args);
    int Stop(const Args& args);
    int Remove(const Args& args, bool clear);
    bool Load();
    bool SiteAndPath(const std::string& word, const std::string& siteName, const std::optional<std::string>& user,
                     const std::optional<std::string>& password, TFTPMangeData& site, std::string& path,
                     int& exitCode);
    void PrintEnded(const TQNUOLCmddo& item);

    // A reference: the context passed to CmdQueue must outlive the command, which it does because
    // the command is a local there.
    const CliContext& ctx_;
    std::string dataDir_;
    TEventLoop loop_;
    TFTPUOLDrive queue_;
    // Set by run -v. With tty_, it decides whether PrintEnded writes anything.
    bool verbose_ = false;
    // Read once, when the command is built: a terminal on standard output gets the end-of-item
    // lines even without -v.
    bool tty_ = ::isatty(STDOUT_FILENO) != 0;
};

// Loads the queue file into queue_. On failure the message names the file, and callers turn false
// into kExitFailed.
bool TQueueCommand::Load() {
    std::string error;
    if (!queue_.LoadQueue(error)) {
        std::fprintf(stderr, "tarvolin-cli queue: %s (%s)\n", error.c_str(), queue_.QueueFilePath().c_str());
        return false;
    }
    return true;
}

// Fills site and path either from a stored site, looked up by ID or caption, or from a URL. The
// login overrides and passive mode are then applied to both. exitCode is written only when the
// result is false.
bool TQueueCommand::SiteAndPath(const std::string& word, const std::string& siteName,
                                const std::optional<std::string>& user, const std::optional<std::string>& password,
                                TFTPMangeData& site, std::string& path, int& exitCode) {
    if (!siteName.empty()) {
        std::string workDir;
        if (!LoadStoredSite(ctx_, siteName, site, workDir, exitCode)) return false;
        // A relative path starts in the site's remote folder (the login folder without
        // one); a trailing "/" still names a folder.
        const std::string base = WithoutTrailingSlashes(Trim(site.RemotePath));
        // For example, a RemotePath of "/pub/" gives the base "/pub", so "a/b" becomes "/pub/a/b"
        // while "/x" stays "/x". With an empty base the word stays relative to the login folder,
        // and Add later makes it absolute.
        path = IsAbsoluteRemotePath(word) || base.empty() ? word : base + "/" + word;
    } else {
        TFtpTarget url;
        std::string error;
        if (!ParseFtpTarget(word, url, error)) {
            exitCode = Usage(error);
            return false;
        }
        SiteFromTarget(url, site);
        // The item runs later, from the queue file (mode 0600): the login it was
        // given goes with it.
        SetSiteOption(site, SiteOpt::SavePassword, 1);
        path = url.Path;
    }
    // Applied after both branches, so --user and --password replace the stored site's login as
    // well as the URL's.
    if (user) site.UserName = *user;
    if (password) site.PassWord = *password;
    // Every item this command queues uses passive data connections, whatever the stored site says.
    SetSiteOption(site, SiteOpt::PasvMode, 1);
    return true;
}

// Parses the options, settles the site and an absolute remote path, then takes the queue lock,
// loads the queue, checks the source and target, adds the item, and saves the queue. Nothing is
// written until every check has passed.
int TQueueCommand::Add(const Args& args) {
    std::optional<std::string> get, put, user, password;
    std::string siteName;
    std::optional<int32_t> interval;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        const bool takesValue = w == "--get" || w == "--put" || w == "--site" || w == "--interval" ||
                                w == "--user" || w == "--password";
        if (!takesValue) {
            // A lone "-" is kept as a word, not as an option.
            if (w.size() > 1 && w[0] == '-') return Usage("unknown option " + w);
            words.push_back(w);
            continue;
        }
        if (i + 1 >= args.size()) return Usage(w + " needs a value");
        const std::string& v = args[++i];
        if (w == "--get") get = v;
        else if (w == "--put") put = v;
        else if (w == "--site") siteName = v;
        else if (w == "--user") user = v;
        else if (w == "--password") password = v;
        else {
            char* end = nullptr;
            const long m = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || m < 0 || m > 100000) return Usage("--interval takes minutes (0-100000)");
            interval = int32_t(m);
        }
    }
    if (get.has_value() == put.has_value()) return Usage("add takes either --get or --put");
    // With --get the URL is the option's value, and the only word allowed is an optional LOCALDIR.
    // With --put the local path is the value, and exactly one word, the remote folder URL, is
    // needed.
    if (get ? words.size() > 1 : words.size() != 1) return Usage("wrong arguments for add (see --help)");

    // The defaults of a new site record, then what the URL or the stored site says
    // (before the queue is locked: it may log in to learn where a relative path starts).
    const std::unique_ptr<TFTPMangeData> fresh = NewFTPMangeData();
    TFTPMangeData& site = *fresh;
    std::string remote;
    int exitCode = kExitOk;
    if (!SiteAndPath(get ? *get : words[0], siteName, user, password, site, remote, exitCode)) return exitCode;
    // An empty path means the login folder itself, which cannot be downloaded as one entry.
    if (get && remote.empty())
        return Usage("add --get needs a file or a folder below the login folder, not the login folder itself");
    // The item keeps an absolute path: a worker session that reuses a connection may
    // stand in any folder when it runs the item.
    std::string error;
    // remote is both input and output: a relative path is replaced by its absolute form.
    if (!AbsoluteServerPath(site, {}, remote, remote, error))
        return Failed(error + "; an absolute path (ftp://host/%2Fpath) needs no log-in");

    // The data folder must exist before the lock is taken on it. A new one is made owner-only.
    if (!ForceDirectories(dataDir_, 0700)) return Failed("cannot make " + dataDir_);
    TQueueLock lock(dataDir_);
    // add refuses to run while another process holds the lock, so the queue file is never changed
    // under a running queue.
    if (!lock.Held()) return Failed("the queue is running in another process; add items after it ended");
    if (!Load()) return kExitFailed;

    // The source entry and its target, checked before anything is changed.
    TQNFileData e;
    std::string targetDir;
    if (get) {
        // A trailing slash asks for a folder. For example, "/pub/dir/" gives IsDir true, Dir
        // "/pub" and FileName "dir", and "/pub/f" gives a file f in "/pub".
        e.IsDir = remote.size() > 1 && remote.back() == '/';
        SplitRemotePath(WithoutTrailingSlashes(remote), e.Dir, e.FileName);
        // A path that is only the root leaves no file name after the split.
        if (e.FileName.empty()) return Usage("add --get needs a file or a folder below the root, not the root itself");
        if (e.Dir.empty()) e.Dir = "/";
        // The local target folder must already exist when the item is added.
        targetDir = AbsoluteLocal(words.empty() ? "." : words[0]);
        struct stat st{};
        if (::stat(targetDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failed("no such folder: " + targetDir);
    } else {
        // The local source is split on "/" like a server path. Whether it is a folder comes from
        // stat, and only files record a size.
        const std::string local = WithoutTrailingSlashes(AbsoluteLocal(*put));
        struct stat st{};
        if (::stat(local.c_str(), &st) != 0) return Failed("no such file or folder: " + local);
        SplitRemotePath(local, e.Dir, e.FileName);
        if (e.FileName.empty()) return Usage("add --put needs a file or a folder, not the root itself");
        if (e.Dir.empty()) e.Dir = "/";
        e.IsDir = S_ISDIR(st.st_mode);
        e.FileSize = e.IsDir ? 0 : int64_t(st.st_size);
        // Uploads keep the remote folder, without its trailing slashes, as their target.
        targetDir = WithoutTrailingSlashes(remote);
    }

    // With --interval, the item goes into a new group named after the entry.
    TQNUOLCmddo* group = nullptr;
    if (interval) {
        group = queue_.AddIntervalGroup(e.FileName);
        // Run mode: fired by the tick of a queue that runs with --watch.
        queue_.SetIntervalMode({group->Id}, false);
        // ioTimeUPUse and ioTimeUPInterval are program options, not stored in the group, so every
        // add --interval writes the same option and the last value given holds.
        TQNoption options;
        options.WriteIntOpt(ioTimeUPUse, 1);
        options.WriteIntOpt(ioTimeUPInterval, *interval);
    }
    TQNUOLCmddo* item = get ? queue_.AddDownload(site, e, targetDir, group) : queue_.AddUpload(site, e, targetDir, group);
    // Items in an interval group skip the check for an existing target, so each timed run
    // transfers again without asking.
    if (group) {
        item->NoExistCheck = true;
        item->Cmd().ExistCheck = FtpExist::NoCheck;
    }
    // The queue file is written only after the item is fully set up.
    if (!queue_.SaveQueue()) return Failed("cannot write " + queue_.QueueFilePath());
    // The ID printed is the group's when there is one: that is the ID that run, stop and remove
    // take.
    std::printf("%u  %s  %s\n", unsigned(group ? group->Id : item->Id), QueueKindText(item->Cmd().ItemKind, false).c_str(),
                PrintableText(item->Texts[qcName]).c_str());
    return kExitOk;
}

// Takes no queue lock: it only reads the file.
int TQueueCommand::List(const Args& args) {
    bool all = false;
    for (const std::string& w : args) {
        if (w == "-a") all = true;
        else return Usage("unknown argument for list: " + w);
    }
    if (!Load()) return kExitFailed;
    queue_.QueueTick();  // folder rows summed
    // Prints tab-separated columns: ID, the name indented two spaces per level, state, kind,
    // done/size, status, local and remote. Children are listed, recursively, only with -a.
    std::function<void(const TQNUOLCmddo&, int)> show = [&](const TQNUOLCmddo& item, int depth) {
        const auto& t = item.Texts;
        std::printf("%u\t%s%s\t%s\t%s\t%s/%s\t%s\t%s\t%s\n", unsigned(item.Id), std::string(size_t(depth) * 2, ' ').c_str(),
                    PrintableText(t[qcName]).c_str(), StateText(item.Cmd().ItemState), t[qcKind].c_str(),
                    t[qcDone].c_str(), t[qcSize].c_str(), t[qcStatus].c_str(), PrintableText(t[qcLocal]).c_str(),
                    PrintableText(t[qcRemote]).c_str());
        if (all)
            for (const auto& c : item.Children) show(*c, depth + 1);
    };
    for (const auto& t : queue_.TopItems()) show(*t, 0);
    return kExitOk;
}

// Silent unless standard output is a terminal or -v was given. Uploads and downloads show source
// -> target built from the command's fields. Other kinds show only the remote text, or the local
// text when that is empty.
void TQueueCommand::PrintEnded(const TQNUOLCmddo& item) {
    if (!tty_ && !verbose_) return;
    const auto& t = item.Texts;
    const TQNCmdDo& c = item.Cmd();
    std::string from, to;
    if (c.ItemKind == fFUOLDUP) {
        from = JoinLocalPath(c.SourceEntry.Dir, c.SourceEntry.FileName);
        to = JoinRemotePath(c.TargetDir, c.TargetName);
    } else if (c.ItemKind == fFUOLDDOWN) {
        from = JoinRemotePath(c.SourceEntry.Dir, c.SourceEntry.FileName);
        to = JoinLocalPath(c.TargetDir, c.TargetName);
    } else {
        from = t[qcRemote].empty() ? t[qcLocal] : t[qcRemote];
    }
    std::printf("[%s] %u %s %s%s%s\n", StateText(c.ItemState), unsigned(item.Id),
                QueueKindText(c.ItemKind, false).c_str(), PrintableText(from).c_str(), to.empty() ? "" : " -> ",
                PrintableText(to).c_str());
    // Failed items also print the path of their log, when they have one.
    if (c.ItemState == QState::Failed && !item.LogFileName.empty())
        std::printf("    日志: %s\n", PrintableText(item.LogFileName).c_str());
    std::fflush(stdout);
}

// Takes the lock, runs the chosen items on the workers through the event loop, then saves the
// queue and prints a summary. The exit code is 0 only when every chosen top-level item ended done
// and no interrupt came.
int TQueueCommand::RunQueue(const Args& args) {
    std::vector<std::string> words;
    bool watch = false;
    std::optional<TExistingChoice> existing;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--watch") {
            watch = true;
        } else if (w == "-v") {
            verbose_ = true;
        } else if (w == "--existing") {
            TExistingChoice choice;
            if (i + 1 >= args.size() || !ParseExistingChoice(args[++i], choice))
                return Usage("--existing takes skip, overwrite, resume, rename or ask");
            existing = choice;
        } else if (w.size() > 1 && w[0] == '-') {
            return Usage("unknown option " + w);
        } else {
            words.push_back(w);
        }
    }
    std::vector<uint32_t> ids;
    std::string error;
    // IDs are parsed before the lock is taken, so bad input fails without touching the queue.
    if (!ParseIds(words, ids, error)) return Usage(error);

    TSignalGuard signals;  // before any worker thread exists
    if (!ForceDirectories(dataDir_, 0700)) return Failed("cannot make " + dataDir_);
    TQueueLock lock(dataDir_);
    if (!lock.Held()) return Failed("the queue is already running in another process");
    if (!Load()) return kExitFailed;
    ::unlink(StopRequestPath(dataDir_).c_str());
    // Every given ID must exist, or the run ends with a usage error before anything starts.
    for (uint32_t id : ids)
        if (!queue_.Find(id)) return Usage("no item " + std::to_string(id));
    // With no IDs given, every top-level item not yet done is run, including failed, skipped,
    // stopped and new ones.
    if (ids.empty())
        for (const auto& t : queue_.TopItems())
            if (t->Cmd().ItemState != QState::Done && t->Cmd().ItemState != QState::DirDone) ids.push_back(t->Id);

    TQNoption options;
    queue_.Limits = LoadQueueLimits(options);
    // Interval groups fire only when the options enable them and --watch was given.
    queue_.Limits.IntervalOn = watch && queue_.Limits.IntervalOn;
    queue_.DriveSettings = LoadDriveSettings(options);
    TLockedRequests requests;
    queue_.Requests = &requests;
    if (existing) {
        // The answer holds for every item, those the folders bring included (they take
        // their site from the worker that lists them).
        requests.Inner.Existing = *existing;
        // Skip and overwrite become fixed answers for the queue. resume, rename and ask leave 0,
        // so the Ask rule hands the question to the prompter, which answers with
        // requests.Inner.Existing.
        queue_.ExistingTargetChoice = *existing == TExistingChoice::Skip        ? kAnswerSkipExisting
                                      : *existing == TExistingChoice::Overwrite ? kAnswerOverwriteExisting
                                                                                : 0;
        queue_.ExistingTargetRule = int32_t(TExistPolicy::Ask);
    } else {
        requests.Inner.Existing = TExistingChoice::Ask;
    }
    // Only file items are reported; folder items end silently.
    queue_.OnItemEnded = [this](TQNUOLCmddo& item) {
        if (!item.IsFolder()) PrintEnded(item);
    };
    // Queue messages go to standard error with their control characters made printable.
    queue_.OnMessage = [](const std::string& text) { std::fprintf(stderr, "%s\n", PrintableText(text).c_str()); };
    if (watch && queue_.Limits.IntervalOn)
        queue_.OnIntervalText = [](const std::string& text) {
            if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
        };

    bool interrupted = false;
    // Each tick advances the queue, then handles Ctrl-C and stop requests. interrupted makes the
    // first signal stop all top-level items just once, and in watch mode it is also what lets the
    // pump end.
    const auto timer = loop_.AddTimer(200, [&] {
        queue_.QueueTick();
        if (signals.Wait(std::chrono::milliseconds(0)) != 0 && !interrupted) {
            interrupted = true;
            std::vector<uint32_t> all;
            for (const auto& t : queue_.TopItems()) all.push_back(t->Id);
            queue_.StopItems(all);
            std::fprintf(stderr, "tarvolin-cli queue: stopping\n");
        }
        std::string text;
        if (ReadFileText(StopRequestPath(dataDir_), text)) {
            ::unlink(StopRequestPath(dataDir_).c_str());
            std::vector<uint32_t> stop;
            std::string ignored;
            // Each line is parsed on its own, so a bad line is skipped without losing the others.
            // IDs are not checked against the queue here.
            for (const std::string& line : SplitTextLines(text, true)) ParseIds({Trim(line)}, stop, ignored);
            queue_.StopItems(stop);
        }
    }, true);
    // The timer is added before the items start, so the first stop request or signal is seen on
    // its first tick.
    queue_.RunItems(ids);
    // Without --watch, the loop ends when nothing runs. With --watch, it ends only after Ctrl-C
    // and once the stopped items have finished. The 24 * 365 hour limit bounds the wait at one
    // year.
    loop_.PumpUntil([&] { return watch ? interrupted && !queue_.AnyRunning() : !queue_.AnyRunning(); },
                    std::chrono::hours(24 * 365));
    // The final tick records the last states before the workers shut down. A failed save is only
    // reported and does not change the exit code.
    loop_.CancelTimer(timer);
    queue_.QueueTick();
    queue_.ShutdownWorkers();
    if (!queue_.SaveQueue()) std::fprintf(stderr, "tarvolin-cli queue: cannot write %s\n", queue_.QueueFilePath().c_str());

    // Counts the tree under each chosen ID. files and done count only file items. A failed folder
    // counts only when it has no children, since a listed folder's failures show in its files.
    // Skipped and stopped count files only.
    int done = 0, failed = 0, skipped = 0, stopped = 0, files = 0;
    for (uint32_t id : ids) {
        TQNUOLCmddo* top = queue_.Find(id);
        if (!top) continue;
        std::function<void(const TQNUOLCmddo&)> count = [&](const TQNUOLCmddo& item) {
            const uint8_t s = item.Cmd().ItemState;
            if (!item.IsFolder()) {
                ++files;
                if (s == QState::Done) ++done;
            }
            if (s == QState::Failed && (!item.IsFolder() || item.Children.empty())) ++failed;
            if (s == QState::Skipped && !item.IsFolder()) ++skipped;
            if (s == QState::Stopped && !item.IsFolder()) ++stopped;
            for (const auto& c : item.Children) count(*c);
        };
        count(*top);
    }
    // Any chosen top-level item not in Done or DirDone makes the exit code 1.
    bool allDone = true;
    for (uint32_t id : ids) {
        TQNUOLCmddo* top = queue_.Find(id);
        if (top && top->Cmd().ItemState != QState::Done && top->Cmd().ItemState != QState::DirDone) allDone = false;
    }
    std::printf("完成 %d/%d 文件, 失败 %d, 跳过 %d, 停止 %d\n", done, files, failed, skipped, stopped);
    return allDone && !interrupted ? kExitOk : kExitFailed;
}

// Works the other way round from the other verbs: if this process can take the lock, no queue is
// running and the request is refused. The lock is released when Stop returns.
int TQueueCommand::Stop(const Args& args) {
    std::vector<uint32_t> ids;
    std::string error;
    if (args.empty()) return Usage("stop takes item IDs");
    if (!ParseIds(args, ids, error)) return Usage(error);
    TQueueLock lock(dataDir_);
    if (lock.Held()) return Failed("no queue is running");
    std::string text;
    // Existing requests not yet taken by the run's tick are kept and the new IDs appended. The IDs
    // are not checked against the queue.
    ReadFileText(StopRequestPath(dataDir_), text);
    for (uint32_t id : ids) text += std::to_string(id) + "\n";
    // The file is replaced atomically, so the tick never reads a half-written request.
    if (!WriteFileAtomically(StopRequestPath(dataDir_), text)) return Failed("cannot write the stop request");
    return kExitOk;
}

// Serves both remove and clear. clear queues every top-level item, and with --done passes doneOnly
// to DeleteItems. Here any word starting with "-", even "-" alone, counts as an option.
int TQueueCommand::Remove(const Args& args, bool clear) {
    bool doneOnly = false;
    std::vector<std::string> words;
    for (const std::string& w : args) {
        if (clear && w == "--done") doneOnly = true;
        else if (!w.empty() && w[0] == '-') return Usage("unknown option " + w);
        else words.push_back(w);
    }
    // remove needs at least one ID; clear takes none.
    if (clear != words.empty()) return Usage(clear ? "clear takes no IDs" : "remove takes item IDs");
    std::vector<uint32_t> ids;
    std::string error;
    if (!ParseIds(words, ids, error)) return Usage(error);
    // The result is not checked: a lock or load failure below reports the problem.
    ForceDirectories(dataDir_, 0700);
    TQueueLock lock(dataDir_);
    if (!lock.Held()) return Failed("the queue is running in another process; stop it first");
    if (!Load()) return kExitFailed;
    for (uint32_t id : ids)
        if (!queue_.Find(id)) return Usage("no item " + std::to_string(id));
    if (clear)
        for (const auto& t : queue_.TopItems()) ids.push_back(t->Id);
    // With clear, ids now holds every top-level item.
    queue_.DeleteItems(ids, doneOnly);
    if (!queue_.SaveQueue()) return Failed("cannot write " + queue_.QueueFilePath());
    return kExitOk;
}

// Only the first argument is checked for help. Everything after the verb goes to that verb's
// handler.
int TQueueCommand::Run(const Args& args) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitOk;
    }
    const Args rest(args.begin() + 1, args.end());
    const std::string& verb = args[0];
    if (verb == "add") return Add(rest);
    if (verb == "list") return List(rest);
    if (verb == "run") return RunQueue(rest);
    if (verb == "stop") return Stop(rest);
    if (verb == "remove") return Remove(rest, false);
    if (verb == "clear") return Remove(rest, true);
    return Usage("unknown verb " + verb + " (see --help)");
}

} // namespace

// One command object per call, so the event loop and the loaded queue live only as long as this
// call.
int CmdQueue(const CliContext& ctx, const Args& args) {
    TQueueCommand command(ctx);
    return command.Run(args);
}

} // namespace tq::cli
