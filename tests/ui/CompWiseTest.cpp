/*
 * Tests a four-page compare wizard. Open loads the compare and sync options from a site record and
 * returns to the first page, keeping the wizard's own choices for values it cannot show. The
 * setters apply dependency rules. The source can only be chosen for upload, and upload records
 * turn off auto listing. The delete option governs the delete question, and letting the user
 * decide each difference locks the conditions. Summary renders label and value rows, and Settings
 * fills a TExCompBuffer from the same state.
 */
#include "ui/CompWise.h"

#include <gtest/gtest.h>

#include "ftp/FtpMange.h"

namespace tq {
namespace {

// Builds a site carrying only the five options the wizard reads, each set through SetSiteOption.
TFTPMangeData Site(int32_t len, int32_t date, int32_t mode, int32_t sync, int32_t deleteAsk) {
    TFTPMangeData site;
    SetSiteOption(site, SiteOpt::LenCompare, len);
    SetSiteOption(site, SiteOpt::DateCompare, date);
    SetSiteOption(site, SiteOpt::CompareMode, mode);
    SetSiteOption(site, SiteOpt::SyncMode, sync);
    SetSiteOption(site, SiteOpt::SyncDeleteAsk, deleteAsk);
    return site;
}

TEST(CompWise, NavigationWalksFourPagesAndDefaultsJumpToTheLast) {
    TCompWise w;
    struct Step {
        void (TCompWise::*move)();
        int page;
        bool back, next;
    };
    // Each step applies one move, or none for the starting state, then checks the page and both
    // buttons. Back on page 0 and Next on page 3 stay put. UseDefaults jumps straight to the last
    // page.
    const Step steps[] = {
        {nullptr, 0, false, true},
        {&TCompWise::Back, 0, false, true},
        {&TCompWise::Next, 1, true, true},
        {&TCompWise::Next, 2, true, true},
        {&TCompWise::Next, 3, true, false},
        {&TCompWise::Next, 3, true, false},
        {&TCompWise::Back, 2, true, true},
        {&TCompWise::UseDefaults, 3, true, false},
    };
    for (const Step& s : steps) {
        if (s.move) (w.*s.move)();
        EXPECT_EQ(w.Page(), s.page);
        EXPECT_EQ(w.BackEnabled(), s.back) << s.page;
        EXPECT_EQ(w.NextEnabled(), s.next) << s.page;
    }
    EXPECT_STREQ(CompWisePageCaption(0), "目录设置 1/4");
    EXPECT_STREQ(CompWisePageCaption(3), "比较 4/4");
}

TEST(CompWise, OpeningTakesTheSiteAndAppliesTheRules) {
    // A wizard that was never opened shows the defaults that the odd site below falls back to:
    // length code 3, date code 7, combine mode 0.
    TCompWise own;
    EXPECT_EQ(own.LengthCaption(), "不同");
    EXPECT_EQ(own.DateCaption(), "不比较");
    EXPECT_EQ(own.CombineMode(), 0);

    TCompWise w;
    // Moving to page 1 first shows that Open resets the page to 0.
    w.Next();
    w.Open(Site(5, 2, 1, SyncDir::Download, 1), "/home/u/www", "/pub");
    EXPECT_EQ(w.Page(), 0);
    EXPECT_EQ(w.LengthCode(), 5);
    EXPECT_EQ(w.LengthCaption(), "大于等于");
    EXPECT_EQ(w.DateCaption(), "小于");
    EXPECT_EQ(w.CombineMode(), 1);
    EXPECT_EQ(w.Direction(), SyncDir::Download);
    // Any direction other than Upload forces the listing cache and disables the source choice,
    // while auto listing stays enabled.
    EXPECT_EQ(w.Source(), CompSource::ListCache);
    EXPECT_FALSE(w.SourceEnabled());
    EXPECT_FALSE(w.AutoList());
    EXPECT_TRUE(w.AutoListEnabled());
    EXPECT_EQ(w.DeleteOption(), 0);
    // SyncDeleteAsk is taken and cleared at once: never deleting asks nothing.
    EXPECT_FALSE(w.AskBeforeDelete());
    EXPECT_FALSE(w.AskBeforeDeleteEnabled());
    EXPECT_TRUE(w.ConditionsEnabled());

    // Slots the dialog cannot show keep its own choices.
    TCompWise odd;
    // Length 9, date -1, combine mode 2 and direction 5 are all outside what the wizard shows, so
    // each keeps its default. The default Upload direction leaves the source selectable.
    odd.Open(Site(9, -1, 2, 5, 0), "", "");
    EXPECT_EQ(odd.LengthCode(), 3);
    EXPECT_EQ(odd.DateCode(), 7);
    EXPECT_EQ(odd.CombineMode(), 0);
    EXPECT_EQ(odd.Direction(), SyncDir::Upload);
    EXPECT_TRUE(odd.SourceEnabled());
}

TEST(CompWise, DependencyRules) {
    TCompWise w;
    w.Open(Site(3, 7, 0, SyncDir::Upload, 0), "/l", "/r");
    ASSERT_TRUE(w.SourceEnabled());

    // Upload records: no server listing; the listing cache brings the box back.
    w.SetAutoList(true);
    w.SetSource(CompSource::UploadRecords);
    EXPECT_FALSE(w.AutoList());
    EXPECT_FALSE(w.AutoListEnabled());
    w.SetAutoList(true);
    EXPECT_FALSE(w.AutoList());

    // Another direction falls back to the listing cache and locks the source.
    w.SetDirection(SyncDir::Both);
    EXPECT_EQ(w.Source(), CompSource::ListCache);
    EXPECT_FALSE(w.SourceEnabled());
    EXPECT_TRUE(w.AutoListEnabled());
    // While the source is locked, SetSource has no effect.
    w.SetSource(CompSource::UploadRecords);
    EXPECT_EQ(w.Source(), CompSource::ListCache);
    w.SetDirection(SyncDir::Upload);
    EXPECT_TRUE(w.SourceEnabled());

    // Deleting checks the question; the user may still clear it; never deleting clears it.
    w.SetDeleteOption(1);
    EXPECT_TRUE(w.AskBeforeDelete());
    EXPECT_TRUE(w.AskBeforeDeleteEnabled());
    w.SetAskBeforeDelete(false);
    w.SetDirection(SyncDir::Download);  // an unrelated change leaves it alone
    EXPECT_FALSE(w.AskBeforeDelete());
    w.SetAskBeforeDelete(true);
    w.SetDeleteOption(0);
    EXPECT_FALSE(w.AskBeforeDelete());
    EXPECT_FALSE(w.AskBeforeDeleteEnabled());

    // The user decides each difference: the conditions are locked.
    w.SetLengthCode(1);
    w.SetAskWhenBothChanged(true);
    EXPECT_FALSE(w.ConditionsEnabled());
    w.SetLengthCode(4);
    w.SetCombineMode(1);
    EXPECT_EQ(w.LengthCode(), 1);
    EXPECT_EQ(w.CombineMode(), 0);
    w.SetAskWhenBothChanged(false);
    // Date code 0 has a single-space caption, and 8 does not take: DateCode still reads 0.
    w.SetDateCode(0);
    EXPECT_EQ(w.DateCaption(), " ");
    w.SetDateCode(8);
    EXPECT_EQ(w.DateCode(), 0);
}

TEST(CompWise, SummaryAndSettingsOfRun) {
    TCompWise w;
    w.Open(Site(3, 7, 1, SyncDir::Upload, 0), "/home/u/www", "/pub");
    w.SetSource(CompSource::UploadRecords);
    w.SetDeleteOption(1);
    w.SetDateCode(6);
    // The rows come in a fixed order. With combine mode 1 the condition row joins the length and
    // date captions.
    const std::vector<TCompWiseRow> expected = {
        {"磁盘目录", "/home/u/www"},
        {"服务器目录", "/pub"},
        {"服比较方式", "服务器与本地同步"},
        {"比较对象", "上传记录文件"},
        {"自动取得服务器", "否"},
        {"比较条件", "文件长度不同  并且  文件日期小于等于"},
        {"文件不同由用户决定操作上传或下载", "否"},
        {"删除文件", "自动删除文件"},
        {"删除多余文件时提问", "是"},
    };
    EXPECT_EQ(w.Summary(), expected);
    // No server listing is needed here. It becomes needed after switching to Both with auto
    // listing on.
    EXPECT_FALSE(w.NeedsServerListing());

    TExCompBuffer s = w.Settings();
    EXPECT_EQ(s.LocalDir, "/home/u/www");
    EXPECT_EQ(s.RemoteDir, "/pub");
    EXPECT_EQ(s.LengthCondition, 3);
    EXPECT_EQ(s.DateCondition, 6);
    EXPECT_EQ(s.CombineMode, 1);
    EXPECT_EQ(s.CompareSource, CompSource::UploadRecords);
    EXPECT_EQ(s.SyncDirection, SyncDir::Upload);
    EXPECT_EQ(s.DeleteOption, 1);
    EXPECT_TRUE(s.AskBeforeDelete);
    EXPECT_FALSE(s.AskWhenBothChanged);
    EXPECT_FALSE(s.AutoListServer);
    EXPECT_EQ(s.FilterSite, nullptr);

    w.SetDirection(SyncDir::Both);
    w.SetAutoList(true);
    w.SetAskWhenBothChanged(true);
    w.SetLocalDir("/tmp/x");
    EXPECT_TRUE(w.NeedsServerListing());
    s = w.Settings();
    EXPECT_EQ(s.SyncDirection, SyncDir::Both);
    // Switching to Both drops the upload-records source back to the listing cache in Settings as
    // well.
    EXPECT_EQ(s.CompareSource, CompSource::ListCache);
    EXPECT_TRUE(s.AutoListServer);
    EXPECT_TRUE(s.AskWhenBothChanged);
    EXPECT_EQ(s.LocalDir, "/tmp/x");
    // Summary rows 2 and 4 are the direction and auto-listing rows.
    EXPECT_EQ(w.Summary()[2].Value, "两端同步");
    EXPECT_EQ(w.Summary()[4].Value, "是");
    EXPECT_STREQ(kCompWiseDone, "比较完成，数据已经装入\"计划与反馈\"视图。");
}

} // namespace
} // namespace tq
