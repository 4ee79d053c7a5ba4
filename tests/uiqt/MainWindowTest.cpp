/*
 * Runs the real TMainWindow offscreen with fake drivers, a headless desktop and an option store in
 * a fresh temporary folder, and checks what a user meets. The checks cover the captions of the
 * menus, toolbar, tray menu, status bar and job pop-up, and the text-under-icons toggle and how it
 * persists across a restart. They also cover closing with and without shutdown, the FTP entries
 * that only report the FTP part is off, and dragging jobs onto a category. Start creates, shows
 * and waits for the window; Stop destroys it and also runs from the destructor. Menus and modal
 * boxes block in exec(), so WhenPopup and test::WhenModal are set up before the action that opens
 * them. ClampToScreens has table tests of its own that need no window.
 */
#include "ui/qt/MainWindow.h"

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFakes.h"
#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "tests/uiqt/StoredJob.h"
#include "ui/JobColumns.h"
#include "ui/qt/DownloadFrame.h"
#include "ui/qt/JobListModel.h"
#include "ui/qt/QtText.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

namespace tq {
namespace {

using Captions = std::vector<std::string>;

// Commands this window does not offer yet; each waits for the dialog or window it
// opens.
const std::set<std::string> kNotBuiltYet = {};

// Drops from a copy of all every caption named in missing. With kNotBuiltYet empty, the list comes
// back unchanged.
Captions Without(Captions all, const std::set<std::string>& missing) {
    all.erase(std::remove_if(all.begin(), all.end(), [&](const std::string& c) { return missing.count(c) > 0; }),
              all.end());
    return all;
}

// Skips separators and keeps the text of every other action in order, & markers included.
Captions EntriesOf(const QList<QAction*>& actions) {
    Captions out;
    for (QAction* a : actions)
        if (!a->isSeparator()) out.push_back(StdStr(a->text()));
    return out;
}

// Runs act on the next pop-up menu once it is open (a context menu's exec()), then
// closes it, so a test never hangs on a menu.
void WhenPopup(std::function<void(QMenu*)> act, int triesLeft = 200) {
    // Looks for the active pop-up every 10 ms, at most 201 times, about two seconds. If none
    // opens, act never runs and the test sees its results empty.
    QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            act(menu);
            // Closing the menu ends the exec() that opened it, so control returns to the test.
            menu->close();
            return;
        }
        // Each retry schedules a fresh single shot, so the repetition spans event-loop turns
        // rather than the call stack.
        if (triesLeft > 0) WhenPopup(std::move(act), triesLeft - 1);
    });
}

// The real window offscreen, on a fresh working folder and registry, with the fake
// drivers; no tray, no desktop bus.
class MainWindowTest : public ::testing::Test {
protected:
    // options is built on a file inside tmp; tmp is declared earlier and so is constructed first.
    MainWindowTest() : options(tmp.file("registry.db")) {
        ::setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        // Notifications and the sleep lock find no service (the bus is opened once per
        // process, so this holds for every test that comes later).
        const std::string noBus = "unix:path=" + tmp.file("no-bus");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
        // The save folder exists before any job is stored in it.
        saveDir = tmp.file("save");
        ForceDirectories(saveDir);
        test::QtApp();
    }
    ~MainWindowTest() override { Stop(); }

    void Stop() { window.reset(); }

    void Start() {
        // The window builds its controller on the fixture's options, desktop and driver factory.
        window = std::make_unique<TMainWindow>(options, desktop, drivers.Factory());
        TMainStart start;
        start.DataDir = tmp.file("data");
        start.Pid = 4242;
        ASSERT_TRUE(window->Create(start));
        window->show();
        // FirstShow runs after show(). A failure of Create or FirstShow stops the test.
        ASSERT_TRUE(window->FirstShow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Matches a menu-bar title exactly, & marker included. Returns null when none matches, which
    // the callers assert against.
    QMenu* MenuTitled(const std::string& title) const {
        for (QAction* a : window->menuBar()->actions())
            if (StdStr(a->text()) == title) return a->menu();
        return nullptr;
    }
    QToolBar* ToolBar() const { return window->findChild<QToolBar*>(QStringLiteral("ToolBar")); }
    QMenu* TrayMenu() const {
        // The tray menu is expected to be the window's one direct QMenu child; none, or more than
        // one, gives null.
        const QList<QMenu*> menus = window->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
        return menus.size() == 1 ? menus.front() : nullptr;
    }
    QToolButton* StatusButton(const std::string& caption) const {
        for (QToolButton* b : window->statusBar()->findChildren<QToolButton*>())
            if (StdStr(b->text()) == caption) return b;
        return nullptr;
    }
    // Null unless exactly one tree item has the caption.
    QTreeWidgetItem* CategoryNode(const std::string& caption) const {
        const QList<QTreeWidgetItem*> items =
            window->Frame()->ClassTree()->findItems(QStr(caption), Qt::MatchExactly | Qt::MatchRecursive);
        return items.size() == 1 ? items.front() : nullptr;
    }
    // Walks every node of the stored category tree; nodes without data are skipped, and with
    // duplicate captions the last match wins.
    TQNIndexData* CategoryNamed(const std::string& caption) {
        TQNIndexData* found = nullptr;
        Store().Tree().ForEach([&](TQNTreeNode& n) {
            if (n.Data && n.Data->Caption == caption) found = n.Data.get();
        });
        return found;
    }
    // A reference into the window's controller, usable only while the window lives.
    TQNDataSaveTree& Store() { return window->Controller().Manager().Store(); }
    std::vector<std::string> ListedNames() const {
        std::vector<std::string> names;
        TJobListModel* m = window->Frame()->Model();
        for (int r = 0; r < m->rowCount(); ++r) names.push_back(StdStr(m->index(r, jcName).data().toString()));
        return names;
    }

    test::TempDir tmp;
    TQNoption options;
    THeadlessDesktop desktop;
    test::TFakeDrivers drivers;
    std::string saveDir;
    std::unique_ptr<TMainWindow> window;  // last: goes first
};

// ---- the command captions ----

const Captions kFileMenu = {"下载信息输出", "导入成批文件", "导入单个文件", "下载地址列表",
                            "下次启动时整理数据", "立即备份数据", "退出"};
const Captions kJobMenu = {"新建成批任务", "全部开始", "全部暂停", "移动", "删除", "计划", "移到最上",
                           "移到最下", "重新下载", "输出", "输出网址到剪贴板", "打开目录", "病毒检查"};
const Captions kClassMenu = {"打开目录", "新类别", "移动到", "删除", "属性", "查找(&F)", "查找下一个(&N)"};
const Captions kOptionsMenu = {"工具栏显示文字", "显示浮动窗口", "显示下载菜单", "显示下载工具栏",
                               "显示FTP客户端菜单", "显示FTP客户端工具栏", "速度限制", "功能向导"};
const Captions kHelpMenu = {"帮助", "关于"};
const Captions kToolBar = {"新建下载", "开始", "暂停", "编辑", "向上", "向下", "网站管理", "重连",
                           "断开", "停止", "网站同步", "间隔传送", "选项", "自动关机", "自动断开", "速度限制"};
const Captions kTrayMenu = {"显示/隐藏云棹", "显示浮动窗口", "监视剪贴板", "监视浏览器点击", "开始全部下载",
                            "停止全部下载", "开始网站同步", "新建下载", "粘贴URL", "速度限制", "选项", "退出"};
const Captions kJobPopupExtras = {"新建任务", "开始", "暂停", "任务属性", "打开文件"};

TEST_F(MainWindowTest, MenusToolbarTrayAndStatusBarCarryTheCommandCaptions) {
    Start();
    Captions titles;
    for (QAction* a : window->menuBar()->actions()) titles.push_back(StdStr(a->text()));
    EXPECT_EQ(titles, (Captions{"文件(&F)", "下载任务(&D)", "类别(&C)", "FTP命令(&F)", "计划上传(&Q)", "目录(&P)",
                                "选项(&O)", "帮助(&H)"}));

    const struct {
        const char* title;
        const Captions& entries;
    } menus[] = {
        {"文件(&F)", kFileMenu}, {"下载任务(&D)", kJobMenu}, {"类别(&C)", kClassMenu},
        {"选项(&O)", kOptionsMenu}, {"帮助(&H)", kHelpMenu},
    };
    // Each menu in the table must match its caption list entry for entry. The FTP menus below only
    // have to be non-empty.
    for (const auto& m : menus) {
        QMenu* menu = MenuTitled(m.title);
        ASSERT_NE(menu, nullptr) << m.title;
        EXPECT_EQ(EntriesOf(menu->actions()), Without(m.entries, kNotBuiltYet)) << m.title;
    }
    for (const char* ftp : {"FTP命令(&F)", "计划上传(&Q)", "目录(&P)"}) {
        QMenu* menu = MenuTitled(ftp);
        ASSERT_NE(menu, nullptr) << ftp;
        EXPECT_FALSE(EntriesOf(menu->actions()).empty()) << ftp;
    }
    // Find is on Ctrl+F and FindNext on F3.
    EXPECT_EQ(window->Action(TCommand::Find)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(window->Action(TCommand::FindNext)->shortcut(), QKeySequence(Qt::Key_F3));

    ASSERT_NE(ToolBar(), nullptr);
    EXPECT_EQ(EntriesOf(ToolBar()->actions()), Without(kToolBar, kNotBuiltYet));
    ASSERT_NE(TrayMenu(), nullptr);
    EXPECT_EQ(EntriesOf(TrayMenu()->actions()), Without(kTrayMenu, kNotBuiltYet));
    // Both pane buttons are found in the status bar by caption.
    EXPECT_NE(StatusButton("云棹下载"), nullptr);
    EXPECT_NE(StatusButton("FTP客户端"), nullptr);
}

TEST_F(MainWindowTest, JobListMenuAddsItsExtrasAndKeepsTheEditCaptionOfTheToolbar) {
    Start();
    Captions shown;
    // Set up before the signal, because the menu's exec() blocks until it closes.
    WhenPopup([&](QMenu* menu) { shown = EntriesOf(menu->actions()); });
    // Emitting jobMenuRequested stands for a right click on the job list, here at window point
    // (200, 200).
    emit window->Frame()->jobMenuRequested(window->mapToGlobal(QPoint(200, 200)));
    ASSERT_FALSE(shown.empty());
    Captions expected(kJobPopupExtras.begin(), kJobPopupExtras.end());
    const Captions jobMenu = Without(kJobMenu, kNotBuiltYet);
    expected.insert(expected.end(), jobMenu.begin(), jobMenu.end());
    // The pop-up shows the five extras first, then the job menu in its own order.
    EXPECT_EQ(shown, expected);
    // The shared Edit and NewJob actions still carry their toolbar captions after the pop-up.
    EXPECT_EQ(StdStr(window->Action(TCommand::Edit)->text()), "编辑");
    EXPECT_EQ(StdStr(window->Action(TCommand::NewJob)->text()), "新建下载");
}

// ---- the toolbar's text ----

TEST_F(MainWindowTest, ToolbarTextGoesUnderTheIconsAndStays) {
    Start();
    QToolBar* bar = ToolBar();
    ASSERT_NE(bar, nullptr);
    QAction* toggle = window->Action(TCommand::TextToolBar);
    // With the option unset, the toolbar shows icons only and the toggle is off.
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(toggle->isChecked());

    toggle->trigger();
    // One trigger stores 1 in ioTextToolBar.
    EXPECT_EQ(options.ReadIntOpt(ioTextToolBar), 1);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(window->Action(TCommand::NewJob)));
    ASSERT_NE(button, nullptr);
    // Each button follows the bar's style and shows its caption under the icon.
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(StdStr(button->text()), "新建下载");

    // The next start shows the text at once.
    Stop();
    Start();
    // After the restart, the style comes from the stored ioTextToolBar.
    EXPECT_EQ(ToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    window->Action(TCommand::TextToolBar)->trigger();
    EXPECT_EQ(ToolBar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(options.ReadIntOpt(ioTextToolBar), 0);
}

// ---- closing without a tray ----

TEST_F(MainWindowTest, WithoutATrayClosingMinimisesAndNeverVanishes) {
    // Written before Start, so the window sees it when created.
    options.WriteIntOpt(ioMustMenuClose, 1);
    Start();
    // Offscreen there is no tray, so closing cannot hide the window into one.
    ASSERT_FALSE(window->HasTray());

    // close() returns false because the close event is refused.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    // The controller has not begun shutting down.
    EXPECT_FALSE(window->Controller().ReadyToClose());

    // "显示/隐藏云棹" brings it back, and hides it again the same way.
    window->Action(TCommand::ShowHide)->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    window->Action(TCommand::ShowHide)->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());

    // Minimising by the window manager does not hide it either.
    window->showNormal();
    window->setWindowState(Qt::WindowMinimized);
    // Gives the state change 20 ms to arrive.
    QTest::qWait(20);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ClosingForGoodLeavesNoWidgetOnTheReleasedController) {
    // With 0, a close request starts shutdown instead of minimising.
    options.WriteIntOpt(ioMustMenuClose, 0);
    Start();
    EXPECT_FALSE(window->close());  // the first request starts the two shutdown phases
    // The window hides by itself once both phases finish, within 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_TRUE(window->Controller().ReadyToClose());
    // The model holds no rows after shutdown, so none still points into the released controller.
    EXPECT_EQ(window->Frame()->Model()->rowCount(), 0);
}

// ---- the window's place ----

TEST(ClampToScreensTest, OnScreenStaysOffScreenComesBackAndShrinks) {
    const QList<QRect> one = {QRect(0, 0, 1920, 1080)};
    const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // A window mostly on some screen stays put. One off every screen is pulled onto it just far
    // enough: 800x600 at (5000,3000) on 1920x1080 goes to (1920-800, 1080-600) = (1120,480), and
    // (1910,100) goes to (1120,100). One too large for the screen becomes the screen; with no
    // screens the rect is unchanged.
    const struct {
        const char* what;
        QList<QRect> screens;
        QRect wanted, expected;
    } rows[] = {
        {"on the screen", one, QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
        {"partly off, mostly on", one, QRect(1500, 500, 800, 600), QRect(1500, 500, 800, 600)},
        {"on the second screen", two, QRect(2000, 100, 800, 600), QRect(2000, 100, 800, 600)},
        {"across both screens", two, QRect(1500, 100, 800, 600), QRect(1500, 100, 800, 600)},
        {"right of every screen", one, QRect(5000, 3000, 800, 600), QRect(1120, 480, 800, 600)},
        {"above and left", one, QRect(-2000, -2000, 800, 600), QRect(0, 0, 800, 600)},
        {"only a sliver on", one, QRect(1910, 100, 800, 600), QRect(1120, 100, 800, 600)},
        {"a removed second screen", one, QRect(2000, 100, 800, 600), QRect(1120, 100, 800, 600)},
        {"off and larger than the screen", one, QRect(5000, 0, 3000, 2000), QRect(0, 0, 1920, 1080)},
        {"no screens known", {}, QRect(5000, 0, 800, 600), QRect(5000, 0, 800, 600)},
    };
    for (const auto& r : rows) EXPECT_EQ(ClampToScreens(r.wanted, r.screens), r.expected) << r.what;
}

TEST(ClampToScreensTest, LargerThanTheScreenShrinksOntoIt) {
    const QList<QRect> one = {QRect(0, 0, 1920, 1080)};
    EXPECT_EQ(ClampToScreens(QRect(0, 0, 3000, 2000), one), QRect(0, 0, 1920, 1080));
    // 2500x1200 at (100,50) is larger than 1920x1080 in both directions, so it becomes the whole
    // screen at (0,0).
    EXPECT_EQ(ClampToScreens(QRect(100, 50, 2500, 1200), one), QRect(0, 0, 1920, 1080));
}

// ---- FTP commands in this build ----

TEST_F(MainWindowTest, EveryFtpEntrySaysTheFtpPartIsOff) {
    Start();
    // The exact message every FTP entry must show.
    const std::string off = "您的FTP功能已经关闭请在选项中设置，然后重新启动云棹。";
    // Triggers the first action with the caption. A missing caption is a test failure, not a
    // crash.
    auto trigger = [](const QList<QAction*>& actions, const std::string& caption) {
        for (QAction* a : actions)
            if (StdStr(a->text()) == caption) return a->trigger();
        ADD_FAILURE() << "no entry " << caption;
    };
    const struct {
        const char* where;
        std::function<void()> act;
    } rows[] = {
        {"FTP命令 menu", [&] { trigger(MenuTitled("FTP命令(&F)")->actions(), "网站管理"); }},
        {"目录 menu", [&] { trigger(MenuTitled("目录(&P)")->actions(), "刷新目录"); }},
        {"toolbar", [&] { trigger(ToolBar()->actions(), "网站同步"); }},
        {"tray", [&] { trigger(TrayMenu()->actions(), "开始网站同步"); }},
        {"status bar", [&] { QTest::mouseClick(StatusButton("FTP客户端"), Qt::LeftButton); }},
    };
    for (const auto& r : rows) {
        std::string shown, title;
        // Set up before each act, because the message box blocks until it is accepted.
        test::WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            shown = StdStr(box->text());
            title = StdStr(box->windowTitle());
            // Accepting closes the box; text and title are checked after act returns.
            box->accept();
        });
        r.act();
        EXPECT_EQ(shown, off) << r.where;
        EXPECT_EQ(title, "云棹") << r.where;
    }
    // The pane buttons return to the download pane.
    EXPECT_TRUE(StatusButton("云棹下载")->isChecked());
    EXPECT_FALSE(StatusButton("FTP客户端")->isChecked());
}

// ---- dragging jobs onto a category ----

TEST_F(MainWindowTest, JobsDroppedOnACategoryMoveAfterTheQuestion) {
    Start();
    // Found in the store by caption; its ID is checked once the jobs have moved.
    TQNIndexData* soft = CategoryNamed("我的软件");
    ASSERT_NE(soft, nullptr);
    const int32_t softID = soft->ID;
    test::AddStoredJob(Store(), kDoneClassID, saveDir, "one.txt");
    test::AddStoredJob(Store(), kDoneClassID, saveDir, "two.txt");
    QTreeWidget* tree = window->Frame()->ClassTree();
    // Selecting "下载完成" lists the two stored jobs.
    tree->setCurrentItem(CategoryNode("下载完成"));
    TJobListModel* model = window->Frame()->Model();
    ASSERT_EQ(model->rowCount(), 2);
    // Drag data built from column 0 of both rows.
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0), model->index(1, 0)}));

    auto send = [&](QTreeWidgetItem* target) {
        // With no target, the point is 5 pixels from the left and 3 above the viewport's bottom,
        // below the category items.
        const QPoint at = target ? tree->visualItemRect(target).center() : QPoint(5, tree->viewport()->height() - 3);
        // Enter, move and drop reach the viewport in the order a real drag delivers them; the
        // drop's acceptance is returned.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &drop);
        return drop.isAccepted();
    };

    // Beside the nodes: refused, nothing asked.
    EXPECT_FALSE(send(nullptr));
    QTest::qWait(20);
    EXPECT_EQ(model->rowCount(), 2);

    std::string asked;
    test::WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        asked = StdStr(box->text());
        box->button(QMessageBox::No)->click();  // the jobs go, their files stay
    });
    // The drop onto "我的软件" is accepted, and the question box appears.
    ASSERT_TRUE(send(CategoryNode("我的软件")));
    // The rows leave only after the question is answered, so events are processed until they are
    // gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 0; }, 5000));
    EXPECT_EQ(asked, "连同文件一起移动吗？");

    tree->setCurrentItem(CategoryNode("我的软件"));
    // The frame now shows the target category.
    EXPECT_EQ(window->Controller().Frame().ShownClass(), softID);
    std::vector<std::string> names = ListedNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{JoinLocalPath(saveDir, "one.txt"), JoinLocalPath(saveDir, "two.txt")}));
    // The file is still in the save folder after the move.
    EXPECT_TRUE(FileExists(JoinLocalPath(saveDir, "one.txt")));
}

} // namespace
} // namespace tq
