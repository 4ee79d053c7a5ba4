// tarvolin-cli sync: the one-key synchronisation. For every checked main site of
// "UpdataNow.dat" (or the sites named) the local files that were never uploaded to the
// site, or that differ by its own conditions from what was last uploaded, become a job
// in the transfer queue ("<site>网站同步"), copied for every checked mirror site; the
// jobs run at once and are named "<site>传送" when done. Nothing is ever deleted.

#include "cli/Commands.h"
#include "cli/JobSession.h"
#include "cli/QueueLock.h"
#include "cli/SiteLookup.h"

#include "config/TQnOption.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FTPUOLDrive.h"
#include "ftp/ListCache.h"
#include "ftp/SyncJobs.h"
#include "platform/EventLoop.h"
#include "store/TQNCustomDataSaveTree.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tq::cli {

namespace {

// Printed to stdout by -h or --help, which ends the command with exit 0 before any store is read
// or any lock is taken.
constexpr const char* kUsage =
    "usage: tarvolin-cli sync [SITE...] [--dry-run] [-v]\n"
    "The one-key synchronisation: for each checked main site of the synchronisation\n"
    "list (UpdataNow.dat), or for each SITE named (ID or caption), the local files of\n"
    "its local directory that were never uploaded to its remote directory, or that\n"
    "differ from what was last uploaded by the site's own compare conditions, are\n"
    "uploaded; the checked mirror sites of a listed main site get the same files.\n"
    "Nothing is deleted, no question is asked. A job without differences shows\n"
    "无新文件. --dry-run prints the items and queues nothing.\n"
    "Exit codes: 0 done, 1 an upload failed or a store cannot be read, 2 usage errors\n"
    "and unknown sites.\n";

// Usage and Failed both print to stderr with the command prefix and return their exit code (2 and
// 1), so a caller can write return Usage(...) in one step.
int Usage(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli sync: %s\n", message.c_str());
    return kExitUsage;
}

int Failed(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli sync: %s\n", message.c_str());
    return kExitFailed;
}

// Prints the job's name and kind, then walks Children depth first, indenting two spaces per level;
// for example, a file inside one folder of the job is printed at depth 2 with four spaces, marked
// 上传 with its local source and remote target.
void PrintJob(const TQNUOLCmddo& job) {
    std::printf("%s  %s\n", PrintableText(job.Texts[qcName]).c_str(), job.Texts[qcKind].c_str());
    // A std::function is used because a plain lambda cannot name itself for the recursive call.
    std::function<void(const TQNUOLCmddo&, int)> show = [&](const TQNUOLCmddo& item, int depth) {
        for (const auto& c : item.Children) {
            const TQNCmdDo& cmd = c->Cmd();
            std::printf("%*s%s  %s  %s\n", depth * 2, "", c->IsFolder() ? "目录" : "上传",
                        PrintableText(JoinLocalPath(cmd.SourceEntry.Dir, cmd.SourceEntry.FileName)).c_str(),
                        PrintableText(JoinRemotePath(cmd.TargetDir, cmd.TargetName)).c_str());
            show(*c, depth + 1);
        }
    };
    show(job, 1);
}

} // namespace

// The run has a fixed order. Arguments are read, then the sites are collected and checked, then
// the queue lock is taken and the queue file loaded. After that the jobs are built and printed.
// Unless --dry-run is given, the jobs are run to the end, the queue is saved and one result line
// per job is printed.
int CmdSync(const CliContext& ctx, const Args& args) {
    bool dryRun = false, verbose = false;
    std::vector<std::string> names;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (w == "--dry-run") dryRun = true;
        else if (w == "-v") verbose = true;
        else if (w.size() > 1 && w[0] == '-') return Usage("unknown option " + w);
        else names.push_back(w);
    }
    const std::string workDir = WorkDirOf(ctx);
    const std::string dataDir = JoinLocalPath(workDir, kFtpDataDirName);

    // The sites: main sites with their mirrors.
    struct TMain {
        TFTPMangeData Site;
        std::vector<TFTPMangeData> Mirrors;
    };
    std::vector<TMain> mains;
    int exitCode = kExitOk;
    std::string ignored;
    // Named sites become main sites without mirrors; the first lookup that fails returns its own
    // exit code and nothing later runs.
    if (!names.empty()) {
        for (const std::string& n : names) {
            TMain m;
            if (!LoadStoredSite(ctx, n, m.Site, ignored, exitCode)) return exitCode;
            mains.push_back(std::move(m));
        }
    } else {
        // Without names, the checked entries of UpdataNow.dat supply the main site and its
        // mirrors; both are looked up by their numeric ID turned into a string.
        for (const TOneKeyRun& run : CheckedOneKeySites(ReadUpdateNowList(JoinLocalPath(dataDir, kUpdateNowFile)))) {
            TMain m;
            if (!LoadStoredSite(ctx, std::to_string(run.MainID), m.Site, ignored, exitCode)) return exitCode;
            for (int32_t id : run.MirrorIDs) {
                TFTPMangeData mirror;
                if (!LoadStoredSite(ctx, std::to_string(id), mirror, ignored, exitCode)) return exitCode;
                m.Mirrors.push_back(std::move(mirror));
            }
            mains.push_back(std::move(m));
        }
        if (mains.empty()) return Failed("no site is checked in the synchronisation list (" + std::string(kUpdateNowFile) + ")");
    }
    // Every site's local directory is checked before the data directory is made or the lock taken,
    // so this usage error leaves the queue untouched.
    for (const TMain& m : mains)
        if (Trim(m.Site.LocalPath).empty()) return Usage("site " + m.Site.SiteName + " has no local directory");

    if (!ForceDirectories(dataDir, 0700)) return Failed("cannot make " + dataDir);
    // Polled by the timer below: a nonzero result from Wait with a zero timeout counts as an
    // interrupt.
    TSignalGuard signals;
    // The queue file is shared with "queue": one process at a time.
    TQueueLock lock(dataDir);
    if (!lock.Held()) return Failed("the queue is running in another process");

    TEventLoop loop;
    TFTPUOLDrive queue(loop, dataDir);
    std::string error;
    // The existing queue file is loaded before any job is built; a load error stops here and names
    // the file.
    if (!queue.LoadQueue(error)) return Failed(error + " (" + queue.QueueFilePath() + ")");

    std::vector<TQNUOLCmddo*> jobs;
    for (const TMain& m : mains) {
        // value_or("") turns a missing cache folder into the empty string, which the next line
        // refuses with exit 1.
        const std::string folder = SiteCacheFolder(dataDir, m.Site).value_or("");
        if (folder.empty()) return Failed("site " + m.Site.SiteName + " keeps no upload records");
        TQNUOLCmddo* job = BuildOneKeyJob(queue, m.Site, folder);
        jobs.push_back(job);
        // Mirror jobs are built from the main job just made, so each main job is followed by its
        // mirror jobs in the list.
        for (const TFTPMangeData& mirror : m.Mirrors) jobs.push_back(BuildMirrorJob(queue, *job, mirror));
    }
    for (TQNUOLCmddo* job : jobs) PrintJob(*job);
    if (dryRun) return kExitOk;  // nothing saved: the jobs were only shown

    TQNoption options;
    queue.Limits = LoadQueueLimits(options);
    queue.Limits.IntervalOn = false;
    queue.DriveSettings = LoadDriveSettings(options);
    const bool tty = ::isatty(STDOUT_FILENO) != 0;
    // An item result is printed only when stdout is a terminal or -v is given, and never for
    // folders; any state other than Done or Failed is shown as 跳过.
    queue.OnItemEnded = [&](TQNUOLCmddo& item) {
        if ((!tty && !verbose) || item.IsFolder()) return;
        const TQNCmdDo& c = item.Cmd();
        std::printf("[%s] %s\n", c.ItemState == QState::Done ? "完成" : c.ItemState == QState::Failed ? "失败" : "跳过",
                    PrintableText(JoinRemotePath(c.TargetDir, c.TargetName)).c_str());
        std::fflush(stdout);
    };
    bool ended = false, interrupted = false;
    queue.OnSyncEnded = [&] { ended = true; };
    // Each tick advances the queue and polls for a signal; the interrupted flag makes StopItems
    // run only once, for the ids of all jobs of this run.
    const auto timer = loop.AddTimer(200, [&] {
        queue.QueueTick();
        if (signals.Wait(std::chrono::milliseconds(0)) != 0 && !interrupted) {
            interrupted = true;
            std::vector<uint32_t> ids;
            for (TQNUOLCmddo* j : jobs) ids.push_back(j->Id);
            queue.StopItems(ids);
        }
    }, true);
    queue.StartSync(jobs);
    // The loop waits until the sync has ended or was interrupted and no item is still running; the
    // one-year limit leaves the wait in practice unbounded.
    loop.PumpUntil([&] { return (ended || interrupted) && !queue.AnyRunning(); }, std::chrono::hours(24 * 365));
    loop.CancelTimer(timer);
    // A last tick runs after the timer is cancelled, before the workers are shut down and the
    // queue is saved.
    queue.QueueTick();
    queue.ShutdownWorkers();
    // A failed save only warns; the exit code still comes from the job states below.
    if (!queue.SaveQueue()) std::fprintf(stderr, "tarvolin-cli sync: cannot write %s\n", queue.QueueFilePath().c_str());
    // An interrupt alone makes the result 1. Any job whose state is not Done or DirDone does too:
    // a main job Done with a mirror job Failed prints 完成 and 未完成 and returns 1.
    bool ok = !interrupted;
    for (TQNUOLCmddo* job : jobs) {
        const uint8_t s = job->Cmd().ItemState;
        if (s != QState::Done && s != QState::DirDone) ok = false;
        std::printf("%s  %s\n", PrintableText(job->Texts[qcName]).c_str(),
                    s == QState::Done || s == QState::DirDone ? "完成" : "未完成");
    }
    return ok ? kExitOk : kExitFailed;
}

} // namespace tq::cli
