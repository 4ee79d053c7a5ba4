/*
 * Exercises the link picker. TFormUrlList shows every page link as a ticked row with its name,
 * URL, file and site. Three actions re-tick the rows: marking the selection, the file-type window
 * TFormSeleFile, and the site and file-name window TFormUrlSele. Each action sets the ticks to
 * exactly what it matches, while Cancel keeps them. RunLinkPicker gives true with the ticked URLs
 * in display order after OK, and false with its output untouched after Cancel.
 */
#include "ui/qt/UrlListDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

using Strings = std::vector<std::string>;

// The third link has no title, so its name column shows the file name.
const std::vector<TPageLink> kLinks = {
    {"http://a/song.mp3", "歌"},
    {"http://b/page.htm", "页"},
    {"http://a/clip.avi", ""},
};

// Reads the ticks from the view's name-column check boxes, in the view's current row order.
std::vector<bool> ViewTicks(const TFormUrlList& dlg) {
    std::vector<bool> t;
    for (int i = 0; i < dlg.List()->topLevelItemCount(); ++i)
        t.push_back(dlg.List()->topLevelItem(i)->checkState(kUrlColName) == Qt::Checked);
    return t;
}

TEST(UrlListDialog, ShowsEveryLinkTickedWithItsDetailsAndIcon) {
    test::QtApp();
    TFormUrlList dlg(nullptr, kLinks, ".ZIP;.MP3");
    EXPECT_EQ(StdStr(dlg.windowTitle()), "选择URL");
    bool note = false;
    for (QLabel* l : dlg.findChildren<QLabel*>()) note |= StdStr(l->text()) == "只有加上标记的URL才会被下载";
    EXPECT_TRUE(note);
    QTreeWidget* list = dlg.List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QTreeWidgetItem* third = list->topLevelItem(2);
    EXPECT_EQ(StdStr(third->text(kUrlColName)), "clip.avi");
    EXPECT_EQ(StdStr(third->text(kUrlColURL)), "http://a/clip.avi");
    EXPECT_EQ(StdStr(third->text(kUrlColFile)), "clip.avi");
    // The site gets port 80 when the URL names no port.
    EXPECT_EQ(StdStr(third->text(kUrlColSite)), "a:80");
    EXPECT_FALSE(third->icon(kUrlColName).isNull());
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(StdStr(dlg.MarkButton()->text()), "标记选择");
    EXPECT_EQ(StdStr(dlg.FilterButton()->text()), "过滤");
    EXPECT_EQ(StdStr(dlg.SpecialButton()->text()), "特定选择");

    // A click on a tick goes into the row; "标记选择" ticks exactly the selection.
    list->topLevelItem(0)->setCheckState(kUrlColName, Qt::Unchecked);
    // The untick in the view reaches the row model at once.
    EXPECT_FALSE(dlg.Rows()[0].Ticked);
    list->topLevelItem(1)->setSelected(true);
    // Row 1 is the only selected row, so rows 0 and 2 end unticked even though row 2 was ticked
    // before.
    dlg.MarkSelected();
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{false, true, false}));
}

TEST(UrlListDialog, FilterWindowListsWatchTypeFirstAndTicksByExtension) {
    test::QtApp();
    {
        TFormSeleFile sele(nullptr, ".ZIP;.MP3");
        EXPECT_EQ(StdStr(sele.windowTitle()), "文件类型");
        EXPECT_TRUE(sele.Choices()->isEditable());
        // The given watch types come back as the text. The box stays editable for free text, and
        // its list ends with fixed type groups.
        ASSERT_EQ(sele.Choices()->count(), 5);
        EXPECT_EQ(sele.Text(), ".ZIP;.MP3");
        EXPECT_EQ(StdStr(sele.Choices()->itemText(1)), ".mp3;.wav;.mid;");
        EXPECT_EQ(StdStr(sele.Choices()->itemText(4)), ".swf;");
    }
    TFormUrlList dlg(nullptr, kLinks, ".ZIP;.MP3");
    test::WhenModal([](QWidget* w) {
        auto* sele = qobject_cast<TFormSeleFile*>(w);
        ASSERT_NE(sele, nullptr);
        sele->Choices()->setEditText(QStringLiteral(".mp3;"));
        QTest::mouseClick(sele->OkButton(), Qt::LeftButton);
    });
    dlg.FilterClicked();
    // ".mp3;" matches only song.mp3, so the other two rows are unticked.
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{true, false, false}));

    test::WhenModal([](QWidget* w) {
        auto* sele = qobject_cast<TFormSeleFile*>(w);
        sele->Choices()->setEditText(QString());  // every row with a file name
        QTest::mouseClick(sele->OkButton(), Qt::LeftButton);
    });
    dlg.FilterClicked();
    // An empty type list ticks all three rows, since each has a file name.
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{true, true, true}));

    test::WhenModal([](QWidget* w) {
        auto* sele = qobject_cast<TFormSeleFile*>(w);
        sele->Choices()->setEditText(QStringLiteral(".gif;"));
        QTest::mouseClick(sele->CancelButton(), Qt::LeftButton);
    });
    // Cancel discards the typed ".gif;" and keeps the earlier ticks.
    dlg.FilterClicked();
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{true, true, true}));
}

TEST(UrlListDialog, SpecialSelectionListsSitesAndNamesOnceAndTicksTheirRows) {
    test::QtApp();
    TFormUrlList dlg(nullptr, kLinks, "");
    test::WhenModal([](QWidget* w) {
        auto* sele = qobject_cast<TFormUrlSele*>(w);
        ASSERT_NE(sele, nullptr);
        EXPECT_EQ(StdStr(sele->windowTitle()), "连接选择");
        // The two links on site a give a single site entry, and every site starts unticked.
        ASSERT_EQ(sele->SiteList()->count(), 2);  // a:80 once
        EXPECT_EQ(StdStr(sele->SiteList()->item(0)->text()), "a:80");
        EXPECT_EQ(StdStr(sele->SiteList()->item(1)->text()), "b:80");
        ASSERT_EQ(sele->FileList()->count(), 3);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(sele->SiteList()->item(i)->checkState(), Qt::Unchecked);
        sele->SiteList()->item(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(sele->OkButton(), Qt::LeftButton);
    });
    dlg.SpecialClicked();
    // Ticking site b:80 ticks only page.htm's row and unticks the others.
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{false, true, false}));

    test::WhenModal([](QWidget* w) {
        auto* sele = qobject_cast<TFormUrlSele*>(w);
        sele->AllFilesBox()->setChecked(true);  // ticks every name
        EXPECT_EQ(sele->TickedFiles(), (Strings{"song.mp3", "page.htm", "clip.avi"}));
        sele->FileList()->item(0)->setCheckState(Qt::Unchecked);
        sele->AllFilesBox()->setChecked(false);  // unticking changes nothing
        EXPECT_EQ(sele->TickedFiles(), (Strings{"page.htm", "clip.avi"}));
        QTest::mouseClick(sele->OkButton(), Qt::LeftButton);
    });
    // Only page.htm and clip.avi stay ticked as names, so song.mp3's row ends unticked.
    dlg.SpecialClicked();
    EXPECT_EQ(ViewTicks(dlg), (std::vector<bool>{false, true, true}));
}

TEST(UrlListDialog, HeaderClicksSortAndOkReturnsTheTickedUrlsInDisplayOrder) {
    test::QtApp();
    std::vector<std::string> chosen;
    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormUrlList*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->SortByColumn(kUrlColURL);  // descending first
        EXPECT_EQ(StdStr(dlg->List()->topLevelItem(0)->text(kUrlColURL)), "http://b/page.htm");
        // Sorting by file name ascending gives the order clip.avi, page.htm, song.mp3. That order
        // decides the order of chosen below.
        dlg->SortByColumn(kUrlColFile);  // then ascending
        EXPECT_EQ(StdStr(dlg->List()->topLevelItem(0)->text(kUrlColFile)), "clip.avi");
        dlg->List()->topLevelItem(1)->setCheckState(kUrlColName, Qt::Unchecked);  // page.htm
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(RunLinkPicker(nullptr, kLinks, ".ZIP", chosen));
    // The ticked URLs come back in the displayed order, not in kLinks order.
    EXPECT_EQ(chosen, (Strings{"http://a/clip.avi", "http://a/song.mp3"}));

    test::WhenModal([](QWidget* w) { QTest::mouseClick(qobject_cast<TFormUrlList*>(w)->CancelButton(), Qt::LeftButton); });
    chosen = {"kept"};
    // Cancel returns false and leaves chosen as it was.
    EXPECT_FALSE(RunLinkPicker(nullptr, kLinks, ".ZIP", chosen));
    EXPECT_EQ(chosen, Strings{"kept"});
}

} // namespace
} // namespace tq
