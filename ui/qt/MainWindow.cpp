/*
 * Builds the main window's Qt side (menus, toolbar, status bar, tray icon and the floating drop
 * window) and wires each to a TMainFm controller, which decides what every command does and calls
 * back into the window for showing, hiding, timers, clipboard, speed and notifications. Most
 * commands get one QAction kept in actions_, shared by the menu bar, toolbar, tray menu and
 * context menus; UpdateCommandStates copies the controller's enabled, checked and visible states
 * onto them. The constructor builds the widgets and the controller, Create runs the controller's
 * Create and then applies the stored font, colours and geometry, and FirstShow restores the list
 * height. Quitting goes through closeEvent, which asks the controller, saves the geometry and
 * quits through a queued call.
 */
#include "ui/qt/MainWindow.h"

#include "foundation/PathUtils.h"
#include "ui/SpeedGraphModel.h"
#include "ui/qt/DesktopBus.h"
#include "ui/qt/DownloadFrame.h"
#include "ui/qt/DropWindow.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"
#include "ui/qt/SpeedGraph.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

namespace tq {

namespace {

// Period of the refresh timer; each tick runs the controller's refresh and updates the job
// commands.
constexpr int kRefreshMs = 200;
// Delay of the single-shot close timer, after which the controller's CloseTimer runs.
constexpr int kCloseMs = 100;
// Colours of the drop window's FTP columns and text.
const QColor kFtpColumnColour(0xBB, 0xDD, 0xFF);

// A COLORREF of the options (0x00BBGGRR) as a colour.
QColor OptionColour(int32_t v) {
    // The low byte is red, the next green, the next blue; for example 0x00FF8040 gives red 0x40,
    // green 0x80, blue 0xFF.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// Lightness runs 0..255, so a window colour below 128 counts as a dark palette.
bool DarkPalette(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

} // namespace

QRect ClampToScreens(const QRect& wanted, const QList<QRect>& screens) {
    // With no screen list the rectangle is returned unchanged.
    if (screens.isEmpty()) return wanted;
    // The screen that shows most of it; a window on none goes onto the first.
    const QRect* best = nullptr;
    int bestArea = 0;
    // Only a strictly larger overlap replaces the best, so on a tie the earlier screen wins, and a
    // rectangle on no screen leaves best null.
    for (const QRect& s : screens) {
        const QRect on = s.intersected(wanted);
        const int area = on.isEmpty() ? 0 : on.width() * on.height();
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    // Enough of it shows to be grabbed and moved: leave it where the user put it,
    // unless it is larger than its screen.
    const bool visible = best && best->intersected(wanted).width() >= std::min(wanted.width(), 40) &&
                         best->intersected(wanted).height() >= std::min(wanted.height(), 20);
    // A rectangle on no screen is measured against the first screen.
    const QRect s = best ? *best : screens.front();
    // Visible means at least 40 px wide and 20 px high on its screen, or its whole width or height
    // when smaller; then a rectangle that also fits the screen stays where it is.
    if (visible && wanted.width() <= s.width() && wanted.height() <= s.height()) return wanted;
    QRect r = wanted;
    // Otherwise it is first shrunk to the screen's size, then moved fully onto it.
    r.setWidth(std::min(r.width(), s.width()));
    r.setHeight(std::min(r.height(), s.height()));
    // The upper bound puts the right edge on the screen's right edge. For example, a screen from 0
    // to 1919 and a width of 800 allow lefts 0..1120, so a left of 1500 becomes 1120.
    r.moveLeft(std::clamp(r.left(), s.left(), s.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), s.top(), s.bottom() - r.height() + 1));
    return r;
}

TMainWindow::TMainWindow(TQNoption& options, TDesktopServices& desktop, TDriverFactory factory)
    : options_(options), desktop_(desktop), prompts_(this, options, desktop) {
    setObjectName(QStringLiteral("MainFm"));
    setWindowIcon(AppIcon());
    frame_ = new TDownloadFrame(this);
    setCentralWidget(frame_);
    // The controller takes the frame by reference, so the frame is made before it.
    controller_ = std::make_unique<TMainFm>(options_, desktop_, prompts_, *this, *frame_, std::move(factory));

    // The refresh timer is created stopped; the controller starts and stops it through
    // SetRefreshTimer.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        controller_->RefreshTimer();
        UpdateJobCommandStates();  // a job that starts or ends changes what may be done
    });
    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    closeTimer_->setInterval(kCloseMs);
    connect(closeTimer_, &QTimer::timeout, this, [this] { controller_->CloseTimer(); });

    // Menus come first: they create the actions the toolbar and tray pick up with Action, and the
    // tray menu must exist before the drop window takes it as its context menu.
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    BuildTray();
    BuildDropWindow();

    connect(frame_, &TDownloadFrame::jobMenuRequested, this, &TMainWindow::ShowJobMenu);
    connect(frame_, &TDownloadFrame::classMenuRequested, this, &TMainWindow::ShowClassMenu);
    connect(frame_, &TDownloadFrame::deletePressed, this, [this] { controller_->Execute(TCommand::Delete); });
    connect(frame_, &TDownloadFrame::findPressed, this, [this] { controller_->Execute(TCommand::Find); });
    connect(frame_, &TDownloadFrame::findNextPressed, this, [this] { controller_->Execute(TCommand::FindNext); });
    connect(frame_, &TDownloadFrame::copyText, this, [this](const QString& t) { controller_->SetClipboard(StdStr(t)); });
    // The list's height is stored on every change, so the next start restores it in FirstShow.
    connect(frame_, &TDownloadFrame::listHeightChanged, this,
            [this](int h) { options_.WriteIntOpt(ioDownLoadTopHeight, h); });
    // A new selection changes which job commands apply, so every command state is refreshed.
    connect(frame_->JobList()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateCommandStates(); });
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        // Only text reaches the controller; clipboard contents without text are ignored.
        if (data && data->hasText()) controller_->ClipboardChanged(StdStr(data->text()));
    });
    // Desktop notifications use the session bus and the sleep inhibitor the system bus.
    notifications_ = std::make_unique<TDesktopNotifications>(QDBusConnection::sessionBus());
    inhibitor_ = std::make_unique<TSleepInhibitor>(QDBusConnection::systemBus());
}

TMainWindow::~TMainWindow() {
    // Timers stop first so no tick reaches the controller after it is gone; the controller goes
    // before the widgets it refers to.
    refreshTimer_->stop();
    closeTimer_->stop();
    controller_.reset();
    // The drop window has no parent, so it is deleted by hand.
    delete drop_;
}

bool TMainWindow::Create(const TMainStart& start) {
    setWindowTitle(QStringLiteral("云棹") + QString::fromUtf8(kVersionText) + QLatin1Char(' '));
    // On failure the window is left without a controller frame and the caller gets false.
    if (!controller_->Create(start)) return false;
    // The frame gets the controller's frame only after the controller's Create has run.
    frame_->SetController(&controller_->Frame());
    ApplyFontAndColours();
    ApplyGeometry();
    return true;
}

bool TMainWindow::FirstShow() {
    if (!controller_->FirstShow()) return false;
    const int32_t top = options_.ReadIntOpt(ioDownLoadTopHeight);
    // Zero or unset keeps the default split. The height is set on a later turn of the event loop,
    // after the window has been laid out.
    if (top != kOptNotSet && top != 0) QTimer::singleShot(0, this, [this, top] { frame_->SetListHeight(top); });
    UpdateCommandStates();
    return true;
}

QAction* TMainWindow::Action(TCommand c) const {
    auto it = actions_.find(c);
    // Commands never registered, such as the FTP entries, give null.
    return it == actions_.end() ? nullptr : it->second;
}

// tray_ exists only if a tray was available when it was built; the second check sees a tray that
// has gone since.
bool TMainWindow::HasTray() const { return tray_ && QSystemTrayIcon::isSystemTrayAvailable(); }

// ---- building ----

QAction* TMainWindow::AddCommand(QMenu* menu, TCommand c, const QString& caption, const char* icon, bool checkable) {
    // A command that already has an action reuses it: it is only added to the menu, and the
    // caption, icon and checkable flag of the later call are ignored.
    QAction* a = Action(c);
    if (!a) {
        a = new QAction(caption, this);
        if (icon) a->setIcon(NamedIcon(icon));
        a->setCheckable(checkable);
        connect(a, &QAction::triggered, this, [this, c] {
            controller_->Execute(c);
            // A command can change what other commands may do, so all states are refreshed after
            // each.
            UpdateCommandStates();
        });
        // Ftp is kept out of actions_, so state updates never touch the many entries that share
        // it.
        if (c != TCommand::Ftp) actions_[c] = a;
    }
    if (menu) menu->addAction(a);
    return a;
}

void TMainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    AddCommand(file, TCommand::ExportHtml, QStringLiteral("下载信息输出"), "export");
    AddCommand(file, TCommand::ImportFolder, QStringLiteral("导入成批文件"), "import");
    AddCommand(file, TCommand::ImportFile, QStringLiteral("导入单个文件"), "import");
    AddCommand(file, TCommand::UrlHistory, QStringLiteral("下载地址列表"));
    file->addSeparator();
    AddCommand(file, TCommand::PackNextStart, QStringLiteral("下次启动时整理数据"), nullptr, true);
    AddCommand(file, TCommand::BackupNow, QStringLiteral("立即备份数据"), "backup");
    file->addSeparator();
    QAction* exit = AddCommand(file, TCommand::Exit, QStringLiteral("退出"), "exit");
    exit->setShortcut(QKeySequence::Quit);

    jobMenu_ = bar->addMenu(QStringLiteral("下载任务(&D)"));
    AddCommand(jobMenu_, TCommand::NewBatch, QStringLiteral("新建成批任务"), "new");
    AddCommand(jobMenu_, TCommand::StartAll, QStringLiteral("全部开始"), "start");
    AddCommand(jobMenu_, TCommand::StopAll, QStringLiteral("全部暂停"), "pause");
    jobMenu_->addSeparator();
    AddCommand(jobMenu_, TCommand::Move, QStringLiteral("移动"), "move");
    AddCommand(jobMenu_, TCommand::Delete, QStringLiteral("删除"), "delete");
    AddCommand(jobMenu_, TCommand::Schedule, QStringLiteral("计划"), "schedule");
    jobMenu_->addSeparator();
    AddCommand(jobMenu_, TCommand::MoveTop, QStringLiteral("移到最上"), "up");
    AddCommand(jobMenu_, TCommand::MoveBottom, QStringLiteral("移到最下"), "down");
    jobMenu_->addSeparator();
    AddCommand(jobMenu_, TCommand::Redownload, QStringLiteral("重新下载"), "redownload");
    jobMenu_->addSeparator();
    AddCommand(jobMenu_, TCommand::CopyFiles, QStringLiteral("输出"), "export");
    AddCommand(jobMenu_, TCommand::CopyUrl, QStringLiteral("输出网址到剪贴板"), "copy-url");
    AddCommand(jobMenu_, TCommand::OpenDir, QStringLiteral("打开目录"), "open-folder");
    AddCommand(jobMenu_, TCommand::VirusCheck, QStringLiteral("病毒检查"), "virus-check");
    // States are refreshed just before the menu opens, so it shows what may be done now.
    connect(jobMenu_, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });

    classMenu_ = bar->addMenu(QStringLiteral("类别(&C)"));
    AddCommand(classMenu_, TCommand::ClassOpenDir, QStringLiteral("打开目录"), "open-folder");
    AddCommand(classMenu_, TCommand::NewClass, QStringLiteral("新类别"), "new-category");
    AddCommand(classMenu_, TCommand::ClassMove, QStringLiteral("移动到"), "move");
    AddCommand(classMenu_, TCommand::ClassDelete, QStringLiteral("删除"), "delete");
    AddCommand(classMenu_, TCommand::ClassProperties, QStringLiteral("属性"), "properties");
    classMenu_->addSeparator();
    QAction* find = AddCommand(classMenu_, TCommand::Find, QStringLiteral("查找(&F)"), "find");
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    QAction* next = AddCommand(classMenu_, TCommand::FindNext, QStringLiteral("查找下一个(&N)"));
    next->setShortcut(QKeySequence(Qt::Key_F3));
    connect(classMenu_, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    // Kept so ApplyViewOptions can show or hide these two menus together.
    downloadMenus_ = {jobMenu_, classMenu_};

    // The FTP client's menus: in this build every entry says that the FTP part is off.
    const auto ftpMenu = [&](const QString& title, const QStringList& entries) {
        QMenu* m = bar->addMenu(title);
        for (const QString& e : entries) {
            // An empty entry stands for a separator.
            if (e.isEmpty()) {
                m->addSeparator();
                continue;
            }
            QAction* a = m->addAction(e);
            // Every FTP entry runs the same command.
            connect(a, &QAction::triggered, this, [this] { controller_->Execute(TCommand::Ftp); });
        }
        ftpMenus_.append(m);
    };
    ftpMenu(QStringLiteral("FTP命令(&F)"), {QStringLiteral("网站管理"), QStringLiteral("直接输入站点"), QString(),
                                          QStringLiteral("重连"), QStringLiteral("断开"), QStringLiteral("停止"),
                                          QString(), QStringLiteral("上传"), QStringLiteral("下载"),
                                          QStringLiteral("删除"), QStringLiteral("重命名")});
    ftpMenu(QStringLiteral("计划上传(&Q)"), {QStringLiteral("网站同步"), QStringLiteral("间隔传送"),
                                           QStringLiteral("目录比较上传")});
    ftpMenu(QStringLiteral("目录(&P)"), {QStringLiteral("刷新目录"), QStringLiteral("上一级"),
                                       QStringLiteral("切换目录"), QStringLiteral("建立目录"),
                                       QStringLiteral("添加书签")});

    QMenu* opts = bar->addMenu(QStringLiteral("选项(&O)"));
    AddCommand(opts, TCommand::TextToolBar, QStringLiteral("工具栏显示文字"), nullptr, true);
    AddCommand(opts, TCommand::ShowDropWindow, QStringLiteral("显示浮动窗口"), nullptr, true);
    opts->addSeparator();
    AddCommand(opts, TCommand::ShowDLMenu, QStringLiteral("显示下载菜单"), nullptr, true);
    AddCommand(opts, TCommand::ShowDLTool, QStringLiteral("显示下载工具栏"), nullptr, true);
    AddCommand(opts, TCommand::ShowFTPMenu, QStringLiteral("显示FTP客户端菜单"), nullptr, true);
    AddCommand(opts, TCommand::ShowFTPTool, QStringLiteral("显示FTP客户端工具栏"), nullptr, true);
    opts->addSeparator();
    AddCommand(opts, TCommand::SpeedLimit, QStringLiteral("速度限制"), "speed-limit", true);
    opts->addSeparator();
    AddCommand(opts, TCommand::FunctionWizard, QStringLiteral("功能向导"));
    connect(opts, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });

    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    QAction* helpAction = help->addAction(NamedIcon("help"), QStringLiteral("帮助"), this, &TMainWindow::ShowHelp);
    helpAction->setShortcut(QKeySequence::HelpContents);
    AddCommand(help, TCommand::About, QStringLiteral("关于"), "about");

    // Commands that live only in the toolbar, the tray and the job list's menu.
    AddCommand(nullptr, TCommand::NewJob, QStringLiteral("新建下载"), "new");
    AddCommand(nullptr, TCommand::Start, QStringLiteral("开始"), "start");
    AddCommand(nullptr, TCommand::Stop, QStringLiteral("暂停"), "pause");
    AddCommand(nullptr, TCommand::Edit, QStringLiteral("编辑"), "edit");
    AddCommand(nullptr, TCommand::MoveUp, QStringLiteral("向上"), "up");
    AddCommand(nullptr, TCommand::MoveDown, QStringLiteral("向下"), "down");
    AddCommand(nullptr, TCommand::OpenFile, QStringLiteral("打开文件"), "open-file");
    AddCommand(nullptr, TCommand::PasteUrl, QStringLiteral("粘贴URL"));
    AddCommand(nullptr, TCommand::AutoPowerOff, QStringLiteral("自动关机"), "power-off", true);
    AddCommand(nullptr, TCommand::AutoHangUp, QStringLiteral("自动断开"), "hang-up", true);
    AddCommand(nullptr, TCommand::WatchClipboard, QStringLiteral("监视剪贴板"), nullptr, true);
    AddCommand(nullptr, TCommand::WatchBrowser, QStringLiteral("监视浏览器点击"), nullptr, true);
    AddCommand(nullptr, TCommand::ShowHide, QStringLiteral("显示/隐藏云棹"));
    AddCommand(nullptr, TCommand::Options, QStringLiteral("选项"), "options");
    // Registered above, so Action does not return null here.
    Action(TCommand::NewJob)->setShortcut(QKeySequence::New);
    // 选项 lives in the toolbar and the tray only; the keys reach it with the toolbar
    // hidden too.
    Action(TCommand::Options)->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    // The window's own shortcuts work while the list has the focus.
    addActions({Action(TCommand::NewJob), Action(TCommand::Options), Action(TCommand::Find), Action(TCommand::FindNext),
                exit});
}

void TMainWindow::BuildToolBar() {
    toolBar_ = addToolBar(QStringLiteral("工具栏"));
    toolBar_->setObjectName(QStringLiteral("ToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setIconSize(QSize(24, 24));
    // The download buttons and their separator are collected in downloadTools_ so ApplyViewOptions
    // can hide them as one group.
    for (TCommand c : {TCommand::NewJob, TCommand::Start, TCommand::Stop, TCommand::Edit, TCommand::MoveUp,
                       TCommand::MoveDown}) {
        toolBar_->addAction(Action(c));
        downloadTools_.append(Action(c));
    }
    downloadTools_.append(toolBar_->addSeparator());
    // The FTP buttons are plain actions outside actions_, each running the FTP command, and are
    // collected in ftpTools_ for ApplyViewOptions.
    const std::pair<const char*, const char*> ftpButtons[] = {
        {"网站管理", "site-manager"}, {"重连", "reconnect"}, {"断开", "disconnect"},
        {"停止", "stop"}, {"网站同步", "sync"}, {"间隔传送", "interval-transfer"}};
    for (const auto& [caption, icon] : ftpButtons) {
        QAction* a = toolBar_->addAction(NamedIcon(icon), QString::fromUtf8(caption));
        connect(a, &QAction::triggered, this, [this] { controller_->Execute(TCommand::Ftp); });
        ftpTools_.append(a);
    }
    ftpTools_.append(toolBar_->addSeparator());
    toolBar_->addAction(Action(TCommand::Options));
    toolBar_->addAction(Action(TCommand::AutoPowerOff));
    toolBar_->addAction(Action(TCommand::AutoHangUp));
    toolBar_->addAction(Action(TCommand::SpeedLimit));
}

void TMainWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    statusText_ = new QLabel(bar);
    statusText_->setMinimumWidth(80);
    bar->addWidget(statusText_, 1);
    const auto paneButton = [&](const QString& caption, const char* icon) {
        auto* b = new QToolButton(bar);
        b->setText(caption);
        b->setIcon(NamedIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The two pane buttons are checkable; the download pane starts checked and
        // ShowDownloadPane sets both again.
        b->setCheckable(true);
        b->setAutoRaise(true);
        bar->addPermanentWidget(b);
        return b;
    };
    downloadPaneButton_ = paneButton(QStringLiteral("云棹下载"), "download-pane");
    ftpPaneButton_ = paneButton(QStringLiteral("FTP客户端"), "ftp-pane");
    downloadPaneButton_->setChecked(true);
    connect(downloadPaneButton_, &QToolButton::clicked, this, [this] { controller_->Execute(TCommand::ShowDownloadPane); });
    connect(ftpPaneButton_, &QToolButton::clicked, this, [this] { controller_->Execute(TCommand::ShowFtpPane); });
    speedGraph_ = new TSpeedGraph(bar);
    speedGraph_->setToolTip(QStringLiteral("下载速度"));
    bar->addPermanentWidget(speedGraph_);
    speedText_ = new QLabel(bar);
    // Wide enough for "9999.99 KB/s" plus 8 px, so the label keeps its width as the speed changes.
    speedText_->setMinimumWidth(speedText_->fontMetrics().horizontalAdvance(QStringLiteral("9999.99 KB/s")) + 8);
    speedText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(speedText_);
}

void TMainWindow::BuildTray() {
    // The tray menu is built even without a system tray, because the drop window uses it as its
    // context menu.
    trayMenu_ = new QMenu(this);
    trayMenu_->addAction(Action(TCommand::ShowHide));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(TCommand::ShowDropWindow));
    trayMenu_->addAction(Action(TCommand::WatchClipboard));
    trayMenu_->addAction(Action(TCommand::WatchBrowser));
    trayMenu_->addSeparator();
    QAction* startAll = trayMenu_->addAction(NamedIcon("start"), QStringLiteral("开始全部下载"));
    connect(startAll, &QAction::triggered, this, [this] { controller_->Execute(TCommand::StartAll); });
    QAction* stopAll = trayMenu_->addAction(NamedIcon("pause"), QStringLiteral("停止全部下载"));
    connect(stopAll, &QAction::triggered, this, [this] { controller_->Execute(TCommand::StopAll); });
    QAction* sync = trayMenu_->addAction(NamedIcon("sync"), QStringLiteral("开始网站同步"));
    connect(sync, &QAction::triggered, this, [this] { controller_->Execute(TCommand::Ftp); });
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(TCommand::NewJob));
    trayMenu_->addAction(Action(TCommand::PasteUrl));
    trayMenu_->addAction(Action(TCommand::SpeedLimit));
    trayMenu_->addAction(Action(TCommand::Options));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(TCommand::Exit));
    connect(trayMenu_, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    // Without a tray, tray_ stays null and HasTray is false.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(TrayIcon(false), this);
    tray_->setToolTip(QStringLiteral("云棹"));
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A single click or a double click both show or hide the window.
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) controller_->Execute(TCommand::ShowHide);
    });
    tray_->show();
}

void TMainWindow::BuildDropWindow() {
    // Made without a parent, so it is a top-level window of its own.
    drop_ = new TFormDrop(nullptr);
    drop_->setContextMenu(trayMenu_);
    connect(drop_, &TFormDrop::urlDropped, this, [this](const QString& url) {
        TInstanceMessage m;
        // The dropped URL goes to the controller's message handler as a message with this number
        // and the URL as its text.
        m.Number = 4044;
        m.Text = StdStr(url);
        controller_->HandleMessage(m);
    });
    connect(drop_, &TFormDrop::positionChanged, this, [this](const QPoint& p) {
        // The drop window's place is stored on every move and used by ApplyGeometry at the next
        // start.
        options_.WriteIntOpt(ioDropFmLeft, p.x());
        options_.WriteIntOpt(ioDropFmTop, p.y());
    });
    connect(drop_, &TFormDrop::activated, this, [this] { RestoreWindow(); });
}

// ---- states ----

void TMainWindow::UpdateJobCommandStates() {
    // The timer tick updates only the enabled state of the commands that depend on the running
    // jobs, not checked states or the other commands.
    for (TCommand c : {TCommand::Start, TCommand::Stop, TCommand::Edit, TCommand::Schedule, TCommand::Move,
                       TCommand::Delete, TCommand::Redownload, TCommand::CopyFiles, TCommand::CopyUrl,
                       TCommand::OpenDir, TCommand::OpenFile})
        if (QAction* a = Action(c)) a->setEnabled(controller_->State(c).Enabled);
    for (TCommand c : {TCommand::MoveUp, TCommand::MoveDown}) {
        const TCommandState s = controller_->State(c);
        // Up and down buttons stay shown in the toolbar and are disabled where the controller
        // would hide them.
        if (QAction* a = Action(c)) a->setEnabled(s.Enabled && s.Visible);
    }
}

void TMainWindow::UpdateCommandStates() {
    // Every registered action gets its enabled state, and checkable ones their checked state.
    for (auto& [command, action] : actions_) {
        const TCommandState s = controller_->State(command);
        action->setEnabled(s.Enabled);
        if (action->isCheckable()) action->setChecked(s.Checked);
    }
    // Hidden entries of the job menu (running list only, or stored categories only);
    // the toolbar's buttons stay in place and are disabled instead.
    for (TCommand c : {TCommand::MoveTop, TCommand::MoveBottom})
        if (QAction* a = Action(c)) a->setVisible(controller_->State(c).Visible);
    for (TCommand c : {TCommand::MoveUp, TCommand::MoveDown})
        if (QAction* a = Action(c)) a->setEnabled(a->isEnabled() && controller_->State(c).Visible);
}

void TMainWindow::ApplyViewOptions() {
    // Only the value 1 switches a part on; any other stored value hides it.
    const bool dlMenu = options_.ReadIntOpt(ioShowDLMenu) == 1;
    const bool ftpMenu = options_.ReadIntOpt(ioShowFTPMenu) == 1;
    const bool dlTool = options_.ReadIntOpt(ioShowDLTool) == 1;
    const bool ftpTool = options_.ReadIntOpt(ioShowFTPTool) == 1;
    for (QMenu* m : downloadMenus_) m->menuAction()->setVisible(dlMenu);
    for (QMenu* m : ftpMenus_) m->menuAction()->setVisible(ftpMenu);
    for (QAction* a : downloadTools_) a->setVisible(dlTool);
    for (QAction* a : ftpTools_) a->setVisible(ftpTool);
    const bool text = options_.ReadIntOpt(ioTextToolBar) == 1;
    toolBar_->setToolButtonStyle(text ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    // The speed graph's full scale comes from the same option ShowSpeed uses for the drop window's
    // percent.
    speedGraph_->SetFullScale(options_.ReadIntOpt(ioBL));
    UpdateCommandStates();
}

void TMainWindow::ApplyFontAndColours() {
    // "宋体" and the like are Windows fonts; a font that is not installed leaves the
    // desktop's own font, which draws Chinese well.
    const QString family = QStr(options_.ReadStrOpt(soFontName));
    const int32_t size = options_.ReadIntOpt(ioFontSize);
    // The stored font is used only if installed and its size is between 6 and 48 points.
    if (QFontDatabase::hasFamily(family) && size >= 6 && size <= 48) QApplication::setFont(QFont(family, size));
    TLogColours c;
    // The dark palette takes over only while both the background and the black text colour are at
    // their defaults; colours the user chose are always kept.
    const bool defaults = options_.ReadIntOpt(ioBackGround) == IntOptDefault(ioBackGround) &&
                          options_.ReadIntOpt(ioMessBlack) == IntOptDefault(ioMessBlack);
    if (defaults && DarkPalette(palette())) {
        // The stored colours suit a light window; on a dark desktop the log follows it.
        c.Background = palette().color(QPalette::Base);
        c.Black = palette().color(QPalette::Text);
        // Fixed lighter blue, red and green that read on a dark background.
        c.Blue = QColor(0x8a, 0xb4, 0xf8);
        c.Red = QColor(0xf2, 0x8b, 0x82);
        c.Green = QColor(0x81, 0xc9, 0x95);
    } else {
        c.Background = OptionColour(options_.ReadIntOpt(ioBackGround));
        c.Black = OptionColour(options_.ReadIntOpt(ioMessBlack));
        c.Blue = OptionColour(options_.ReadIntOpt(ioMessBlue));
        c.Red = OptionColour(options_.ReadIntOpt(ioMessRed));
        c.Green = OptionColour(options_.ReadIntOpt(ioMessGreen));
    }
    frame_->SetLogColours(c);
}

static QList<QRect> AvailableScreens() {
    QList<QRect> rects;
    // Available geometry leaves out panels and docks, so windows are clamped to the usable area.
    for (QScreen* s : QGuiApplication::screens()) rects.append(s->availableGeometry());
    return rects;
}

void TMainWindow::ApplyGeometry() {
    const int32_t left = options_.ReadIntOpt(ioMainFmLeft), top = options_.ReadIntOpt(ioMainFmTop);
    const int32_t width = options_.ReadIntOpt(ioMainFmWidth), height = options_.ReadIntOpt(ioMainFmHeight);
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen a 1280 by 800 area is assumed.
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The default size is 1100 by 700, shrunk to the screen when smaller.
    QRect r(0, 0, std::min(1100, avail.width()), std::min(700, avail.height()));
    // A stored size is used only above 200 px wide or 150 px high; smaller or unset values keep
    // the default.
    if (width != kOptNotSet && width > 200) r.setWidth(width);
    if (height != kOptNotSet && height > 150) r.setHeight(height);
    // Only when all four values are unset is the window centred; otherwise a missing coordinate
    // falls back to the area's edge, so a stored left of 100 without a top gives (100,
    // avail.top()).
    if (left == kOptNotSet && top == kOptNotSet && width == kOptNotSet && height == kOptNotSet) {
        r.moveCenter(avail.center());
    } else {
        r.moveTopLeft(QPoint(left == kOptNotSet ? avail.left() : left, top == kOptNotSet ? avail.top() : top));
    }
    setGeometry(ClampToScreens(r, AvailableScreens()));

    // The drop window: its stored place, or near the top right corner.
    const int32_t dl = options_.ReadIntOpt(ioDropFmLeft), dt = options_.ReadIntOpt(ioDropFmTop);
    QRect d(0, 0, drop_->width(), drop_->height());
    // Unset coordinates place the drop window 30 px in from the right edge and 30 px down from the
    // top of the primary screen's area.
    d.moveTopLeft(QPoint(dl == kOptNotSet ? avail.right() - d.width() - 30 : dl, dt == kOptNotSet ? avail.top() + 30 : dt));
    drop_->move(ClampToScreens(d, AvailableScreens()).topLeft());
}

void TMainWindow::SaveGeometry() {
    // A maximised window is not saved, so the last normal size and place stay stored.
    if (isMaximized()) return;
    // normalGeometry is the size before maximising; when it is invalid the current geometry is
    // used.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    options_.WriteIntOpt(ioMainFmLeft, g.left());
    options_.WriteIntOpt(ioMainFmTop, g.top());
    options_.WriteIntOpt(ioMainFmWidth, g.width());
    options_.WriteIntOpt(ioMainFmHeight, g.height());
}

// ---- menus ----

void TMainWindow::ShowJobMenu(const QPoint& globalPos) {
    // States are refreshed before the menu is built, since it reuses the shared actions.
    UpdateCommandStates();
    QMenu menu(this);
    for (TCommand c : {TCommand::NewJob, TCommand::Start, TCommand::Stop, TCommand::Edit, TCommand::OpenFile})
        menu.addAction(Action(c));
    // The same commands under the captions this menu gives them.
    Action(TCommand::NewJob)->setText(QStringLiteral("新建任务"));
    Action(TCommand::Edit)->setText(QStringLiteral("任务属性"));
    menu.addSeparator();
    // The menu bar's job menu entries follow, separators included.
    for (QAction* a : jobMenu_->actions()) menu.addAction(a);
    menu.exec(globalPos);
    Action(TCommand::NewJob)->setText(QStringLiteral("新建下载"));
    Action(TCommand::Edit)->setText(QStringLiteral("编辑"));
}

void TMainWindow::ShowClassMenu(const QPoint& globalPos) {
    UpdateCommandStates();
    QMenu menu(this);
    for (TCommand c : {TCommand::ClassOpenDir, TCommand::NewClass, TCommand::ClassMove, TCommand::ClassDelete,
                       TCommand::ClassProperties})
        menu.addAction(Action(c));
    menu.exec(globalPos);
}

void TMainWindow::ShowHelp() {
    // The guide installed beside the program, or the one of the source tree.
    const QString dir = QCoreApplication::applicationDirPath();
    // The candidates are tried in order and the first that exists is opened; the last uses a
    // directory fixed when the program is built.
    for (const QString& candidate : {dir + QStringLiteral("/../share/doc/tarvolin/help.html"),
                                     dir + QStringLiteral("/../../docs/help.html"),
                                     QStringLiteral(TQ_DOCS_DIR "/help.html")}) {
        if (QFileInfo::exists(candidate)) {
            // canonicalFilePath resolves the ".." parts, so the URL names the real file.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath()));
            return;
        }
    }
    QMessageBox::information(this, QStr(kAppCaption), QStringLiteral("找不到帮助文件"));
}

// ---- TMainView ----

void TMainWindow::RestoreWindow() {
    // The minimised flag is cleared first, so show brings the window back at its normal size.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // The drop window is raised again so the main window does not cover it.
    if (drop_ && drop_->isVisible()) drop_->raise();
}

void TMainWindow::HideWindow() {
    // Without a tray a hidden window could not come back: minimise it instead.
    if (HasTray()) hide();
    else showMinimized();
}

bool TMainWindow::WindowVisible() const { return isVisible() && !isMinimized(); }

void TMainWindow::SetRefreshTimer(bool on) {
    if (on) refreshTimer_->start();
    else refreshTimer_->stop();
}

void TMainWindow::StartCloseTimer() { closeTimer_->start(); }

void TMainWindow::PostCloseRequest() {
    // Queued, so closeEvent and the controller's CloseQuery run on a later turn of the loop, not
    // inside the controller call that asked for it.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TMainWindow::QuitApplication() {
    // With quitting_ set, closeEvent accepts without asking the controller again.
    quitting_ = true;
    SaveGeometry();
    // Quit is queued, so the current call returns before the event loop ends.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TMainWindow::SetClipboardText(const std::string& text) { QApplication::clipboard()->setText(QStr(text)); }

std::string TMainWindow::ClipboardText() const { return StdStr(QApplication::clipboard()->text()); }

void TMainWindow::OpenPath(const std::string& path) {
    if (path.empty()) return;
    // The desktop chooses the program; a local path is handed over as a file URL.
    const QUrl url = path.front() == '/' ? QUrl::fromLocalFile(QStr(path)) : QUrl(QStr(path));
    if (!QDesktopServices::openUrl(url))
        QMessageBox::information(this, QStr(kAppCaption), QStringLiteral("无法打开 ") + QStr(path));
}

void TMainWindow::ShowDownloadPane() {
    downloadPaneButton_->setChecked(true);
    ftpPaneButton_->setChecked(false);
}

void TMainWindow::ShowDropWindow(bool show) {
    if (!drop_) return;
    if (show) {
        drop_->show();
        drop_->raise();
    } else {
        drop_->hide();
    }
}

void TMainWindow::SetActivity(bool active) {
    active_ = active;
    // The tray picture follows activity; the drop window shows idle while nothing runs.
    if (tray_) tray_->setIcon(TrayIcon(active));
    if (drop_) drop_->SetIdle(!active);
    speedGraph_->SetActivity(active, false, false);
    // Going idle clears both labels and adds a zero so the graph drops to nothing.
    if (!active) {
        speedText_->clear();
        statusText_->clear();
        speedGraph_->AddValue(0, false);
    }
}

void TMainWindow::ShowSpeed(int64_t bytesPerSecond) {
    speedGraph_->AddValue(bytesPerSecond, false);
    // Shown in KB/s with two decimals; for example 2048 bytes per second gives "2.00 KB/s".
    speedText_->setText(QString::asprintf("%.2f KB/s", static_cast<double>(bytesPerSecond) / 1024.0));
    if (drop_ && active_) {
        // The speed as a percent of the ioBL option, clamped to 0..100, becomes one column of the
        // drop window's graph, added only while active.
        const int64_t percent = SpeedPercent(bytesPerSecond, options_.ReadIntOpt(ioBL));
        drop_->AddGraphColumn(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)), kFtpColumnColour, false, false);
    }
}

void TMainWindow::SetDropProgress(int percent) {
    if (drop_) drop_->SetDropProgress(percent, Qt::yellow);
    // The status text shows the percent only while active and is cleared otherwise.
    statusText_->setText(active_ ? QStringLiteral("正在下载 %1%").arg(percent) : QString());
}

void TMainWindow::Notify(const std::string& summary, const std::string& body) {
    if (notifications_) notifications_->Notify(summary, body);
}

void TMainWindow::InhibitSleep(bool on) {
    if (inhibitor_) inhibitor_->SetInhibit(on);
}

// ---- events ----

void TMainWindow::closeEvent(QCloseEvent* event) {
    // After QuitApplication the close is accepted at once; otherwise the controller decides
    // whether the window may close.
    if (quitting_ || controller_->CloseQuery()) {
        if (!quitting_) {
            // A close started by the user saves the geometry and queues the quit, like
            // QuitApplication.
            quitting_ = true;
            SaveGeometry();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        // The drop window and tray icon are hidden so nothing stays on screen while the
        // application quits.
        if (drop_) drop_->hide();
        if (tray_) tray_->hide();
        event->accept();
        return;
    }
    // A refused close keeps the window open.
    event->ignore();
}

void TMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising with a tray available hides the window into the tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && HasTray()) {
        // Minimised means into the tray.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
    }
    // A palette change, such as the desktop switching between light and dark, recolours the log
    // once the controller has started.
    if (event->type() == QEvent::PaletteChange && controller_ && controller_->Started()) ApplyFontAndColours();
}

} // namespace tq
