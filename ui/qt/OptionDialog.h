#pragma once
// The options dialog ("选项窗口"): the page tree on the left, one page at a time on the
// right, "确定" / "取消" below. The pages are built from the settings table of
// TOptionForm (ui/OptionForm.h), one control per row; the widgets only show the
// logic's values and forward each change and click to it.
//
// Entry point for the main window: RunOptionDialog. After it returns, whichever way
// the dialog was closed, the window applies what the result names:
//   ViewChanged        menus, toolbars, text labels, speed-graph scale and the toggle
//                      buttons (TMainView::ApplyViewOptions)
//   DropWindowChanged  show or hide the drop window (ShowDropWindow)
//   ColoursChanged     the log panes' colours (and FontChanged: the font, which fully
//                      applies after a restart, as the dialog has told the user)
// The speed limit, the watchers and the schedules read their options when they run,
// so they need nothing. StartModeChanged applies at the next start (told already).

#include <QEvent>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/OptionForm.h"
#include "ui/qt/DialogParts.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tq {

class TListEditorBox;

// The questions and pickers of the dialog as Qt message boxes and dialogs.
class TQtOptionPrompts : public TOptionPrompts {
public:
    TQtOptionPrompts(QWidget* parent, TQNoption& options, TDesktopServices& desktop);

    bool Confirm(const std::string& text) override;
    void Inform(const std::string& text) override;
    bool ChooseFile(const std::string& filter, std::string& fileName) override;
    bool ChooseColour(int32_t& colour) override;
    bool ChooseFont(std::string& name, int32_t& size) override;
    bool ProxyDialog(TproxyData& entry) override;
    bool NoWatchDialog(std::vector<std::string>& files) override;

private:
    QWidget* parent_;
    TQNoption& options_;
    TDesktopServices& desktop_;
};

class TOptionDialog : public TConfirmDialog {
    Q_OBJECT
public:
    // The widgets of one setting (those of its control kind are set).
    struct TSettingWidgets {
        QWidget* Row = nullptr;  // the row or box holding the control
        QCheckBox* Tick = nullptr;
        QSpinBox* Spin = nullptr;
        QButtonGroup* Radio = nullptr;
        QLineEdit* Line = nullptr;  // text, file, speed
        QPushButton* Button = nullptr;  // "..." of a file, the colour field, a dialog list
        QLineEdit* Hour = nullptr;
        QLineEdit* Minute = nullptr;
        QCheckBox* EveryDay = nullptr;
        std::array<QCheckBox*, 7> Days{};
        QComboBox* Combo = nullptr;
        TListEditorBox* List = nullptr;
    };

    // options, desktop and shell must outlive the dialog. prompts: null for the Qt
    // message boxes and dialogs. dialEntries: the system's dial-up entries.
    TOptionDialog(QWidget* parent, TQNoption& options, TDesktopServices& desktop, TDesktopEntries& shell,
                  TOptionPrompts* prompts = nullptr, std::vector<std::string> dialEntries = {});
    ~TOptionDialog() override;

    TOptionForm& Logic() { return *logic_; }

    // Selects the node (its page shows).
    void ShowNode(int node);
    QTreeWidget* Tree() const { return tree_; }
    QStackedWidget* Pages() const { return pages_; }
    QWidget* Page(TOptionPage page) const;
    const TSettingWidgets& Widgets(int setting) const { return widgets_.at(static_cast<size_t>(setting)); }

    QTreeWidget* ProxyList() const { return proxyList_; }
    QPushButton* ProxyAddButton() const { return proxyAdd_; }
    QPushButton* ProxyDeleteButton() const { return proxyDelete_; }
    QPushButton* ProxyEditButton() const { return proxyEdit_; }
    QTreeWidget* SoundTree() const { return soundTree_; }
    QLineEdit* SoundFileEdit() const { return soundFile_; }
    QPushButton* SoundPlayButton() const { return soundPlay_; }
    QPushButton* FontButton() const { return fontButton_; }
    QPushButton* ResetButton() const { return resetButton_; }
    QPushButton* DefaultDownloaderButton() const { return defaultDownloader_; }
    QPushButton* ShellButton(TDesktopEntry entry, bool on) const;

    // A click at pos (viewport coordinates) in the proxy list: the default cells.
    void ProxyListClicked(const QPoint& pos);

protected:
    void OkClicked() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void done(int result) override;

private:
    void BuildTree();
    QWidget* BuildPage(const TOptionNode& node);
    void AddSettingRow(int setting, QVBoxLayout* page, QWidget* parent, QHBoxLayout*& line, int labelWidth);
    void BuildProxyPage(QWidget* page, QVBoxLayout* layout);
    void BuildShellPage(QWidget* page, QVBoxLayout* layout);
    void BuildSoundPage(QWidget* page, QVBoxLayout* layout);
    void ConnectSetting(int setting);

    void ShowValues();
    void ShowValue(int setting);
    void ShowProxies();
    void ShowSounds();
    void ShowShellState();
    void SoundSelected();
    void FocusProblem();
    // Leaving an hour or minute field: checked once the focus has settled.
    void CheckTimeField(int setting, TTimePart part);

    std::unique_ptr<TOptionPrompts> ownPrompts_;
    std::unique_ptr<TOptionForm> logic_;
    TOptionPrompts* prompts_ = nullptr;
    bool shown_ = false;
    bool checkingTime_ = false;

    QTreeWidget* tree_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<QTreeWidgetItem*> nodes_;
    std::vector<TSettingWidgets> widgets_;
    QTreeWidget* proxyList_ = nullptr;
    QPushButton* proxyAdd_ = nullptr;
    QPushButton* proxyDelete_ = nullptr;
    QPushButton* proxyEdit_ = nullptr;
    QTreeWidget* soundTree_ = nullptr;
    QLineEdit* soundFile_ = nullptr;
    QPushButton* soundBrowse_ = nullptr;
    QPushButton* soundPlay_ = nullptr;
    QPushButton* fontButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* defaultDownloader_ = nullptr;
    std::array<QPushButton*, 4> shellButtons_{};
    std::array<QLabel*, 2> shellState_{};
};

// Shows the options dialog modally over parent and fills result with what the main
// window must apply now (see above); true when it was closed with "确定". The dial-up
// entries come from the null backend; the desktop entries go to the user's
// applications folder and start this program.
bool RunOptionDialog(QWidget* parent, TQNoption& options, TDesktopServices& desktop, TOptionResult& result);

} // namespace tq
