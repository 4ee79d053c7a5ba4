#pragma once
// TMainWindow: the program's window. Menus, toolbar, status bar with the pane buttons
// and the speed graph, the tray icon, the drop window, the timers and the clipboard;
// the download pane in the middle. Every command goes to the window's controller
// (TMainFm), which holds the logic; this class only shows and forwards.

#include "ui/MainFm.h"
#include "ui/qt/QtPrompts.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;

namespace tq {

class TDesktopNotifications;
class TDownloadFrame;
class TFormDrop;
class TSleepInhibitor;
class TSpeedGraph;


class TMainWindow : public QMainWindow, public TMainView {
    Q_OBJECT
public:
    // options and desktop are used, not owned; factory empty: the real job driver.
    TMainWindow(TQNoption& options, TDesktopServices& desktop, TDriverFactory factory = {});
    ~TMainWindow() override;

    // Window creation (Algorithm of the controller); false when it cannot run.
    bool Create(const TMainStart& start);
    // The first show: the store opens; false when it cannot (the message was shown).
    bool FirstShow();
    TMainFm& Controller() { return *controller_; }
    TDownloadFrame* Frame() const { return frame_; }
    TFormDrop* DropWindow() const { return drop_; }
    QAction* Action(TCommand c) const;
    // The system tray, when the desktop has one.
    bool HasTray() const;

    // ---- TMainView ----
    void RestoreWindow() override;
    void HideWindow() override;
    bool WindowVisible() const override;
    void SetRefreshTimer(bool on) override;
    void StartCloseTimer() override;
    void PostCloseRequest() override;
    void QuitApplication() override;
    void SetClipboardText(const std::string& text) override;
    std::string ClipboardText() const override;
    void OpenPath(const std::string& path) override;
    void ShowDownloadPane() override;
    void ApplyViewOptions() override;
    void ApplyFontAndColours() override;
    void ShowDropWindow(bool show) override;
    void SetActivity(bool active) override;
    void ShowSpeed(int64_t bytesPerSecond) override;
    void SetDropProgress(int percent) override;
    void Notify(const std::string& summary, const std::string& body) override;
    void InhibitSleep(bool on) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QAction* AddCommand(QMenu* menu, TCommand c, const QString& caption, const char* icon = nullptr,
                        bool checkable = false);
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildTray();
    void BuildDropWindow();
    void UpdateCommandStates();
    void UpdateJobCommandStates();
    void ShowJobMenu(const QPoint& globalPos);
    void ShowClassMenu(const QPoint& globalPos);
    void ApplyGeometry();
    void SaveGeometry();
    void ShowHelp();

    TQNoption& options_;
    TDesktopServices& desktop_;
    TQtPrompts prompts_;
    TDownloadFrame* frame_ = nullptr;
    std::unique_ptr<TMainFm> controller_;
    std::map<TCommand, QAction*> actions_;
    QList<QAction*> ftpActions_;
    QList<QMenu*> downloadMenus_, ftpMenus_;
    QList<QAction*> downloadMenuActions_, ftpMenuActions_;
    QToolBar* toolBar_ = nullptr;
    QList<QAction*> downloadTools_, ftpTools_;
    QMenu* jobMenu_ = nullptr;
    QMenu* classMenu_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    TFormDrop* drop_ = nullptr;
    TSpeedGraph* speedGraph_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* speedText_ = nullptr;
    QToolButton* downloadPaneButton_ = nullptr;
    QToolButton* ftpPaneButton_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    QTimer* closeTimer_ = nullptr;
    std::unique_ptr<TDesktopNotifications> notifications_;
    std::unique_ptr<TSleepInhibitor> inhibitor_;
    bool active_ = false;
    bool quitting_ = false;
};

// The rectangle moved (and shrunk when needed) so that it lies on a screen.
QRect ClampToScreens(const QRect& wanted, const QList<QRect>& screens);

} // namespace tq
