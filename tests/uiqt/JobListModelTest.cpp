/*
 * Drives TJobListModel through the real TDownloadFrame and TMainFm controller, with the MainFmTest
 * fixture's options, prompts, view and fake drivers. StartOnPane builds the pane and then the
 * controller, wires the pane to the controller's frame, and attaches a fatal
 * QAbstractItemModelTester before the first show. The tests then add jobs and advance the
 * fixture's ticks. They switch categories in the class tree, select rows and click header
 * sections. They check the model's cells, roles and change signals: resets on category switches
 * and sorts, single-row inserts and removes otherwise. TearDown frees the controller, then the
 * tester, then the pane.
 */
#include "ui/qt/JobListModel.h"

#include "tests/ui/MainFmFixture.h"
#include "tests/uiqt/QtApp.h"
#include "tests/uiqt/StoredJob.h"
#include "ui/JobColumns.h"
#include "ui/qt/DownloadFrame.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace tq {
namespace {

// The download pane's own widgets over the real controller, with the fakes of the
// controller tests. Qt's model tester watches every change of the list and ends the
// program at the first inconsistency.
class JobListModelTest : public test::MainFmTest {
protected:
    // Only the Qt application is set up here; pane and controller are built by StartOnPane.
    void SetUp() override { test::QtApp(); }
    void TearDown() override {
        // The controller goes first, as in the window: it lets the pane's model go of
        // its rows before they are freed.
        main.reset();
        // The tester watches the pane's model, so it goes before the pane.
        tester.reset();
        pane.reset();
    }

    void StartOnPane() {
        pane = std::make_unique<TDownloadFrame>();
        // The controller gets the pane by reference, so the pane is made first and, as TearDown
        // keeps it, freed last.
        main = std::make_unique<TMainFm>(options, desktop, prompts, view, *pane, drivers.Factory());
        // The clock reads the fixture's now, so time-based columns depend only on the test.
        main->SetClock([this] { return now; });
        TMainStart start;
        start.DataDir = tmp.file("data");
        start.Pid = 4242;
        ASSERT_TRUE(main->Create(start));
        pane->SetController(&main->Frame());
        // Fatal mode ends the whole test program at the first model inconsistency, not just this
        // test.
        tester = std::make_unique<QAbstractItemModelTester>(Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        ASSERT_TRUE(main->FirstShow());
    }

    TJobListModel* Model() const { return pane->Model(); }
    // Reads any role as a string; a missing value gives an empty string.
    QString Cell(int row, int column, int role = Qt::DisplayRole) const {
        return Model()->data(Model()->index(row, column), role).toString();
    }
    QIcon Icon(int row, int column) const {
        return qvariant_cast<QIcon>(Model()->data(Model()->index(row, column), Qt::DecorationRole));
    }
    // kPercentRole holds an int, and -1 means no progress bar.
    int Percent(int row) const { return Model()->data(Model()->index(row, 0), TJobListModel::kPercentRole).toInt(); }
    int32_t IDAt(int row) const { return Model()->data(Model()->index(row, 0), TJobListModel::kJobIDRole).toInt(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int r = 0; r < Model()->rowCount(); ++r) names.push_back(StdStr(Cell(r, jcName)));
        return names;
    }
    // Picks a category in the tree as the user does.
    void ShowCategory(const std::string& caption) {
        // A recursive search of every level. A caption found zero times or more than once fails
        // the test.
        const QList<QTreeWidgetItem*> items =
            pane->ClassTree()->findItems(QStr(caption), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << caption;
        pane->ClassTree()->setCurrentItem(items.front());
    }

    std::unique_ptr<TDownloadFrame> pane;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(JobListModelTest, ThirteenColumnsWithTheirCaptions) {
    StartOnPane();
    // Thirteen columns; the first two have empty captions.
    ASSERT_EQ(Model()->columnCount(), 13);
    std::vector<std::string> captions;
    for (int c = 0; c < Model()->columnCount(); ++c)
        captions.push_back(StdStr(Model()->headerData(c, Qt::Horizontal).toString()));
    EXPECT_EQ(captions, (std::vector<std::string>{"", "", "名字", "大小", "完成数", "百分比", "速度", "用时",
                                                  "剩余时间", "线程数", "重试", "地址", "注释"}));
    // Vertical header data is invalid.
    EXPECT_FALSE(Model()->headerData(0, Qt::Vertical).isValid());
    // The view's header must agree with the model's column count.
    EXPECT_EQ(pane->JobList()->header()->count(), 13);
}

TEST_F(JobListModelTest, CellsPercentAndStateIcons) {
    StartOnPane();
    // The second argument of AddJob gives the job's start: 0, 1 and 2 end as running, stopped and
    // scheduled, matching the states array below.
    const int32_t waiting = AddJob("http://127.0.0.1:9/w.zip", 0);
    AddJob("http://127.0.0.1:9/s.zip", 1);
    AddJob("http://127.0.0.1:9/p.zip", 2);
    ASSERT_EQ(Model()->rowCount(), 3);
    EXPECT_EQ(StdStr(Cell(0, jcName)), JoinLocalPath(saveDir, "w.zip"));
    EXPECT_EQ(StdStr(Cell(0, jcURL)), "http://127.0.0.1:9/w.zip");
    EXPECT_EQ(StdStr(Cell(0, jcPercent)), "");
    EXPECT_EQ(Percent(0), -1);  // length not known yet: no bar
    EXPECT_EQ(IDAt(0), waiting);
    // Numeric columns such as size are right-aligned and vertically centred.
    EXPECT_EQ(Model()->data(Model()->index(0, jcSize), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight | Qt::AlignVCenter);

    // Started at once (a slot was free), stopped, waiting for the schedule: each row its
    // state's picture.
    const int32_t states[] = {kJobRunning, kJobStopped, kJobScheduled};
    // A set of cache keys; a size of 3 proves the three rows show three different pictures.
    std::set<qint64> pictures;
    for (int row = 0; row < 3; ++row) {
        const QIcon icon = Icon(row, jcState);
        ASSERT_FALSE(icon.isNull()) << row;
        EXPECT_EQ(icon.cacheKey(), StateIcon(states[row]).cacheKey()) << row;
        pictures.insert(icon.cacheKey());
        EXPECT_TRUE(Icon(row, jcResume).isNull()) << row;  // no length, no resume picture
    }
    EXPECT_EQ(pictures.size(), 3u);

    // The running job's progress changes its row, every column of it.
    QSignalSpy changed(Model(), &QAbstractItemModel::dataChanged);
    Ticks(1);
    // 1024 of 4096 bytes is 1024*100/4096 = 25, shown as "25%", with size "4 KB" and done "1 KB".
    drivers.Live(waiting).Progress(1024, 4096);
    Ticks(1);
    ASSERT_FALSE(changed.isEmpty());
    // The first two dataChanged arguments are the top-left and bottom-right indexes. The last
    // emission covers row 0 from column 0 to kJobColumnCount - 1.
    const QModelIndex topLeft = changed.last().at(0).toModelIndex();
    const QModelIndex bottomRight = changed.last().at(1).toModelIndex();
    EXPECT_EQ(topLeft, Model()->index(0, 0));
    EXPECT_EQ(bottomRight, Model()->index(0, kJobColumnCount - 1));
    EXPECT_EQ(Percent(0), 25);
    EXPECT_EQ(StdStr(Cell(0, jcPercent)), "25%");
    EXPECT_EQ(StdStr(Cell(0, jcSize)), "4 KB");
    EXPECT_EQ(StdStr(Cell(0, jcDone)), "1 KB");
    EXPECT_EQ(Icon(0, jcState).cacheKey(), StateIcon(kJobRunning).cacheKey());
    // Once the length is known, the resume column gets a picture.
    EXPECT_FALSE(Icon(0, jcResume).isNull());
}

TEST_F(JobListModelTest, SwitchingCategoriesResetsTheList) {
    StartOnPane();
    AddJob("http://127.0.0.1:9/a.zip", 1);
    AddJob("http://127.0.0.1:9/b.zip", 1);
    // A stored job in the done class is not in the running list, so only "下载完成" shows it.
    test::AddStoredJob(G().Store(), kDoneClassID, saveDir, "done.txt");
    QSignalSpy resets(Model(), &QAbstractItemModel::modelReset);

    // Each category switch resets the model once, rather than removing and inserting rows.
    ShowCategory("下载完成");
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(Model()->rowCount(), 1);
    EXPECT_EQ(Names(), std::vector<std::string>{JoinLocalPath(saveDir, "done.txt")});
    // A stored completed job reports 100 percent.
    EXPECT_EQ(Percent(0), 100);
    EXPECT_EQ(Icon(0, jcState).cacheKey(), StateIcon(kJobCompleted).cacheKey());

    ShowCategory("已经删除");
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(Model()->rowCount(), 0);

    ShowCategory("正在下载");
    EXPECT_EQ(resets.count(), 3);
    // Back on "正在下载", the two added jobs return.
    EXPECT_EQ(Model()->rowCount(), 2);
}

TEST_F(JobListModelTest, AddedJobsAreInsertedAtTheEnd) {
    StartOnPane();
    QSignalSpy inserted(Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(Model(), &QAbstractItemModel::modelReset);
    for (int i = 0; i < 3; ++i) {
        AddJob("http://127.0.0.1:9/" + std::to_string(i) + ".zip", 1);
        // Each AddJob emits exactly one rowsInserted. Its first and last row are both i, so job i
        // lands at row i, the end of the list.
        ASSERT_EQ(inserted.count(), i + 1);
        EXPECT_EQ(inserted.last().at(1).toInt(), i);
        EXPECT_EQ(inserted.last().at(2).toInt(), i);
    }
    EXPECT_EQ(resets.count(), 0);  // the view keeps its selection and scroll position
    EXPECT_EQ(Model()->rowCount(), 3);
}

TEST_F(JobListModelTest, CompletedJobIsRemovedAndDeletedJobsLeaveTheList) {
    StartOnPane();
    const int32_t first = AddJob("http://127.0.0.1:9/first.bin", 0);
    const int32_t second = AddJob("http://127.0.0.1:9/second.bin", 1);
    QSignalSpy removed(Model(), &QAbstractItemModel::rowsRemoved);
    Ticks(1);
    drivers.Live(first).Progress(4096, 4096);
    Ticks(1);
    drivers.Live(first).Complete();
    // Ticks(4) lets the controller file the finished job. Exactly one removal is then required.
    Ticks(4);
    ASSERT_EQ(removed.count(), 1);  // filed into "下载完成": only its row goes
    // The removal covers row 0 only: first and last row are both 0.
    EXPECT_EQ(removed.last().at(1).toInt(), 0);
    EXPECT_EQ(removed.last().at(2).toInt(), 0);
    ASSERT_EQ(Model()->rowCount(), 1);
    EXPECT_EQ(IDAt(0), second);

    // Selects row 0, with row 0 as current, so Delete acts on the second job. The job leaves this
    // list and turns up under "已经删除" with its name unchanged.
    pane->SetSelection({0}, 0);
    main->Execute(TCommand::Delete);
    EXPECT_EQ(Model()->rowCount(), 0);
    ShowCategory("已经删除");
    EXPECT_EQ(Names(), std::vector<std::string>{JoinLocalPath(saveDir, "second.bin")});
    ShowCategory("下载完成");
    EXPECT_EQ(Names(), std::vector<std::string>{JoinLocalPath(saveDir, "first.bin")});
}

TEST_F(JobListModelTest, HeaderClickSortsAndShowsTheDirection) {
    StartOnPane();
    // Added in the order b, c, a, so a name sort must reorder them.
    for (const char* n : {"b", "c", "a"}) AddJob(std::string("http://127.0.0.1:9/") + n + ".zip", 1);
    pane->resize(1000, 600);
    pane->show();
    // Clicks need an exposed, laid-out header; before that, section positions and height do not
    // match the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    QHeaderView* header = pane->JobList()->header();
    auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    const std::string dir = saveDir + "/";
    QSignalSpy resets(Model(), &QAbstractItemModel::modelReset);

    clickHeader(jcName);
    EXPECT_EQ(Names(), (std::vector<std::string>{dir + "a.zip", dir + "b.zip", dir + "c.zip"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), jcName);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(jcName);
    EXPECT_EQ(Names(), (std::vector<std::string>{dir + "c.zip", dir + "b.zip", dir + "a.zip"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Each of the two sorts reordered the rows through one model reset.
    EXPECT_EQ(resets.count(), 2);

    // A column that does not sort leaves the rows alone.
    clickHeader(jcSpeed);
    // The order from the last sort stays.
    EXPECT_EQ(Names(), (std::vector<std::string>{dir + "c.zip", dir + "b.zip", dir + "a.zip"}));
}

TEST_F(JobListModelTest, ClickOnAColumnThatDoesNotSortLeavesTheIndicator) {
    StartOnPane();
    AddJob("http://127.0.0.1:9/b.zip", 1);
    AddJob("http://127.0.0.1:9/a.zip", 1);
    pane->resize(1000, 600);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    QHeaderView* header = pane->JobList()->header();
    // Name first, which sorts ascending, then speed, which does not sort.
    for (int column : {jcName, jcSpeed})
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    EXPECT_EQ(Names(), (std::vector<std::string>{saveDir + "/a.zip", saveDir + "/b.zip"}));
    // Clicking speed left the indicator on name, ascending.
    EXPECT_EQ(header->sortIndicatorSection(), jcName);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(JobListModelTest, DragDataCarriesTheSelectedJobIDs) {
    StartOnPane();
    std::vector<int32_t> ids;
    for (const char* n : {"x", "y", "z"}) ids.push_back(AddJob(std::string("http://127.0.0.1:9/") + n + ".zip", 1));
    EXPECT_EQ(Model()->mimeTypes(), QStringList{QString::fromLatin1(kJobsMimeType)});
    // Any cell, here the URL column, can start a drag.
    EXPECT_TRUE(Model()->flags(Model()->index(1, jcURL)) & Qt::ItemIsDragEnabled);
    EXPECT_EQ(Model()->supportedDragActions(), Qt::MoveAction);

    // A drag holds every column of each selected row; each job is carried once, in
    // list order.
    pane->SetSelection({2, 0}, 2);
    // Rows 2 and 0 are selected, with row 2 current. selectedIndexes returns every column of both
    // rows: 2 * kJobColumnCount indexes.
    const QModelIndexList indexes = pane->JobList()->selectionModel()->selectedIndexes();
    EXPECT_EQ(indexes.size(), 2 * kJobColumnCount);
    std::unique_ptr<QMimeData> data(Model()->mimeData(indexes));
    // ids[0] comes before ids[2] despite the selection order 2, 0. The many columns of one row
    // give its ID only once.
    EXPECT_EQ(JobIDsOfMime(data.get()), (std::vector<int32_t>{ids[0], ids[2]}));

    // What is not a list of jobs carries none, and a cut payload no half ID.
    EXPECT_TRUE(JobIDsOfMime(nullptr).empty());
    QMimeData text;
    text.setText(QStringLiteral("http://127.0.0.1:9/x.zip"));
    // Plain text, even a URL, gives no job IDs.
    EXPECT_TRUE(JobIDsOfMime(&text).empty());
    QMimeData cut;
    // Cut to 6 bytes, the payload still yields ids[0]; the partial ID after it is dropped rather
    // than read.
    cut.setData(QString::fromLatin1(kJobsMimeType), data->data(QString::fromLatin1(kJobsMimeType)).left(6));
    EXPECT_EQ(JobIDsOfMime(&cut), std::vector<int32_t>{ids[0]});
}

} // namespace
} // namespace tq
