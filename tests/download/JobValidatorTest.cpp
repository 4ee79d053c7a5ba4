#include "download/JobValidator.h"

#include "download/QNDataSaveDataDefUnit.h"
#include "foundation/IniFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

constexpr const char* kMonday = "Mon, 06 Nov 2023 08:00:00 GMT";
constexpr const char* kMondayLater = "Mon, 06 Nov 2023 08:00:01 GMT";
constexpr const char* kMondayOtherForm = "Monday, 06-Nov-23 08:00:00 GMT";

TEST(JobValidator, StrongETags)
{
    const struct {
        const char* tag;
        bool strong;
    } rows[] = {
        {"\"5f3a-1234\"", true}, {"\"\"", true},         {"W/\"5f3a\"", false}, {"5f3a", false},
        {"\"a\"b\"", false},     {"\"a b\"", false},     {"\"", false},         {"", false},
        {"\"\x01\"", false},     {"\"\xe6\x96\x87\"", true},  // obs-text is allowed
    };
    for (const auto& r : rows)
        EXPECT_EQ(IsStrongETag(r.tag), r.strong) << r.tag;
}

// What If-Range names: a strong tag; else a date the answer shows to be strong (made a
// second or more after it); else nothing.
TEST(JobValidator, IfRangeTakesOnlyStrongValidators)
{
    const struct {
        const char *etag, *modified, *date, *ifRange;
    } rows[] = {
        {"\"abc\"", kMonday, kMondayLater, "\"abc\""},
        {"W/\"abc\"", kMonday, kMondayLater, kMonday},  // weak tag: the date instead
        {"", kMonday, kMondayLater, kMonday},
        {"", kMonday, kMonday, ""},                     // changed within the answer's second
        {"", kMonday, "", ""},                          // no Date: cannot tell
        {"W/\"abc\"", "", kMondayLater, ""},
        {"", "yesterday", kMondayLater, ""},
        {"", "", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.etag) + " | " + r.modified + " | " + r.date);
        const TFileValidator v = HttpValidator(r.etag, r.modified, r.date);
        EXPECT_EQ(v.IfRange, r.ifRange);
        EXPECT_EQ(v.ETag, r.etag);
        EXPECT_EQ(v.LastModified, r.modified);
    }
}

TEST(JobValidator, ChangesAreNamedAndMissingValidatorsAreNoChange)
{
    auto http = [](const char* etag, const char* modified) { return HttpValidator(etag, modified, ""); };
    TFileValidator ftpOld, ftpNew;
    ftpOld.FtpTime = 1700000000;
    ftpNew.FtpTime = 1700000060;
    const struct {
        TFileValidator kept, answer;
        const char* change;  // part of the text; "" for no change
    } rows[] = {
        {http("\"a\"", kMonday), http("\"a\"", kMonday), ""},
        {http("\"a\"", kMonday), http("\"b\"", kMonday), "ETag \"a\" -> \"b\""},
        {http("\"a\"", ""), http("W/\"a\"", ""), ""},       // weak comparison
        {http("\"a\"", kMonday), http("", kMondayLater), "Last-Modified"},
        {http("", kMonday), http("", kMondayOtherForm), ""},  // the same second in another form
        {http("\"a\"", kMonday), http("", ""), ""},           // nothing to compare
        {http("", ""), http("\"b\"", kMonday), ""},
        {ftpOld, ftpNew, "MDTM 2023-11-14 22:13:20 UTC -> 2023-11-14 22:14:20 UTC"},
        {ftpOld, TFileValidator{}, ""},
    };
    for (const auto& r : rows) {
        const std::string change = ValidatorChange(r.kept, r.answer);
        if (*r.change == '\0')
            EXPECT_EQ(change, "") << r.kept.ETag << r.kept.LastModified;
        else
            EXPECT_NE(change.find(r.change), std::string::npos) << change;
    }
}

// A 200 to If-Range keeps the file only when it carries the very validator sent.
TEST(JobValidator, WholeAnswerToIfRange)
{
    EXPECT_TRUE(AnswerKeepsIfRange("", HttpValidator("", "", "")));
    EXPECT_TRUE(AnswerKeepsIfRange("\"a\"", HttpValidator("\"a\"", "", "")));
    EXPECT_FALSE(AnswerKeepsIfRange("\"a\"", HttpValidator("W/\"a\"", "", "")));
    EXPECT_FALSE(AnswerKeepsIfRange("\"a\"", HttpValidator("\"b\"", "", "")));
    EXPECT_FALSE(AnswerKeepsIfRange("\"a\"", HttpValidator("", "", "")));
    EXPECT_TRUE(AnswerKeepsIfRange(kMonday, HttpValidator("", kMondayOtherForm, "")));
    EXPECT_FALSE(AnswerKeepsIfRange(kMonday, HttpValidator("", kMondayLater, "")));
    EXPECT_FALSE(AnswerKeepsIfRange(kMonday, HttpValidator("", "", "")));
}

TEST(JobValidator, KeptInTheJobsIniFile)
{
    TempDir dir;
    TDLMangeData job;
    EXPECT_FALSE(SaveJobValidator(job, dir.path(), HttpValidator("\"a\"", kMonday, kMondayLater)))
        << "no INI file is made for a job without one";
    IniWriteInt(kExdSection, "RUNDATACANUSE", 0, ExdFileName(dir.path(), 7));
    job.ExdNumber = 7;
    const TFileValidator http = HttpValidator("\"a=b; c\"", kMonday, kMondayLater);
    ASSERT_TRUE(SaveJobValidator(job, dir.path(), http));
    EXPECT_EQ(ReadJobValidator(ReadExdSection(dir.path(), 7)), http);
    TFileValidator ftp;
    ftp.FtpTime = 1700000000;
    ASSERT_TRUE(SaveJobValidator(job, dir.path(), ftp));
    EXPECT_EQ(ReadJobValidator(ReadExdSection(dir.path(), 7)), ftp) << "the HTTP values are gone";
    EXPECT_TRUE(ReadJobValidator(ReadExdSection(dir.path(), 8)).Empty());

    // A value edited by hand that is neither a strong tag nor a date is never sent.
    IniWriteText(kExdSection, kExdIfRange, "x\r\nEvil: 1", ExdFileName(dir.path(), 7));
    EXPECT_EQ(ReadJobValidator(ReadExdSection(dir.path(), 7)).IfRange, "");
}

} // namespace
} // namespace tq::test
