// tarvolin-cli get: adds download jobs and runs them to their end with a progress display.

#include "cli/Commands.h"
#include "cli/JobSession.h"

#include "foundation/PathUtils.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tq::cli {

namespace {

// Downloads URLs as jobs and waits for them all. ReadJobCommand parses the options and builds one
// record per URL, and a TJobSession opens the store. Each record is sorted as a resume of a
// running-list job, a new job, or a repeat of a URL already given. All new jobs go to AddNewJobs
// in one batch. Duplicates are checked against completed files through TFinishedFiles, which reads
// the store only when first asked. RunJobs then drives the collected IDs under the signal guard
// created first.
constexpr const char* kUsage =
    "usage: tarvolin-cli get URL... [-n CONNS] [-d DIR] [-o NAME] [--proxy PROXY]\n"
    "                            [--ca-certificate FILE] [--insecure]\n"
    "                            [--header 'NAME: VALUE']... [--user-agent TEXT]\n"
    "                            [--cookie 'A=B; C=D']\n"
    "Downloads http://, https://, ftp://, ftps:// (FTP with implicit TLS, port 990)\n"
    "and ftpes:// (FTP that must switch to TLS, port 21) URLs and waits until every\n"
    "job has ended.\n"
    "  -n CONNS       connections per job, 1 to 99 (default: the new-download\n"
    "                 default LastDLTreeNumber, else 5)\n"
    "  -d DIR         folder to save into (default: the current folder)\n"
    "  -o NAME        file name, with one URL only (default: the URL's file name,\n"
    "                 or index.htm); a taken name is never replaced: the file\n"
    "                 becomes NAME1, NAME2, ...\n"
    "  --proxy PROXY  TYPE://[user[:password]@]host:port with TYPE http (GET proxy),\n"
    "                 connect (CONNECT tunnel), socks4 or socks5; added to the proxy\n"
    "                 list of the options, or an equal entry there reused\n"
    "  --ca-certificate FILE\n"
    "                 trust the CA certificates in FILE (PEM) instead of the system's\n"
    "                 for the TLS connections of these jobs (default: the option\n"
    "                 CAFile, else the system's)\n"
    "  --insecure     check no server certificate for these jobs: anyone on the way\n"
    "                 can read and change the transfer; every connection warns\n"
    "                 (the option NoCertCheck does the same for every job)\n"
    "  --header 'NAME: VALUE'\n"
    "                 send this header with every HTTP(S) request of these jobs;\n"
    "                 repeatable. It replaces the program's own header of that name\n"
    "                 (Accept, Referer, User-Agent, Cookie...), never adds a second.\n"
    "                 Host, Range, If-Range, Content-Length, Transfer-Encoding and\n"
    "                 Connection are the program's own and are refused\n"
    "  --user-agent TEXT\n"
    "                 the User-Agent of these jobs (default: the option UserAgent,\n"
    "                 else Tarvolin/VERSION); sent after redirects too\n"
    "  --cookie 'A=B; C=D'\n"
    "                 send this Cookie header with these jobs' requests\n"
    "Headers and cookies go to the URL's own host only: after a redirect to another\n"
    "host, or from https:// to http://, they are left out. Values holding a line\n"
    "break (CR or LF) or NUL are refused.\n"
    "The certificate options are kept with each job, for a later run too; a resumed\n"
    "job takes those of the command that resumes it. The header options are kept\n"
    "with each job as well, and a job resumed by a command without them (a plain\n"
    "get URL, run, or the window) sends them again; given when resuming, each of\n"
    "--header (all of them), --user-agent and --cookie replaces the job's own, and\n"
    "an empty --user-agent or --cookie takes it away.\n"
    "A URL already in the running list is resumed, not added again. A URL downloaded\n"
    "before is reported and counts as done when its file still exists.\n"
    "Progress is redrawn in place on a terminal, else printed as a line per job\n"
    "every 3 s and on every change of state. Ctrl-C or SIGTERM stops the jobs and\n"
    "saves their progress: the same command resumes them; a second Ctrl-C quits at\n"
    "once. Exit code 0 when every job completed, 1 otherwise, 2 for a usage error.\n";

// URLs finished before, read from the store on the first question: each URL's
// completed files, the categories in tree order. One read serves a whole batch.
class TFinishedFiles {
public:
    // Holds the manager by reference, so the manager must outlive this object.
    explicit TFinishedFiles(TGloatData& manager) : manager_(manager) {}

    // The path of the URL's completed file when that still exists.
    std::string Of(const std::string& url) {
        // Loading is deferred until the first call, so a batch with no duplicates never reads the
        // category snapshots.
        if (!loaded_) Load();
        auto it = paths_.find(url);
        if (it == paths_.end()) return {};
        // A URL can have several completed files. The first one that still exists is returned, in
        // category tree order and then snapshot order.
        for (const std::string& path : it->second)
            if (FileExists(path)) return path;
        return {};
    }

private:
    // loaded_ is set first, so even a load that finds nothing is not repeated on later calls.
    void Load() {
        loaded_ = true;
        std::vector<int32_t> classes;
        manager_.Store().Tree().ForEach([&](TQNTreeNode& n) {
            // Only category nodes are collected, and the running list (ActiveClass 1) is excluded.
            // Category IDs are gathered during the tree walk, and snapshots are taken after it.
            if (n.Data && n.Data->IsClass && n.Data->ActiveClass != 1) classes.push_back(n.Data->ID);
        });
        for (int32_t id : classes)
            for (const TJobSnapshot& s : manager_.ClassSnapshot(id))
                if (s.State == kJobCompleted) paths_[s.URL].push_back(JoinLocalPath(s.SavePath, s.FileName));
    }

    TGloatData& manager_;
    bool loaded_ = false;
    // Maps each URL to the candidate paths of its completed files.
    std::unordered_map<std::string, std::vector<std::string>> paths_;
};

} // namespace

int CmdGet(const CliContext& ctx, const Args& args) {
    // Before any thread exists, so that every thread leaves the signals to the loop.
    TSignalGuard signals;

    TJobOptions options;
    std::vector<std::unique_ptr<TDLMangeData>> records;
    // A returned exit code means the command ends here, for help or a usage error, before any
    // store is opened.
    if (const auto exit = ReadJobCommand("get", kUsage, args, options, records)) return *exit;

    TJobSession session(ctx);
    if (!session.Open("get")) return kExitFailed;
    TGloatData& manager = session.Manager();
    // Options are applied to the records before AddNewJobs, so the new jobs are stored with them.
    session.ApplyJobOptions(options, records);

    // The running list's jobs by URL (the last of each), and which records are new:
    // the new ones are added in one batch, so a thousand URLs cost one store write.
    std::unordered_map<std::string, TJobData*> byURL;
    for (auto& job : manager.RunningList())
        if (job->Data) byURL[job->Data->URL] = job.get();
    enum class TKind { Resume, Add, Repeat };
    std::vector<TKind> kinds;
    std::vector<const TDLMangeData*> batch;
    std::unordered_set<std::string> batchURLs;
    // For example, URLs A (already running), B and B become Resume, Add and Repeat. The batch
    // holds only the first B.
    for (const auto& rec : records) {
        if (byURL.count(rec->URL)) {
            kinds.push_back(TKind::Resume);
        } else if (!batchURLs.insert(rec->URL).second) {
            kinds.push_back(TKind::Repeat);  // the same URL twice: one job
        } else {
            kinds.push_back(TKind::Add);
            batch.push_back(rec.get());
        }
    }
    // The results are in batch order. The loop below consumes them with next, only for Add
    // entries, so each result meets its own record.
    const std::vector<TAddJobResult> added = manager.AddNewJobs(batch);

    TFinishedFiles finished(manager);
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> listed;
    int notComplete = 0;
    size_t next = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        TDLMangeData& rec = *records[i];
        if (kinds[i] == TKind::Repeat) continue;
        if (kinds[i] == TKind::Resume) {
            TJobData* existing = byURL[rec.URL];
            const int32_t id = existing->Data->JobID;
            // If a running URL is given twice, both entries are Resume. listed ensures the job is
            // reported and started only once.
            if (!listed.insert(id).second) continue;
            {
                // The job's fields are changed and printed under its lock. The lock is released
                // before ApplyJobTrust and ApplyJobRequest run.
                std::lock_guard<std::recursive_mutex> g(existing->Data->Lock.Mutex);
                TDLMangeData& d = *existing->Data;
                // What this command asks for applies to the resumed run.
                if (options.Connections > 0) d.MaxConnections = options.Connections;
                if (options.UseProxy) {
                    d.UseProxy = 1;
                    // The same proxy entry serves both the HTTP and the FTP side of the job.
                    d.HttpProxyID = d.FtpProxyID = options.Proxy.ID;
                }
                std::printf("[%d] %s: resuming %s\n", id, d.FileName.c_str(), d.URL.c_str());
            }
            session.ApplyJobTrust("get", options, *existing);
            session.ApplyJobRequest("get", options, *existing);
            // A resumed job is started here. Newly added jobs are not started in this loop.
            manager.StartJobs({id});
            ids.push_back(id);
            continue;
        }
        const TAddJobResult& r = added[next++];
        // A duplicate counts as done only while its completed file still exists. Otherwise it is
        // reported as not complete.
        if (r.Status == TAddJobResult::TStatus::Duplicate) {
            const std::string path = finished.Of(rec.URL);
            if (path.empty()) {
                std::fprintf(stderr, "tarvolin-cli get: %s\n", r.Message.c_str());
                ++notComplete;
            } else {
                std::printf("%s (done: %s)\n", r.Message.c_str(), path.c_str());
            }
            continue;
        }
        // Any other status that is not Added counts as not complete and gets no job.
        if (r.Status != TAddJobResult::TStatus::Added) {
            std::fprintf(stderr, "tarvolin-cli get: %s: %s\n", rec.URL.c_str(), r.Message.c_str());
            ++notComplete;
            continue;
        }
        session.ApplyJobTrust("get", options, *r.Job);
        session.ApplyJobRequest("get", options, *r.Job);
        listed.insert(r.JobID);
        ids.push_back(r.JobID);
    }
    std::fflush(stdout);
    // With nothing to run, only the earlier failures decide the exit code. For example, URLs that
    // are all duplicates with existing files exit 0.
    if (ids.empty()) return notComplete ? kExitFailed : kExitOk;

    const TRunResult result = RunJobs(manager, ids, signals, CommandLineOf(ctx, "get", args));
    // Success needs all three: no unfinished job, no earlier failure and no interruption.
    return result.Unfinished.empty() && notComplete == 0 && !result.Interrupted ? kExitOk : kExitFailed;
}

} // namespace tq::cli
