/*
 * Runs the FTP block downloader TQNDNFtpClient on an event loop and checks the commands it sends
 * and the callbacks it fires. The peers are a bare listening socket and a scripted fake FTP server
 * whose steps are JSON. TBlockRun routes every client callback into plain fields, so a test can
 * start one request, pump the loop until the request-done callback fires, and then read what a
 * driver would have seen. DnFtpFake joins a shared login script and the test's own steps into one
 * server script, then aims a fresh TBlockRun at it. Start must run before the run's client is
 * touched.
 */
#include "download/QNDownFtpcli.h"
#include "platform/EventLoop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tq;
using namespace tq::test;

namespace {

// One block download on a connection, with what the driver would see.
struct TBlockRun {
    // Registers the client as its own FTP component and replaces each callback with a lambda that
    // captures this. The object must therefore stay at one address while its client lives; the
    // fixture holds it by unique_ptr, which keeps that address fixed.
    explicit TBlockRun(TEventLoop& loop) : Client(loop)
    {
        Client.SetClient(kQNClientFtp, &Client);
        // LengthAtBegin keeps the length known when the document starts, so a test can tell
        // whether the size was settled by the listing or by SIZE before any data arrived.
        Client.OSQN_OnDocBegin = [this](TQNComponent* c) {
            ++DocBegins;
            LengthAtBegin = c->OS_FileLength();
        };
        Client.OSQN_OnDocData = [this](TQNComponent*, const char* p, int32_t n) { Data.append(p, size_t(n)); };
        // Copies FResumeSupported when header data is reported. The field starts at -1, so a test
        // can tell a callback that never ran from a reported 0.
        Client.OSQN_OnHeaderData = [this](TQNComponent* c) { ResumeAtHeader = c->FResumeSupported; };
        Client.OSQN_OnCommand = [this](TQNComponent*, std::string& s) { Commands.push_back(s); };
        // Only the last request's outcome is kept. Done counts the calls, so Run can stop pumping
        // after the first one.
        Client.OSQN_OnRequestDone = [this](TQNComponent*, TFtpRequest rq, int error, bool isError) {
            ++Done;
            Rq = rq;
            Error = error;
            IsError = isError;
        };
    }
    // rfind from position 0 can only match at the start, so this is a prefix test: Sent("SIZE")
    // matches a recorded "SIZE /d/data.bin".
    bool Sent(const std::string& prefix) const
    {
        for (const std::string& c : Commands)
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Returns false when 20 seconds pass without a request-done callback, so a hung exchange fails
    // the assertion instead of leaving stale fields to be read. Done is not reset here; a second
    // run on the same object needs Done cleared first.
    bool Run(TEventLoop& loop)
    {
        Client.StartRequest();
        return loop.PumpUntil([&] { return Done > 0; }, std::chrono::seconds(20));
    }

    TQNDNFtpClient Client;
    std::string Data;
    std::vector<std::string> Commands;
    int DocBegins = 0;
    // The -1 and ftpNone defaults mark values that no callback has set yet.
    int64_t LengthAtBegin = -1;
    int ResumeAtHeader = -1;
    int Done = 0;
    TFtpRequest Rq = ftpNone;
    int Error = -1;
    bool IsError = false;
};

} // namespace

// Each case pairs a connection type and the job's PASV option with the passive mode
// FtpPrepareTransfer must choose. The option matters only on ftpDirect; every proxied type ends up
// passive even with the option off.
TEST(DnFtpClient, PassiveFlagFollowsTheJobOptionOnlyOnDirectConnections)
{
    struct Case {
        TFtpConnectionType Type;
        uint8_t Pasv;
        bool Passive;
    };
    const Case cases[] = {
        {ftpDirect, 0, false}, {ftpDirect, 1, true}, {ftpSocks5, 0, true},
        {ftpSocks4, 0, true},  {ftpSocks4A, 0, true}, {ftpProxy, 0, true},
    };
    TEventLoop loop;
    for (const Case& c : cases) {
        TQNDNFtpClient client(loop);
        client.SetClient(kQNClientFtp, &client);
        client.SetConnectionType(c.Type);
        // Passive mode is cleared before the call, so a true result can only come from
        // FtpPrepareTransfer itself.
        client.SetPassiveMode(false);
        client.FPassive = c.Pasv;
        client.FtpPrepareTransfer();
        EXPECT_EQ(client.PassiveMode(), c.Passive) << int(c.Type) << " PASVMODE " << int(c.Pasv);
        // Every case also expects the file display flag on and display mode 1, whatever the
        // connection type.
        EXPECT_TRUE(client.DisplayFileFlag);
        EXPECT_EQ(client.DisplayFileMode(), 1);
    }
}

// A listener that never answers makes WaitReady spend its whole one-second Timeout. The client
// must then report reply 426 with the text "426 Timeout", be back in fcsReady and not be
// connected.
TEST(DnFtpClient, WaitReadyGivesUpWithTimeoutAndProgressMovesTheDeadline)
{
    // A server that accepts the connection but never sends its banner.
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    // The zeroed address leaves the port at 0, so bind takes any free port; getsockname below
    // reads the chosen one back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // listen alone lets the kernel complete the TCP handshake into the backlog. The client
    // connects even though accept is never called, and no banner ever arrives.
    ASSERT_EQ(::listen(lfd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);

    TEventLoop loop;
    TQNDNFtpClient client(loop);
    client.HostName = "127.0.0.1";
    client.Port = std::to_string(ntohs(a.sin_port));
    // Timeout is in seconds. One second keeps the wait short while still making it run out.
    client.Timeout = 1;
    client.OpenAsync();
    EXPECT_FALSE(client.WaitReady());
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(client.ReplyCode(), 426);
    EXPECT_EQ(client.State(), fcsReady);
    EXPECT_FALSE(client.Connected());

    // After ReportProgress the deadline must sit Timeout seconds ahead. With 7 the time left must
    // be above 6000 ms and at most 7000 ms, which allows for the time spent between the call and
    // the tick read.
    client.Timeout = 7;
    client.ReportProgress();
    const int32_t left = int32_t(client.WaitDeadline() - GetTickCount32());
    EXPECT_GT(left, 6000);
    EXPECT_LE(left, 7000);
    ::close(lfd);
}

// Checks the OS_ accessors on an idle client. It then checks that a second StartRequest, made
// while the first is in flight, throws FtpException instead of starting another request.
TEST(DnFtpClient, AccessorsAndStartWhileBusy)
{
    TEventLoop loop;
    TBlockRun run(loop);
    TQNDNFtpClient& c = run.Client;
    EXPECT_EQ(c.FClientKind, kQNClientFtp);
    EXPECT_EQ(c.OS_State(), QNCliReady);
    EXPECT_EQ(c.OS_CtrlSocket(), &c.ControlSocket());
    EXPECT_EQ(c.OS_DataSocket(), nullptr);
    c.OS_RangeBegin("1000");
    EXPECT_EQ(c.OS_RangeBegin(), "1000");
    // 5 << 32 is 21474836480, beyond 32 bits, so OS_FileLength must carry the full 64-bit length.
    c.FFileSize = int64_t(5) << 32;
    EXPECT_EQ(c.OS_FileLength(), int64_t(5) << 32);
    EXPECT_EQ(c.OS_Locate(), "");

    c.HostName = "127.0.0.1";
    c.Port = "1";   // nothing listens: the connect fails
    c.StartRequest();
    // Until the connect attempt resolves the client reports QNAnyOne, which is the busy state the
    // second StartRequest runs into.
    EXPECT_EQ(c.OS_State(), QNAnyOne);
    EXPECT_THROW(c.StartRequest(), FtpException);
    ASSERT_TRUE(loop.PumpUntil([&] { return run.Done > 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(run.IsError);
    EXPECT_EQ(run.Rq, ftpRestGetAsync);
    EXPECT_FALSE(c.OS_NotFound()) << "a refused connect is not a missing file";
    EXPECT_EQ(c.OS_State(), QNCliReady);
}

namespace {

// A server that knows no FEAT: the block sizes the file by its listing.
const std::string kLogin = R"({"do":[{"send":"220 fake\r\n"}]},
    {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
    {"expect":"PASS","do":[{"send":"230 ok\r\n"}]},
    {"expect":"FEAT","do":[{"send":"500 unknown\r\n"}]})";

// In a PASV reply the last two numbers are the data port's high and low bytes (port = P1*256 +
// P2). {P1} and {P2} are left in the script for the fake server to fill with the port it opened
// for the pasv action.
std::string Pasv()
{
    return R"({"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]})";
}

} // namespace

// One fake server and one block run per test, on a temporary directory. The login steps come first
// in the steps array, so each test's steps begin where the login ends.
class DnFtpFake : public testing::Test {
protected:
    void Start(const std::string& steps, const std::string& login = kLogin)
    {
        // Called again inside a loop, Start replaces the previous server and run; the old client
        // is destroyed when Run is reassigned.
        Server = StartFakeFtpd(Work.path(), "{\"steps\": [" + login + "," + steps + "]}");
        ASSERT_TRUE(Server);
        Run = std::make_unique<TBlockRun>(Loop);
        Run->Client.HostName = "127.0.0.1";
        Run->Client.Port = std::to_string(Server->Port);
        Run->Client.UserName = "user";
        Run->Client.PassWord = "pass";
        // FPassive 1 makes the client open data connections with PASV, the command every script
        // here answers. A five-second Timeout keeps a stalled step from holding the test long.
        Run->Client.FPassive = 1;
        Run->Client.Timeout = 5;
    }
    TempDir Work;
    TEventLoop Loop;
    std::unique_ptr<TFtpServer> Server;
    // Declared last, Run is destroyed first, so its client goes before the server and before the
    // loop it was built on.
    std::unique_ptr<TBlockRun> Run;
};

// The server refuses REST both at 300 and at 0, so resume is reported as 0, yet the block goes on.
// The listing's only entry is named a, not data.bin, so the size must come from SIZE. A SIZE reply
// far beyond the range of int64 must end in an error before any DocBegin, instead of giving a
// length of zero. A refused size is still no missing file.
TEST_F(DnFtpFake, RefusedProbeGoesOnAndAnUnreadableSizeFailsInsteadOfGivingZero)
{
    // The listing names a file whose name is only part of the path: not this file.
    Start(R"({"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
             {"expect":"REST 300","do":[{"send":"500 no REST\r\n"}]},
             {"expect":"REST 0","do":[{"send":"500 no REST\r\n"}]},)" + Pasv() + R"(,
             {"expect":"LIST /d/data.bin","do":[{"accept":true},{"send":"150 here\r\n"},
               {"data":"-rw-r--r--   1 u  g  7 Jan  1  2020 a\r\n"},{"data_close":true},{"send":"226 done\r\n"}]},
             {"expect":"SIZE /d/data.bin","do":[{"send":"213 99999999999999999999\r\n"}]})");
    Run->Client.HostFileName = "/d/data.bin";
    ASSERT_TRUE(Run->Run(Loop));
    EXPECT_EQ(Run->ResumeAtHeader, 0);
    EXPECT_TRUE(Run->Sent("SIZE")) << "the listing did not show the file";
    EXPECT_TRUE(Run->IsError);
    EXPECT_EQ(Run->DocBegins, 0);
    EXPECT_FALSE(Run->Client.OS_NotFound());
}

// REST 300 and REST 0 succeed, so resume is reported as supported, and the listing gives a length
// of 10 without SIZE. REST 5 is then refused with 450. The script still answers RETR with the file
// from byte 0, but none of those bytes may reach OnDocData, and the request ends with error 450.
TEST_F(DnFtpFake, AnOffsetTheServerDidNotTakeDeliversNothing)
{
    Start(R"({"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
             {"expect":"REST 300","do":[{"send":"350 ok\r\n"}]},
             {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},)" + Pasv() + R"(,
             {"expect":"LIST /f.bin","do":[{"accept":true},{"send":"150 here\r\n"},
               {"data":"total 1\r\n-rw-r--r--   1 u  g  10 Jan  1  2020 f.bin\r\n"},{"data_close":true},
               {"send":"226 done\r\n"}]},)" + Pasv() + R"(,
             {"expect":"REST 5","do":[{"send":"450 not now\r\n"}]},
             {"expect":"RETR /f.bin","do":[{"accept":true},{"send":"150 here\r\n"},{"data":"0123456789"},
               {"data_close":true},{"send":"226 done\r\n"}]})");
    Run->Client.HostFileName = "/f.bin";
    // The range begin is a decimal string; "5" asks for the block starting at byte 5.
    Run->Client.OS_RangeBegin("5");
    ASSERT_TRUE(Run->Run(Loop));
    EXPECT_EQ(Run->ResumeAtHeader, 1);
    EXPECT_FALSE(Run->Sent("SIZE")) << "the listing gave the size";
    EXPECT_EQ(Run->LengthAtBegin, 10);
    EXPECT_EQ(Run->Data, "") << "bytes from offset 0 must not land at offset 5";
    EXPECT_TRUE(Run->IsError);
    EXPECT_EQ(Run->Error, 450);
}

// With the user name cleared the client sends USER anonymous. The 230 answer completes the login,
// so PASS must never be sent. EPSV is refused with 502 and the client goes on with PASV. The 550
// answer to LIST is what OS_NotFound must report as a missing file.
TEST_F(DnFtpFake, AnonymousLoginWithoutPasswordAndAListingRefusedWith550)
{
    // USER answered 230 needs no PASS; an empty user name logs in anonymously.
    Start(R"({"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
             {"expect":"REST 300","do":[{"send":"350 ok\r\n"}]},
             {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},
             {"expect":"EPSV","do":[{"send":"502 not implemented\r\n"}]},)" + Pasv() + R"(,
             {"expect":"LIST /gone.bin","do":[{"send":"550 No such file or directory\r\n"}]})",
          R"({"do":[{"send":"220 fake\r\n"}]},{"expect":"USER anonymous","do":[{"send":"230 welcome\r\n"}]},
            {"expect":"FEAT","do":[{"send":"502 not implemented\r\n"}]})");
    Run->Client.UserName.clear();
    Run->Client.PassWord.clear();
    Run->Client.HostFileName = "/gone.bin";
    ASSERT_TRUE(Run->Run(Loop));
    EXPECT_FALSE(Run->Sent("PASS"));
    EXPECT_EQ(Run->ResumeAtHeader, 1);
    EXPECT_TRUE(Run->IsError);
    EXPECT_EQ(Run->Error, 550);
    EXPECT_TRUE(Run->Client.OS_NotFound());
    EXPECT_EQ(ReadFile(Server->LogFile).find("UNEXPECTED"), std::string::npos) << ReadFile(Server->LogFile);
}

// A range complete before the file's end: the data connection goes, ABOR brings the
// transfer's reply and its own, and only a session whose reply count came out right
// carries the next block (no log-in, no second TYPE I).
TEST_F(DnFtpFake, ARangeCutOffByAborKeepsTheSessionOnlyWhenBothRepliesCame)
{
    // Each case is the raw text the server sends after ABOR. Only 426 followed by 226 keeps the
    // control session for the next block. A single reply leaves the wait to run out, and a 500
    // refusal of ABOR also closes the session.
    struct Case {
        const char* Name;
        const char* Replies;   // the server's answer to ABOR
        bool Kept;
    };
    // The replies are spliced into a JSON string, so CR LF is written as \\r\\n here, which the
    // JSON text then decodes.
    const Case cases[] = {
        {"426 then 226", "426 Transfer aborted\\r\\n226 ABOR successful\\r\\n", true},
        {"only one reply: the wait ends, the session is closed", "226 ABOR successful\\r\\n", false},
        {"ABOR refused", "426 Transfer aborted\\r\\n500 What?\\r\\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Start(R"({"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
                 {"expect":"REST 300","do":[{"send":"350 ok\r\n"}]},
                 {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},
                 {"expect":"EPSV","do":[{"send":"502 not implemented\r\n"}]},)" + Pasv() + R"(,
                 {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},
                 {"expect":"RETR /f.bin","do":[{"accept":true},{"send":"150 here\r\n"},{"data":"01234"}]},
                 {"expect":"ABOR","do":[{"send":")" + std::string(c.Replies) + R"("}]},)" + Pasv() + R"(,
                 {"expect":"REST 5","do":[{"send":"350 ok\r\n"}]},
                 {"expect":"RETR /f.bin","do":[{"accept":true},{"send":"150 here\r\n"},{"data":"56789"},
                   {"data_close":true},{"send":"226 done\r\n"}]})");
        TQNDNFtpClient& f = Run->Client;
        f.HostFileName = "/f.bin";
        // A known size of 10 means the script needs no SIZE or LIST step; sending either one would
        // not match the next expected command.
        f.FKnownFileSize = 10;
        // Bounds the wait for the ABOR replies to 300 ms, which keeps the one-reply case short.
        f.AbortReplyWaitMs = 300;
        f.OS_RangeBegin("0");
        // Ending the range inside the data callback makes the client abort while the transfer's
        // data connection is still open. The first RETR therefore never sees a data close or a
        // 226.
        f.OSQN_OnDocData = [&](TQNComponent* me, const char* p, int32_t n) {
            Run->Data.append(p, size_t(n));
            me->RangeFinished = 1;   // as the driver does at the range's end
            me->AbortRequest();
            me->AbortRequest();      // asked again while the replies are read: nothing new
        };
        ASSERT_TRUE(Run->Run(Loop));
        EXPECT_EQ(Run->Data, "01234");
        EXPECT_TRUE(Run->IsError) << "cut off, not complete";
        EXPECT_EQ(f.OS_State(), QNCliReady);
        // InStep must be true exactly in the case whose reply count came out right; only then does
        // the loop go on to a second block on the same session.
        EXPECT_EQ(f.InStep(), c.Kept);
        if (!c.Kept)
            continue;

        // Fields are reset by hand. Run only waits for Done > 0, and Sent scans every command
        // recorded so far.
        Run->Commands.clear();
        Run->Data.clear();
        Run->Done = 0;
        f.RangeFinished = 0;
        f.OSQN_OnDocData = [&](TQNComponent*, const char* p, int32_t n) { Run->Data.append(p, size_t(n)); };
        f.OS_RangeBegin("5");
        ASSERT_TRUE(Run->Run(Loop));
        EXPECT_FALSE(Run->IsError) << Run->Error << " " << f.ErrorMessage();
        EXPECT_EQ(Run->Data, "56789");
        // No USER and no TYPE in the second block show that it reused the logged-in session from
        // the first.
        EXPECT_FALSE(Run->Sent("USER"));
        EXPECT_FALSE(Run->Sent("TYPE"));
        EXPECT_EQ(ReadFile(Server->LogFile).find("UNEXPECTED"), std::string::npos) << ReadFile(Server->LogFile);
    }
}

// FEAT once after the log-in: UTF8 brings "OPTS UTF8 ON" (refused here: no error),
// SIZE takes the place of the listing, MDTM gives the file's time.
TEST_F(DnFtpFake, OfferedFeaturesSizeAndDateTheFileWithoutAListing)
{
    // The login here answers FEAT with MDTM, SIZE, UTF8 and REST STREAM. The client must send OPTS
    // UTF8 ON, carry on after its 501 refusal, and size the file with SIZE instead of LIST. The
    // MDTM reply must fill FServerFileTime, and the whole file must arrive in one RETR.
    Start(R"({"expect":"OPTS UTF8 ON","do":[{"send":"501 no\r\n"}]},
             {"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
             {"expect":"REST 300","do":[{"send":"350 ok\r\n"}]},
             {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},
             {"expect":"SIZE /f.bin","do":[{"send":"213 10\r\n"}]},
             {"expect":"MDTM /f.bin","do":[{"send":"213 20240229123456\r\n"}]},
             {"expect":"EPSV","do":[{"send":"502 not implemented\r\n"}]},)" + Pasv() + R"(,
             {"expect":"REST 0","do":[{"send":"350 ok\r\n"}]},
             {"expect":"RETR /f.bin","do":[{"accept":true},{"send":"150 here\r\n"},{"data":"0123456789"},
               {"data_close":true},{"send":"226 done\r\n"}]})",
          R"({"do":[{"send":"220 fake\r\n"}]},
             {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
             {"expect":"PASS","do":[{"send":"230 ok\r\n"}]},
             {"expect":"FEAT","do":[{"send":"211-Features:\r\n MDTM\r\n SIZE\r\n UTF8\r\n REST STREAM\r\n211 End\r\n"}]})");
    Run->Client.HostFileName = "/f.bin";
    ASSERT_TRUE(Run->Run(Loop));
    EXPECT_FALSE(Run->IsError) << Run->Error << " " << Run->Client.ErrorMessage();
    EXPECT_EQ(Run->Data, "0123456789");
    EXPECT_EQ(Run->LengthAtBegin, 10);
    EXPECT_EQ(Run->Client.FServerFileTime, 1709210096);
    EXPECT_TRUE(Run->Client.Features().Size);
    EXPECT_FALSE(Run->Sent("LIST"));
    EXPECT_EQ(ReadFile(Server->LogFile).find("UNEXPECTED"), std::string::npos) << ReadFile(Server->LogFile);
}
