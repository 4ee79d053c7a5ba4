// A child process adds and edits sites without pause, packs the store now and then,
// and reports each change it has saved; it is killed at random moments. After every
// kill the store must open with every reported site and its fields.

#include "ftp/FtpMangeSave.h"

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tq::test {
namespace {

// When both variables are set the test binary runs as the child instead of running tests; the
// parent sets them on the process it starts.
constexpr const char* kChildDirEnv = "TQ_SITE_KILL_DIR";
constexpr const char* kChildReportEnv = "TQ_SITE_KILL_REPORT";

// Reads the number after the first two characters, so "/r12" gives 12 and "/r0" gives 0; a path of
// two characters or fewer gives -1.
int PathNumber(const std::string& path) { return path.size() > 2 ? std::atoi(path.c_str() + 2) : -1; }

// The newline lets the parent tell a finished line from one cut by the kill. A short write ends
// the child with code 3.
void Report(int fd, const std::string& line) {
    const std::string l = line + "\n";
    if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

// The child: works on the store in workDir/ftpData until it is killed.
[[noreturn]] void RunChild(const std::string& workDir, const std::string& reportFile) {
    // Each step that can fail exits with its own code.
    const std::string ftpData = JoinLocalPath(workDir, kFtpDataDirName);
    auto store = std::make_unique<TFtpMangeSave>();
    if (!store->OpenStore(ftpData, TSiteStoreAccess::Write)) _exit(2);
    const int fd = ::open(reportFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Seeded from the process ID, so each round's child makes a different sequence of steps.
    std::mt19937_64 rng(static_cast<uint64_t>(::getpid()) * 7919);
    for (uint64_t n = 0;; ++n) {
        // Out of 40: 0 packs the store, 1 to 15 add a site, the rest edit one; an empty store
        // always adds.
        const unsigned r = static_cast<unsigned>(rng() % 40);
        std::vector<TQNIndexData*> sites = store->Sites();
        if (r == 0) {
            // The store is destroyed before PackSiteStore runs on the work folder and reopened
            // after, so packing never runs while this process holds the store open for writing.
            store.reset();
            if (!PackSiteStore(workDir)) _exit(6);
            store = std::make_unique<TFtpMangeSave>();
            if (!store->OpenStore(ftpData, TSiteStoreAccess::Write)) _exit(7);
            continue;
        }
        if (r < 16 || sites.empty()) {
            auto site = NewFTPMangeData();
            site->SiteName = "s" + std::to_string(::getpid()) + "-" + std::to_string(n);
            site->PassWord = "pw" + std::to_string(n);
            site->RemotePath = "/r0";
            TQNIndexData* node = store->AddSite(*store->Root(), std::move(site));
            if (!node) _exit(4);
            store->SaveTree();
            // Reported only after SaveTree, so every line the parent reads stands for a saved
            // change. The name and password go in the line for the parent to check later.
            Report(fd, "A " + std::to_string(node->ID) + " " + node->Caption + " pw" + std::to_string(n));
            continue;
        }
        TQNIndexData* node = sites[rng() % sites.size()];
        auto changed = std::make_unique<TFTPMangeData>(*store->SiteData(*node));
        // Each edit moves "/rK" to "/rK+1", so the path number counts the edits a site has had.
        changed->RemotePath = "/r" + std::to_string(PathNumber(changed->RemotePath) + 1);
        if (!store->ChangeSite(*node, *changed)) _exit(5);
        store->SaveTree();
        Report(fd, "E " + std::to_string(node->ID) + " " + changed->RemotePath);
    }
}

// Google Test runs SetUp before any test. In the child it enters RunChild and never returns, so
// the child runs no test itself.
class ChildEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* dir = std::getenv(kChildDirEnv);
        const char* report = std::getenv(kChildReportEnv);
        if (dir && report) RunChild(dir, report);
    }
};
// Registered during static initialisation; the test checks the pointer, which also keeps the
// registration referenced.
const auto* const kChildEnvironment = ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

// The last name, password and remote path number reported or seen on disk for one site ID.
struct Expected {
    std::string name, password;
    int path = 0;
};

// Path of the running binary, read from /proc/self/exe; readlink does not terminate the buffer, so
// n gives the length. Empty on failure.
std::string SelfPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(SiteStoreKillTest, ReportedSitesSurviveSigkill) {
    ASSERT_NE(kChildEnvironment, nullptr);
    TempDir dir;
    const std::string reportFile = dir.file("report.txt");
    std::map<int32_t, Expected> expected;
    std::mt19937 rng(4321);
    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    // At most 24 rounds; from round 20 on, the loop stops once 15 seconds have passed, and the
    // check after the loop still demands 20.
    for (; rounds < 24; ++rounds) {
        if (rounds >= 20 && std::chrono::steady_clock::now() - started > std::chrono::seconds(15)) break;
        ::unlink(reportFile.c_str());
        {
            // The child runs this same binary, filtered to this suite; the two variables divert it
            // into RunChild.
            ChildProcess child({SelfPath(), "--gtest_filter=SiteStoreKillTest.*"},
                               {std::string(kChildDirEnv) + "=" + dir.path(),
                                std::string(kChildReportEnv) + "=" + reportFile});
            // Lets the child run between 150 and 499 ms before the kill.
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 350));
            ASSERT_TRUE(child.running()) << "child ended early in round " << rounds;
            child.kill(SIGKILL);
            child.wait();
        }
        std::istringstream lines(FileExists(reportFile) ? ReadFile(reportFile) : "");
        std::string line;
        while (std::getline(lines, line)) {
            // getline sets eof only when the last line has no newline, so the line dropped here is
            // one the kill cut short.
            if (lines.eof()) break;  // a line without its end was cut by the kill
            std::istringstream in(line);
            char kind = 0;
            int32_t id = 0;
            in >> kind >> id;
            // A new ID starts with path 0, which matches the "/r0" of a newly added site.
            Expected& e = expected[id];
            if (kind == 'A') {
                in >> e.name >> e.password;
            } else {
                std::string path;
                in >> path;
                e.path = PathNumber(path);
            }
        }

        TFtpMangeSave store;
        ASSERT_TRUE(store.OpenStore(dir.file("ftpData"), TSiteStoreAccess::Read)) << store.LastMessage();
        // A pack interrupted by the kill must leave no pack file behind once the store is opened.
        EXPECT_FALSE(EntryExists(dir.file("ftpData/FTPData.pack")));
        std::map<int32_t, TFTPMangeData*> byID;
        for (TQNIndexData* n : store.Sites()) {
            TFTPMangeData* d = store.SiteData(*n);
            EXPECT_FALSE(store.SiteLoadFailed(*n)) << "site " << n->ID << " unreadable in round " << rounds;
            EXPECT_TRUE(byID.emplace(n->ID, d).second) << "ID twice: " << n->ID;
        }
        for (const auto& [id, e] : expected) {
            auto it = byID.find(id);
            ASSERT_NE(it, byID.end()) << "reported site " << id << " lost in round " << rounds;
            const TFTPMangeData& d = *it->second;
            EXPECT_EQ(d.SiteName, e.name) << id;
            EXPECT_EQ(d.PassWord, e.password) << id;
            // One more step than reported may have reached the disk before the kill.
            const int p = PathNumber(d.RemotePath);
            EXPECT_TRUE(p == e.path || p == e.path + 1) << id << " " << d.RemotePath << " reported " << e.path;
        }
        // At most one site may have been saved without its report line reaching the file.
        EXPECT_LE(byID.size(), expected.size() + 1) << "more sites than were added";
        expected.clear();
        // The next round starts from the store as found on disk, so a step saved but not reported
        // becomes the new baseline.
        for (const auto& [id, d] : byID) expected[id] = {d->SiteName, d->PassWord, PathNumber(d->RemotePath)};
        // Stops at the first failing round so later rounds don't repeat the same failure.
        if (HasFatalFailure() || HasFailure()) break;
    }
    EXPECT_GE(rounds, 20);
    // Counts the sites found after the last round.
    EXPECT_GT(expected.size(), 20u) << "the child hardly worked";
}

} // namespace
} // namespace tq::test
