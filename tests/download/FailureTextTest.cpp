// The texts and verdicts of failures a user reads: server text made safe to show, the
// verdict on HTTP statuses, and what a file error says.

#include "download/JobFiles.h"
#include "download/TQNComponent.h"
#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace tq;

namespace {

// Each control byte becomes "?": the C0 range, DEL, and a UTF-8 encoded C1 control, which counts
// as one character. A tab becomes a space. Other bytes pass as given: UTF-8 text and a no-break
// space, GBK pairs, and a lead byte cut off at the end.
TEST(FailureText, PrintableTextLetsNoControlCharacterThrough)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain name.zip", "plain name.zip"},
        {"a\x1b[31mred\x1b[0m", "a?[31mred?[0m"},
        {"bell\a back\b cr\r lf\n nul" + std::string(1, '\0') + "x", "bell? back? cr? lf? nul?x"},
        {"tab\there", "tab here"},
        {"del\x7f", "del?"},
        {"csi\xc2\x9b" "2J", "csi?2J"},               // U+009B: a one-character CSI
        {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},         // U+00A0 is no control
        {"中文名称.txt", "中文名称.txt"},
        {"\xd4\xc2 gbk", "\xd4\xc2 gbk"},             // GBK bytes are left to the decoder
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

// Among the statuses checked, every 4xx listed is final except 408 and 429. Zero, 2xx, 3xx and 5xx
// are not final.
TEST(FailureText, FinalHttpStatuses)
{
    for (int status : {400, 401, 403, 404, 405, 407, 410, 411, 414, 451, 499})
        EXPECT_TRUE(HttpStatusIsFinal(status)) << status;
    for (int status : {0, 200, 206, 301, 399, 408, 429, 500, 502, 503, 504, 599})
        EXPECT_FALSE(HttpStatusIsFinal(status)) << status;
}

// The needed byte count appears only in the ENOSPC text. EDQUOT with zero needed gives the short
// full-disk text. An errno with no text of its own, such as EIO, gives kWriteFailedText followed
// by the system's error text in parentheses.
TEST(FailureText, FileErrorsSayWhatHappened)
{
    struct Case {
        int error;
        int64_t needed;
        std::string text;
    };
    const Case cases[] = {
        {EACCES, 100, "没有写入权限, 无法在此文件夹保存文件: /srv/dl"},
        {EPERM, 100, "没有写入权限, 无法在此文件夹保存文件: /srv/dl"},
        {EROFS, 100, "保存文件夹在只读的磁盘上, 无法写入: /srv/dl"},
        {ENOENT, 100, "保存文件夹不存在: /srv/dl"},
        {ENOSPC, 5368709120, "磁盘已满, 本任务还需要 5368709120 字节: /srv/dl"},
        {EDQUOT, 0, "磁盘已满: /srv/dl"},
        {EIO, 100, std::string(kWriteFailedText) + " (Input/output error)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorText(c.error, "/srv/dl", c.needed), c.text) << c.error;
}

// umask can only be read by setting it. Each round sets a mask, calls NewFileMode and restores the
// old mask before checking: 022 gives 0644, 077 gives 0600 and 002 gives 0664.
TEST(FailureText, NewFileModeFollowsTheUmask)
{
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        const mode_t old = ::umask(mask);
        const mode_t mode = NewFileMode();
        ::umask(old);
        EXPECT_EQ(mode, 0666 & ~mask) << mask;
    }
}

} // namespace
