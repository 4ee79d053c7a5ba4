// Reply parsing, command texts and the site record's option slots.

#include "ftp/FtpMange.h"
#include "ftp/FtpReply.h"

#include <gtest/gtest.h>

namespace tq::test {
namespace {

// Each accepted reply's port is the fifth number times 256 plus the sixth: 19*256+137 = 5001,
// 4*256+1 = 1025 and 0*256+21 = 21. The parentheses are optional, and "227 =" with the six numbers
// straight after still parses. Five numbers, a field of 256 or a resulting port of 0 are refused.
TEST(FtpReply, PasvReplies) {
    struct {
        const char* Reply;
        bool Ok;
        const char* Addr;
        int Port;
    } rows[] = {
        {"227 Entering Passive Mode (192,168,1,2,19,137)", true, "192.168.1.2", 5001},
        {"227 Entering Passive Mode 127,0,0,1,4,1", true, "127.0.0.1", 1025},
        {"227 =127,0,0,1,0,21", true, "127.0.0.1", 21},
        {"227 Entering Passive Mode (1,2,3,4,5)", false, "", 0},
        {"227 Entering Passive Mode (1,2,3,256,5,6)", false, "", 0},
        {"227 Entering Passive Mode (1,2,3,4,0,0)", false, "", 0},
        {"227 nothing here", false, "", 0},
    };
    // SCOPED_TRACE tags every failure with the reply under test. The address and port are compared
    // only on success, because refused rows carry no expected values.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Reply);
        std::string addr;
        int port = 0;
        EXPECT_EQ(ParsePasvReply(r.Reply, addr, port), r.Ok);
        if (r.Ok) {
            EXPECT_EQ(addr, r.Addr);
            EXPECT_EQ(port, r.Port);
        }
    }
}

// RFC 2428 replies: only the port counts; the delimiter is whatever follows "(".
TEST(FtpReply, EpsvReplies) {
    // The delimiter is the character right after "(", as "!" in the second row shows. The third
    // row passes with 21 because the middle fields may be filled. Ports 0 and 65536, non-digits,
    // too few delimiters, and a missing closing delimiter or parenthesis are refused.
    const struct { const char* reply; bool ok; int port; } rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 ok (!!!65535!)", true, 65535},
        {"229 ok (|1|127.0.0.1|21|)", true, 21},
        {"229 (|||1|).", true, 1},
        {"229 ok (|||0|)", false, 0},
        {"229 ok (|||65536|)", false, 0},
        {"229 ok (|||12a|)", false, 0},
        {"229 ok (||6446|)", false, 0},
        {"229 ok (|||6446)", false, 0},
        {"229 ok (|||6446|", false, 0},
        {"229 ok (1116446|)", false, 0},
        {"229 ok |||6446|", false, 0},
        {"229 ok (", false, 0},
    };
    for (const auto& r : rows) {
        // Starting at -1 shows whether a successful parse really wrote the port.
        int port = -1;
        EXPECT_EQ(ParseEpsvReply(r.reply, port), r.ok) << r.reply;
        if (r.ok) {
            EXPECT_EQ(port, r.port) << r.reply;
        }
    }
}

TEST(FtpReply, LinesCodesQuotedDirsAndSizes) {
    // The buffer holds one CRLF-ended line, one LF-ended line and an unterminated tail.
    std::string buf = "220-a\r\n220 b\nrest";
    std::string line;
    ASSERT_TRUE(TakeReplyLine(buf, false, line));
    EXPECT_EQ(line, "220-a");
    EXPECT_FALSE(TakeReplyLine(buf, false, line));   // a bare LF ends nothing without LF acceptance
    ASSERT_TRUE(TakeReplyLine(buf, true, line));
    EXPECT_EQ(line, "220 b");
    // Only the unterminated tail is left, since taking a line removes it together with its
    // terminator.
    EXPECT_EQ(buf, "rest");

    // A hyphen right after the code marks a line that continues a multi-line reply. A leading
    // space means the line carries no code at all.
    EXPECT_TRUE(ClassifyReplyLine("226-more").Continuation);
    EXPECT_EQ(ClassifyReplyLine("226 ok").Code, 226);
    EXPECT_FALSE(ClassifyReplyLine(" 226 inner").HasCode);

    // Doubled quotes inside the quoted path collapse to one, so "/a ""b""" gives /a "b". A reply
    // without quotes gives an empty string.
    EXPECT_EQ(ParseQuotedDir("257 \"/a \"\"b\"\"\" created"), "/a \"b\"");
    EXPECT_EQ(ParseQuotedDir("250 CWD ok"), "");

    int64_t size = 0;
    // INT64_MAX is the largest size accepted, and one more overflows and is refused. Trailing junk
    // and an empty number are refused as well.
    EXPECT_TRUE(ParseSizeReply("213 9223372036854775807", size));
    EXPECT_EQ(size, INT64_MAX);
    EXPECT_FALSE(ParseSizeReply("213 9223372036854775808", size));
    EXPECT_FALSE(ParseSizeReply("213 12x", size));
    EXPECT_FALSE(ParseSizeReply("213 ", size));
}

TEST(FtpReply, CommandTexts) {
    // The port 5001 is split into 19,137. PORT has no form for IPv6, so "::1" yields an empty
    // command.
    EXPECT_EQ(FormatPortCommand("127.0.0.1", 5001), "PORT 127,0,0,1,19,137");
    EXPECT_EQ(FormatPortCommand("::1", 5001), "");
    // EPRT uses family 1 for IPv4 and 2 for IPv6. A zone-suffixed address, a host name or port 0
    // each give an empty command.
    EXPECT_EQ(FormatEprtCommand("::1", 5001), "EPRT |2|::1|5001|");
    EXPECT_EQ(FormatEprtCommand("127.0.0.1", 80), "EPRT |1|127.0.0.1|80|");
    EXPECT_EQ(FormatEprtCommand("fe80::1%eth0", 80), "");
    EXPECT_EQ(FormatEprtCommand("host", 80), "");
    EXPECT_EQ(FormatEprtCommand("::1", 0), "");
    // The port is left out when it is "21" or "FTP", and kept after a colon otherwise.
    EXPECT_EQ(ProxyTargetText("u", "h", "21"), "u@h");
    EXPECT_EQ(ProxyTargetText("u", "h", "FTP"), "u@h");
    EXPECT_EQ(ProxyTargetText("u", "h", "2121"), "u@h:2121");
    // The two times differ by 2000, which prints as 2 seconds, and 50000 bytes over them gives
    // 25000 Bytes/sec. With zero elapsed time no rate is printed.
    EXPECT_EQ(TransferStatsText(0, 1000, 1000), "0 bytes received/sent in 0 seconds");
    EXPECT_EQ(TransferStatsText(50000, 0, 2000), "50000 bytes received/sent in 2 seconds (25000 Bytes/sec)");
    // An embedded NUL counts as a command break, while blanks do not.
    EXPECT_TRUE(HasCommandBreak(std::string("a\0b", 3)));
    EXPECT_FALSE(HasCommandBreak("name with blanks"));
}

TEST(FtpMange, DefaultsAndBoundedOptionSlots) {
    auto site = NewFTPMangeData();
    EXPECT_EQ(GetSiteOption(*site, SiteOpt::PasvMode), 1);
    EXPECT_EQ(GetSiteOption(*site, SiteOpt::ReLoginCount), 6);
    // Slot 10 is read by raw index and defaults to 5000.
    EXPECT_EQ(GetSiteOption(*site, 10), 5000);
    EXPECT_EQ(GetSiteOption(*site, SiteOpt::LenCompare), 3);
    EXPECT_EQ(GetSiteOption(*site, SiteOpt::DateCompare), 7);
    EXPECT_EQ(site->Port, "21");
    EXPECT_EQ(site->UserName, "anonymous");
    EXPECT_TRUE(site->Session.UseDirCache);

    // Slot 35 would land on slot 35 & 127 = 35, past the array; 128 would wrap onto 0.
    EXPECT_FALSE(SetSiteOption(*site, 35, 9));
    // Slot 34 is the highest one accepted, so 128 and -1 are rejected rather than wrapped.
    EXPECT_FALSE(SetSiteOption(*site, 128, 9));
    EXPECT_FALSE(SetSiteOption(*site, -1, 9));
    // Reading out of range yields 0, not slot 0's value of 1.
    EXPECT_EQ(GetSiteOption(*site, 128), 0);
    EXPECT_EQ(GetSiteOption(*site, 0), 1);
    EXPECT_TRUE(SetSiteOption(*site, 34, 9));
    EXPECT_EQ(GetSiteOption(*site, 34), 9);

    auto copy = NewFTPMangeData();
    copy->DataPos = 77;
    site->DataPos = 5;
    site->Session.Busy = true;
    // With false, the destination keeps its own DataPos and Session.Busy. With true, both are
    // copied.
    CopyFTPMangeData(*site, *copy, false);
    EXPECT_EQ(copy->DataPos, 77);
    EXPECT_FALSE(copy->Session.Busy);
    CopyFTPMangeData(*site, *copy, true);
    EXPECT_EQ(copy->DataPos, 5);
    EXPECT_TRUE(copy->Session.Busy);
}


TEST(FtpReply, FeatRepliesGiveTheOfferedFeatures)
{
    // pyftpdlib's answer, with MLST facts (some starred), case as servers send it.
    const TFtpFeatures py = ParseFeatReply({"211-Features supported:", " EPRT", " EPSV", " MDTM",
                                            " MLST type*;perm*;Size*;modify*;unique*;unix.mode;", " REST STREAM",
                                            " SIZE", " TVFS", " UTF8", "211 End FEAT."});
    EXPECT_TRUE(py.Known);
    EXPECT_TRUE(py.Mlst);
    EXPECT_TRUE(py.Mlsd);
    // Fact names are lowercased and their stars stripped, and an MLST offer also sets Mlsd.
    EXPECT_EQ(py.MlstFacts, (std::vector<std::string>{"type", "perm", "size", "modify", "unique", "unix.mode"}));
    EXPECT_TRUE(py.Size && py.Mdtm && py.Utf8 && py.Epsv && py.RestStream && py.Tvfs);

    // Lower case, no indent, MLSD named alone; REST without STREAM is not REST STREAM.
    const TFtpFeatures odd = ParseFeatReply({"211-Extensions:", "mdtm", " mlsd", " REST", "211 END"});
    EXPECT_TRUE(odd.Known);
    EXPECT_TRUE(odd.Mdtm);
    EXPECT_TRUE(odd.Mlsd);
    EXPECT_FALSE(odd.Mlst);
    EXPECT_FALSE(odd.RestStream);
    EXPECT_FALSE(odd.Size);

    // A one-line 211 offers nothing; a refusal leaves everything unknown.
    const TFtpFeatures none = ParseFeatReply({"211 No features"});
    EXPECT_TRUE(none.Known);
    EXPECT_FALSE(none.Size || none.Mdtm || none.Utf8 || none.Mlsd);
    EXPECT_FALSE(ParseFeatReply({"500 FEAT not understood"}).Known);
    EXPECT_FALSE(ParseFeatReply({}).Known);
}

TEST(FtpReply, MdtmRepliesAreUtcSecondsOrRefused)
{
    struct Case {
        const char* Reply;
        bool Ok;
        int64_t Seconds;
    };
    const Case cases[] = {
        {"213 20240229123456", true, 1709210096},
        {"213 20240229123456.789", true, 1709210096},   // fractions are dropped
        {"213 19700101000000", true, 0},
        {"213   20240229123456  ", true, 1709210096},
        {"213 20230229123456", false, 0},      // no 29 February in 2023
        {"213 20241301000000", false, 0},      // month 13
        {"213 20240101246000", false, 0},      // hour 24
        {"213 2024010112345", false, 0},       // too short
        {"213 20240101123456.", false, 0},     // a point without digits
        {"213 20240101123456Z", false, 0},
        {"213 19691231235959", false, 0},      // before 1970
        {"550 No such file", false, 0},
        {"213-20240101123456", false, 0},
    };
    for (const Case& c : cases) {
        // Every refused reply must leave the output at -7, untouched.
        int64_t t = -7;
        EXPECT_EQ(ParseMdtmReply(c.Reply, t), c.Ok) << c.Reply;
        if (c.Ok)
            EXPECT_EQ(t, c.Seconds) << c.Reply;
        else
            EXPECT_EQ(t, -7) << c.Reply;
    }
}

} // namespace
} // namespace tq::test
