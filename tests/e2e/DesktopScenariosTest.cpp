// What a new user does with the desktop program, end to end: the real tarvolin on a
// virtual display, nginx on 127.0.0.1, keys pressed through xdotool. Each scenario
// leaves a screenshot in e2e-shots/ of the build folder.

#include "tests/e2e/DesktopFixture.h"
#include "tests/e2e/Sha256.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRunning = 201;
constexpr int32_t kDone = 202;
constexpr int32_t kDeleted = 203;
const std::string kAskStop = "您确定要停止正在下载的连接吗？";

// One line of the access log: method, path, Range header, status, bytes.
struct Request {
    std::string Path, Range;
    int64_t Bytes = 0;
};

std::vector<Request> Requests(const std::vector<std::string>& lines, size_t from) {
    std::vector<Request> out;
    for (size_t i = from; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string method, status;
        Request r;
        in >> method >> r.Path >> r.Range >> status >> r.Bytes;
        out.push_back(r);
    }
    return out;
}

const CliJob* JobNamed(const CliCategory* c, const std::string& name) {
    if (!c) return nullptr;
    for (const CliJob& j : c->Jobs)
        if (j.Name == name) return &j;
    return nullptr;
}

bool HasWritten(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_blocks > 0;
}

// ---- first start ----

TEST_F(DesktopTest, FirstStartShowsTheCaptionAndTheDefaultCategories) {
    ASSERT_TRUE(StartProgram());
    const std::optional<XWindow> main = MainWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->Title.rfind("云棹", 0), 0u) << main->Title;
    Shot("first-start");

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    // Nothing to ask at a first start, nor at a close without downloads.
    EXPECT_TRUE(Trace().empty());

    std::vector<std::tuple<int32_t, int, std::string>> tree;
    for (const CliCategory& c : CliCategories()) tree.emplace_back(c.ID, c.Depth, c.Caption);
    const std::vector<std::tuple<int32_t, int, std::string>> expected = {
        {kRunning, 0, "正在下载"}, {kDone, 0, "下载完成"},   {10010, 1, "我的软件"},
        {10011, 1, "我的MP3"},     {10012, 1, "我的游戏"},   {kDeleted, 0, "已经删除"}};
    EXPECT_EQ(tree, expected) << CliList();
}

// ---- a new download ----

TEST_F(DesktopTest, NewDownloadCompletesIntoTheDoneCategory) {
    const std::string bytes = PatternBytes(1536 * 1024, 7);
    const std::string url = Serve("files/tarvolin-guide.pdf", bytes);
    ASSERT_TRUE(StartProgram());

    const std::set<std::string> before = WindowIds();
    ASSERT_TRUE(KeysToMain({"ctrl+n"}));  // 新建下载
    const std::optional<XWindow> dialog = WaitForWindow("下载", before);
    ASSERT_TRUE(dialog) << "Ctrl+N opened no job dialog";
    ASSERT_TRUE(TypeText(*dialog, url));
    Shot("job-dialog");
    ASSERT_TRUE(Keys(*dialog, {"Return"}));  // 确定 is the default button

    ASSERT_TRUE(WaitForDownload("tarvolin-guide.pdf", bytes.size()));
    EXPECT_EQ(Sha256Hex(ReadFile(Downloads() + "/tarvolin-guide.pdf")), Sha256Hex(bytes));
    const auto filed = [&](const std::vector<CliCategory>& list) {
        const CliJob* job = JobNamed(Category(list, kDone), "tarvolin-guide.pdf");
        const CliCategory* running = Category(list, kRunning);
        return job && job->State == "completed" && job->Done == static_cast<int64_t>(bytes.size()) &&
               running && running->Jobs.empty();
    };
    ASSERT_TRUE(WaitForCli(filed)) << CliList();

    // 下载完成 follows 正在下载 in the tree; the job's details show below the list.
    ASSERT_TRUE(ShowCategoryByKeys({"Home", "Down"}));
    ASSERT_TRUE(FocusJobList());
    ASSERT_TRUE(KeysToMain({"Home"}));
    Shot("done-category");

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"dialog\tjob"});
    EXPECT_TRUE(filed(CliCategories())) << CliList();
}

// ---- a duplicate ----

TEST_F(DesktopTest, DuplicateUrlIsRefusedWithItsPlace) {
    const std::string bytes = PatternBytes(2 << 20, 3);
    const std::string url = Serve("slow/driver.tar.gz", bytes);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(AddUrlBySecondInstance(url));

    // Offered again while it downloads.
    std::set<std::string> before = WindowIds();
    ChildProcess again = StartSecond({"--add-url", url});
    ASSERT_TRUE(WaitForTrace("inform\t" + url + "已经在正在下在列表中"));
    std::optional<XWindow> box = WaitForWindow("云棹", before);
    ASSERT_TRUE(box);
    Shot("duplicate-refused");
    ASSERT_TRUE(Keys(*box, {"Return"}));
    EXPECT_EQ(again.wait(kTimeout), 0);

    // Offered again once it is done: the URL list names its category.
    SpeedUp();
    ASSERT_TRUE(WaitForDownload("driver.tar.gz", bytes.size()));
    ASSERT_TRUE(WaitForCli([](const std::vector<CliCategory>& list) {
        return JobNamed(Category(list, kDone), "driver.tar.gz") != nullptr;
    })) << CliList();
    before = WindowIds();
    ChildProcess late = StartSecond({"--add-url", url});
    ASSERT_TRUE(WaitForTrace("inform\t" + url + "已经在 “下载完成” 列表中"));
    box = WaitForWindow("云棹", before);
    ASSERT_TRUE(box);
    ASSERT_TRUE(Keys(*box, {"Return"}));
    EXPECT_EQ(late.wait(kTimeout), 0);

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(TraceCount("dialog\tjob"), 1u) << "a duplicate reached the job dialog";
    size_t jobs = 0;
    for (const CliCategory& c : CliCategories()) jobs += c.Jobs.size();
    EXPECT_EQ(jobs, 1u) << CliList();
}

// ---- pause and resume ----

TEST_F(DesktopTest, PauseAndResumeContinueWithRanges) {
    const std::string bytes = PatternBytes(4 << 20, 11);
    const std::string url = Serve("slow/image.iso", bytes);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(AddUrlBySecondInstance(url));
    // A fifth is two speed periods in: the list shows the speed too, and most of the
    // file is still to come when the pause arrives.
    ASSERT_TRUE(WaitUntil([&] { return PartialBytesWritten() >= static_cast<int64_t>(bytes.size() / 5); }));

    // The running job selected: its block graph below the list.
    ASSERT_TRUE(SelectRunningJob(0));
    Shot("download-in-progress");

    ASSERT_TRUE(KeysToMain({"alt+d", "Down", "Down", "Return"}));  // 下载任务 -> 全部暂停
    // Stopped: the partial file no longer grows and nginx has logged every request.
    ASSERT_TRUE(WaitSteady(
        [&] { return std::to_string(AccessLines().size()) + "/" + std::to_string(PartialBytesWritten()); },
        std::chrono::milliseconds(1500)));
    const size_t firstRun = AccessLines().size();
    ASSERT_GT(firstRun, 0u);
    ASSERT_EQ(PartialFiles().size(), 1u);
    ASSERT_LT(PartialBytesWritten(), static_cast<int64_t>(bytes.size())) << "the download ended before the pause";
    Shot("download-paused");

    SpeedUp();
    ASSERT_TRUE(KeysToMain({"alt+d", "Down", "Return"}));  // 下载任务 -> 全部开始
    ASSERT_TRUE(WaitForDownload("image.iso", bytes.size()));
    EXPECT_EQ(Sha256Hex(ReadFile(Downloads() + "/image.iso")), Sha256Hex(bytes));

    // The second run asked only for what was missing, each request with a range.
    ASSERT_TRUE(WaitSteady([&] { return std::to_string(AccessLines().size()); }, std::chrono::milliseconds(500)));
    const std::vector<Request> resumed = Requests(AccessLines(), firstRun);
    ASSERT_FALSE(resumed.empty());
    int64_t again = 0;
    for (const Request& r : resumed) {
        EXPECT_EQ(r.Path, "/slow/image.iso");
        EXPECT_EQ(r.Range.rfind("bytes=", 0), 0u) << "a request after the resume without a range";
        EXPECT_NE(r.Range.rfind("bytes=0-", 0), 0u) << "the resume fetched the start again";
        again += r.Bytes;
    }
    EXPECT_LT(again, static_cast<int64_t>(bytes.size())) << "the resume fetched the whole file again";

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
}

// ---- a second start hands its URL over ----

TEST_F(DesktopTest, SecondStartOpensTheJobDialogOfTheFirst) {
    const std::string bytes = PatternBytes(1 << 20, 5);
    const std::string url = Serve("files/setup-2.4.1.exe", bytes);
    const std::string referer = Url("downloads.html");
    ASSERT_TRUE(StartProgram());
    const std::string mainId = MainWindow().value().Id;

    const std::set<std::string> before = WindowIds();
    ChildProcess second = StartSecond({"--add-url", url, "--referer", referer});
    const std::optional<XWindow> dialog = WaitForWindow("下载", before);
    ASSERT_TRUE(dialog) << "the first instance opened no job dialog";
    EXPECT_TRUE(WaitForTrace("dialog\tjob"));
    // The second process opened no window of its own.
    const std::vector<XWindow> mains = MainWindows();
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains.front().Id, mainId);
    Shot("job-dialog-from-second-start");

    ASSERT_TRUE(Keys(*dialog, {"Return"}));
    EXPECT_EQ(second.wait(kTimeout), 0);
    ASSERT_TRUE(WaitForDownload("setup-2.4.1.exe", bytes.size()));
    EXPECT_EQ(Sha256Hex(ReadFile(Downloads() + "/setup-2.4.1.exe")), Sha256Hex(bytes));
    // The referer of the command line went with the requests.
    EXPECT_TRUE(WaitUntil([&] { return CombinedLog().find("\"" + referer + "\"") != std::string::npos; }))
        << CombinedLog();
    ASSERT_TRUE(WaitForCli([](const std::vector<CliCategory>& list) {
        return JobNamed(Category(list, kDone), "setup-2.4.1.exe") != nullptr;
    })) << CliList();

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"dialog\tjob"});
}

// ---- closing with running downloads ----

TEST_F(DesktopTest, CloseWithRunningJobsAsksOnceAndTheNextStartKeepsProgressAndOrder) {
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    std::map<std::string, std::string> content;
    for (size_t i = 0; i < names.size(); ++i) {
        // Big enough that none ends before the close, however slow the machine.
        content[names[i]] = PatternBytes(2 << 20, 20 + static_cast<unsigned>(i));
        Serve("slower/" + names[i], content[names[i]]);
    }
    ASSERT_TRUE(StartProgram());
    for (const std::string& name : names) ASSERT_TRUE(AddUrlBySecondInstance(Url("slower/" + name)));
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& name : names)
            if (!HasWritten(Downloads() + "/" + name + ".zl!")) return false;
        return true;
    })) << "not every job has data yet";

    // c.bin to the top of the running list: 下载任务 -> 移到最上 (past 新建成批任务, 全部开始,
    // 全部暂停, 移动 and 删除; 计划 is disabled for a running job).
    ASSERT_TRUE(SelectRunningJob(2));
    ASSERT_TRUE(KeysToMain({"alt+d", "Down", "Down", "Down", "Down", "Down", "Return"}));
    Shot("downloads-running");

    std::set<std::string> before = WindowIds();
    ASSERT_TRUE(PressQuit());
    ASSERT_TRUE(WaitForTrace("confirm\t" + kAskStop));
    const std::optional<XWindow> box = WaitForWindow("云棹", before);
    ASSERT_TRUE(box);
    Shot("close-question");
    ASSERT_TRUE(Keys(*box, {"Return"}));  // 是 (Yes) is the default
    ASSERT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(TraceCount("confirm\t" + kAskStop), 1u);

    // Stopped where they were, in the order arranged.
    std::vector<CliCategory> list = CliCategories();
    const CliCategory* running = Category(list, kRunning);
    ASSERT_TRUE(running) << CliList();
    std::vector<std::string> order;
    for (const CliJob& j : running->Jobs) {
        order.push_back(j.Name);
        EXPECT_EQ(j.State, "stopped") << j.Name;
        EXPECT_GT(j.Done, 0) << j.Name;
        EXPECT_LT(j.Done, j.Size) << j.Name;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c.bin", "a.bin", "b.bin"})) << CliList();
    // Requests of the first run that ended with the close are logged a moment later.
    ASSERT_TRUE(WaitSteady([&] { return std::to_string(AccessLines().size()); }, std::chrono::milliseconds(1200)));
    const size_t firstRun = AccessLines().size();

    // The next start shows them in that order and goes on from there.
    SpeedUp();
    const size_t asked = Trace().size();
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(SelectRunningJob(0));
    Shot("next-start-running-list");
    ASSERT_TRUE(KeysToMain({"alt+d", "Down", "Return"}));  // 下载任务 -> 全部开始
    for (const std::string& name : names) {
        ASSERT_TRUE(WaitForDownload(name, content[name].size()));
        EXPECT_EQ(Sha256Hex(ReadFile(Downloads() + "/" + name)), Sha256Hex(content[name])) << name;
    }
    ASSERT_TRUE(WaitSteady([&] { return std::to_string(AccessLines().size()); }, std::chrono::milliseconds(500)));
    std::map<std::string, int64_t> again;
    for (const Request& r : Requests(AccessLines(), firstRun)) {
        EXPECT_EQ(r.Range.rfind("bytes=", 0), 0u) << r.Path << " was asked for without a range";
        again[r.Path] += r.Bytes;
    }
    for (const std::string& name : names)
        EXPECT_LT(again["/slower/" + name], static_cast<int64_t>(content[name].size())) << name << " started over";

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace().size(), asked) << "the second run asked something";
    list = CliCategories();
    ASSERT_TRUE(Category(list, kRunning) && Category(list, kDone)) << CliList();
    EXPECT_TRUE(Category(list, kRunning)->Jobs.empty()) << CliList();
    for (const std::string& name : names) {
        const CliJob* job = JobNamed(Category(list, kDone), name);
        ASSERT_TRUE(job) << CliList();
        EXPECT_EQ(job->State, "completed");
    }
}

// ---- deleting for good ----

TEST_F(DesktopTest, DeletingFromTheDeletedCategoryWithBothTicksTrashesTheFile) {
    const std::string bytes = PatternBytes(1 << 20, 9);
    const std::string url = Serve("files/old-release.zip", bytes);
    const std::string file = Downloads() + "/old-release.zip";
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(AddUrlBySecondInstance(url));
    ASSERT_TRUE(WaitForDownload("old-release.zip", bytes.size()));
    const auto in = [](int32_t category) {
        return [category](const std::vector<CliCategory>& list) {
            return JobNamed(Category(list, category), "old-release.zip") != nullptr;
        };
    };
    ASSERT_TRUE(WaitForCli(in(kDone))) << CliList();

    // In 下载完成, Delete moves the job to 已经删除 and leaves its file.
    ASSERT_TRUE(ShowCategoryByKeys({"Home", "Down"}));
    ASSERT_TRUE(FocusJobList());
    ASSERT_TRUE(KeysToMain({"Home", "Delete"}));
    ASSERT_TRUE(WaitForCli(in(kDeleted))) << CliList();
    EXPECT_TRUE(fs::exists(file));

    // In 已经删除 (the tree's last node), Delete asks which files go with the jobs.
    ASSERT_TRUE(ShowCategoryByKeys({"End"}));
    ASSERT_TRUE(FocusJobList());
    const std::set<std::string> before = WindowIds();
    ASSERT_TRUE(KeysToMain({"Home", "Delete"}));
    const std::optional<XWindow> ask = WaitForWindow("删除确认", before);
    ASSERT_TRUE(ask) << "no deletion dialog";
    // "删除未下载完成的文件" is ticked and has the focus; the next one is ticked too.
    ASSERT_TRUE(Keys(*ask, {"Tab", "space"}));
    Shot("delete-confirm");
    ASSERT_TRUE(Keys(*ask, {"Return"}));

    const std::string trashed = TrashFiles() + "/old-release.zip";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(trashed) && !fs::exists(file); }))
        << "the completed file did not go to the trash";
    EXPECT_EQ(Sha256Hex(ReadFile(trashed)), Sha256Hex(bytes));
    EXPECT_NE(ReadFile(xdgData_ + "/Trash/info/old-release.zip.trashinfo").find("Path=" + file), std::string::npos);
    ASSERT_TRUE(WaitForCli([](const std::vector<CliCategory>& list) {
        for (const CliCategory& c : list)
            if (!c.Jobs.empty()) return false;
        return !list.empty();
    })) << CliList();
    Shot("deleted-category-empty");

    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"dialog\tjob", "dialog\tdeleteask"}));
}

} // namespace
} // namespace tq::test
