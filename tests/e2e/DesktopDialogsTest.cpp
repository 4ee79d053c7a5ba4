// The options dialog and the batch generator driven as a user drives them: the real
// tarvolin on a virtual display, nginx on 127.0.0.1, keys through xdotool.

#include "tests/e2e/DesktopFixture.h"
#include "tests/e2e/Sha256.h"

#include <string>

namespace tq::test {
namespace {

constexpr int32_t kDone = 202;

// The drop window: the program's caption on a small window (the main window is big).
bool DropWindowShown(const XDriver& x) {
    for (const XWindow& w : x.Windows("tarvolin"))
        if (w.Title.rfind("云棹", 0) == 0 && w.Width < 400 && w.Height < 300) return true;
    return false;
}

TEST_F(DesktopTest, OptionChangedInTheDialogIsAppliedAtOnceAndAfterARestart) {
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return DropWindowShown(*x_); })) << "the drop window is on by default";

    const std::set<std::string> before = WindowIds();
    ASSERT_TRUE(KeysToMain({"ctrl+alt+s"}));  // 选项
    const std::optional<XWindow> dialog = WaitForWindow("选项", before);
    ASSERT_TRUE(dialog) << "Ctrl+Alt+S opened no options dialog";
    // The page tree has the keys: 全局设置 -> 窗口对话框 (the fifth page below it), then
    // its second tick, "显示拖动窗口", off.
    ASSERT_TRUE(Keys(*dialog, {"Home", "Down", "Down", "Down", "Down", "Down", "Tab", "Tab", "space"}));
    Shot("options-window-page");
    ASSERT_TRUE(Keys(*dialog, {"Return"}));  // 确定 is the default button
    ASSERT_TRUE(WaitWindowGone(dialog->Id));
    EXPECT_TRUE(WaitUntil([&] { return !DropWindowShown(*x_); })) << "the drop window stayed after 确定";

    ASSERT_TRUE(PressQuit());
    ASSERT_EQ(WaitProgramExit(), 0);
    ASSERT_TRUE(StartProgram());
    // Give a drop window the time to show, as it did at the first start.
    EXPECT_FALSE(WaitUntil([&] { return DropWindowShown(*x_); }, std::chrono::milliseconds(1500)))
        << "the drop window came back after the restart";
    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"dialog\toptions"});
}

TEST_F(DesktopTest, BatchOfTwentyAddressesCompletes) {
    std::vector<std::string> bodies;
    for (int i = 1; i <= 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "files/part%02d.bin", i);
        bodies.push_back(PatternBytes(48 * 1024 + i * 512, static_cast<unsigned>(100 + i)));
        Serve(name, bodies.back());
    }
    ASSERT_TRUE(StartProgram());

    std::set<std::string> before = WindowIds();
    ASSERT_TRUE(KeysToMain({"alt+d", "Return"}));  // 下载任务 -> 新建成批任务
    const std::optional<XWindow> batch = WaitForWindow("新建成批任务", before);
    ASSERT_TRUE(batch) << "no batch dialog";
    ASSERT_TRUE(TypeText(*batch, Url("files/part(*).bin")));
    // Past the chosen radio to the number boxes: 1 to 20, the wildcard two wide.
    ASSERT_TRUE(Keys(*batch, {"Tab", "Tab", "ctrl+a"}));
    ASSERT_TRUE(TypeText(*batch, "1"));
    ASSERT_TRUE(Keys(*batch, {"Tab", "ctrl+a"}));
    ASSERT_TRUE(TypeText(*batch, "20"));
    Shot("batch-dialog");
    before = WindowIds();
    ASSERT_TRUE(Keys(*batch, {"Return"}));
    // The first address goes through the job dialog; its settings serve the others.
    const std::optional<XWindow> job = WaitForWindow("下载", before);
    ASSERT_TRUE(job) << "no job dialog for the first address";
    ASSERT_TRUE(Keys(*job, {"Return"}));

    for (int i = 1; i <= 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part%02d.bin", i);
        ASSERT_TRUE(WaitForDownload(name, bodies[static_cast<size_t>(i - 1)].size())) << name;
        EXPECT_EQ(Sha256Hex(ReadFile(Downloads() + "/" + name)), Sha256Hex(bodies[static_cast<size_t>(i - 1)]));
    }
    ASSERT_TRUE(WaitForCli([](const std::vector<CliCategory>& list) {
        const CliCategory* done = Category(list, kDone);
        return done && done->Jobs.size() == 20;
    })) << CliList();
    Shot("batch-done");
    ASSERT_TRUE(PressQuit());
    EXPECT_EQ(WaitProgramExit(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"dialog\tbatch", "dialog\tjob"}));
}

} // namespace
} // namespace tq::test
