/*
 * Drives TFormLastUrl with three fixed lines that are given out of date and URL order. The list
 * keeps the given order until a header is clicked, and repeated clicks on one column alternate
 * between ascending and descending. Clearing asks through the dialog's replaceable Confirm hook.
 * RunUrlHistoryWindow's result says whether the list was cleared, whether the dialog is closed by
 * its button or by Escape.
 */
#include "ui/qt/UrlHistoryDialog.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "tests/uiqt/DialogDriver.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

namespace tq {
namespace {

const std::vector<TUrlHistoryLine> kLines = {
    {"2024-03-01", "http://b.example/x"},
    {"2024-01-05", "HTTP://A.example/y"},
    {"2024-02-11", "http://c.example/z"},
};

// Collects one column's texts from top to bottom, in the form the comparisons below expect.
std::vector<std::string> Column(QTreeWidget* list, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(StdStr(list->topLevelItem(i)->text(column)));
    return out;
}

TEST(UrlHistoryDialog, ListsTheLinesAndSortsByHeaderClicks) {
    test::QtApp();
    TFormLastUrl dlg(nullptr, kLines);
    EXPECT_EQ(StdStr(dlg.windowTitle()), "下载URL列表");
    QTreeWidget* list = dlg.List();
    EXPECT_EQ(StdStr(list->headerItem()->text(0)), "加入日期");
    EXPECT_EQ(StdStr(list->headerItem()->text(1)), "URL");
    // Rows appear in the order of kLines, unsorted.
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"http://b.example/x", "HTTP://A.example/y", "http://c.example/z"}));

    dlg.show();
    QHeaderView* header = list->header();
    // Presses five pixels into the column's section at half the header's height, so the click
    // lands on that section and not on a neighbour.
    auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // The first click on the URL column sorts ascending; the second click sorts descending.
    clickHeader(1);
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"HTTP://A.example/y", "http://b.example/x", "http://c.example/z"}));
    clickHeader(1);
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"http://c.example/z", "http://b.example/x", "HTTP://A.example/y"}));
    clickHeader(0);
    // Switching to the date column starts ascending again, and each URL moves with its date.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"2024-01-05", "2024-02-11", "2024-03-01"}));
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"HTTP://A.example/y", "http://c.example/z", "http://b.example/x"}));
}

TEST(UrlHistoryDialog, ClearAsksAndOnlyYesEmpties) {
    test::QtApp();
    TFormLastUrl dlg(nullptr, kLines);
    std::vector<std::string> asked;
    bool answer = false;
    // Replaces the question box with a hook that records the text and returns the chosen answer,
    // so no modal box blocks the test.
    dlg.Confirm = [&](QWidget*, const QString& text) {
        asked.push_back(StdStr(text));
        return answer;
    };
    QTest::mouseClick(dlg.ClearButton(), Qt::LeftButton);
    ASSERT_EQ(asked, std::vector<std::string>{"清除信息后将无法监视重复的网址下载，是否清空?"});
    // A "no" keeps all three rows and leaves Cleared() false.
    EXPECT_EQ(dlg.List()->topLevelItemCount(), 3);
    EXPECT_FALSE(dlg.Cleared());

    answer = true;
    QTest::mouseClick(dlg.ClearButton(), Qt::LeftButton);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(dlg.List()->topLevelItemCount(), 0);
    EXPECT_TRUE(dlg.Cleared());
}

TEST(UrlHistoryDialog, RunReportsWhetherTheListWasCleared) {
    test::QtApp();
    // The callback receives the dialog that RunUrlHistoryWindow shows; closing it without clearing
    // gives false.
    test::WhenModal([](QWidget* w) { QTest::mouseClick(qobject_cast<TFormLastUrl*>(w)->CloseButton(), Qt::LeftButton); });
    EXPECT_FALSE(RunUrlHistoryWindow(nullptr, kLines));

    test::WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TFormLastUrl*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->Confirm = [](QWidget*, const QString&) { return true; };
        dlg->ClearButton()->click();
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_TRUE(RunUrlHistoryWindow(nullptr, kLines));
}

} // namespace
} // namespace tq
