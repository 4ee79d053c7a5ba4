// The session driver's rules without a connection: text or binary, name filters, an
// existing target, log lines.

#include "ftp/FtpDriveRules.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

constexpr const char* kTextExts = "BAT;CGI;C;CPP;CSS;DHTML;HPP;H;HTM;HTML;MAK;PHP;PL;SHTML;TXT";

TEST(FtpDriveRules, ChooseBinaryByModeAndExtension) {
    const struct {
        const char* name;
        int32_t mode;
        bool binary, warned;
    } rows[] = {
        {"setup.exe", 0, false, true},  // text mode sends it as text, and says so
        {"readme.txt", 0, false, false},
        {"readme.txt", 2, false, false}, {"setup.exe", 2, true, false}, {"Page.HTML", 2, false, false},
        {"noext", 2, true, false},
        {"readme.txt", 1, true, false}, {"readme.txt", 7, true, false},
    };
    for (const auto& r : rows) {
        const TBinaryChoice c = ChooseBinary(r.name, r.mode, kTextExts);
        EXPECT_EQ(c.Binary, r.binary) << r.name << " " << r.mode;
        EXPECT_EQ(c.TextForBinaryFile, r.warned) << r.name << " " << r.mode;
    }
}

TEST(FtpDriveRules, FiltersIncludeThenExcludeWithTheirSwitches) {
    auto site = NewFTPMangeData();
    site->FtpShowMasks = "*.zip;;*.tar.gz";
    site->FtpHideMasks = "old*";
    site->DiskHideMasks = "*.tmp";
    TFtpFilters off = LoadFilters(*site);
    EXPECT_TRUE(PassesFilter(off, "notes.txt", false, false)) << "switch off: everything passes";
    EXPECT_EQ(off.DownloadInclude.size(), 2u) << "blank pieces are left out";

    SetSiteOption(*site, SiteOpt::FtpFilter, 1);
    SetSiteOption(*site, SiteOpt::DiskFilter, 1);
    SetSiteOption(*site, SiteOpt::DiskFilterDirs, 1);
    const TFtpFilters f = LoadFilters(*site);
    const struct {
        const char* name;
        bool isDir, upload, passes;
    } rows[] = {
        {"a.zip", false, false, true},
        {"notes.txt", false, false, false},  // matches no include, even with no exclude hit
        {"old.zip", false, false, false},
        {"src", true, false, true},          // directories pass while their switch is off
        {"x.tmp", false, true, false},
        {"y.tmp", true, true, false},        // the upload filter applies to directories too
        {"y.txt", false, true, true},        // no include list: only the exclude list counts
    };
    for (const auto& r : rows) EXPECT_EQ(PassesFilter(f, r.name, r.isDir, r.upload), r.passes) << r.name;
}

TEST(FtpDriveRules, ExistingTargetPoliciesAndApplyToAll) {
    int asked = 0;
    TExistAnswer answer;
    const auto ask = [&] {
        ++asked;
        return answer;
    };
    TRememberedChoice mem;
    EXPECT_EQ(DecideExisting(TExistPolicy::SkipEqualLength, 1, false, 10, 10, mem, ask, nullptr),
              TExistAction::SkipEqualLength);
    EXPECT_EQ(DecideExisting(TExistPolicy::SkipEqualLength, 1, false, 10, 11, mem, ask, nullptr),
              TExistAction::Overwrite);
    EXPECT_EQ(DecideExisting(TExistPolicy::Overwrite, 1, false, 1, 2, mem, ask, nullptr), TExistAction::Overwrite);
    EXPECT_EQ(DecideExisting(TExistPolicy::Skip, 1, false, 1, 2, mem, ask, nullptr), TExistAction::Skip);
    EXPECT_EQ(asked, 0);

    // Skip for all: the rest of the same enqueue call is skipped without a question; a
    // later call asks again.
    answer = {kAnswerSkipExisting, true, ""};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 7, false, 1, 2, mem, ask, nullptr), TExistAction::Skip);
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 7, false, 1, 2, mem, ask, nullptr), TExistAction::Skip);
    EXPECT_EQ(asked, 1);
    answer = {kAnswerOverwriteExisting, false, ""};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 8, false, 1, 2, mem, ask, nullptr), TExistAction::Overwrite);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(mem.BatchId, -1);

    // In batch mode a remembered choice holds for every item.
    mem = {kAnswerOverwriteExisting, 3};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 99, true, 1, 2, mem, ask, nullptr), TExistAction::Overwrite);
    EXPECT_EQ(asked, 2);

    std::string name;
    mem = {};
    answer = {kAnswerRenameExisting, false, "b.zip"};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 1, false, 1, 2, mem, ask, &name), TExistAction::Rename);
    EXPECT_EQ(name, "b.zip");
    answer = {kAnswerResumeExisting, false, ""};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 1, false, 1, 2, mem, ask, nullptr), TExistAction::Resume);
    answer = {0, false, ""};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 1, false, 1, 2, mem, ask, nullptr), TExistAction::Skip);
    answer = {42, false, ""};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 1, false, 1, 2, mem, ask, nullptr), TExistAction::Overwrite);

    // Resume "for all" remembers nothing: an overwrite remembered before must not decide
    // the items after it.
    mem = {kAnswerOverwriteExisting, 5};
    answer = {kAnswerResumeExisting, true, ""};
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 6, false, 1, 2, mem, ask, nullptr), TExistAction::Resume);
    const int before = asked;
    EXPECT_EQ(DecideExisting(TExistPolicy::Ask, 6, false, 1, 2, mem, ask, nullptr), TExistAction::Resume);
    EXPECT_EQ(asked, before + 1);

    auto site = NewFTPMangeData();
    SetSiteOption(*site, SiteOpt::DropMode, 9);
    EXPECT_EQ(SiteExistPolicy(*site), TExistPolicy::Ask) << "an unknown stored value asks";
}

TEST(FtpDriveRules, LogLinesMaskPasswordsAndMarkTheirKind) {
    EXPECT_EQ(FtpLogLine("> PASS s3cret", 4, "2026-12-13 12:00:00"), "{2026-12-13 12:00:00 : > Pass 密码不显示");
    EXPECT_EQ(FtpLogLine("> pass", 4, "t"), "{t : > Pass 密码不显示");
    EXPECT_EQ(FtpLogLine("230 Password ok", 1, "t"), "]t : 230 Password ok") << "no '>': a reply, kept";
    EXPECT_EQ(FtpLogLine("   ", 2, "t"), "");
    EXPECT_EQ(FtpLogLine("x", 0, "t"), "[t : x");
    EXPECT_EQ(FtpLogLine("x", 2, "t"), "(t : x");
    EXPECT_EQ(FtpLogLine("x", 3, "t"), ")t : x");
}

} // namespace
} // namespace tq::test
