// The one-key synchronisation's comparison on a site of 20,000 files in 200 folders of
// which 10 changed since they were uploaded: the local tree scanned, the upload records
// of every folder read, the pairs compared and the job built in the transfer queue.
// The target: under one second.

#include "foundation/PathUtils.h"
#include "ftp/FTPUOLDrive.h"
#include "ftp/ListCache.h"
#include "ftp/SyncJobs.h"
#include "platform/EventLoop.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 200 folders of 100 files each make the site's 20,000 files.
constexpr int kFolders = 200, kPerFolder = 100;

// Built once: a local tree of 200 folders, cached listings of the matching remote folders under
// /pub, and a site whose local and remote paths point at them.
struct TSyncSite {
    std::string root, local, siteFolder;
    tq::TFTPMangeData site;

    TSyncSite() {
        char tmpl[] = "/tmp/tq-bench-sync-XXXXXX";
        root = mkdtemp(tmpl);
        local = root + "/local";
        siteFolder = root + "/site";
        mkdir(local.c_str(), 0700);
        tq::EnsureSiteCacheFolders(siteFolder);
        tq::TQNDirBuffList lst, upd;
        for (int d = 0; d < kFolders; ++d) {
            const std::string name = std::string("d").append(std::to_string(d));
            const std::string dir = tq::JoinLocalPath(local, name);
            mkdir(dir.c_str(), 0700);
            std::string listing;
            for (int f = 0; f < kPerFolder; ++f) {
                const std::string file = std::string("f").append(std::to_string(f)).append(".dat");
                // Every file is 3 bytes except f7.dat in d0, d20, ... d180 (d % 20 == 0), which
                // gets 4: ten files in all.
                const int fd = ::open(tq::JoinLocalPath(dir, file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                // Ten files are longer than what was uploaded.
                const bool changed = d % 20 == 0 && f == 7;
                (void)!::write(fd, "abcd", changed ? 4 : 3);
                ::close(fd);
                // Each listing line gives size 3, so the remote side matches the 3-byte files and
                // differs from the ten 4-byte ones by length.
                listing += "-rw-r--r--    1 ftp      ftp             3 Mar  1  2026 " + file + "\r\n";
            }
            tq::SaveCachedListing(siteFolder, "/pub/" + name, listing, lst);
        }
        std::string top;
        for (int d = 0; d < kFolders; ++d)
            top.append("drwxr-xr-x    2 ftp      ftp          4096 Mar  1  2026 d").append(std::to_string(d)).append("\r\n");
        // The listing of /pub itself names the 200 folders as directories, so the remote tree
        // reaches each /pub/dN.
        tq::SaveCachedListing(siteFolder, "/pub", top, lst);
        // Runs after every listing, the top one included, has been saved.
        tq::ConvertListCacheToUploadRecords(siteFolder, 0, upd, {});
        site.SiteName = "基准";
        site.LocalPath = local;
        site.RemotePath = "/pub";
        tq::SetSiteOption(site, tq::SiteOpt::LenCompare, 3);
        tq::SetSiteOption(site, tq::SiteOpt::DateCompare, 7);
        tq::SetSiteOption(site, tq::SiteOpt::CompareMode, 1);
    }
    ~TSyncSite() { std::system(("rm -rf '" + root + "'").c_str()); }
};

void BM_OneKeyJob20000Files10Changed(benchmark::State& state) {
    // Static: the 20,000 files are made on the first call only, before the timed loop, and removed
    // at process exit.
    static TSyncSite s;
    tq::TEventLoop loop;
    size_t files = 0;
    for (auto _ : state) {
        // A fresh queue each iteration, so every job is built into an empty queue and the count
        // covers that job alone.
        tq::TFTPUOLDrive queue(loop, s.root + "/ftpData");
        tq::TQNUOLCmddo* job = tq::BuildOneKeyJob(queue, s.site, s.siteFolder);
        files = 0;
        queue.ForEach([&](tq::TQNUOLCmddo& item) { files += item.IsFolder() ? 0 : 1; });
        benchmark::DoNotOptimize(job);
    }
    state.counters["queued_files"] = double(files);
    // files holds the last iteration's count of non-folder items, which must be exactly the ten
    // 4-byte files.
    if (files != 10) state.SkipWithError("the job does not hold the ten changed files");
}
BENCHMARK(BM_OneKeyJob20000Files10Changed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
