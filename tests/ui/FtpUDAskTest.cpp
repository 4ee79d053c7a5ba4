/*
 * Exercises the TFtpUDAsk dialog model entirely through its public state. Inputs come from
 * UDAskInputFor, built from a local and remote TQNFileData pair, from a single entry with the
 * delete flag, or from a session TOverwriteQuestion. The dialog is then driven with Click,
 * ChooseApplyTo, Confirm, Cancel and EnterNewName, and the result is read back through Answer,
 * CompareAnswerFrom or ExistAnswerFrom. The preset number decides the caption, the checked and
 * enabled direction buttons and the visible areas, while Confirm moves Step from Asking to either
 * Done or NewName. Once Done, further clicks leave the answer as it was.
 */
#include "ui/FtpUDAsk.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Every entry gets the fixed time 7:8, so the info lines and date comparisons below vary only with
// the size and the date arguments.
TQNFileData Entry(const std::string& dir, const std::string& name, int64_t size, uint16_t year = 2020,
                  uint16_t month = 5, uint16_t day = 6) {
    TQNFileData e;
    e.Dir = dir;
    e.FileName = name;
    e.FileSize = size;
    e.Year = year;
    e.Month = month;
    e.Day = day;
    e.Hour = 7;
    e.Minute = 8;
    return e;
}

// A pair question: presets 1 and 2 take the local file as the source, preset 3 the
// remote one.
TFtpUDAskInput Pair(int32_t preset, int64_t localSize = 100, int64_t remoteSize = 50) {
    const TQNFileData local = Entry("/home/u/www", "a.html", localSize);
    const TQNFileData remote = Entry("/pub", "a.html", remoteSize);
    // Both entries are named a.html in different folders, so the source and target paths differ
    // only by folder, which shows which side each preset treats as the source.
    return UDAskInputFor(&local, &remote, false, preset);
}

TEST(FtpUDAsk, EachPresetSetsCaptionControlsAndAreas) {
    struct Row {
        int32_t preset;
        const char* caption;
        bool up, upEnabled, down, downEnabled;
        bool deleteEnabled, overwriteEnabled, targetVisible, sideAreasEnabled;
    };
    // Preset 0 is the delete question: it enables only Delete beside Skip, hides the target area
    // and shows the delete hint. Preset 1 leaves both directions unchecked but selectable. Preset
    // 2 fixes Upload checked and preset 3 fixes Download checked, and in both the direction
    // buttons stay disabled.
    const Row rows[] = {
        {0, "删除确认", false, false, false, false, true, false, false, false},
        {1, "选择操作", false, true, false, true, false, true, true, true},
        {2, "选择操作", true, false, false, false, false, true, true, true},
        {3, "选择操作", false, false, true, false, false, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.preset);
        TFtpUDAskInput in = Pair(r.preset);
        // Preset 0 is rebuilt as the delete question, reusing the pair's remote entry as its only
        // entry.
        if (r.preset == 0) in = UDAskInputFor(nullptr, &*in.Target, true, 0);
        TFtpUDAsk d(in);
        EXPECT_STREQ(d.Caption(), r.caption);
        EXPECT_EQ(d.Button(TUDAskButton::Upload).Checked, r.up);
        EXPECT_EQ(d.Button(TUDAskButton::Upload).Enabled, r.upEnabled);
        EXPECT_EQ(d.Button(TUDAskButton::Download).Checked, r.down);
        EXPECT_EQ(d.Button(TUDAskButton::Download).Enabled, r.downEnabled);
        // Skip starts checked and enabled under every preset, so a dialog that is confirmed
        // untouched answers skip.
        EXPECT_TRUE(d.Button(TUDAskButton::Skip).Checked);
        EXPECT_TRUE(d.Button(TUDAskButton::Skip).Enabled);
        EXPECT_EQ(d.Button(TUDAskButton::Delete).Enabled, r.deleteEnabled);
        EXPECT_EQ(d.Button(TUDAskButton::Overwrite).Enabled, r.overwriteEnabled);
        EXPECT_EQ(d.Button(TUDAskButton::Rename).Enabled, r.overwriteEnabled);
        EXPECT_EQ(d.Area(TUDAskArea::Target).Visible, r.targetVisible);
        // The existence mark follows the target area, and the delete hint shows exactly when both
        // are hidden.
        EXPECT_EQ(d.ExistMarkVisible(), r.targetVisible);
        EXPECT_EQ(d.DeleteHintVisible(), !r.targetVisible);
        EXPECT_EQ(d.Area(TUDAskArea::Direction).Enabled, r.sideAreasEnabled);
        EXPECT_EQ(d.Area(TUDAskArea::Comparison).Enabled, r.sideAreasEnabled);
        EXPECT_EQ(d.Area(TUDAskArea::ApplyTo).Enabled, r.sideAreasEnabled);
        // Apply-to starts at index 0, the entry that gives ApplyToAll false in the later tests.
        EXPECT_EQ(d.ApplyToIndex(), 0);
        EXPECT_EQ(d.Step(), TUDAskStep::Asking);
    }
}

TEST(FtpUDAsk, PathsInfoAndComparisonLines) {
    TFtpUDAsk up(Pair(2));
    EXPECT_EQ(up.SourcePath(), "/home/u/www/a.html");
    EXPECT_EQ(up.TargetPath(), "/pub/a.html");
    // The numbers are not zero padded, so month 5 prints as 5 and minute 8 as 8.
    EXPECT_EQ(up.SourceInfo(), "长度 100 字节   日期 2020-5-6 7:8 ");
    // The upload target is the remote file: 50 bytes against the source's 100, so its size word is
    // the "smaller" one. The dates are equal, so the date word is the "same" one.
    EXPECT_EQ(up.CompareLine(), "目标文件状况 长度 \" 小 \" 日期 \" 相同 \" ");

    TFtpUDAsk down(Pair(3));
    EXPECT_EQ(down.SourcePath(), "/pub/a.html");
    EXPECT_EQ(down.TargetPath(), "/home/u/www/a.html");
    // Reversed for download: the local target has 100 bytes against the remote source's 50.
    EXPECT_EQ(down.CompareLine(), "目标文件状况 长度 \" 大 \" 日期 \" 相同 \" ");

    // The delete question shows its one entry on the side the flag names.
    const TQNFileData big = Entry("/pub/", "big.iso", 5'000'000'000LL, 2021, 12, 31);
    // The folder ends in a slash, yet the path gets no doubled separator, and a size beyond 32
    // bits prints in full.
    TFtpUDAsk del(UDAskInputFor(nullptr, &big, true, 0));
    EXPECT_EQ(del.SourcePath(), "/pub/big.iso");
    EXPECT_EQ(del.SourceInfo(), "长度 5000000000 字节   日期 2021-12-31 7:8 ");
    // With a single entry there is no target, so its path and the comparison line are empty.
    EXPECT_EQ(del.TargetPath(), "");
    EXPECT_EQ(del.CompareLine(), "");
}

TEST(FtpUDAsk, SizeAndDateWordsDescribeTheTarget) {
    // The first argument is the source size and the word describes the target: a target of 20
    // against a source of 10 is the larger one.
    EXPECT_EQ(UDAskSizeWord(10, 20), "大");
    EXPECT_EQ(UDAskSizeWord(20, 20), "相同");
    EXPECT_EQ(UDAskSizeWord(30, 20), "小");

    const TQNFileData base = Entry("", "f", 0, 2020, 5, 6);
    struct Row {
        TQNFileData source;
        const char* word;
    };
    // Only the millisecond sets this source apart from base, which shows the comparison goes down
    // to milliseconds.
    TQNFileData laterMs = base;
    laterMs.MilliSecond = 1;
    // Month 0 cannot form a date, so the comparison is impossible.
    TQNFileData monthZero = base;
    monthZero.Month = 0;
    const Row rows[] = {
        {Entry("", "f", 0, 2019, 5, 6), "新"},  // the source is older: the target is newer
        {base, "相同"},
        {laterMs, "旧"},                         // down to the millisecond
        {monthZero, "无法比较"},
        {Entry("", "f", 0, 2021, 2, 29), "无法比较"},  // no such day
    };
    for (const Row& r : rows) {
        EXPECT_EQ(UDAskDateWord(r.source, base), r.word) << r.word;
        // An unusable date gives the same word on either side, so those rows are checked with the
        // arguments swapped as well. The other words change meaning when swapped, so they are
        // checked one way only.
        if (std::string(r.word) == "无法比较") {
            EXPECT_EQ(UDAskDateWord(base, r.source), r.word);
        }
    }
}

TEST(FtpUDAsk, ConfirmNeedsADirectionAndGivesTheCheckedAction) {
    TFtpUDAsk d(Pair(1));
    // With neither direction checked, Confirm refuses with a message, leaves the step at Asking
    // and the answer unaccepted.
    EXPECT_EQ(d.Confirm(), TUDAskConfirm::Refused);
    EXPECT_EQ(d.RefusalText(), "您必须选\"上传\"或\"下载\"!");
    EXPECT_EQ(d.Step(), TUDAskStep::Asking);
    EXPECT_FALSE(d.Answer().Accepted);

    // Directions are exclusive: checking Upload after Download unchecks Download.
    d.Click(TUDAskButton::Download);
    d.Click(TUDAskButton::Upload);
    EXPECT_FALSE(d.Button(TUDAskButton::Download).Checked);
    d.Click(TUDAskButton::Delete);  // disabled outside the delete question
    d.Click(TUDAskButton::Overwrite);
    // Index 1 is the apply-to choice that sets ApplyToAll in the answer.
    d.ChooseApplyTo(1);
    // A successful Confirm clears the earlier refusal text.
    EXPECT_EQ(d.Confirm(), TUDAskConfirm::Closed);
    EXPECT_TRUE(d.RefusalText().empty());
    EXPECT_TRUE(d.Answer().Accepted);
    EXPECT_EQ(d.Answer().Direction, kAskDirectionUpload);
    EXPECT_EQ(d.Answer().Action, kAnswerOverwriteExisting);
    EXPECT_TRUE(d.Answer().ApplyToAll);
    d.Click(TUDAskButton::Skip);  // closed: nothing changes any more
    EXPECT_EQ(d.Answer().Action, kAnswerOverwriteExisting);

    // Preset 2 already checks Upload, so each single action click can be confirmed straight away.
    // The expected codes are the raw numbers the answer carries for Skip, Resume and Overwrite.
    const std::pair<TUDAskButton, int32_t> actions[] = {{TUDAskButton::Skip, 5},
                                                        {TUDAskButton::Resume, 7},
                                                        {TUDAskButton::Overwrite, 4}};
    for (const auto& [button, action] : actions) {
        TFtpUDAsk fixed(Pair(2));
        fixed.Click(button);
        EXPECT_EQ(fixed.Confirm(), TUDAskConfirm::Closed);
        EXPECT_EQ(fixed.Answer().Direction, kAskDirectionUpload);
        EXPECT_EQ(fixed.Answer().Action, action);
        // Without ChooseApplyTo the answer is for this item only.
        EXPECT_FALSE(fixed.Answer().ApplyToAll);
    }
}

TEST(FtpUDAsk, DeleteQuestionAnswersDeleteOrSkipAndCancelKeepsThePreset) {
    const TQNFileData local = Entry("/home/u", "old.txt", 3);
    TFtpUDAsk skip(UDAskInputFor(&local, nullptr, true, 0));
    // Overwrite and the apply-to choice are disabled in the delete question, so these calls change
    // nothing and the answer stays skip for this item only.
    skip.Click(TUDAskButton::Overwrite);
    skip.ChooseApplyTo(1);
    EXPECT_EQ(skip.Confirm(), TUDAskConfirm::Closed);
    EXPECT_EQ(skip.Answer().Action, kAnswerSkipExisting);
    EXPECT_FALSE(skip.Answer().ApplyToAll);

    TFtpUDAsk del(UDAskInputFor(&local, nullptr, true, 0));
    del.Click(TUDAskButton::Delete);
    del.Confirm();
    TCompareAnswer answer;
    // CompareAnswerFrom returns true for a confirmed dialog and copies its answer out.
    ASSERT_TRUE(CompareAnswerFrom(del, answer));
    EXPECT_EQ(answer.Action, kAnswerDelete);

    TFtpUDAsk cancelled(UDAskInputFor(&local, nullptr, true, 0));
    cancelled.Click(TUDAskButton::Delete);
    // Cancel ends the dialog, but CompareAnswerFrom reports no answer, and Answer falls back to
    // the preset skip despite the earlier Delete click.
    cancelled.Cancel();
    EXPECT_EQ(cancelled.Step(), TUDAskStep::Done);
    EXPECT_FALSE(CompareAnswerFrom(cancelled, answer));
    EXPECT_EQ(cancelled.Answer().Action, kAnswerSkipExisting);
}

TEST(FtpUDAsk, ResumeOnlyWhereTheWrittenFileIsTheSmallerOne) {
    // Local 100, remote 50: only an upload has something left to send.
    TFtpUDAsk either(Pair(1, 100, 50));
    // Before a direction is chosen, Resume is enabled because the upload side could still use it.
    EXPECT_TRUE(either.Button(TUDAskButton::Resume).Enabled);
    either.Click(TUDAskButton::Upload);
    either.Click(TUDAskButton::Resume);
    EXPECT_TRUE(either.Button(TUDAskButton::Resume).Checked);
    // Switching to download disables Resume, and the checked action falls back from Resume to
    // Skip.
    either.Click(TUDAskButton::Download);
    EXPECT_FALSE(either.Button(TUDAskButton::Resume).Enabled);
    EXPECT_TRUE(either.Button(TUDAskButton::Skip).Checked);

    // Equal sizes leave nothing to resume in either direction.
    EXPECT_FALSE(TFtpUDAsk(Pair(1, 50, 50)).Button(TUDAskButton::Resume).Enabled);
    // The download writes the 50-byte local file, which is smaller than the 100-byte remote one.
    EXPECT_TRUE(TFtpUDAsk(Pair(3, 50, 100)).Button(TUDAskButton::Resume).Enabled);
    // The upload would write the 100-byte remote file, which is already larger than the local one.
    EXPECT_FALSE(TFtpUDAsk(Pair(2, 50, 100)).Button(TUDAskButton::Resume).Enabled);

    TFtpUDAskInput flagged = Pair(2, 100, 50);
    // NoResume overrides the sizes: the upload here would qualify, yet the Resume click does not
    // check it.
    flagged.NoResume = true;
    TFtpUDAsk d(flagged);
    d.Click(TUDAskButton::Resume);
    EXPECT_FALSE(d.Button(TUDAskButton::Resume).Checked);
}

TEST(FtpUDAsk, RenameAsksForANewNameInTheWrittenFolder) {
    TFtpUDAsk d(Pair(1));
    d.Click(TUDAskButton::Download);
    d.Click(TUDAskButton::Rename);
    // With Rename checked, Confirm asks for a name instead of closing.
    EXPECT_EQ(d.Confirm(), TUDAskConfirm::AskNewName);
    EXPECT_EQ(d.Step(), TUDAskStep::NewName);
    // A download writes into the local folder, so that folder is named in the prompt; the default
    // is the existing name.
    EXPECT_EQ(d.NewNamePrompt(), "目录 \"/home/u/www\"下   ");
    EXPECT_EQ(d.NewNameDefault(), "a.html");
    // An accepted name ends the dialog.
    EXPECT_TRUE(d.EnterNewName("b.html"));
    EXPECT_EQ(d.Step(), TUDAskStep::Done);
    TCompareAnswer answer;
    ASSERT_TRUE(CompareAnswerFrom(d, answer));
    EXPECT_EQ(answer.Direction, kAskDirectionDownload);
    EXPECT_EQ(answer.Action, kAnswerRenameExisting);
    // NewPath joins the folder being written with the entered name.
    EXPECT_EQ(answer.NewPath, "/home/u/www/b.html");

    TFtpUDAsk up(Pair(2));
    up.Click(TUDAskButton::Rename);
    up.Confirm();
    // An upload writes to the remote side, so the remote folder is prompted.
    EXPECT_EQ(up.NewNamePrompt(), "目录 \"/pub\"下   ");
    up.EnterNewName("c.html");
    ASSERT_TRUE(CompareAnswerFrom(up, answer));
    EXPECT_EQ(answer.NewPath, "/pub/c.html");
}

TEST(FtpUDAsk, NoUsableNewNameEndsAsSkipForThisItemOnly) {
    // Rejected names: empty, blank only, unchanged from the existing name, containing a slash or
    // equal to "..", and containing a newline.
    for (const char* name : {"", "   ", "a.html", "../x", "sub/x", "..", "a\nb"}) {
        SCOPED_TRACE(name);
        TFtpUDAsk d(Pair(2));
        d.Click(TUDAskButton::Rename);
        // Apply-to is chosen on purpose: a failed rename must not spread its skip to the other
        // items.
        d.ChooseApplyTo(1);
        d.Confirm();
        // EnterNewName returns false, yet the dialog still ends accepted, as skip for this item.
        EXPECT_FALSE(d.EnterNewName(name));
        EXPECT_EQ(d.Step(), TUDAskStep::Done);
        EXPECT_TRUE(d.Answer().Accepted);
        EXPECT_EQ(d.Answer().Action, kAnswerSkipExisting);
        EXPECT_FALSE(d.Answer().ApplyToAll);
    }
    TFtpUDAsk cancelled(Pair(2));
    cancelled.Click(TUDAskButton::Rename);
    cancelled.Confirm();
    // Cancelling the name prompt also yields an accepted skip with an empty NewPath, unlike Cancel
    // on the main question.
    cancelled.CancelNewName();
    TCompareAnswer answer;
    ASSERT_TRUE(CompareAnswerFrom(cancelled, answer));
    EXPECT_EQ(answer.Action, kAnswerSkipExisting);
    EXPECT_EQ(answer.NewPath, "");
}

TEST(FtpUDAsk, OverwriteQuestionOfTheSessionDriver) {
    TOverwriteQuestion q;
    q.TargetDir = "/pub/site";
    q.TargetName = "index.html";
    q.Source = Entry("/home/u", "index.html", 10);
    q.Target = Entry("", "index.html", 40);  // as listed: no folder
    q.Direction = kAskUpload;
    // TargetNotSmaller disables Resume.
    q.TargetNotSmaller = true;

    TFtpUDAsk d(UDAskInputFor(q));
    EXPECT_TRUE(d.Button(TUDAskButton::Upload).Checked);
    EXPECT_FALSE(d.Button(TUDAskButton::Resume).Enabled);
    // The listed target has no folder, so the target path is built from TargetDir and TargetName.
    EXPECT_EQ(d.TargetPath(), "/pub/site/index.html");
    EXPECT_EQ(d.SourcePath(), "/home/u/index.html");

    // Cancelled: the preset skip, not for the rest.
    d.Cancel();
    TExistAnswer a = ExistAnswerFrom(d);
    EXPECT_EQ(a.Choice, kAnswerSkipExisting);
    EXPECT_FALSE(a.ApplyToAll);

    struct Row {
        TUDAskButton button;
        const char* newName;
        int32_t choice;
        bool applyToAll;
    };
    // Rename answers for this item only even after apply-to was chosen, because each item needs
    // its own name.
    const Row rows[] = {
        {TUDAskButton::Overwrite, nullptr, kAnswerOverwriteExisting, true},
        {TUDAskButton::Skip, nullptr, kAnswerSkipExisting, true},
        {TUDAskButton::Rename, "index2.html", kAnswerRenameExisting, false},  // each needs its own name
    };
    q.Direction = kAskDownload;
    // The same question is reused as a download with a target that is not larger, so Download
    // should come up checked.
    q.TargetNotSmaller = false;
    for (const Row& r : rows) {
        TFtpUDAsk dl(UDAskInputFor(q));
        EXPECT_TRUE(dl.Button(TUDAskButton::Download).Checked);
        dl.Click(r.button);
        dl.ChooseApplyTo(1);
        dl.Confirm();
        if (r.newName) {
            // The prompt names TargetDir, the folder of the file being replaced.
            EXPECT_EQ(dl.NewNamePrompt(), "目录 \"/pub/site\"下   ");
            dl.EnterNewName(r.newName);
        }
        a = ExistAnswerFrom(dl);
        EXPECT_EQ(a.Choice, r.choice);
        EXPECT_EQ(a.ApplyToAll, r.applyToAll);
        // NewName is filled only for the rename row.
        EXPECT_EQ(a.NewName, r.newName ? r.newName : "");
    }
}

} // namespace
} // namespace tq
