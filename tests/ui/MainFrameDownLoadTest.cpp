/*
 * Tests for the download main frame and its helpers: log-line colouring, job column texts and
 * sorting, HTML export, and the frame's row, category and move commands. The pure functions are
 * called directly. The frame tests run on the MainFmTest fixture, which starts the main form
 * (Start, Restart), adds jobs, advances ticks and records what the view shows in frameView. Dialog
 * and confirm answers are queued on prompts before main->Execute runs a command, so each Expect
 * call must come before the command that asks it.
 */
#include "ui/MainFrameDownLoad.h"

#include "download/JobFiles.h"
#include "tests/ui/MainFmFixture.h"
#include "ui/ClassCommands.h"
#include "ui/HtmlExport.h"
#include "ui/JobColumns.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Adds helpers that read rows from the frame and plant finished jobs straight into the store, so
// category commands can be tested without running a download.
class FrameTest : public test::MainFmTest {
protected:
    TMFDLoad& F() { return main->Frame(); }
    // Collects the job IDs of the shown rows, top to bottom, so tests can compare row order
    // against the IDs captured when the jobs were added.
    std::vector<int32_t> RowIDs() {
        std::vector<int32_t> ids;
        for (int r = 0; r < F().RowCount(); ++r) ids.push_back(F().RowJob(r)->JobID);
        return ids;
    }
    // Walks the whole category tree and returns the data of the node whose caption matches, or
    // nullptr if there is none; if two nodes matched, the last one visited would win.
    TQNIndexData* ClassNamed(const std::string& caption) {
        TQNIndexData* found = nullptr;
        G().Store().Tree().ForEach([&](TQNTreeNode& n) {
            if (n.Data && n.Data->Caption == caption) found = n.Data.get();
        });
        return found;
    }
    // A completed job stored in a category, its file on disk.
    int32_t StoredJob(TQNIndexData& c, const std::string& dir, const std::string& name,
                      const std::string& url = "") {
        ForceDirectories(dir);
        // The file's content is its own name, so its size equals the name length; for "x.txt" that
        // is 5 bytes, which later shows up as a detail value and in category byte totals.
        test::WriteFile(JoinLocalPath(dir, name), name);
        auto job = NewJobData();
        job->Data->SavePath = dir;
        job->Data->FileName = name;
        // Size and done size are equal, so the job counts as fully downloaded.
        job->Data->FileSize = job->Data->DoneSize = static_cast<int64_t>(name.size());
        job->Data->State = kJobCompleted;
        job->Data->URL = url;
        EXPECT_NE(G().Store().AddNode(&c, *job, -1, nullptr), nullptr);
        // The category's job, done and byte counters are raised by hand to match the added job;
        // the properties test reads these totals back from the dialog stats.
        ++c.JobCount;
        ++c.DoneCount;
        c.DoneBytes += job->Data->FileSize;
        return job->Data->JobID;
    }
};

// The first character of a stored log line is a kind mark that picks the colour and is dropped
// from the text. Trailing spaces are trimmed, as in the first row. An unrecognised first character
// gives black and is still dropped, so "plain" shows as "lain".
TEST(LogLineTest, KindMarkChoosesTheColour) {
    const struct {
        const char* stored;
        TLogColour colour;
        const char* text;
    } rows[] = {
        {"[2026-12-13 10:00:00 : 正在连接服务器 ", TLogColour::Black, "2026-12-13 10:00:00 : 正在连接服务器"},
        {"]reply", TLogColour::Black, "reply"},
        {"(hint", TLogColour::Blue, "hint"},
        {")error@", TLogColour::Red, "error@"},
        {"{GET / HTTP/1.1", TLogColour::Green, "GET / HTTP/1.1"},
        {"plain", TLogColour::Black, "lain"},
    };
    for (const auto& r : rows) {
        const TLogLine line = LogLineForDisplay(r.stored);
        EXPECT_EQ(line.Colour, r.colour) << r.stored;
        EXPECT_EQ(line.Text, r.text) << r.stored;
    }
}

// A running job, half done, is used to check each column's text; the exact numbers below are
// worked from these fields.
TEST(JobColumnsTest, CellTexts) {
    TJobSnapshot j;
    j.SavePath = "/d";
    j.FileName = "f.zip";
    j.FileSize = 10 * 1024 * 1024;
    j.DoneSize = 5 * 1024 * 1024;
    j.AllIdle = false;
    j.CurrentSpeed = 123456;
    j.StartTick = 1000;
    j.LastSpeedTick = 1000 + 3723 * 1000;
    j.Connections = 3;
    j.MaxConnections = 5;
    j.FailureCount = 2;
    j.State = kJobRunning;
    EXPECT_EQ(JobCellText(j, jcName, 0), "/d/f.zip");
    // 10 * 1024 * 1024 bytes divided by 1024 gives 10240 KB.
    EXPECT_EQ(JobCellText(j, jcSize, 0), "10240 KB");
    EXPECT_EQ(JobCellText(j, jcPercent, 0), "50%");
    // The speed 123456 is divided by 1000 and shown with two decimals: 123.46k/s.
    EXPECT_EQ(JobCellText(j, jcSpeed, 0), "123.46k/s");
    // Elapsed time is LastSpeedTick minus StartTick in milliseconds: 3723000 ms is 3723 s, which
    // is 1 h 2 min 3 s.
    EXPECT_EQ(JobCellText(j, jcElapsed, 0), "1:2:3");
    // Remaining time is the bytes left divided by the speed: 5242880 / 123456 is about 42.5, so
    // whole seconds give 42.
    EXPECT_EQ(JobCellText(j, jcRemaining, 0), "0:0:42");
    EXPECT_EQ(JobCellText(j, jcConnections, 0), "3/5");
    EXPECT_EQ(JobCellText(j, jcRetries, 0), "2");
    EXPECT_EQ(ResumeImage(j), 7);

    // Sizes past 32 bits, a job all in but not yet reported, idle and unknown lengths.
    j.FileSize = j.DoneSize = int64_t(6) << 30;
    // Six GiB needs 64-bit arithmetic. With the done size equal to the file size the job shows
    // 100% and completed, even though State is still running.
    EXPECT_EQ(JobCellText(j, jcPercent, 0), "100%");
    EXPECT_EQ(ShownState(j), kJobCompleted);
    j.AllIdle = true;
    EXPECT_EQ(JobCellText(j, jcSpeed, 0), "0");
    EXPECT_EQ(JobCellText(j, jcRemaining, 0), "");
    // A set SizeUnknown flag replaces the size text with "未知" ("unknown").
    j.SizeUnknown = 1;
    EXPECT_EQ(JobCellText(j, jcSize, 0), "未知");
    j.FileSize = 0;
    // A zero file size gives an empty percent cell rather than a division by zero.
    EXPECT_EQ(JobCellText(j, jcPercent, 0), "");
    EXPECT_EQ(ResumeImage(j), -1);
    j.StartTick = 0;
    EXPECT_EQ(JobCellText(j, jcElapsed, 0), "");
}

TEST(JobColumnsTest, SortingBySizeReversesEachTimeAndSpeedKeepsTheOrder) {
    std::vector<TJobSnapshot> rows(3);
    rows[0].JobID = 1, rows[0].FileSize = 20, rows[0].CurrentSpeed = 5;
    rows[1].JobID = 2, rows[1].FileSize = 10, rows[1].CurrentSpeed = 9;
    rows[2].JobID = 3, rows[2].FileSize = 30, rows[2].CurrentSpeed = 1;
    auto ids = [&] {
        std::vector<int32_t> v;
        for (const auto& r : rows) v.push_back(r.JobID);
        return v;
    };
    // The flag picks the direction: false puts sizes 30, 20, 10 in descending order and true puts
    // them in ascending order.
    SortJobRows(rows, jcSize, false);
    EXPECT_EQ(ids(), (std::vector<int32_t>{3, 1, 2}));
    SortJobRows(rows, jcSize, true);
    EXPECT_EQ(ids(), (std::vector<int32_t>{2, 1, 3}));
    // Speed is not a sorting column, so the rows keep the ascending size order from the previous
    // call.
    SortJobRows(rows, jcSpeed, false);
    EXPECT_EQ(ids(), (std::vector<int32_t>{2, 1, 3}));
}

// The jobs are added as b, c, a, so sorting by name puts the third added job first.
TEST_F(FrameTest, HeaderClickSortsTheRunningListAndItStaysSorted) {
    Start();
    AddJob("http://127.0.0.1:9/b.zip", 1);
    AddJob("http://127.0.0.1:9/c.zip", 1);
    AddJob("http://127.0.0.1:9/a.zip", 1);
    const std::vector<int32_t> added = RowIDs();
    F().HeaderClicked(jcName);  // ascending first
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{added[2], added[0], added[1]}));
    // This click flips the stored direction, so the next name click sorts ascending again and the
    // order is unchanged.
    F().HeaderClicked(jcSpeed);  // not a sorting column; the direction still toggles
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{added[2], added[0], added[1]}));
    F().HeaderClicked(jcName);
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{added[2], added[0], added[1]}));
    Restart();
    // The sorted order survives a restart, so the list order is saved, not only shown.
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{added[2], added[0], added[1]}));
}

// MoveSelectedUp and MoveSelectedDown with false move the selected rows one step; MoveSelectedDown
// with true moves them to the bottom, keeping their relative order.
TEST_F(FrameTest, MovingRowsUpAndDown) {
    Start();
    for (const char* n : {"1", "2", "3", "4"}) AddJob(std::string("http://127.0.0.1:9/") + n + ".zip", 1);
    const std::vector<int32_t> ids = RowIDs();
    frameView.Select({0});
    F().MoveSelectedUp(false);  // at the top: nothing moves
    EXPECT_EQ(RowIDs(), ids);
    frameView.Select({2, 3});
    F().MoveSelectedUp(false);
    // Rows 2 and 3 each move up one place past row 1, and the selection follows them to rows 1 and
    // 2.
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{ids[0], ids[2], ids[3], ids[1]}));
    EXPECT_EQ(frameView.selected, (std::vector<int>{1, 2}));
    // The selected jobs (ids[2], ids[3]) go to the bottom, which brings back the original order.
    F().MoveSelectedDown(true);
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{ids[0], ids[1], ids[2], ids[3]}));
    frameView.Select({0, 2});
    // Rows 0 and 2 (ids[0], ids[2]) go to the bottom in their order, leaving ids[1] and ids[3] on
    // top.
    F().MoveSelectedDown(true);
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{ids[1], ids[3], ids[0], ids[2]}));
    frameView.Select({3});
    F().MoveSelectedDown(false);  // at the bottom: nothing
    EXPECT_EQ(RowIDs(), (std::vector<int32_t>{ids[1], ids[3], ids[0], ids[2]}));
}

// The fake driver's logs hold one list of lines per connection, so two lists give two connection
// nodes. Each tick adds only the lines the view has not shown yet.
TEST_F(FrameTest, ConnectionLogsAreShownOnceEachLine) {
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/log.zip");
    Ticks(1);
    test::TFakeDriver& d = drivers.Live(a);
    d.logs = {{"[one", ")two@"}, {"(other"}};
    frameView.Select({0});
    F().SelectJobRow(true, false);
    Ticks(1);
    // One node is listed for each connection log list.
    EXPECT_EQ(frameView.connectionNodes, 2);
    frameView.connectionNode = 0;
    Ticks(1);
    ASSERT_EQ(frameView.log.size(), 2u);
    EXPECT_EQ(frameView.log[1].Text, "two@");  // a line ending in "@" is a line like any other
    // Further ticks with no new lines leave the view unchanged, so lines already shown are not
    // added again.
    Ticks(2);
    EXPECT_EQ(frameView.log.size(), 2u);
    d.logs[0].push_back("{three");
    Ticks(1);
    ASSERT_EQ(frameView.log.size(), 3u);
    EXPECT_EQ(frameView.log[2].Colour, TLogColour::Green);

    // The view starts afresh past 400 lines.
    for (int i = 0; i < 398; ++i) d.logs[0].push_back("[x");
    Ticks(1);
    // At 401 lines the view has not yet been cleared; 3 + 398 lines are all shown.
    EXPECT_EQ(frameView.log.size(), 401u);
    d.logs[0].push_back("[last");
    Ticks(1);
    // With the view already past 400 lines, it is cleared before the next new line is added, so
    // only "[last" remains, without its mark.
    ASSERT_EQ(frameView.log.size(), 1u);
    EXPECT_EQ(frameView.log[0].Text, "last");

    // Two rows selected: no connection nodes, the graph.
    AddJob("http://127.0.0.1:9/log2.zip", 1);
    frameView.Select({0, 1});
    F().SelectJobRow(true, false);
    EXPECT_EQ(frameView.connectionNodes, 0);
    EXPECT_EQ(frameView.pane, TDetailPane::Graph);
}

// A job added with an extra argument of 1 is not running. Selecting it reads its block file, named
// by BlockFileName in the download directory, into blockView.
TEST_F(FrameTest, StoppedJobShowsItsMapFile) {
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/map.zip", 1);
    TJobData* job = G().FindJob(a);
    test::WriteFile(JoinLocalPath(G().DownloadDir(), job->Data->BlockFileName), std::string("\xfc\xfd\xff\x00", 4));
    frameView.Select({0});
    F().SelectJobRow(true, false);
    EXPECT_EQ(frameView.blockView, (std::vector<uint8_t>{1, 0, 0, 0}));
}

// Rows of a stored category show the details pane, filled from the job and its file on disk.
TEST_F(FrameTest, StoredCategoryShowsDetails) {
    Start();
    TQNIndexData* done = G().Store().FindClass(kDoneClassID);
    StoredJob(*done, saveDir, "x.txt");
    F().ShowClass(kDoneClassID);
    EXPECT_EQ(frameView.pane, TDetailPane::Details);
    frameView.Select({0});
    F().SelectJobRow(true, false);
    Ticks(1);
    ASSERT_EQ(frameView.details.size(), 9u);
    EXPECT_EQ(frameView.details[4], (std::pair<std::string, std::string>{"本地文件", JoinLocalPath(saveDir, "x.txt")}));
    // The file's size is the length of "x.txt", as written by StoredJob.
    EXPECT_EQ(frameView.details[5].second, "5");
    EXPECT_NE(frameView.details[7].second, "  ");  // the file's date
}

// Moving a stored job with its files to another category renames the file when the target
// directory already holds one of that name: x.txt becomes x1.txt, and the existing file is left as
// it was.
TEST_F(FrameTest, MovingJobsWithFilesRenamesOnAClash) {
    Start();
    TQNIndexData* done = G().Store().FindClass(kDoneClassID);
    TQNIndexData* soft = ClassNamed("我的软件");
    const std::string other = tmp.file("soft");
    soft->SavePath = other;
    ForceDirectories(other);
    test::WriteFile(JoinLocalPath(other, "x.txt"), "already here");
    StoredJob(*done, saveDir, "x.txt");
    F().ShowClass(kDoneClassID);
    frameView.Select({0});
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        EXPECT_EQ(a.Mode, TClassDialogMode::JobMove);
        EXPECT_FALSE(a.NoParentVisible);
        a.SelectedID = soft->ID;
        return true;
    });
    prompts.ExpectConfirm(kAskMoveWithFiles, true);
    main->Execute(TCommand::Move);
    // The job leaves the shown category.
    EXPECT_EQ(F().RowCount(), 0);
    F().ShowClass(soft->ID);
    ASSERT_EQ(F().RowCount(), 1);
    EXPECT_EQ(F().RowJob(0)->SavePath, other);
    EXPECT_EQ(F().RowJob(0)->FileName, "x1.txt");
    // The moved file still holds "x.txt", the content StoredJob gave it, so it is the moved file
    // and not the old one.
    EXPECT_EQ(test::ReadFile(JoinLocalPath(other, "x1.txt")), "x.txt");
    EXPECT_EQ(test::ReadFile(JoinLocalPath(other, "x.txt")), "already here");

    // Moving to the shown category itself is refused.
    frameView.Select({0});
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        a.SelectedID = soft->ID;
        return true;
    });
    // The job now sits in the chosen category, so picking that same category is answered with
    // kMsgCannotMove and nothing moves.
    prompts.ExpectInform(kMsgCannotMove);
    main->Execute(TCommand::Move);
}

// Checks which categories the move and delete commands allow, moves a category under its own child
// and to the top level, and deletes a category whose child is shown.
TEST_F(FrameTest, CategoryMoveAndDeleteRules) {
    Start();
    TQNIndexData* soft = ClassNamed("我的软件");
    // The fixed categories cannot be moved or deleted.
    F().SetFocusedClass(kRunningClassID);
    EXPECT_FALSE(main->State(TCommand::ClassMove).Enabled);
    EXPECT_FALSE(main->State(TCommand::ClassDelete).Enabled);
    F().SetFocusedClass(soft->ID);
    EXPECT_TRUE(main->State(TCommand::ClassMove).Enabled);

    // Under itself: refused.
    TQNIndexData* child = NewCategory(G().Store(), soft->ID, "child", saveDir);
    ASSERT_NE(child, nullptr);
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        EXPECT_EQ(a.Mode, TClassDialogMode::ClassMove);
        a.SelectedID = child->ID;
        return true;
    });
    prompts.ExpectInform(kMsgCannotMove);
    main->Execute(TCommand::ClassMove);
    // To the top level.
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        // NoParent makes the move go to the top level, so no SelectedID is needed.
        a.NoParent = true;
        return true;
    });
    main->Execute(TCommand::ClassMove);
    EXPECT_EQ(soft->Node->Parent, nullptr);
    EXPECT_EQ(soft->ParentID, 0);

    // Deleting it while its subcategory is shown: the jobs go to "已经删除", the view
    // leaves it first, and their URLs still name a category that exists.
    const int32_t jobID = StoredJob(*child, saveDir, "kept.txt");
    (void)jobID;
    F().ShowClass(child->ID);
    ASSERT_EQ(F().RowCount(), 1);
    const int32_t softID = soft->ID;
    F().SetFocusedClass(softID);
    prompts.ExpectConfirm(kAskDeleteClass, true);
    main->Execute(TCommand::ClassDelete);
    EXPECT_EQ(G().Store().FindClass(softID), nullptr);
    // The shown child vanished with its parent, so the view switches to the deleted category,
    // where the child's job now appears.
    EXPECT_EQ(F().ShownClass(), kDeletedClassID);
    ASSERT_EQ(F().RowCount(), 1);
    EXPECT_EQ(F().RowJob(0)->FileName, "kept.txt");
    // Deleting the category keeps the job's file on disk.
    EXPECT_TRUE(FileExists(JoinLocalPath(saveDir, "kept.txt")));
    // After a restart the deleted category is still gone, so the deletion was saved.
    Restart();
    EXPECT_EQ(G().Store().FindClass(softID), nullptr);
}

// Sets up "我的MP3" with one job and a subcategory with one job, both stored under a temporary
// directory, to test the properties dialog.
TEST_F(FrameTest, CategoryPropertiesAndItsDirectory) {
    Start();
    TQNIndexData* mp3 = ClassNamed("我的MP3");
    const std::string oldDir = tmp.file("music");
    ForceDirectories(oldDir);
    mp3->SavePath = oldDir;
    StoredJob(*mp3, oldDir, "song.mp3");
    TQNIndexData* sub = NewCategory(G().Store(), mp3->ID, "live", JoinLocalPath(oldDir, "live"));
    StoredJob(*sub, JoinLocalPath(oldDir, "live"), "gig.mp3");

    // Only the name: saved without the directory question.
    F().SetFocusedClass(mp3->ID);
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        EXPECT_EQ(a.Mode, TClassDialogMode::Properties);
        EXPECT_EQ(a.Stats.SubCount, 1);
        EXPECT_EQ(a.Stats.Total, 2);
        // DoneBytes is the sum over the category and its subcategory: "song.mp3" is 8 bytes and
        // "gig.mp3" 7, giving 15.
        EXPECT_EQ(a.Stats.DoneBytes, 15);
        a.Name = "音乐";
        return true;
    });
    main->Execute(TCommand::ClassProperties);
    EXPECT_EQ(mp3->Caption, "音乐");

    // A new directory: files follow, the subcategory into its own folder below.
    const std::string newDir = tmp.file("音乐");
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        a.Dir = newDir;
        return true;
    });
    // The move question starts with both answers true: subcategory directories follow the parent,
    // and files are moved.
    prompts.ExpectMoveAsk([](bool& changeSub, bool& moveFiles) {
        EXPECT_TRUE(changeSub);
        EXPECT_TRUE(moveFiles);
        return true;
    });
    main->Execute(TCommand::ClassProperties);
    EXPECT_EQ(mp3->SavePath, newDir);
    // The subcategory's directory keeps its place relative to the parent: oldDir/live becomes
    // newDir/live.
    EXPECT_EQ(sub->SavePath, JoinLocalPath(newDir, "live"));
    EXPECT_TRUE(FileExists(JoinLocalPath(newDir, "song.mp3")));
    EXPECT_TRUE(FileExists(JoinLocalPath(newDir, "live/gig.mp3")));
    F().ShowClass(sub->ID);
    ASSERT_EQ(F().RowCount(), 1);
    EXPECT_EQ(F().RowJob(0)->SavePath, JoinLocalPath(newDir, "live"));

    // The running category's directory changes without the question.
    F().SetFocusedClass(kRunningClassID);
    prompts.ExpectClassDialog([&](TClassDialogArgs& a) {
        a.Dir = tmp.file("running");
        return true;
    });
    main->Execute(TCommand::ClassProperties);
    EXPECT_EQ(G().RootNode()->SavePath, tmp.file("running"));
}

// Of two selected completed jobs, only the one with a URL is re-downloaded. Its file is removed
// and a new running job with the same name starts from zero.
TEST_F(FrameTest, ReDownloadOfAStoredJobStartsAFreshOne) {
    Start();
    TQNIndexData* done = G().Store().FindClass(kDoneClassID);
    StoredJob(*done, saveDir, "again.zip", "http://127.0.0.1:9/again.zip");
    StoredJob(*done, saveDir, "imported.txt");
    F().ShowClass(kDoneClassID);
    frameView.Select({0, 1});
    prompts.ExpectConfirm(kAskRedownload, true);
    main->Execute(TCommand::Redownload);
    ASSERT_EQ(F().RowCount(), 1);  // a file without an address stays
    EXPECT_EQ(F().RowJob(0)->FileName, "imported.txt");
    EXPECT_FALSE(FileExists(JoinLocalPath(saveDir, "again.zip")));  // to the trash
    ASSERT_EQ(G().RunningList().size(), 1u);
    EXPECT_EQ(G().RunningList()[0]->Data->DoneSize, 0);
    EXPECT_EQ(G().RunningList()[0]->Data->FileName, "again.zip");
}

// Captions, file names and URLs are HTML-escaped. Only http URLs become links; a javascript:
// address is printed as plain text.
TEST(HtmlExportTest, TextsAreEscapedAndOnlyWebLinksAreLinks) {
    TJobSnapshot a;
    a.FileName = "<b>x</b>.zip";
    a.URL = "http://h/a?x=1&y=\"2\"";
    a.SavePath = "/d";
    a.FileSize = int64_t(5) << 32;
    TJobSnapshot b;
    b.FileName = "b";
    b.URL = "javascript:alert(1)";
    const std::string page = BuildHtmlExport({{"下载完成->我的<软件>", {a, b}}});
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<title>云棹下载列表</title>"), std::string::npos);
    EXPECT_NE(page.find("<h3><FONT COLOR=\"#CC0000\">下载完成-&gt;我的&lt;软件&gt;</FONT></h3><p>"), std::string::npos);
    EXPECT_NE(page.find("<li><b>文件名:</b>&lt;b&gt;x&lt;/b&gt;.zip"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"http://h/a?x=1&amp;y=&quot;2&quot;\">"), std::string::npos);
    // 5 << 32 is 21474836480, written in full without overflow.
    EXPECT_NE(page.find("<li><b>长度:21474836480</b>"), std::string::npos);
    EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
    EXPECT_NE(page.find("<li><b>地址:javascript:alert(1)"), std::string::npos);
}

// Exporting a category also writes its subcategories, each titled with the parent caption, "->"
// and its own caption. ShowWhenDone opens the written file through the view.
TEST_F(FrameTest, ExportWritesTheChosenCategoryWithItsSubcategories) {
    Start();
    TQNIndexData* done = G().Store().FindClass(kDoneClassID);
    StoredJob(*done, saveDir, "top.zip");
    StoredJob(*ClassNamed("我的游戏"), saveDir, "game.zip");
    const std::string out = tmp.file("list.htm");
    prompts.ExpectExport([&](TExportArgs& a) {
        a.ClassID = kDoneClassID;
        a.FileName = out;
        a.ShowWhenDone = true;
        return true;
    });
    main->Execute(TCommand::ExportHtml);
    const std::string page = test::ReadFile(out);
    EXPECT_NE(page.find("下载完成</FONT>"), std::string::npos);
    EXPECT_NE(page.find("下载完成-&gt;我的游戏</FONT>"), std::string::npos);
    EXPECT_NE(page.find("game.zip"), std::string::npos);
    EXPECT_EQ(view.opened, std::vector<std::string>{out});
}

} // namespace
} // namespace tq
