// What the download commands share: options, job records, the opened store and the
// loop that runs jobs to their end.

#include "cli/JobSession.h"

#include "cli/ProgressView.h"
#include "cli/ProxyArg.h"
#include "cli/TrustArg.h"
#include "download/JobFiles.h"
#include "download/JobRequest.h"
#include "download/JobTrust.h"
#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <unordered_map>
#include <utility>
#include <unistd.h>

namespace tq::cli {

namespace {

// The wait list sits in the download folder, as WaitListPath joins it.
constexpr const char* kWaitListFile = "DLWaitList.txt";
// Used when neither -n nor the stored default gives a count from 1 to 99.
constexpr int32_t kDefaultConnections = 5;
// This sets the pace of manager ticks, progress redraws and the polling while downloads are
// stopping.
constexpr auto kTickInterval = std::chrono::milliseconds(200);
// The longest time an interrupted run waits for its jobs to end before it saves progress anyway.
constexpr auto kStopTimeout = std::chrono::seconds(30);

bool ParseCount(const std::string& text, int32_t& value) {
    // Only 1 to 4 plain digits are accepted, so stoi can neither throw nor overflow. "+5", "-1"
    // and "12345" are refused, while "0" passes here and is rejected by the caller.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}

std::string CurrentDir() {
    std::string buf(4096, '\0');
    // When getcwd fails, for example for a path longer than the buffer, the result is "."; on
    // success the string is cut at its terminating NUL.
    if (!::getcwd(buf.data(), buf.size())) return ".";
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

uint64_t NowMs() {
    using namespace std::chrono;
    // The steady clock is used because its intervals are not moved by changes to the wall clock.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Columns and rows of the terminal on standard output (80 x unlimited when unknown).
std::pair<int, int> TerminalSize() {
    winsize ws{};
    // ws_row may be 0, which the progress view takes to mean no known row limit.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
    return {80, 0};
}

void Write(const std::string& text) {
    if (text.empty()) return;
    // Each write is flushed so the progress line appears at once, even when stdout is a pipe.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

std::string WorkDirOf(const CliContext& ctx) {
    // --data wins, then XDG_DATA_HOME if it is an absolute path, then $HOME/.local/share/tarvolin,
    // or ./.local/share/tarvolin when HOME is unset or empty.
    if (!ctx.dataDir.empty()) return ctx.dataDir;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return JoinLocalPath(xdg, "tarvolin");
    const char* home = std::getenv("HOME");
    return JoinLocalPath(JoinLocalPath(home && *home ? home : ".", ".local/share"), "tarvolin");
}

bool ParseJobArgs(const Args& args, std::vector<std::string>& urls, TJobOptions& options, bool& help,
                  std::string& error) {
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue =
            a == "-n" || a == "-d" || a == "-o" || a == "--proxy" || a == "--ca-certificate" ||
            a == "--header" || a == "--user-agent" || a == "--cookie";
        // Because of this check before dispatch, the value branches below can use args[++i]
        // without a bounds check.
        if (takesValue && i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        // Trust and request options go to their own parsers first. No means the word is not
        // theirs; Bad means it is theirs but invalid, with error already set.
        if (const TArgTaken t = TakeTrustArg(args, i, options.Trust, error); t != TArgTaken::No) {
            if (t == TArgTaken::Bad) return false;
        } else if (const TArgTaken r = TakeRequestArg(args, i, options.Request, error); r != TArgTaken::No) {
            if (r == TArgTaken::Bad) return false;
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "-n") {
            // "0" and "100" are both refused with the message below.
            if (!ParseCount(args[++i], options.Connections) || options.Connections < 1 ||
                options.Connections > 99) {
                error = "-n takes a number of connections from 1 to 99, not \"" + args[i] + "\"";
                return false;
            }
        } else if (a == "-d") {
            options.Dir = args[++i];
            if (options.Dir.empty()) {
                error = "-d needs a folder";
                return false;
            }
        } else if (a == "-o") {
            options.Name = args[++i];
            // -o must be a single name: "a/b", ".", ".." and a blank name are refused.
            if (Trim(options.Name).empty() || options.Name.find('/') != std::string::npos ||
                options.Name == "." || options.Name == "..") {
                error = "-o takes a file name without folders, not \"" + options.Name + "\"";
                return false;
            }
        } else if (a == "--proxy") {
            if (!ParseProxyArg(args[++i], options.Proxy, error)) return false;
            options.UseProxy = true;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option \"" + a + "\"";
            return false;
        } else {
            urls.push_back(a);
        }
    }
    // -o with two URLs is refused, because every file would be saved under the one name.
    if (!options.Name.empty() && urls.size() > 1) {
        error = "-o names one file: give one URL with it";
        return false;
    }
    return true;
}

std::string StoredURL(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t authorityEnd = url.find_first_of("/?#", scheme + 3);
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
    if (at == std::string::npos || at < scheme + 3) return url;
    return url.substr(0, scheme + 3) + url.substr(at + 1);
}

namespace {

// The connection count and proxy fields the options give a record.
void ApplyConnectionsAndProxy(const TJobOptions& options, int32_t defaultConnections, TDLMangeData& record) {
    // The order is -n, then the stored default if it is from 1 to 99, then 5. ReadJobCommand
    // passes 0, so its records hold 5 until ApplyJobOptions fills them again with the stored
    // default.
    record.MaxConnections = options.Connections > 0 ? options.Connections
                            : defaultConnections >= 1 && defaultConnections <= 99 ? defaultConnections
                                                                                  : kDefaultConnections;
    record.UseProxy = options.UseProxy ? 1 : 0;
    // Both protocols use the same proxy ID; without a proxy both are 0.
    record.HttpProxyID = options.UseProxy ? options.Proxy.ID : 0;
    record.FtpProxyID = options.UseProxy ? options.Proxy.ID : 0;
}

} // namespace

bool MakeJobRecord(const std::string& url, const TJobOptions& options, int32_t defaultConnections,
                   TDLMangeData& record, std::string& error) {
    TURLInfo info;
    const int kind = AnalyseURL(url, info);
    if (!IsDownloadKind(kind)) {
        error = "not an http://, https://, ftp://, ftps:// or ftpes:// URL: " + url;
        return false;
    }
    if (info.Host.empty()) {
        error = "no host in " + url;
        return false;
    }
    if (!IsUsableHost(info.Host)) {
        error = "bad host in " + url;
        return false;
    }
    int32_t port = DefaultPort(kind);
    // Without a port in the URL, port keeps the kind's default.
    if (!info.Port.empty() && !ParsePortNumber(info.Port, port)) {
        error = "bad port in " + url;
        return false;
    }
    // The URL is stored without credentials; the decoded user and password go into their own
    // fields, and UseLogin is set only when the URL named a user.
    record.URL = StoredURL(url);
    record.Protocol = StoredProtocol(JobProtocolOf(kind));
    record.Port = port;
    record.UserName = DecodePercentText(info.User);
    record.Password = DecodePercentText(info.Pass);
    record.UseLogin = info.User.empty() ? 0 : 1;
    // Stored absolute: a later run from another folder must save to the same place.
    std::string dir = std::filesystem::path(options.Dir.empty() || options.Dir[0] != '/'
                                                ? JoinLocalPath(CurrentDir(), options.Dir)
                                                : options.Dir)
                          .lexically_normal()
                          .string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    record.SavePath = dir;
    // A name given by the user stays; otherwise the server may name the file.
    record.UseServerName = options.Name.empty() ? 1 : 0;
    const std::string fromUrl = DecodePercentText(info.FileName);
    // The name comes from -o, else from the decoded file name of the URL, else index.htm when the
    // URL ends in a folder; it is sanitised in every case.
    record.FileName = SanitizeFileName(!options.Name.empty() ? options.Name
                                       : Trim(fromUrl).empty() ? std::string("index.htm")
                                                               : fromUrl);
    ApplyConnectionsAndProxy(options, defaultConnections, record);
    record.HasReferer = 0;
    std::string host = UrlHost(info.Host);
    if (!info.Port.empty()) host += ":" + info.Port;
    // The referer is built from scheme, host, the URL's port if it gave one, and the URL's folder,
    // but HasReferer stays 0.
    record.Referer = std::string(SchemeOf(kind)) + "://" + host + (info.Dir.empty() ? "" : "/" + info.Dir);
    record.StartMode = 0;
    record.DoneClassID = kDoneClassID;
    return true;
}

// Returns an exit code when parsing ends the command (a usage error or help), or nullopt when
// records are ready for the caller. The first bad URL stops the whole command.
std::optional<int> ReadJobCommand(const char* command, const char* usage, const Args& args,
                                  TJobOptions& options,
                                  std::vector<std::unique_ptr<TDLMangeData>>& records) {
    std::vector<std::string> urls;
    bool help = false;
    std::string error;
    if (!ParseJobArgs(args, urls, options, help, error)) {
        std::fprintf(stderr, "tarvolin-cli %s: %s\n%s", command, error.c_str(), usage);
        return kExitUsage;
    }
    if (help) {
        std::printf("%s", usage);
        return kExitOk;
    }
    if (urls.empty()) {
        std::fprintf(stderr, "tarvolin-cli %s: no URL given\n%s", command, usage);
        return kExitUsage;
    }
    for (const std::string& url : urls) {
        auto rec = NewDLMangeData();
        if (!MakeJobRecord(url, options, 0, *rec, error)) {
            std::fprintf(stderr, "tarvolin-cli %s: %s\n", command, error.c_str());
            return kExitUsage;
        }
        records.push_back(std::move(rec));
    }
    // The insecure warning is printed once, after every URL has been accepted.
    if (options.Trust.Insecure) std::fputs(InsecureWarning(command).c_str(), stderr);
    return std::nullopt;
}

// ---- session ----

TJobSession::TJobSession(const CliContext& ctx) : workDir_(WorkDirOf(ctx)) {}

bool TJobSession::Open(const char* command) {
    // Open must come before any call that uses manager_; if the store cannot be opened, manager_
    // is reset and stays null.
    manager_ = std::make_unique<TGloatData>(workDir_, options_, desktop_);
    // What the engine caught and went on from (a store file it could not write...).
    manager_->OnLog = [command](const std::string& line) {
        std::fprintf(stderr, "tarvolin-cli %s: %s\n", command, PrintableText(line).c_str());
    };
    if (!manager_->OpenStore()) {
        std::fprintf(stderr, "tarvolin-cli %s: %s (%s)\n", command, manager_->LastError().c_str(),
                     manager_->DownloadDir().c_str());
        manager_.reset();
        return false;
    }
    return true;
}

void TJobSession::ApplyJobOptions(TJobOptions& options, std::vector<std::unique_ptr<TDLMangeData>>& records) {
    // The proxy is registered before the records are filled again, and they copy options.Proxy.ID.
    if (options.UseProxy) FindOrAddProxy(options_, options.Proxy);
    const int32_t defaultConnections = options_.ReadIntOpt(ioLastDLTreeNumber);
    for (auto& rec : records) ApplyConnectionsAndProxy(options, defaultConnections, *rec);
}

bool TJobSession::ApplyJobTrust(const char* command, const TJobOptions& options, TJobData& job) {
    // The message shows job 0 when the job has no Data record.
    if (SaveJobTrust(*manager_, job, options.Trust)) return true;
    std::fprintf(stderr, "tarvolin-cli %s: cannot store the certificate options of job %d in %s\n", command,
                 job.Data ? job.Data->JobID : 0, manager_->DownloadDir().c_str());
    return false;
}

bool TJobSession::ApplyJobRequest(const char* command, const TJobOptions& options, TJobData& job) {
    int32_t exdNumber = 0;
    if (job.Data) {
        // ExdNumber is read under the job's lock; the job's own stored request is loaded, and the
        // command-line request options are merged on top of it.
        std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
        exdNumber = job.Data->ExdNumber;
    }
    const TJobRequest own = OwnJobRequest(manager_->DownloadDir(), exdNumber);
    if (SaveJobRequest(*manager_, job, MergeJobRequest(own, options.Request))) return true;
    std::fprintf(stderr, "tarvolin-cli %s: cannot store the request headers of job %d in %s\n", command,
                 job.Data ? job.Data->JobID : 0, manager_->DownloadDir().c_str());
    return false;
}

std::string WaitListPath(const std::string& workDir) {
    return JoinLocalPath(JoinLocalPath(workDir, kDownloadDirName), kWaitListFile);
}

std::vector<int32_t> ReadWaitList(const std::string& workDir) {
    std::vector<int32_t> ids;
    std::ifstream in(WaitListPath(workDir));
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // Lines that are not 1 to 9 digits are skipped, so stoi cannot overflow; a repeated ID
        // keeps its first position. A missing file gives an empty list.
        if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int32_t id = std::stoi(line);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

std::vector<int32_t> TJobSession::LoadWaitList() const { return ReadWaitList(workDir_); }

void TJobSession::SaveWaitList(const std::vector<int32_t>& ids) const {
    std::string text;
    for (int32_t id : ids) text += std::to_string(id) + "\n";
    // An atomic write leaves either the old list or the new one on disk. A failure only produces a
    // warning.
    if (!WriteFileAtomically(WaitListPath(workDir_), text))
        std::fprintf(stderr, "tarvolin-cli: cannot write %s\n", WaitListPath(workDir_).c_str());
}

// ---- signals ----

TSignalGuard::TSignalGuard() {
    // SIGINT and SIGTERM are blocked so they stay pending until Wait takes them with sigtimedwait,
    // instead of ending the process. Threads started while the guard exists inherit this mask. The
    // destructor puts back the old mask.
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
}

TSignalGuard::~TSignalGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int TSignalGuard::Wait(std::chrono::milliseconds timeout) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The timeout is split into seconds and nanoseconds: 1500 ms becomes 1 s plus 500000000 ns.
    ts.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
    const int sig = sigtimedwait(&set_, nullptr, &ts);
    // A timeout or an error gives 0; otherwise the caught signal number is returned.
    return sig > 0 ? sig : 0;
}

// ---- running ----

namespace {

std::string Quoted(const std::string& arg) {
    // A word without shell-special characters stays bare. Any other word, and an empty one, is
    // single-quoted, with each ' written as '\'' so "it's" becomes 'it'\''s'.
    if (!arg.empty() && arg.find_first_of(" \t\"'\\$`!*?&;|<>()#~") == std::string::npos) return arg;
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

std::string CommandLineOf(const CliContext& ctx, const std::string& command, const Args& args) {
    std::string line = "tarvolin-cli";
    const auto add = [&line](const std::string& word) {
        line += ' ';
        line += word;
    };
    // The global --registry and --data options are repeated, so the printed resume command reaches
    // the same store.
    if (!ctx.registry.empty()) {
        add("--registry");
        add(Quoted(ctx.registry));
    }
    if (!ctx.dataDir.empty()) {
        add("--data");
        add(Quoted(ctx.dataDir));
    }
    add(command);
    for (const std::string& a : args) add(Quoted(a));
    return line;
}

// Each log line starts with a one-character mark, where ')' marks an error, followed by the
// fixed-width stamp. Stamps compare as strings, and >= lets the later of two equal stamps win; an
// empty best gives "", which every stamp passes.
std::string LastErrorLine(TJobData& job, bool errorsOnly) {
    if (!job.Driver) return {};
    // The stamp after the mark sorts by time; the later line wins a tie. Some failures
    // (a missing file) are logged as ordinary lines: then the last line of any kind.
    constexpr size_t kStampLength = 19;  // "YYYY-MM-DD hh:mm:ss"
    std::string lastError, lastAny;
    for (const auto& conn : job.Driver->CopyConnLogs())
        for (const std::string& line : conn) {
            if (line.empty()) continue;
            const std::string text = line.substr(1);
            const std::string stamp = text.substr(0, kStampLength);
            if (line[0] == ')' && stamp >= lastError.substr(0, kStampLength)) lastError = text;
            if (stamp >= lastAny.substr(0, kStampLength)) lastAny = text;
        }
    // With errorsOnly the error line is returned even when it is empty.
    return lastError.empty() && !errorsOnly ? lastAny : lastError;
}

namespace {

// The state RunJobs keeps for each requested job from tick to tick.
struct TWatch {
    int32_t ID = 0;
    std::string URL;
    TProgressItem Item;
    // Seen is set once the job was observed running or waiting, so that only afterwards does
    // Stopped count as its end.
    bool Seen = false;
    bool Finished = false;
    bool Completed = false;
    // The category the job was filed into, from OnJobFiled; 0 means it was not filed.
    int32_t FiledClass = 0;
    int64_t CompletedAtMs = -1;
    // A running job that has stopped moving shows the cause its connections retry for.
    int64_t LastDone = -1;
    int64_t MovedAtMs = 0;
    int64_t CauseReadAtMs = 0;
    std::string Cause;
};

// How long a completed job may wait to be filed before it counts as done anyway.
constexpr int64_t kFileWaitMs = 2000;
// How long a run goes without new data before the progress line names the cause, and
// how often that cause is read again from the connections' logs.
constexpr int64_t kStalledMs = 1000;
constexpr int64_t kCauseReadMs = 500;

TProgressItem ItemOf(const TJobSnapshot& s) {
    TProgressItem i;
    i.ID = s.JobID;
    i.Name = s.FileName;
    i.FileSize = s.FileSize;
    i.DoneSize = s.DoneSize;
    i.State = s.State;
    i.Connections = s.Connections;
    i.BlockMap = s.BlockMap;
    return i;
}

std::string PartialPathOf(TGloatData& manager, int32_t id) {
    TJobData* job = manager.FindJob(id);
    if (!job || !job->Data) return {};
    std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
    return JobFilePath(job->Data->SavePath, job->Data->TempFileName);
}

// Waits until the next tick is due. A run that has just ended is taken in at once (the
// manager's next tick files it and hands its slot to a waiting job), so a finished
// download never waits for the timer; the timer paces everything else. The manager has
// no call to wake us, so the wait looks every couple of milliseconds.
int WaitForTick(TGloatData& manager, TSignalGuard& signals, int& quickTicks) {
    // A bound on ticks in a row, should a run stay unseen (an entry being edited).
    constexpr int kMaxQuickTicks = 64;
    // The signal wait runs in 2 ms slices, so an ended run is noticed within a couple of
    // milliseconds.
    constexpr auto kSlice = std::chrono::milliseconds(2);
    const auto due = std::chrono::steady_clock::now() + kTickInterval;
    for (;;) {
        // quickTicks counts early ticks in a row; it is reset only when the full interval runs
        // out.
        if (quickTicks < kMaxQuickTicks && manager.RunEndedUnseen()) {
            ++quickTicks;
            return 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            due - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            quickTicks = 0;
            return 0;
        }
        // A caught signal ends the wait at once.
        if (const int sig = signals.Wait(std::min(left, std::chrono::milliseconds(kSlice))); sig != 0)
            return sig;
    }
}

} // namespace

TRunResult RunJobs(TGloatData& manager, const std::vector<int32_t>& jobIDs, TSignalGuard& signals,
                   const std::string& resumeHint) {
    TRunResult result;
    std::vector<TWatch> watches;
    for (int32_t id : jobIDs) {
        TWatch w;
        w.ID = id;
        // The first frame takes name and size from the stored record, before any snapshot exists.
        // An unknown ID keeps an empty watch, which the first pass marks as finished because the
        // ID is not in the running list.
        if (TJobData* job = manager.FindJob(id)) {
            std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
            w.URL = job->Data->URL;
            w.Item.ID = id;
            w.Item.Name = job->Data->FileName;
            w.Item.FileSize = job->Data->FileSize;
            w.Item.DoneSize = job->Data->DoneSize;
            w.Item.State = job->Data->State;
        }
        watches.push_back(std::move(w));
    }
    auto findWatch = [&](int32_t id) -> TWatch* {
        for (TWatch& w : watches)
            if (w.ID == id) return &w;
        return nullptr;
    };
    bool filed = false;  // since the view was last drawn
    // The callback captures locals by reference and sets filed, so the view is redrawn at once; it
    // is cleared before RunJobs returns.
    manager.OnJobFiled = [&](int32_t jobID, int32_t classID, int64_t fileSize) {
        if (TWatch* w = findWatch(jobID)) {
            filed = true;
            w->Finished = w->Completed = true;
            w->FiledClass = classID;
            w->Item.State = kJobCompleted;
            // A short run may start and end between two looks: its size comes from here.
            w->Item.FileSize = fileSize;
            w->Item.DoneSize = fileSize;
            w->Item.BlockMap.assign(w->Item.BlockMap.size(), 252);
        }
    };

    const auto [columns, rows] = TerminalSize();
    TProgressView view(isatty(STDOUT_FILENO) == 1, columns, rows);
    auto items = [&] {
        std::vector<TProgressItem> out;
        for (const TWatch& w : watches) out.push_back(w.Item);
        return out;
    };
    int sig = 0;
    int quickTicks = 0;
    uint64_t lastRender = 0;
    for (;;) {
        manager.Tick();
        // The view is drawn at its cadence, and at once when a job's state changed.
        bool changed = lastRender == 0 || std::exchange(filed, false);
        // Only the watched jobs still going are looked at, through one map of the list:
        // a batch of thousands must not cost a pass over the list per job per tick.
        std::unordered_map<int32_t, TJobData*> byID;
        for (auto& job : manager.RunningList())
            if (job->Data) byID.emplace(job->Data->JobID, job.get());
        for (TWatch& w : watches) {
            if (w.Finished) continue;
            const auto found = byID.find(w.ID);
            if (found == byID.end()) {
                w.Finished = true;  // left the running list without completing
                continue;
            }
            TJobData& job = *found->second;
            {
                // A job still waiting for its slot has nothing new to show: no snapshot
                // (a batch of thousands waits through thousands of ticks).
                std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
                // Only a job that is still waiting, was waiting at the last look, is not running
                // and has no driver is skipped.
                if (job.Data->State == kJobWaiting && w.Item.State == kJobWaiting && job.Data->Running != 1 &&
                    !job.Driver)
                    continue;
            }
            const int32_t stateBefore = w.Item.State;
            TJobSnapshot snap = manager.SnapshotOfJob(job);
            // The driver's live block map replaces the snapshot's. When both are empty, the
            // earlier map is kept so the bar does not go blank.
            if (job.Driver) snap.BlockMap = job.Driver->CopyBlockMap();
            std::vector<uint8_t> keepMap;
            if (snap.BlockMap.empty()) keepMap = std::move(w.Item.BlockMap);
            w.Item = ItemOf(snap);
            if (w.Item.BlockMap.empty()) w.Item.BlockMap = std::move(keepMap);
            w.Seen |= snap.State == kJobRunning || snap.State == kJobWaiting;
            changed = changed || w.Item.State != stateBefore;
            // LastDone starts at -1, so the first running look counts as movement. After 1 s
            // without new data the cause is read again, at most every 500 ms.
            if (snap.Running) {
                const int64_t now = static_cast<int64_t>(NowMs());
                if (w.Item.DoneSize != w.LastDone) {
                    w.LastDone = w.Item.DoneSize;
                    w.MovedAtMs = now;
                    w.Cause.clear();
                } else if (now - w.MovedAtMs >= kStalledMs && now - w.CauseReadAtMs >= kCauseReadMs) {
                    w.CauseReadAtMs = now;
                    w.Cause = LastErrorLine(job, true);
                    // The line's time stamp says nothing on a live progress line.
                    constexpr size_t kStamp = 19;  // "YYYY-MM-DD hh:mm:ss"
                    // This strips the stamp and its " : " separator, 22 characters in all, when
                    // the line has that form.
                    if (w.Cause.size() > kStamp + 3 && w.Cause.compare(kStamp, 3, " : ") == 0)
                        w.Cause.erase(0, kStamp + 3);
                }
                w.Item.LastError = w.Cause;
                continue;
            }
            // A completed job that is never filed counts as done once it has stayed completed for
            // more than 2 s.
            if (snap.State == kJobCompleted) {
                // Filing it (OnJobFiled) is the manager's next step; a job that is
                // never filed still counts once it has stayed completed a while.
                const int64_t now = static_cast<int64_t>(NowMs());
                if (w.CompletedAtMs < 0) w.CompletedAtMs = now;
                if (now - w.CompletedAtMs > kFileWaitMs) w.Finished = w.Completed = true;
            } else if (snap.State == kJobFailed) {
                w.Finished = true;
                // For a failed job the last error line is taken, or the last line of any kind when
                // no error-marked line exists.
                w.Item.LastError = LastErrorLine(job);
            } else if (snap.State == kJobStopped && w.Seen) {
                w.Finished = true;
            }
        }
        // The loop ends once every watch is finished; otherwise it redraws when something changed,
        // when all is done, or once per interval.
        const bool finished = std::all_of(watches.begin(), watches.end(), [](const TWatch& w) { return w.Finished; });
        const uint64_t now = NowMs();
        if (changed || finished || now - lastRender >= static_cast<uint64_t>(kTickInterval.count())) {
            Write(view.Render(items(), now));
            lastRender = now;
        }
        if (finished) break;
        if ((sig = WaitForTick(manager, signals, quickTicks)) != 0) break;
    }

    // On a signal, every job is stopped, and the manager keeps ticking for up to 30 s while the
    // jobs end. A second signal ends the process at once with _Exit, skipping destructors.
    // Afterwards progress and job order are saved, and the unfinished items are read again from
    // their records.
    if (sig != 0) {
        result.Interrupted = true;
        Write(view.Final(items(), NowMs()));
        std::fprintf(stderr, "tarvolin-cli: stopping the downloads and saving their progress "
                             "(press Ctrl-C again to quit at once)...\n");
        manager.StopAll();
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        while (!manager.AllEnded() && std::chrono::steady_clock::now() < deadline) {
            if (signals.Wait(kTickInterval) != 0) {
                std::fprintf(stderr, "tarvolin-cli: quit without waiting; progress saved up to the last map write\n");
                std::_Exit(kExitFailed);
            }
            manager.Tick();
        }
        manager.Tick();
        manager.SaveAllProgress();
        manager.Store().SaveJobOrder();
        for (TWatch& w : watches) {
            if (w.Completed) continue;
            if (TJobData* job = manager.FindJob(w.ID)) {
                std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
                w.Item.DoneSize = job->Data->DoneSize;
                w.Item.FileSize = job->Data->FileSize;
                w.Item.State = job->Data->State;
            }
        }
    }

    Write(view.Final(items(), NowMs()));
    // Where each filed job went: each category is read once, and a URL's last job there
    // (the one filed last) names the file.
    std::unordered_map<int32_t, std::unordered_map<std::string, std::string>> filedPaths;
    for (const TWatch& w : watches) {
        if (!w.Completed || w.FiledClass == 0 || filedPaths.count(w.FiledClass)) continue;
        auto& paths = filedPaths[w.FiledClass];
        for (const TJobSnapshot& s : manager.ClassSnapshot(w.FiledClass))
            paths[s.URL] = JoinLocalPath(s.SavePath, s.FileName);
    }
    for (TWatch& w : watches) {
        if (w.Completed) {
            result.Completed.push_back(w.ID);
            if (w.FiledClass != 0) {
                const auto& paths = filedPaths[w.FiledClass];
                if (auto it = paths.find(w.URL); it != paths.end())
                    std::printf("[%d] saved as %s\n", w.ID, it->second.c_str());
            }
            continue;
        }
        // Each unfinished job is reported as failed with its error, as kept with its partial file
        // when the run was interrupted, or as not completed.
        result.Unfinished.push_back(w.ID);
        if (w.Item.State == kJobFailed) {
            std::fprintf(stderr, "tarvolin-cli: [%d] %s failed: %s\n", w.ID, w.Item.Name.c_str(),
                         w.Item.LastError.empty() ? "no error line was logged" : w.Item.LastError.c_str());
        } else if (result.Interrupted) {
            const std::string partial = PartialPathOf(manager, w.ID);
            std::printf("[%d] %s: %s done, kept in %s\n", w.ID, w.Item.Name.c_str(),
                        TProgressView::FormatBytes(w.Item.DoneSize).c_str(), partial.c_str());
        } else {
            std::fprintf(stderr, "tarvolin-cli: [%d] %s did not complete\n", w.ID, w.Item.Name.c_str());
        }
    }
    if (result.Interrupted) std::printf("Stopped. To resume: %s\n", resumeHint.c_str());
    std::fflush(stdout);
    // The callback refers to this function's locals, so it must not outlive this call.
    manager.OnJobFiled = nullptr;
    return result;
}

} // namespace tq::cli
