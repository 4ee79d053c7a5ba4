// Site store: opening a store of 10,000 sites in 100 folders and listing the tree with
// each site's server (every record read), as "tarvolin-cli site list" does; adding a
// site; taking and leaving the store's lock for a change; packing the store.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "foundation/PathUtils.h"
#include "ftp/FtpMangeSave.h"

namespace {

using namespace tq;

constexpr int kSites = 10000;
constexpr int kFolders = 100;

// Builds the store once: 100 folders under the root, 100 sites in each, every site
// edited once (so half the data file is superseded records, as in a store in use).
class BenchSites {
public:
    BenchSites() {
        char tmpl[] = "/tmp/tq-bench-sites-XXXXXX";
        root_ = mkdtemp(tmpl);
        TFtpMangeSave store;
        store.OpenStore(FtpData(), TSiteStoreAccess::Write);
        for (int f = 0; f < kFolders; ++f) {
            TQNIndexData* folder = store.AddFolder(*store.Root(), "文件夹" + std::to_string(f));
            for (int s = 0; s < kSites / kFolders; ++s) {
                auto site = NewFTPMangeData();
                site->SiteName = "站点 " + std::to_string(f) + "-" + std::to_string(s);
                site->ServerName = "ftp" + std::to_string(s) + ".mirror.example.net";
                site->UserName = "user" + std::to_string(s);
                site->PassWord = "password" + std::to_string(s);
                site->RemotePath = "/pub/" + std::to_string(s);
                TQNIndexData* node = store.AddSite(*folder, std::move(site));
                auto changed = std::make_unique<TFTPMangeData>(*store.SiteData(*node));
                changed->LocalPath = "/home/u/sites/" + std::to_string(s);
                store.ChangeSite(*node, *changed);
            }
        }
        store.SaveTree();
    }
    ~BenchSites() { DeleteDirTree(root_); }
    const std::string& Root() const { return root_; }
    std::string FtpData() const { return root_ + "/ftpData"; }

private:
    std::string root_;
};

BenchSites& Sites() {
    static BenchSites sites;
    return sites;
}

// Open, then one line per node with its server (every site record read lazily).
void BM_OpenAndListTree(benchmark::State& state) {
    const std::string dir = Sites().FtpData();
    for (auto _ : state) {
        TFtpMangeSave store;
        if (!store.OpenStore(dir, TSiteStoreAccess::Read)) state.SkipWithError("open failed");
        std::string out;
        size_t sites = 0;
        store.Tree().ForEach([&](TQNTreeNode& n) {
            out += std::to_string(n.Data->ID) + "  " + n.Data->Caption;
            if (!n.Data->IsClass) {
                const TFTPMangeData* d = store.SiteData(*n.Data);
                out += "  " + d->ServerName + ":" + d->Port;
                ++sites;
            }
            out += "\n";
        });
        benchmark::DoNotOptimize(out);
        if (sites != kSites) state.SkipWithError("wrong site count");
    }
}
BENCHMARK(BM_OpenAndListTree)->Unit(benchmark::kMillisecond);

// A new site: its working folder, two appended records, and the tree saved.
void BM_AddSite(benchmark::State& state) {
    TFtpMangeSave store;
    store.OpenStore(Sites().FtpData(), TSiteStoreAccess::Write);
    TQNIndexData* folder = store.FindByCaption("文件夹0").front();
    int n = 0;
    for (auto _ : state) {
        auto site = NewFTPMangeData();
        site->SiteName = "new " + std::to_string(n++);
        store.AddSite(*folder, std::move(site));
        store.SaveTree();
    }
}
BENCHMARK(BM_AddSite)->Unit(benchmark::kMicrosecond)->Iterations(100);

// The lock round of a change on a store kept open (a window's): the lock file opened
// and locked, the tree and record files compared with what the store read, unlocked.
void BM_BeginEndWrite(benchmark::State& state) {
    TFtpMangeSave store;
    if (!store.OpenStore(Sites().FtpData(), TSiteStoreAccess::Read)) state.SkipWithError("open failed");
    for (auto _ : state) {
        bool reloaded = false;
        if (!store.BeginWrite(&reloaded) || reloaded) state.SkipWithError("lock failed or store reread");
        store.EndWrite();
    }
}
BENCHMARK(BM_BeginEndWrite)->Unit(benchmark::kMicrosecond);

// Packing: every record read, three files written, read back and swapped in.
void BM_PackSiteStore(benchmark::State& state) {
    for (auto _ : state)
        if (!PackSiteStore(Sites().Root())) state.SkipWithError("pack failed");
}
BENCHMARK(BM_PackSiteStore)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
