/*
 * Drives the main window controller TMainFm end to end through the MainFmTest fixture. The
 * scripted prompts answer dialogs in the order they were expected, the recording views capture
 * what the window shows, fake drivers stand in for transfers, and a fake millisecond clock decides
 * timer work: Ticks adds 200 per refresh and each CloseTimer step adds 100. The tests cover
 * start-up, adding jobs from the dialog, browser, clipboard, page links and batches, the option
 * and wizard dialogs, the two-phase close, completion actions, editing, finding, history,
 * importing and deletion. Restart rebuilds the controller on the same folder, which checks what
 * was stored.
 */
#include "ui/MainFm.h"

#include "download/JobFiles.h"
#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/MainFmFixture.h"
#include "ui/AppEntry.h"
#include "ui/ClassCommands.h"
#include "ui/JobColumns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tq {
namespace {

using test::MainFmTest;

TEST_F(MainFmTest, FirstStartMakesTheFoldersAndShowsTheRunningCategory) {
    Start();
    // Create makes every working folder under the data folder given in TMainStart.
    for (const char* dir : {"data/DownLoad", "data/ftpData", "data/ftpData/Log", "data/ftpData/QueQueData", "data/bakdata"})
        EXPECT_TRUE(DirExists(tmp.file(dir))) << dir;
    EXPECT_EQ(main->Frame().ShownClass(), kRunningClassID);
    std::vector<std::string> captions;
    for (const TClassItem& c : frameView.tree) captions.push_back(c.Caption);
    // The six built-in categories appear in this fixed order.
    EXPECT_EQ(captions, (std::vector<std::string>{"正在下载", "下载完成", "我的软件", "我的MP3", "我的游戏", "已经删除"}));
    EXPECT_TRUE(view.refreshTimer);
    // The fixture's Pid 4242 is stored as the window handle option.
    EXPECT_EQ(options.ReadIntOpt(ioWinHandle), 4242);
    // A first start with no pack date stores one.
    EXPECT_NE(options.ReadFloatOpt(ioLastPackDate), 0.0);
}

TEST_F(MainFmTest, PackingRunsWhenTheIntervalHasPassed) {
    // The stored pack date lies further back than the interval, so Start packs. Packing resets
    // ioLastPack to 0 and stamps the date with now, within 0.01.
    options.WriteFloatOpt(ioLastPackDate, NowDateTime() - 30);
    options.WriteIntOpt(ioPackDataInterVal, 7);
    Start();
    EXPECT_EQ(options.ReadIntOpt(ioLastPack), 0);
    EXPECT_NEAR(options.ReadFloatOpt(ioLastPackDate), NowDateTime(), 0.01);
}

TEST_F(MainFmTest, AddingAJobAndTheDuplicateMessages) {
    Start();
    // StartMode 1 adds the job stopped, but the partial file with the .zl! suffix is created at
    // once.
    const int32_t id = AddJob("http://127.0.0.1:9/a.zip", 1);
    EXPECT_EQ(StateOf(id), kJobStopped);
    EXPECT_TRUE(FileExists(JoinLocalPath(saveDir, "a.zip.zl!")));

    // The same URL from the browser: refused before any dialog.
    prompts.ExpectInform("http://127.0.0.1:9/a.zip已经在正在下在列表中");
    main->AddNewJob(TAddSource::Browser, "http://127.0.0.1:9/a.zip");

    // After it moved to a category, the history names that category.
    G().MoveJobs(kRunningClassID, {id}, kDoneClassID);
    prompts.ExpectInform("http://127.0.0.1:9/a.zip已经在 “下载完成” 列表中");
    main->AddNewJob(TAddSource::Browser, "http://127.0.0.1:9/a.zip");
    // Done confirms every scripted prompt was used.
    EXPECT_TRUE(prompts.Done());
}

TEST_F(MainFmTest, BrowserHandOverRules) {
    Start();
    TInstanceMessage m;
    // Message 74 with kind 1 carries a single browser URL.
    m.Number = 74;
    m.Kind = 1;
    m.Text = "http://127.0.0.1:9/SNAPSHOT.EXE?x=1";
    EXPECT_EQ(main->HandleMessage(m), 0);  // ignored, no dialog

    // Cancelled with USEIEOPEN 0: the browser is told not to open the URL itself.
    options.WriteIntOpt(ioUSEIEOPEN, 0);
    m.Text = "http://127.0.0.1:9/b.zip";
    m.Extra = "http://127.0.0.1:9/page.html";
    // The page in Extra becomes the referer. Returning false cancels the dialog, and with
    // ioUSEIEOPEN 0 that writes 5566 into ioT2.
    prompts.ExpectJobDialog([](TDLMangeData& r, const TJobDialogArgs&) {
        EXPECT_EQ(r.URL, "http://127.0.0.1:9/b.zip");
        EXPECT_EQ(r.Referer, "http://127.0.0.1:9/page.html");
        EXPECT_EQ(r.HasReferer, 1);
        return false;
    });
    main->HandleMessage(m);
    EXPECT_EQ(options.ReadIntOpt(ioT2), 5566);

    // The hand-over of a second start: T1 tells it that this instance took over.
    options.WriteIntOpt(ioT1, 0);
    m = TInstanceMessage{};
    // A nonzero return tells the second start that this instance handled the message.
    m.Number = 4045;
    EXPECT_NE(main->HandleMessage(m), 0);
    EXPECT_EQ(options.ReadIntOpt(ioT1), 4242);
    // The shell's upload request in download-only mode.
    m.Number = 1286;
    prompts.ExpectInform(kMsgFtpOff);
    main->HandleMessage(m);
}

TEST(ClipboardURLTest, OnlyASingleLineURL) {
    const struct {
        const char* text;
        // Surrounding whitespace is trimmed and scheme case is ignored. Only http, https, ftp,
        // ftps and ftpes are accepted. Several lines, leading text, an empty host or an embedded
        // tab give an empty result.
        const char* url;
    } rows[] = {
        {"  http://h.example/a.zip \n", "http://h.example/a.zip"},
        {"FTP://h.example/pub/b.iso", "FTP://h.example/pub/b.iso"},
        {"http://h.example/a.zip\nhttp://h.example/b.zip", ""},
        {"see http://h.example/a.zip", ""},
        {"https://h.example/a.zip", "https://h.example/a.zip"},
        {" ftps://h.example/pub/b.iso", "ftps://h.example/pub/b.iso"},
        {"FTPES://u@h.example/b.iso", "FTPES://u@h.example/b.iso"},
        {"sftp://h.example/a.zip", ""},
        {"https:///a.zip", ""},
        {"http://h.exa\tmple/a.zip", ""},
        {"http:///a.zip", ""},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(ClipboardURL(r.text), r.url) << r.text;
    // A URL about 3000 characters long is also rejected.
    EXPECT_EQ(ClipboardURL("http://h.example/" + std::string(3000, 'a')), "");
}

TEST_F(MainFmTest, ClipboardOffersAWatchedURLOnce) {
    // Only URLs ending in one of these listed types are offered.
    options.WriteStrOpt(soWatchType, ".zip;.iso;");
    Start();
    prompts.ExpectJobDialog([&](TDLMangeData& r, const TJobDialogArgs&) {
        EXPECT_EQ(r.URL, "http://127.0.0.1:9/c.zip");
        r.SavePath = saveDir;
        r.FileName = "c.zip";
        r.StartMode = 1;
        return true;
    });
    main->ClipboardChanged("http://127.0.0.1:9/c.zip");
    main->ClipboardChanged("http://127.0.0.1:9/c.zip");  // the same copy again: nothing
    main->ClipboardChanged("http://127.0.0.1:9/page.html");  // not a watched type
    EXPECT_EQ(main->Frame().RowCount(), 1);
    // Offering a clipboard URL first restores the window.
    EXPECT_EQ(view.calls.front(), "restore");

    // Our own copy of a URL is not offered back.
    frameView.Select({0});
    main->Execute(TCommand::CopyUrl);
    EXPECT_EQ(view.clipboard, "http://127.0.0.1:9/c.zip");
    // CopyUrl remembers its own text, so the clipboard event it causes opens no dialog; an
    // unexpected dialog would find no scripted answer.
    main->ClipboardChanged(view.clipboard);

    // ioWATCHCLIP 0 stops clipboard watching altogether.
    options.WriteIntOpt(ioWATCHCLIP, 0);
    main->ClipboardChanged("http://127.0.0.1:9/d.zip");
    EXPECT_EQ(main->Frame().RowCount(), 1);
}

TEST_F(MainFmTest, TlsUrlsComeFromTheClipboardTheBrowserAndTheDropWindow) {
    options.WriteStrOpt(soWatchType, ".zip;.iso;");
    Start();
    std::vector<std::string> offered;
    const auto offer = [&](TDLMangeData& r, const TJobDialogArgs&) {
        offered.push_back(r.URL);
        return false;
    };
    prompts.ExpectJobDialog(offer);
    main->ClipboardChanged("https://127.0.0.1:9/c.zip");
    main->ClipboardChanged("https://127.0.0.1:9/page.html");  // not a watched type
    TInstanceMessage m;
    m.Number = 74;
    m.Kind = 1;
    m.Text = "ftps://127.0.0.1:9/d.iso";
    prompts.ExpectJobDialog(offer);
    // Message 4044 below is a second route for a browser URL, and both routes accept TLS schemes.
    EXPECT_NE(main->HandleMessage(m), 0);
    m.Number = 4044;
    m.Text = "ftpes://127.0.0.1:9/e.bin";
    prompts.ExpectJobDialog(offer);
    main->HandleMessage(m);
    m.Text = "sftp://127.0.0.1:9/f.zip";  // nothing a job can fetch: no dialog
    main->HandleMessage(m);
    EXPECT_TRUE(prompts.Done());
    // The unwatched https page produced no dialog, so exactly three URLs were offered.
    EXPECT_EQ(offered, (std::vector<std::string>{"https://127.0.0.1:9/c.zip", "ftps://127.0.0.1:9/d.iso",
                                                 "ftpes://127.0.0.1:9/e.bin"}));
}

TEST(MenuTokenTest, EntriesFollowTheSelectedJob) {
    const struct {
        const char* name;
        bool running, selection;
        int32_t state;
        bool enabled, visible;
    } rows[] = {
        {"Edit_S_NR_", true, false, -1, false, true},
        {"Edit_S_NR_", true, true, kJobStopped, true, true},
        {"Edit_S_NR_", true, true, kJobRunning, false, true},
        {"Edit_S_NR_", true, true, kJobWaiting, false, true},
        {"Stop_S_R_", true, true, kJobWaiting, true, true},
        {"Stop_S_R_", true, true, kJobStopped, false, true},
        {"Start_S_NR_NOK_", true, true, kJobCompleted, false, true},
        {"Start_S_NR_NOK_", true, true, 7, false, true},
        {"Start_S_NR_NOK_", true, true, kJobFailed, true, true},
        {"MoveTop_S_DN_", false, true, kJobCompleted, true, false},
        {"MoveTop_S_DN_", true, true, kJobStopped, true, true},
        {"OpenFile_NDN_", true, true, kJobCompleted, true, false},
        {"openfile_ndn_", false, true, kJobCompleted, true, true},
    };
    // Tokens after the command name set conditions. S needs a selection. NR needs a job that is
    // neither running nor waiting, and R needs one that is. NOK fails for completed jobs and, per
    // the rows, for state 7. DN shows the entry only when the first flag is set, and NDN only when
    // it is clear. Letter case is ignored.
    for (const auto& r : rows) {
        const TCommandState s = MenuTokenState(r.name, r.running, r.selection, r.state);
        EXPECT_EQ(s.Enabled, r.enabled) << r.name << " state " << r.state;
        EXPECT_EQ(s.Visible, r.visible) << r.name << " state " << r.state;
    }
}

TEST(PageLinksTest, PairsAfterTheFirstLine) {
    const std::string text =
        "page title\rhttp://h/a.mp3\r song \rmailto:x@y\rmail\rFTP://h/b.swf\rflash\rhttp://h/c.zip";
    // The first line is a title; after it, lines pair a URL with its text, and the text is
    // trimmed. The second argument selects which links are kept: with 2 the mailto pair is
    // dropped, and with 4 only the .swf link remains.
    const std::vector<TPageLink> all = ParsePageLinks(text, 2);
    ASSERT_EQ(all.size(), 2u);  // the text after the last carriage return is dropped
    EXPECT_EQ(all[0].URL, "http://h/a.mp3");
    EXPECT_EQ(all[0].Text, "song");
    EXPECT_EQ(all[1].URL, "FTP://h/b.swf");
    const std::vector<TPageLink> swf = ParsePageLinks(text, 4);
    ASSERT_EQ(swf.size(), 1u);
    EXPECT_EQ(swf[0].URL, "FTP://h/b.swf");
    // An odd count: the last URL keeps no text, nothing is read past the end.
    const std::vector<TPageLink> odd = ParsePageLinks("t\rhttp://h/x.zip\r", 2);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].Text, "");
}

TEST_F(MainFmTest, PageLinksReuseTheFirstSettingsPerURL) {
    Start();
    TInstanceMessage m;
    m.Number = 74;
    m.Kind = 2;
    // The second link carries credentials and a port, so the test can check how they are split
    // into job fields.
    m.Text = "title\rhttp://127.0.0.1:9/d/a.zip\ra\rhttp://u:p@127.0.0.2:8080/e/b.zip\rb\rhttp://127.0.0.1:9/x.zip\rx\r";
    // The picker first: the user unticks the third link (the first comes twice: one job).
    prompts.ExpectLinkPicker([](const std::vector<TPageLink>& links, std::vector<std::string>& chosen) {
        EXPECT_EQ(links.size(), 3u);
        chosen = {links[0].URL, links[1].URL, links[0].URL};
        return true;
    });
    prompts.ExpectJobDialog([&](TDLMangeData& r, const TJobDialogArgs&) {
        EXPECT_EQ(r.URL, "http://127.0.0.1:9/d/a.zip");
        r.SavePath = saveDir;
        r.FileName = "a.zip";
        r.Comment = "from a page";
        r.Port = 9;
        r.StartMode = 1;
        return true;
    });
    // Answering yes to the same-settings question applies the first dialog's settings to the
    // remaining links without more dialogs.
    prompts.ExpectAskBox(kAskSameSettings, kAnswerYes);
    main->HandleMessage(m);
    ASSERT_EQ(main->Frame().RowCount(), 2);
    TJobData* second = G().FindJob(main->Frame().RowJob(1)->JobID);
    // Credentials and port move out of the URL into UserName and Port. The referer is the URL's
    // folder, and the comment is copied from the first job.
    EXPECT_EQ(second->Data->URL, "http://127.0.0.2/e/b.zip");
    EXPECT_EQ(second->Data->FileName, "b.zip");
    EXPECT_EQ(second->Data->Port, 8080);
    EXPECT_EQ(second->Data->UserName, "u");
    EXPECT_EQ(second->Data->Referer, "http://127.0.0.2/e");
    EXPECT_EQ(second->Data->Comment, "from a page");
}

TEST_F(MainFmTest, BatchGivesTheFirstDialogsSettingsToEveryURL) {
    Start();
    std::vector<std::string> urls;
    for (int i = 8; i <= 11; ++i) urls.push_back("http://127.0.0.1:9/f/file" + std::to_string(i) + ".zip");
    prompts.ExpectBatch(urls);
    prompts.ExpectJobDialog([&](TDLMangeData& r, const TJobDialogArgs&) {
        EXPECT_EQ(r.URL, urls[0]);
        r.SavePath = saveDir;
        r.FileName = "file8.zip";
        r.MaxConnections = 3;
        r.StartMode = 1;
        return true;
    });
    main->Execute(TCommand::NewBatch);
    ASSERT_EQ(main->Frame().RowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const TJobSnapshot& j = *main->Frame().RowJob(row);
        // Each job takes its file name from its own URL, while MaxConnections and SavePath come
        // from the one dialog.
        EXPECT_EQ(j.FileName, "file" + std::to_string(row + 8) + ".zip");
        EXPECT_EQ(j.MaxConnections, 3);
        EXPECT_EQ(j.SavePath, saveDir);
    }
    // A batch whose first URL is known already stops at once with the duplicate message.
    prompts.ExpectBatch({urls[0], "http://127.0.0.1:9/f/new.zip"});
    prompts.ExpectInform(urls[0] + kMsgInRunningList);
    main->Execute(TCommand::NewBatch);
    // The refused batch adds nothing, not even its new second URL.
    EXPECT_EQ(main->Frame().RowCount(), 4);
}

TEST_F(MainFmTest, WelcomeAtStartAndTheWizardWhenAskedFor) {
    options.WriteIntOpt(ioSOR, 1);
    prompts.ExpectWizard(true, false);
    // ioSOR 1 makes Start show the welcome and the wizard, and the flag is then cleared so this
    // happens once.
    Start();
    EXPECT_EQ(prompts.welcomes, 1);
    EXPECT_EQ(options.ReadIntOpt(ioSOR), 0);
    // This time the scripted wizard reports a changed mode, which the window announces.
    prompts.ExpectWizard(true, true);
    prompts.ExpectInform(kMsgModeChanged);
    main->Execute(TCommand::FunctionWizard);
}

// What the options dialog changed is applied when it closes, whichever way: "取消" keeps
// a reset and the actions that wrote at once.
TEST_F(MainFmTest, OptionsDialogResultIsAppliedEitherWay) {
    Start();
    const int viewBefore = view.viewApplied;
    prompts.ExpectOptions(false, [&](TOptionResult& r) {
        options.WriteIntOpt(ioShowDropFm, 1);
        r.OptionsReset = true;
    });
    main->Execute(TCommand::Options);
    // Even a cancelled dialog reapplies the view, shows the drop window as written and reapplies
    // colours after the reset.
    EXPECT_EQ(view.viewApplied, viewBefore + 1);
    EXPECT_TRUE(view.dropShown);
    EXPECT_EQ(view.coloursApplied, 1);

    prompts.ExpectOptions(true, [](TOptionResult& r) { r.Confirmed = r.ColoursChanged = true; });
    main->Execute(TCommand::Options);
    // A confirmed change of colours alone reapplies the colours but not the view.
    EXPECT_EQ(view.viewApplied, viewBefore + 1);
    EXPECT_EQ(view.coloursApplied, 2);

    prompts.ExpectOptions(true, [&](TOptionResult& r) {
        options.WriteIntOpt(ioShowDropFm, 0);
        r.Confirmed = r.DropWindowChanged = true;
    });
    main->Execute(TCommand::Options);
    // The drop window follows the stored option, and the colours are left alone.
    EXPECT_FALSE(view.dropShown);
    EXPECT_EQ(view.coloursApplied, 2);
}

TEST_F(MainFmTest, ClosingWithARunningJobAsksOnceAndKeepsOrderAndProgress) {
    Start();
    // With the default start mode a starts on the next tick, while b stays stopped.
    const int32_t a = AddJob("http://127.0.0.1:9/a.bin");
    const int32_t b = AddJob("http://127.0.0.1:9/b.bin", 1);
    Ticks(1);
    ASSERT_EQ(StateOf(a), kJobRunning);
    drivers.Live(a).Progress(8192, 40960);
    Ticks(6);
    // b to the top.
    frameView.Select({1});
    main->Execute(TCommand::MoveTop);

    // With ioMustMenuClose 0 a close request asks the stop question instead of only hiding the
    // window.
    options.WriteIntOpt(ioMustMenuClose, 0);
    prompts.ExpectConfirm(kAskStopDownloads, false);
    EXPECT_FALSE(main->CloseQuery());
    EXPECT_EQ(StateOf(a), kJobRunning);  // "No" keeps everything running

    // The drivers take a while to end: phase 2 waits for them without blocking.
    drivers.endOnStop = false;
    prompts.ExpectConfirm(kAskStopDownloads, true);
    EXPECT_FALSE(main->CloseQuery());
    for (int i = 0; i < 5; ++i) {
        now += 100;
        main->CloseTimer();
    }
    // The driver has not ended, so the close waits and takes no blocking wait.
    EXPECT_FALSE(main->ReadyToClose());
    drivers.Live(a).End();
    now += 100;
    main->CloseTimer();
    EXPECT_TRUE(main->ReadyToClose());
    // Once ready, the window asks the view to close exactly once.
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_TRUE(main->CloseQuery());  // the second request passes without a question

    Restart();
    // After the restart b is still first because of MoveTop, and a kept its 8192 bytes, stored as
    // stopped.
    ASSERT_EQ(main->Frame().RowCount(), 2);
    EXPECT_EQ(main->Frame().RowJob(0)->JobID, b);
    EXPECT_EQ(main->Frame().RowJob(1)->JobID, a);
    EXPECT_EQ(main->Frame().RowJob(1)->DoneSize, 8192);
    EXPECT_EQ(main->Frame().RowJob(1)->State, kJobStopped);
}

TEST_F(MainFmTest, PhaseTwoGivesUpWaitingAfterTenSeconds) {
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/a.bin");
    Ticks(1);
    drivers.endOnStop = false;
    drivers.Live(a).Progress(1, 10);
    options.WriteIntOpt(ioMustMenuClose, 0);
    prompts.ExpectConfirm(kAskStopDownloads, true);
    EXPECT_FALSE(main->CloseQuery());
    int rounds = 0;
    while (!main->ReadyToClose() && rounds < 500) {
        now += 100;
        main->CloseTimer();
        ++rounds;
    }
    EXPECT_TRUE(main->ReadyToClose());
    // At 100 ms per round, at least 100 rounds means the close waited about ten seconds before
    // giving up.
    EXPECT_GE(rounds, 100);
    drivers.Live(a).End();  // the worker ends before its record goes
    EXPECT_TRUE(main->CloseQuery());
}

TEST_F(MainFmTest, CloseOnlyHidesUnlessExitWasChosen) {
    Start();
    // By default a close request only hides the window.
    EXPECT_FALSE(main->CloseQuery());
    EXPECT_FALSE(view.visible);
    // Exit requests a real close, which then passes in full.
    main->Execute(TCommand::Exit);
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_TRUE(CloseCompletely());
}

TEST_F(MainFmTest, SessionEndShutsDownWithoutQuestions) {
    Start();
    AddJob("http://127.0.0.1:9/a.bin");
    Ticks(1);
    // SessionEnd stops the running job and quits within a few timer steps, asking nothing.
    main->SessionEnd();
    for (int i = 0; i < 10 && !view.quit; ++i) {
        now += 100;
        main->CloseTimer();
    }
    EXPECT_TRUE(view.quit);
    EXPECT_TRUE(prompts.Done());
}

TEST_F(MainFmTest, CompletionActionPowersOffOnlyAfterTheStoresAreSaved) {
    // ioStutDown 1 selects powering off once the downloads are finished.
    options.WriteIntOpt(ioStutDown, 1);
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/a.bin");
    Ticks(1);
    drivers.Live(a).Progress(10, 10);
    Ticks(1);
    drivers.Live(a).Complete();
    prompts.ExpectCountdown(kActionPowerOff, true);
    Ticks(8);
    EXPECT_TRUE(prompts.Done());
    // The countdown was confirmed, yet no shutdown is requested until the close has saved
    // everything.
    EXPECT_TRUE(main->PoweringOff());
    EXPECT_TRUE(desktop.ShutdownRequests.empty());
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_TRUE(CloseCompletely());
    // Exactly one shutdown request follows the completed close, and ioECA is stored as 1.
    ASSERT_EQ(desktop.ShutdownRequests.size(), 1u);
    EXPECT_EQ(options.ReadIntOpt(ioECA), 1);
}

TEST_F(MainFmTest, CancelledCountdownLeavesEverythingRunning) {
    options.WriteIntOpt(ioStutDown, 1);
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/a.bin");
    Ticks(1);
    drivers.Live(a).Progress(10, 10);
    Ticks(1);
    drivers.Live(a).Complete();
    prompts.ExpectCountdown(kActionPowerOff, false);
    Ticks(8);
    // Cancelling the countdown neither powers off nor closes the window.
    EXPECT_FALSE(main->PoweringOff());
    EXPECT_EQ(view.closeRequests, 0);
}

TEST_F(MainFmTest, CompletedJobIsFiledAndAnnounced) {
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/done.bin");
    Ticks(1);
    drivers.Live(a).Progress(4096, 4096);
    Ticks(1);
    drivers.Live(a).Complete();
    Ticks(4);
    // The completed job leaves the running list and a completion note names its file.
    EXPECT_EQ(main->Frame().RowCount(), 0);
    ASSERT_FALSE(view.notes.empty());
    EXPECT_EQ(view.notes.back(), "下载完成:done.bin");
}

TEST_F(MainFmTest, EditHoldsTheJobByIDAndMovesItsFile) {
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/e.bin", 1);
    const std::string other = tmp.file("other");
    frameView.Select({0});
    // While the dialog is open the timer runs on.
    prompts.WhileOpen = [this] { Ticks(2); };
    prompts.ExpectJobDialog([&](TDLMangeData& r, const TJobDialogArgs& args) {
        EXPECT_TRUE(args.Editing);
        // While the dialog is open the job is marked busy, so the timer ticks leave it alone; Busy
        // drops back to 0 afterwards.
        EXPECT_EQ(main->Manager().RunState(*G().FindJob(a)).Busy, 1);
        r.SavePath = other;
        r.Comment = "edited";
        return true;
    });
    main->Execute(TCommand::Edit);
    prompts.WhileOpen = nullptr;
    TJobData* job = G().FindJob(a);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(main->Manager().RunState(*job).Busy, 0);
    EXPECT_EQ(job->Data->SavePath, other);
    EXPECT_EQ(job->Data->Comment, "edited");
    // The partial file moves to the new save folder and is gone from the old one.
    EXPECT_TRUE(FileExists(JoinLocalPath(other, job->Data->TempFileName)));
    EXPECT_FALSE(FileExists(JoinLocalPath(saveDir, "e.bin.zl!")));
    Restart();
    // The edit is stored and survives a restart.
    EXPECT_EQ(main->Frame().RowJob(0)->Comment, "edited");
}

TEST_F(MainFmTest, FindSelectsAndFindNextGoesOn) {
    Start();
    AddJob("http://127.0.0.1:9/alpha.zip", 1);
    AddJob("http://127.0.0.1:9/beta.zip", 1);
    AddJob("http://127.0.0.1:9/alphabet.zip", 1);
    prompts.ExpectFind([](TFindArgs& f) {
        f.Text = "ALPHA";
        return true;
    });
    // Finding ignores case: the text matches alpha and alphabet but not beta, and FindNext
    // continues from the current match.
    main->Execute(TCommand::Find);
    EXPECT_EQ(frameView.selected, std::vector<int>{0});
    main->Execute(TCommand::FindNext);
    EXPECT_EQ(frameView.selected, std::vector<int>{2});
    prompts.ExpectInform(std::string("正在下载") + kMsgNothingFound);
    // With no further match, the message names the shown category.
    main->Execute(TCommand::FindNext);
}

TEST_F(MainFmTest, UrlHistoryWindowAndClearing) {
    Start();
    AddJob("http://127.0.0.1:9/h.zip", 1);
    prompts.ExpectHistory([](const std::vector<TUrlHistoryLine>& lines) {
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].URL, "http://127.0.0.1:9/h.zip");
        EXPECT_FALSE(lines[0].Date.empty());
        return true;
    });
    main->Execute(TCommand::UrlHistory);
    // The scripted window returns true, and afterwards the history index file is empty.
    EXPECT_EQ(test::ReadFile(tmp.file("data/DownLoad/DLUrlList.idx")), "");
}

TEST_F(MainFmTest, ImportsOfAFolderAndAFile) {
    Start();
    const std::string dir = tmp.file("import");
    ForceDirectories(JoinLocalPath(dir, "sub"));
    test::WriteFile(JoinLocalPath(dir, "one.txt"), "1");
    test::WriteFile(JoinLocalPath(dir, ".hidden"), "22");
    test::WriteFile(JoinLocalPath(dir, "sub/two.txt"), "333");
    ::symlink("/", JoinLocalPath(dir, "root-link").c_str());  // never followed

    prompts.ExpectFolder(dir);
    main->Execute(TCommand::ImportFolder);
    const TQNIndexData* c = nullptr;
    for (const TClassItem& item : frameView.tree)
        if (item.Caption == "import") c = G().Store().FindClass(item.ID);
    ASSERT_NE(c, nullptr);
    // The top category holds one.txt and .hidden, 1 + 2 = 3 bytes, and the link adds no job. The
    // subfolder becomes a child category holding its one file.
    EXPECT_EQ(c->JobCount, 2);
    EXPECT_EQ(c->DoneBytes, 3);
    ASSERT_EQ(c->Node->Children.size(), 1u);
    EXPECT_EQ(c->Node->Children[0]->Data->Caption, "sub");
    EXPECT_EQ(c->Node->Children[0]->Data->JobCount, 1);

    // A single file cannot go into the running list.
    prompts.ExpectInform(kMsgNotToRunning);
    main->Execute(TCommand::ImportFile);
    // In the done category a single file imports as a completed job of its size.
    main->Frame().ShowClass(kDoneClassID);
    prompts.ExpectOpenFile(JoinLocalPath(dir, "one.txt"));
    main->Execute(TCommand::ImportFile);
    ASSERT_EQ(main->Frame().RowCount(), 1);
    EXPECT_EQ(main->Frame().RowJob(0)->State, kJobCompleted);
    EXPECT_EQ(main->Frame().RowJob(0)->FileSize, 1);
}

TEST_F(MainFmTest, DeleteTwiceWithTheTicksOfTheQuestion) {
    Start();
    const int32_t a = AddJob("http://127.0.0.1:9/k.bin", 1);
    const std::string partial = JoinLocalPath(saveDir, "k.bin.zl!");
    ASSERT_TRUE(FileExists(partial));
    frameView.Select({0});
    main->Execute(TCommand::Delete);  // into "已经删除", files kept
    EXPECT_EQ(G().FindJob(a), nullptr);
    EXPECT_TRUE(FileExists(partial));

    main->Frame().ShowClass(kDeletedClassID);
    ASSERT_EQ(main->Frame().RowCount(), 1);
    frameView.Select({0});
    // From the deleted category a second delete asks with ticks; only the partial-file tick comes
    // preset.
    prompts.ExpectDeleteAsk([](bool& partialTick, bool& completedTick) {
        EXPECT_TRUE(partialTick);
        EXPECT_FALSE(completedTick);
        partialTick = false;
        return true;
    });
    main->Execute(TCommand::Delete);
    EXPECT_EQ(main->Frame().RowCount(), 0);
    EXPECT_TRUE(FileExists(partial));  // both ticks cleared: the files stay
}

TEST_F(MainFmTest, DeletingFromDeletedTrashesTheCompletedFile) {
    Start();
    const std::string file = JoinLocalPath(saveDir, "done.txt");
    test::WriteFile(file, "data");
    TQNIndexData* deleted = G().Store().FindClass(kDeletedClassID);
    ASSERT_TRUE(ImportFileJob(G().Store(), *deleted, file));
    main->Frame().ShowClass(kDeletedClassID);
    frameView.Select({0});
    prompts.ExpectDeleteAsk([](bool&, bool& completedTick) {
        completedTick = true;
        return true;
    });
    main->Execute(TCommand::Delete);
    EXPECT_FALSE(FileExists(file));
    // The completed file goes to the trash under the XDG_DATA_HOME set by the fixture.
    EXPECT_TRUE(FileExists(tmp.file("xdg/Trash/files/done.txt")));
}

TEST_F(MainFmTest, PermanentDeletionNeverNamesTheFolderOrFollowsALink) {
    Start();
    const std::string outside = tmp.file("outside.txt");
    test::WriteFile(outside, "keep");
    ::symlink(outside.c_str(), JoinLocalPath(saveDir, "link.txt").c_str());
    test::WriteFile(JoinLocalPath(saveDir, "other.txt"), "keep too");
    TQNIndexData* deleted = G().Store().FindClass(kDeletedClassID);
    // An empty name, a blank, "." and a symbolic link are each deleted with both ticks set.
    for (const char* name : {"", " ", ".", "link.txt"}) {
        auto job = NewJobData();
        job->Data->SavePath = saveDir;
        job->Data->FileName = name;
        job->Data->TempFileName = name;
        job->Data->BlockFileName = name;
        job->Data->State = kJobCompleted;
        job->Data->URL = std::string("http://127.0.0.1:9/") + name;
        ASSERT_NE(G().Store().AddNode(deleted, *job, -1, nullptr), nullptr);
    }
    main->Frame().ShowClass(kDeletedClassID);
    frameView.Select({0, 1, 2, 3});
    prompts.ExpectDeleteAsk([](bool& partialTick, bool& completedTick) {
        partialTick = completedTick = true;
        return true;
    });
    main->Execute(TCommand::Delete);
    EXPECT_EQ(main->Frame().RowCount(), 0);
    EXPECT_TRUE(DirExists(saveDir));
    EXPECT_TRUE(FileExists(JoinLocalPath(saveDir, "other.txt")));
    EXPECT_EQ(test::ReadFile(outside), "keep");
    EXPECT_TRUE(EntryExists(JoinLocalPath(saveDir, "link.txt")));
    // Nothing went to the trash.
    const std::string trash = tmp.file("xdg/Trash/files");
    // The rows go, but the save folder, the other file and the link's target all remain.
    EXPECT_TRUE(!DirExists(trash) || std::filesystem::is_empty(trash));
}

} // namespace
} // namespace tq
