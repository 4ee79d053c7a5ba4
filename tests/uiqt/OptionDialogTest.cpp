/*
 * Tests the options dialog on a temp option store: its page tree and captions, loading values into
 * the per-setting widgets and writing them back on OK, refusal of a bad speed, the proxy list's
 * default columns, and the desktop-entry buttons. ExpectedMessages stands in for all prompts, so
 * each message must be announced with Expect before the click that causes it, and any other
 * question or chooser fails the test. TDesktopEntries writes under the temp folder and runs its
 * tool through a lambda that records argv and reports success. OptionSettings and the dialog's
 * Widgets share one index, which Row finds for integer options.
 */
#include "ui/qt/OptionDialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "foundation/Version.h"
#include "tests/support/TestSupport.h"
#include "ui/qt/FontColorDialog.h"
#include "ui/qt/ListEditorBox.h"
#include "ui/qt/NoWatchListDialog.h"
#include "ui/qt/ProxyDialog.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

// The messages of the dialog, each expected by its exact text; anything else the
// dialog would ask fails the test.
class ExpectedMessages : public TOptionPrompts {
public:
    // The streamed front() is evaluated only when the check fails, that is, only when the queue is
    // not empty.
    ~ExpectedMessages() override { EXPECT_TRUE(expected_.empty()) << "never shown: " << expected_.front(); }
    void Expect(const std::string& text) { expected_.push_back(text); }

    bool Confirm(const std::string& text) override {
        ADD_FAILURE() << "unexpected question: " << text;
        return false;
    }
    void Inform(const std::string& text) override {
        // ASSERT returns from Inform on failure, so front() is never read from an empty queue;
        // messages must arrive in the order they were expected.
        ASSERT_FALSE(expected_.empty()) << "unexpected message: " << text;
        EXPECT_EQ(expected_.front(), text);
        expected_.pop_front();
    }
    // Any chooser or sub-dialog is recorded as a failure and answered with false.
    bool ChooseFile(const std::string&, std::string&) override { return Unexpected("file"); }
    bool ChooseColour(int32_t&) override { return Unexpected("colour"); }
    bool ChooseFont(std::string&, int32_t&) override { return Unexpected("font"); }
    bool ProxyDialog(TproxyData&) override { return Unexpected("proxy"); }
    bool NoWatchDialog(std::vector<std::string>&) override { return Unexpected("nowatch"); }

private:
    static bool Unexpected(const char* what) {
        ADD_FAILURE() << "unexpected dialog: " << what;
        return false;
    }
    std::deque<std::string> expected_;
};

// Row of an integer option in the settings table, the same index that Widgets takes.
int Row(int intIndex) { return FindOptionSetting(TOptionStore::Int, intIndex); }

class OptionDialogTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    TQNoption options{tmp.file("registry.db")};
    THeadlessDesktop desktop;
    std::vector<std::vector<std::string>> toolRuns;
    // The lambda stands in for the external tool: it records each argv and returns 0.
    TDesktopEntries shell{"/opt/tarvolin/bin/tarvolin", tmp.file("data/applications"),
                          [this](const std::vector<std::string>& argv) {
                              toolRuns.push_back(argv);
                              return 0;
                          }};
    // Its destructor runs when the fixture is torn down after each test, so a message announced
    // but never shown fails that test.
    ExpectedMessages messages;

    std::unique_ptr<TOptionDialog> Open() {
        auto dlg = std::make_unique<TOptionDialog>(nullptr, options, desktop, shell, &messages);
        // Shown but not modal, so the test can click and read widgets directly.
        dlg->show();
        return dlg;
    }
};

// Every text a page shows: labels, buttons, boxes.
QStringList PageTexts(QWidget* page) {
    QStringList texts;
    // findChildren searches recursively, so widgets nested in group boxes count too.
    for (auto* l : page->findChildren<QLabel*>()) texts << l->text();
    for (auto* b : page->findChildren<QAbstractButton*>()) texts << b->text();
    for (auto* g : page->findChildren<QGroupBox*>()) texts << g->title();
    return texts;
}

TEST_F(OptionDialogTest, TreeAndPagesCarryEveryCaption) {
    auto dlg = Open();
    QTreeWidget* tree = dlg->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("全局设置"));
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), QStringLiteral("连接"));
    EXPECT_EQ(tree->topLevelItem(2)->child(1)->text(0), QStringLiteral("保持连接与自定义命令"));
    // The top-level nodes are pages themselves, so their children make up the remaining
    // kOptionPageCount - 3 pages.
    EXPECT_EQ(tree->topLevelItem(0)->childCount() + tree->topLevelItem(1)->childCount() +
                  tree->topLevelItem(2)->childCount(),
              kOptionPageCount - 3);
    EXPECT_TRUE(PageTexts(dlg->Page(TOptionPage::DownloadInfo)).contains(QStringLiteral("该类是为了设置所有下载相关的信息")));

    // Every shown setting's caption, suffix and radio items on its own page.
    for (size_t i = 0; i < OptionSettings().size(); ++i) {
        const TOptionSetting& s = OptionSettings()[i];
        // Widgets is indexed the same way as OptionSettings.
        const TOptionDialog::TSettingWidgets& w = dlg->Widgets(static_cast<int>(i));
        if (s.Hidden) {
            // Hidden settings get no widgets on any page.
            EXPECT_EQ(w.Row, nullptr) << s.Caption;
            continue;
        }
        const QStringList texts = PageTexts(dlg->Page(s.Page));
        // Empty caption or suffix strings are skipped; only their first character is tested.
        if (*s.Caption) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8(s.Caption))) << s.Caption;
        }
        if (*s.Suffix) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8(s.Suffix))) << s.Suffix;
        }
        // Radio items are packed into one string separated by '|', and each piece must appear on
        // the page.
        for (const QString& item : QString::fromUtf8(s.Items).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            EXPECT_TRUE(texts.contains(item)) << StdStr(item);
    }
    EXPECT_TRUE(PageTexts(dlg->Page(TOptionPage::Schedule)).contains(QStringLiteral("星期日")));

    QTreeWidgetItem* header = dlg->ProxyList()->headerItem();
    EXPECT_EQ(header->text(0), QStringLiteral("名称"));
    EXPECT_EQ(header->text(1), QStringLiteral("HTTP默认"));
    EXPECT_EQ(header->text(2), QStringLiteral("FTP默认"));
    // The built-in entry is always there.
    EXPECT_EQ(dlg->ProxyList()->topLevelItemCount(), 1);

    QTreeWidget* sounds = dlg->SoundTree();
    ASSERT_EQ(sounds->topLevelItemCount(), 2);
    EXPECT_EQ(sounds->topLevelItem(0)->text(0), QStringLiteral("下载管理"));
    EXPECT_EQ(sounds->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(sounds->topLevelItem(1)->text(0), QStringLiteral("FTP客户端"));
    EXPECT_EQ(sounds->topLevelItem(1)->childCount(), 8);
}

TEST_F(OptionDialogTest, ValuesGoThroughTheWidgetsAndOkWritesThem) {
    // The stored last page decides which page opens.
    options.WriteIntOpt(ioLastOptionSele, static_cast<int>(TOptionPage::Connection));
    options.WriteFloatOpt(ioSpeed, 0);
    options.WriteIntOpt(ioDLBeginTIme, 2307);
    // Seven digits, one per day; here only the first and the last are 1.
    options.WriteIntOpt(ioDLDay, 1000001);
    auto dlg = Open();
    EXPECT_EQ(dlg->Pages()->currentIndex(), static_cast<int>(TOptionPage::Connection));
    EXPECT_EQ(dlg->Tree()->currentItem()->text(0), QStringLiteral("连接"));

    // Loaded: a speed of 0 shows as 3, the time split, the days from their digits.
    const auto& speed = dlg->Widgets(Row(ioSpeed));
    EXPECT_EQ(speed.Line->text(), QStringLiteral("3"));
    const auto& begin = dlg->Widgets(Row(ioDLBeginTIme));
    // 2307 shows as hour 23 and minute 7.
    EXPECT_EQ(begin.Hour->text(), QStringLiteral("23"));
    EXPECT_EQ(begin.Minute->text(), QStringLiteral("7"));
    const auto& days = dlg->Widgets(Row(ioDLDay));
    EXPECT_TRUE(days.Days[0]->isChecked());
    EXPECT_TRUE(days.Days[6]->isChecked());
    EXPECT_FALSE(days.Days[3]->isChecked());

    speed.Line->setText(QStringLiteral("0.6"));
    dlg->Widgets(Row(ioMaxCanRunJob)).Spin->setValue(7);
    dlg->Widgets(Row(ioPASVMODE)).Tick->click();
    // Read after the click, because this tick's starting value is not fixed here.
    const bool pasv = dlg->Widgets(Row(ioPASVMODE)).Tick->isChecked();
    // The button id is what gets stored, as ioDClick == 3 below shows.
    dlg->Widgets(Row(ioDClick)).Radio->button(3)->click();
    begin.Hour->setText(QStringLiteral("6"));
    begin.Minute->setText(QStringLiteral("05"));
    // Every day disables the single day boxes and is saved as 1111111.
    dlg->Widgets(Row(ioFtpDay)).EveryDay->click();
    EXPECT_FALSE(dlg->Widgets(Row(ioFtpDay)).Days[2]->isEnabled());
    dlg->Widgets(FindOptionSetting(TOptionStore::Str, soAnonymousPD)).Line->setText(QStringLiteral("me@host"));
    const auto& agent = dlg->Widgets(FindOptionSetting(TOptionStore::Str, soUserAgent));
    // An unset user agent shows kDefaultUserAgent.
    EXPECT_EQ(agent.Line->text(), QString::fromUtf8(kDefaultUserAgent));
    agent.Line->setText(QStringLiteral("Mine/2 (测试)"));
    // Whichever page is shown at OK is what ioLastOptionSele stores.
    dlg->ShowNode(static_cast<int>(TOptionPage::Sync));
    dlg->OkButton()->click();

    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->Confirmed());
    EXPECT_TRUE(dlg->Logic().Result().Confirmed);
    EXPECT_FLOAT_EQ(options.ReadFloatOpt(ioSpeed), 0.6f);
    EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), 7);
    EXPECT_EQ(options.ReadIntOpt(ioPASVMODE), pasv ? 1 : 0);
    EXPECT_EQ(options.ReadIntOpt(ioDClick), 3);
    // 6 and 05 are saved as 605, hour times 100 plus minute.
    EXPECT_EQ(options.ReadIntOpt(ioDLBeginTIme), 605);
    // Untouched day boxes write their loaded value back unchanged.
    EXPECT_EQ(options.ReadIntOpt(ioDLDay), 1000001);
    EXPECT_EQ(options.ReadIntOpt(ioFtpDay), 1111111);
    EXPECT_EQ(options.ReadStrOpt(soAnonymousPD), "me@host");
    EXPECT_EQ(options.ReadStrOpt(soUserAgent), "Mine/2 (测试)");
    EXPECT_EQ(options.ReadIntOpt(ioLastOptionSele), static_cast<int>(TOptionPage::Sync));
}

TEST_F(OptionDialogTest, RefusedSpeedKeepsThePageAndWritesNothing) {
    auto dlg = Open();
    const int32_t jobs = options.ReadIntOpt(ioMaxCanRunJob);
    // Any value other than the stored one, so a write on OK would be seen.
    dlg->Widgets(Row(ioMaxCanRunJob)).Spin->setValue(jobs == 9 ? 8 : 9);
    dlg->Widgets(Row(ioSpeed)).Line->setText(QStringLiteral("0.5"));
    dlg->ShowNode(static_cast<int>(TOptionPage::Global));

    // Announced before the click; Inform checks the exact text.
    messages.Expect("速度限制值应在0.6到102400之间");
    dlg->OkButton()->click();
    EXPECT_TRUE(dlg->isVisible());
    // The dialog switches to the page that holds the refused field, even though Global was shown.
    EXPECT_EQ(dlg->Pages()->currentIndex(), static_cast<int>(TOptionPage::Connection));
    // OK refuses before writing anything, so the changed job count is not saved.
    EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), jobs);

    // Not a number at all.
    dlg->Widgets(Row(ioSpeed)).Line->setText(QStringLiteral("1.2.3"));
    // A text that does not parse gets a different message from one that is out of range.
    messages.Expect("速度限制输入值无效");
    dlg->OkButton()->click();
    EXPECT_TRUE(dlg->isVisible());

    dlg->CancelButton()->click();
    EXPECT_FALSE(dlg->isVisible());
    // Cancel closes without confirming and writes nothing.
    EXPECT_FALSE(dlg->Logic().Result().Confirmed);
    EXPECT_EQ(options.ReadIntOpt(ioMaxCanRunJob), jobs);
}

TEST_F(OptionDialogTest, DefaultCellClickNearItsLeftEdgeOnly) {
    TproxyData p;
    p.ProxyName = "office";
    p.Type = 1;
    options.AddProxy(p);
    auto dlg = Open();
    dlg->ShowNode(static_cast<int>(TOptionPage::Proxy));
    QTreeWidget* list = dlg->ProxyList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Vertical centre of row 1, the added proxy; row 0 is the built-in entry.
    const int y = list->visualItemRect(list->topLevelItem(1)).center().y();
    // Left edges of the HTTP and FTP default columns, in viewport coordinates, matching the row
    // rectangle.
    const int http = list->header()->sectionViewportPosition(1);
    const int ftp = list->header()->sectionViewportPosition(2);
    const int32_t ftpDefault = dlg->Logic().DefaultFtpProxy();  // the built-in entry

    // Only clicks within kDefaultCellClickWidth of a default column's left edge count, and this
    // one is 5 pixels beyond it.
    dlg->ProxyListClicked(QPoint(ftp + kDefaultCellClickWidth + 5, y));  // too far right
    EXPECT_EQ(list->topLevelItem(1)->text(2), QString());
    dlg->ProxyListClicked(QPoint(http + 3, y));
    // The chosen default is marked with √ in its cell.
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("√"));
    EXPECT_EQ(dlg->Logic().DefaultHttpProxy(), p.ID);
    // Choosing an HTTP default leaves the FTP default as it was.
    EXPECT_EQ(dlg->Logic().DefaultFtpProxy(), ftpDefault);
    // Nothing is saved before "确定".
    EXPECT_NE(options.ReadIntOpt(ioDefaultForHttp), p.ID);

    // The built-in entry cannot be edited.
    list->setCurrentItem(list->topLevelItem(0));
    messages.Expect("默认项目不可以编辑");
    dlg->ProxyEditButton()->click();

    dlg->OkButton()->click();
    // OK stores the pending default.
    EXPECT_EQ(options.ReadIntOpt(ioDefaultForHttp), p.ID);
}

TEST_F(OptionDialogTest, ShellButtonsWriteAndRemoveOnlyOurEntries) {
    // The applications folder under tmp that the fixture gave to TDesktopEntries.
    const std::filesystem::path apps = shell.ApplicationsDir();
    auto dlg = Open();
    dlg->ShowNode(static_cast<int>(TOptionPage::Shell));
    // Texts of the page's status labels, in findChildren order.
    const auto state = [&] {
        QStringList texts;
        for (auto* l : dlg->Page(TOptionPage::Shell)->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("状态"))) texts << l->text();
        return texts;
    };
    // With no entries written yet, both show as inactive.
    EXPECT_EQ(state(), QStringList({QStringLiteral("状态：未激活"), QStringLiteral("状态：未激活")}));

    dlg->ShellButton(TDesktopEntry::Links, true)->click();
    dlg->ShellButton(TDesktopEntry::Upload, true)->click();
    EXPECT_TRUE(std::filesystem::exists(apps / kLinksEntryName));
    EXPECT_TRUE(std::filesystem::exists(apps / kUploadEntryName));
    EXPECT_EQ(state(), QStringList({QStringLiteral("状态：已激活"), QStringLiteral("状态：已激活")}));
    // The link entry runs the executable path given to the fixture with --add-url and the URL
    // field code.
    EXPECT_NE(test::ReadFile((apps / kLinksEntryName).string()).find("Exec=/opt/tarvolin/bin/tarvolin --add-url %u"),
              std::string::npos);

    // A foreign entry, to check that removal goes by our entry names only.
    test::WriteFile((apps / "other.desktop").string(), "[Desktop Entry]\n");
    dlg->ShellButton(TDesktopEntry::Links, false)->click();
    EXPECT_FALSE(std::filesystem::exists(apps / kLinksEntryName));
    EXPECT_TRUE(std::filesystem::exists(apps / kUploadEntryName));
    EXPECT_TRUE(std::filesystem::exists(apps / "other.desktop"));

    // "设为默认的下载程序" on the watch page writes the link entry again.
    dlg->DefaultDownloaderButton()->click();
    EXPECT_TRUE(std::filesystem::exists(apps / kLinksEntryName));
    dlg->CancelButton()->click();
    // Immediate: cancelling keeps them.
    EXPECT_TRUE(std::filesystem::exists(apps / kLinksEntryName));
}

// With TQ_OPTION_SHOTS naming a folder, every page is drawn there as <node>-<name>.png
// for a look by eye; otherwise skipped.
TEST_F(OptionDialogTest, PageScreenshots) {
    const char* dir = std::getenv("TQ_OPTION_SHOTS");
    // Without the variable the test is skipped, so a normal run writes no images.
    if (!dir) GTEST_SKIP() << "TQ_OPTION_SHOTS not set";
    // Indexed by node number, so the order must follow the pages.
    static const char* const names[kOptionPageCount] = {
        "global-info", "global", "dialup", "proxy", "textfiles", "windows", "font", "virus", "shell", "sound",
        "download-info", "connection", "watch", "schedule", "download-advanced",
        "ftp-info", "queue", "keepalive", "editors", "sync", "ftp-advanced"};
    TproxyData p;
    p.ProxyName = "办公室代理";
    p.Type = 1;
    options.AddProxy(p);
    // A proxy as FTP default and a sound file, so those pages have content to draw.
    options.WriteIntOpt(ioDefaultForFtp, p.ID);
    options.WriteSound(seALLOK, "/usr/share/sounds/done.wav");
    auto dlg = Open();
    for (int node = 0; node < kOptionPageCount; ++node) {
        dlg->ShowNode(node);
        const QString file = QStringLiteral("%1/hU1-%2.png").arg(QString::fromUtf8(dir), QString::fromUtf8(names[node]));
        // ShowNode switches the page before each grab.
        EXPECT_TRUE(dlg->grab().save(file)) << StdStr(file);
    }
    // The three small dialogs.
    const QString base = QString::fromUtf8(dir) + QStringLiteral("/hU1-");
    // Set before the proxy dialog is built, so it opens with this flag on.
    p.Authenticate = true;
    TFormNewProxy proxy(nullptr, p);
    proxy.show();
    EXPECT_TRUE(proxy.grab().save(base + QStringLiteral("proxy-dialog.png")));
    TFormFontAndColorFm font(nullptr, "Noto Sans CJK SC", 10);
    font.show();
    EXPECT_TRUE(font.grab().save(base + QStringLiteral("font-dialog.png")));
    TFormNoWatchList noWatch(nullptr, {"firefox", "thunderbird"});
    noWatch.show();
    EXPECT_TRUE(noWatch.grab().save(base + QStringLiteral("nowatch-dialog.png")));
}

} // namespace
} // namespace tq
