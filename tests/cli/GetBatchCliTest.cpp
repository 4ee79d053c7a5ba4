// tarvolin-cli get with a batch of small files from nginx, killed (SIGKILL) at random
// moments of the batch: after every kill the store must hold every job of the batch
// (once it was stored), each one resumable in the running list or done in
// its category with its file whole; the same command then completes them byte-exact.

#include "download/GloatData.h"
#include "foundation/PathUtils.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

struct StoredJob {
    int32_t ID = 0;
    int32_t Class = 0;
    int32_t State = 0;
    std::string FileName;
};

// Every live job of the store by URL: the running list and the done category.
std::multimap<std::string, StoredJob> StoredJobs(const std::string& workDir, size_t& unreadable) {
    std::multimap<std::string, StoredJob> jobs;
    TQNDataSaveTree store;
    TQNIndexData* active = store.OpenStore(JoinLocalPath(workDir, kDownloadDirName), "/tmp");
    if (!active) return jobs;
    std::vector<std::unique_ptr<TQNIndexData>> entries;
    store.LoadIndexRecords(*active, entries, false);
    unreadable = entries.size() - store.JobList.size();
    for (const auto& j : store.JobList)
        jobs.emplace(j->Data->URL, StoredJob{j->Data->JobID, kRunningClassID, j->Data->State, j->Data->FileName});
    TJobList done;
    if (const TQNIndexData* cat = store.FindClass(kDoneClassID); cat && store.LoadClassJobList(*cat, done))
        for (const auto& j : done)
            jobs.emplace(j->Data->URL, StoredJob{j->Index->ID, kDoneClassID, j->Data->State, j->Data->FileName});
    return jobs;
}

TEST(GetBatchCli, KilledAtRandomMomentsOfABatchEveryJobStaysResumableOrDone) {
    TempDir dir;
    Nginx nginx;
    // Slow enough that a batch outlives the kills: each file takes about 0.1-0.3 s.
    ASSERT_TRUE(nginx.Start("location / {\n  limit_rate 200k;\n}\n")) << nginx.Why();
    constexpr int kFiles = 120;
    std::vector<std::string> urls, bodies;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(1000 + i) + ".bin";
        bodies.push_back(PatternBytes(10000 + static_cast<size_t>(i) * 400, static_cast<unsigned>(i + 1)));
        nginx.AddFile(name, bodies.back());
        urls.push_back("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/" + name);
    }
    const std::string out = dir.file("out");
    std::vector<std::string> argv = {TQ_CLI_PATH, "--registry", dir.file("registry.db"), "--data",
                                     dir.file("work"), "get", "-d", out};
    argv.insert(argv.end(), urls.begin(), urls.end());
    const auto fileOf = [&](const std::string& url) { return JoinLocalPath(out, url.substr(url.rfind('/') + 1)); };
    const auto bodyOf = [&](const std::string& url) {
        return bodies[static_cast<size_t>(std::stoi(url.substr(url.rfind("/f") + 2)) - 1000)];
    };

    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::set<std::string> stored;
    std::set<std::string> doubled;
    int cutRounds = 0;  // rounds whose kill cut a filing in two
    size_t doneBefore = 0;
    for (int round = 0; round < 8; ++round) {
        // The first rounds hit the adding of the batch, the others its downloads.
        const int ms = round < 2 ? static_cast<int>(rng() % 40) : 100 + static_cast<int>(rng() % 900);
        {
            ChildProcess run(argv, {}, dir.file("run.out"), dir.file("run.err"));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            run.kill(SIGKILL);
            run.wait(10s);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(ms) + " ms");
        size_t unreadable = 0;
        const std::multimap<std::string, StoredJob> jobs = StoredJobs(dir.file("work"), unreadable);
        EXPECT_EQ(unreadable, 0u) << "an index entry without a readable record";
        std::set<int32_t> ids;
        size_t done = 0;
        for (const auto& [url, job] : jobs) {
            EXPECT_TRUE(ids.insert(job.ID).second) << "ID " << job.ID << " twice";
            if (job.Class == kDoneClassID) {
                // Done means its file is whole.
                EXPECT_EQ(job.State, kJobCompleted) << url;
                EXPECT_TRUE(ReadFile(JoinLocalPath(out, job.FileName)) == bodyOf(url)) << url;
                ++done;
            } else {
                EXPECT_NE(job.State, kJobFailed) << url;
            }
        }
        // A job once stored stays stored (a kill while the batch is appended may leave
        // only its first jobs; the next run adds the others).
        bool newDouble = false;
        for (const std::string& url : stored) {
            // Twice only as a done job still listed as completed beside its filed copy:
            // the kill came between the two writes of its filing.
            const auto [from, to] = jobs.equal_range(url);
            const auto n = std::distance(from, to);
            EXPECT_GE(n, 1) << url << " went missing";
            if (n > 1) {
                EXPECT_EQ(n, 2) << url;
                for (auto it = from; it != to; ++it) EXPECT_EQ(it->second.State, kJobCompleted) << url;
                newDouble = doubled.insert(url).second || newDouble;
            }
        }
        cutRounds += newDouble ? 1 : 0;
        for (const auto& [url, job] : jobs) stored.insert(url);
        EXPECT_GE(done, doneBefore) << "a done job left its category";
        doneBefore = done;
    }

    // Jobs completed together are filed together, so one cut filing may leave several
    // doubles; the window between its two writes is a few writes wide, so few kills hit it.
    EXPECT_LE(cutRounds, 2) << doubled.size() << " jobs doubled";
    std::string output;
    ASSERT_EQ(RunProgram(argv, &output, "", true), 0) << output.substr(0, 4000);
    for (const std::string& url : urls) EXPECT_TRUE(ReadFile(fileOf(url)) == bodyOf(url)) << url;
    // No file twice under a second name, nothing partial left with bytes in it.
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        const bool expected = std::any_of(urls.begin(), urls.end(), [&](const std::string& u) {
            return u.substr(u.rfind('/') + 1) == name;
        });
        if (!expected) {
            EXPECT_EQ(e.file_size(), 0u) << name << " left behind";
        }
    }
    size_t unreadable = 0;
    const std::multimap<std::string, StoredJob> jobs = StoredJobs(dir.file("work"), unreadable);
    for (const std::string& url : urls) {
        auto [from, to] = jobs.equal_range(url);
        bool done = false;
        for (auto it = from; it != to; ++it) done = done || it->second.State == kJobCompleted;
        EXPECT_TRUE(done) << url << " is not done in the store";
    }
}

} // namespace
} // namespace tq::test
