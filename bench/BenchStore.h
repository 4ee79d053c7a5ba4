#pragma once
// A download store the size of a heavy user's, for the window's benchmarks: the running
// category with its list, the other default categories and some of the user's, and one
// very large category, filled through the store's own API with URLs, names, sizes and
// states drawn from a fixed seed. Generating it takes a while, so it is kept under
// $TMPDIR/tarvolin-bench/ui-store/<shape> and reused while the shape is the same.
//
// Layout of a generated folder:
//   <folder>/data/DownLoad/...   the working directory's store (copy it before use: the
//                                program writes progress and the job order back)
//   <folder>/ready               written last; a folder without it is generated again

#include "download/JobFiles.h"
#include "download/TQNDataSaveUnit.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/PathUtils.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::bench {

struct TStoreShape {
    int Categories = 10;        // categories of the tree, the running one included (>= 6)
    int RunningJobs = 1000;     // jobs in the running list
    int StoredJobs = 99000;     // spread evenly over the other Categories - 1
    int BigJobs = 100000;       // one more category of this many (0: none)
    uint32_t Seed = 20240611;

    std::string Key() const {
        // The generator's version goes into the key: a changed generator makes a new store.
        return "v1-c" + std::to_string(Categories) + "-r" + std::to_string(RunningJobs) + "-s" +
               std::to_string(StoredJobs) + "-b" + std::to_string(BigJobs) + "-seed" +
               std::to_string(Seed);
    }
};

// Caption of the large category (the switch target).
inline constexpr const char* kBigClassCaption = "镜像与备份";

inline std::string BenchTempRoot() {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/tarvolin-bench";
}

namespace detail {

struct TKind {
    const char* Ext;
    double MinMiB, MaxMiB;
};

// File kinds a download list is made of, with the sizes they come in.
inline const std::vector<TKind>& Kinds() {
    static const std::vector<TKind> k = {
        {"exe", 0.3, 80},   {"zip", 0.1, 300},  {"rar", 1, 700},     {"mp3", 2.5, 12},
        {"iso", 600, 4400}, {"tar.gz", 0.05, 250}, {"pdf", 0.1, 30}, {"rmvb", 150, 900},
        {"avi", 300, 1400}, {"msi", 1, 120},    {"7z", 0.5, 900},    {"deb", 0.02, 90},
    };
    return k;
}

inline const std::vector<std::string>& Hosts() {
    static const std::vector<std::string> h = {
        "http://download.example.com",     "http://dl2.example.com:8080",  "http://mirror.example.net",
        "http://mirrors.example.edu.cn",   "http://soft.example.org",      "http://files.example.cn",
        "http://cdn-7.example.com",        "http://music.example.net",     "ftp://ftp.example.org",
        "ftp://ftp2.example.edu.cn",       "ftp://mirror.example.net",     "http://www.example.com",
        "http://down.example.com.cn",      "http://d1.example.net",        "ftp://upload.example.com:2121",
        "http://static.example.org",
    };
    return h;
}

inline const std::vector<std::string>& Folders() {
    static const std::vector<std::string> f = {
        "/pub/linux/debian/cd/current/amd64/iso-cd", "/soft/2004/06",   "/downloads/tools",
        "/music/album",                              "/pub/gnu",        "/files/video/2005",
        "/releases/stable",                          "/mp3/%E6%B5%81%E8%A1%8C", "/upload/docs",
        "/software/utility/network",                 "/game/demo",      "/pub/mirror/cpan/authors/id",
    };
    return f;
}

inline const std::vector<std::string>& Stems() {
    static const std::vector<std::string> s = {
        "setup",   "qq2004",  "winamp5", "netants", "flashget-1.6", "putty",   "emacs-21.3",
        "晴天",    "七里香",  "开发文档", "Office补丁", "driver_nv",  "vlc-0.8",  "gimp-2.2",
        "kernel",  "openssl", "firefox", "thunderbird", "photo_album", "lecture", "report_final",
        "电影片段", "瑞星杀毒", "金山词霸", "python-2.4", "perl-5.8", "mysql-4.1", "apache_2.0",
    };
    return s;
}

inline const std::vector<std::string>& Comments() {
    static const std::vector<std::string> c = {
        "", "", "", "", "", "", "来自论坛", "同事推荐", "新版本", "备份用", "mirror of the week", "稍后再看",
    };
    return c;
}

class TJobMaker {
public:
    explicit TJobMaker(uint32_t seed) : rng_(seed) {}

    // Fills a job record: a URL that ends in its file name, a save folder, a size of its
    // kind and the state a job of this list usually has.
    void Fill(TDLMangeData& d, int n, const std::string& savePath, bool runningList) {
        const TKind& kind = Kinds()[Pick(Kinds().size())];
        const std::string& host = Hosts()[Pick(Hosts().size())];
        const std::string stem = Stems()[Pick(Stems().size())];
        const std::string name = stem + "-" + std::to_string(n) + "." + kind.Ext;
        d.URL = host + Folders()[Pick(Folders().size())] + "/" + std::to_string(n % 977) + "/" + name;
        d.FileName = name;
        d.TempFileName = name + "." + kPartialFileExt;
        d.SavePath = Pick(4) == 0 ? savePath + "/" + stem : savePath;
        d.BlockFileName = "2004" + std::to_string(10000000 + n) + ".blk";
        d.Protocol = host.rfind("ftp://", 0) == 0 ? 1 : 2;
        d.Port = d.Protocol == 1 ? 21 : 80;
        static const int kConnections[] = {5, 5, 5, 3, 8, 10};
        d.MaxConnections = kConnections[Pick(6)];
        d.Comment = Comments()[Pick(Comments().size())];
        if (d.Protocol == 2 && Pick(5) < 2) {
            d.HasReferer = 1;
            d.Referer = host + "/detail/" + std::to_string(n * 7 % 100000) + ".html";
        }
        std::uniform_real_distribution<double> size(std::log(kind.MinMiB), std::log(kind.MaxMiB));
        d.FileSize = static_cast<int64_t>(std::exp(size(rng_)) * 1048576.0);
        d.CanResume = Pick(10) == 0 ? 0 : 1;
        if (!runningList) {
            d.State = 3;
            d.DoneSize = d.FileSize;
            TDateTimeFields f;
            f.Year = 2003 + static_cast<int>(Pick(3));
            f.Month = 1 + static_cast<int>(Pick(12));
            f.Day = 1 + static_cast<int>(Pick(28));
            f.Hour = static_cast<int>(Pick(24));
            f.Minute = static_cast<int>(Pick(60));
            d.FileDate = PackFileDate(f);
            return;
        }
        // The running list: mostly stopped part-way, some failed, scheduled or done.
        const uint32_t r = Pick(100);
        d.State = r < 80 ? 2 : r < 88 ? 4 : r < 93 ? 5 : 3;
        if (d.State == 3) {
            d.DoneSize = d.FileSize;
            d.DoneClassID = kRunningClassID;
        } else {
            d.DoneSize = d.FileSize / 100 * static_cast<int64_t>(Pick(100));
        }
    }

    uint32_t Pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }

private:
    std::mt19937 rng_;
};

} // namespace detail

// Writes a store of the given shape into dataDir (the working directory: the store
// goes to dataDir/DownLoad). The folder must not hold a store yet.
inline void GenerateStore(const std::string& dataDir, const TStoreShape& shape) {
    const std::string storeDir = dataDir + "/" + kDownloadDirName;
    const std::string saveRoot = "/home/user/下载";
    TQNDataSaveTree store;
    TQNIndexData* running = store.OpenStore(storeDir, saveRoot);
    if (!running) throw std::runtime_error("cannot open a store in " + storeDir);

    // The user's own categories on top of the six default ones, then the big one.
    static const char* kUserCaptions[] = {"软件", "音乐", "电影", "文档", "游戏", "驱动", "工作", "学习",
                                          "其他", "临时"};
    int user = 0;
    while (static_cast<int>(store.Tree().Count()) < shape.Categories) {
        auto rec = NewIndexData();
        rec->Caption = user < 10 ? kUserCaptions[user] : "类别" + std::to_string(user);
        rec->FileBase = "ZLData" + std::to_string(user);
        rec->SavePath = saveRoot + "/" + rec->Caption;
        store.AddNode(nullptr, std::move(rec), -1, true);
        ++user;
    }
    std::vector<TQNIndexData*> stored;
    store.Tree().ForEach([&](TQNTreeNode& n) {
        if (n.Data->IsClass && n.Data->ActiveClass != 1) stored.push_back(n.Data.get());
    });
    TQNIndexData* big = nullptr;
    if (shape.BigJobs > 0) {
        auto rec = NewIndexData();
        rec->Caption = kBigClassCaption;
        rec->FileBase = "ZLDataBig";
        rec->SavePath = saveRoot + "/backup";
        big = store.AddNode(nullptr, std::move(rec), -1, true);
    }

    detail::TJobMaker maker(shape.Seed);
    int n = 0;
    // The running list: each job gets its INI file and goes through the open data file.
    for (int i = 0; i < shape.RunningJobs; ++i) {
        auto job = NewJobData();
        maker.Fill(*job->Data, n++, running->SavePath, true);
        if (!store.AddNode(running, *job, -1, running->DataFile.get()))
            throw std::runtime_error("cannot add a running job");
        ++running->JobCount;
        store.JobList.push_back(std::move(job));
    }
    store.SaveJobOrder();

    const auto fillClass = [&](TQNIndexData& c, int count) {
        store.EnsureClassFiles(c);
        TQNZoleftpFileStream data(store.DataFileName(c.FileBase), TQNFileMode::fmOpenReadWrite);
        for (int i = 0; i < count; ++i) {
            auto job = NewJobData();
            TDLMangeData& d = *job->Data;
            maker.Fill(d, n++, c.SavePath, false);
            TQNIndexData& r = *job->Index;
            r.ID = static_cast<int32_t>(store.NextNodeID());
            r.ParentID = c.ID;
            r.IsClass = 0;
            r.FileBase = c.FileBase;
            store.AddJobRecords(r, &data);
            ++c.JobCount;
            ++c.DoneCount;
            c.DoneBytes += d.FileSize;
        }
    };
    const int perClass = stored.empty() ? 0 : shape.StoredJobs / static_cast<int>(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const int extra = i + 1 == stored.size() ? shape.StoredJobs - perClass * static_cast<int>(stored.size()) : 0;
        fillClass(*stored[i], perClass + extra);
    }
    if (big) fillClass(*big, shape.BigJobs);
    store.SaveTree();
}

// The generated store of this shape, made when it is missing; returns its folder (see
// the layout above). Progress goes to stderr.
inline std::string CachedStore(const TStoreShape& shape) {
    namespace fs = std::filesystem;
    const std::string folder = BenchTempRoot() + "/ui-store/" + shape.Key();
    if (fs::exists(folder + "/ready")) return folder;
    fs::remove_all(folder);
    fs::create_directories(folder + "/data");
    std::fprintf(stderr, "generating the store %s ...\n", shape.Key().c_str());
    const auto t0 = std::chrono::steady_clock::now();
    GenerateStore(folder + "/data", shape);
    std::ofstream(folder + "/ready") << shape.Key() << "\n";
    std::fprintf(stderr, "generated in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return folder;
}

// Copies a generated store's working directory to dataDir (which must not exist).
inline void CopyStore(const std::string& storeFolder, const std::string& dataDir) {
    namespace fs = std::filesystem;
    fs::copy(storeFolder + "/data", dataDir, fs::copy_options::recursive);
}

} // namespace tq::bench
