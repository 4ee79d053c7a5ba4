// The FTP client against the scripted fake server: what real servers will not do
// (split and multi-line replies, odd PASV replies, REST refused, stalls, late or early
// 226) and the client-side faults (local I/O errors, injected line breaks, start errors).

#include "ftp/QNFtpClient.h"
#include "platform/EventLoop.h"
#include "tests/support/FakeFtpClient.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// Each step's "expect" matches the client's next command, and "do" lists the server's actions in
// order. Start joins the steps with commas into the "steps" array.
const std::string kLogin =
    R"({"do":[{"send":"220 fake\r\n"}]},
       {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
       {"expect":"PASS","do":[{"send":"230 ok\r\n"}]})";
// One PASV exchange. Every data command needs its own copy in front of it, as the tests below
// append it before each listing or transfer.
const std::string kPasv =
    R"({"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]})";

// Fixture: Work holds the fake server's files and Mine the client's local files. Each test must
// call Start before it touches Server or Client.
class FakeFtp : public testing::Test {
protected:
    // Launches the server with the given steps, builds a client aimed at it on Loop, and records
    // every line shown through OnDisplay in Shown.
    void Start(const std::string& steps) {
        Server = StartFakeFtpd(Work.path(), "{\"steps\": [" + steps + "]}");
        ASSERT_TRUE(Server);
        Client = ClientForFakeServer(Loop, *Server);
        Client->OnDisplay = [this](TCustomFtpCli&, std::string& m) { Shown.push_back(m); };
    }
    // The server's log of the commands it received. Tests search it for commands that must or must
    // not have arrived, and for "UNEXPECTED".
    std::string Log() { return ReadFile(Server->LogFile); }
    // Calls one asynchronous operation through the member pointer and waits for its request to
    // finish. It returns whether the request succeeded.
    bool Run(void (TCustomFtpCli::*op)()) {
        return Client->RunAndWait([&] { (Client.get()->*op)(); });
    }
    // Exact match only. Received reply lines are shown with a "< " prefix.
    bool Shows(const std::string& line) { return std::find(Shown.begin(), Shown.end(), line) != Shown.end(); }

    TempDir Work, Mine;
    TEventLoop Loop;
    std::unique_ptr<TFtpServer> Server;
    std::unique_ptr<TQNFtpClient> Client;
    std::vector<std::string> Shown;
};

// The greeting and the 230 reply are cut mid-line with a pause, so the client must buffer across
// reads. " 230 not the end" starts with a space and does not end the reply; only "230" at the
// start of a line does. LastReply then holds the joined final line "230 done".
TEST_F(FakeFtp, RepliesSplitAcrossReadsAndMultiLineRepliesEndOnTheirLastLine) {
    Start(R"({"do":[{"send":"220-Welcome\r\n220-"},{"sleep":0.1},{"send":"more\r\n220 Ready\r\n"}]},
             {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
             {"expect":"PASS","do":[{"send":"230-Hello\r\n 230 not the end\r\n230"},{"sleep":0.1},{"send":" done\r\n"}]},
             {"expect":"PWD","do":[{"send":"257 \"/a \"\"q\"\"\" is current\r\n"}]},
             {"expect":"PWD","do":[{"send":"257 /home/u is current\r\n"}]})");
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    EXPECT_TRUE(Shows("< 220-Welcome"));
    EXPECT_TRUE(Shows("< 220-more"));
    EXPECT_TRUE(Shows("< 220 Ready"));
    EXPECT_EQ(Client->LastReply(), "230 done");
    ASSERT_TRUE(Client->Pwd());
    // Doubled quotes inside the quoted name stand for one quote, and the text after the closing
    // quote is dropped.
    EXPECT_EQ(Client->DirValue(), "/a \"q\"");
    // A server that names its folder without quotes.
    ASSERT_TRUE(Client->Pwd());
    // Without quotes the name is taken up to the first space: "/home/u is current" gives
    // "/home/u".
    EXPECT_EQ(Client->DirValue(), "/home/u");
}

TEST_F(FakeFtp, UserAnsweredWith230SkipsPass) {
    Start(R"({"do":[{"send":"220 fake\r\n"}]},
             {"expect":"USER","do":[{"send":"230 no password needed\r\n"}]},
             {"expect":"SYST","do":[{"send":"215 UNIX Type: L8\r\n"}]})");
    // USER got 230, so the client must go straight on without PASS. The next scripted step is
    // SYST, and the log confirms that no PASS was sent.
    ASSERT_TRUE(Client->Connect());
    ASSERT_TRUE(Run(&TCustomFtpCli::SystAsync));
    EXPECT_EQ(Log().find("PASS"), std::string::npos);
}

// The data connection goes to the control connection's peer whatever address the 227
// names, and a 227 without "(" still gives its numbers.
TEST_F(FakeFtp, PassiveRepliesWithoutParenthesesOrWithAForeignAddress) {
    // The "\\r\\n" is doubled because the reply is spliced into a JSON string, where the escape
    // becomes the real line end.
    for (const char* reply : {"227 Entering Passive Mode 127,0,0,1,{P1},{P2}\\r\\n",
                              "227 Entering Passive Mode (10,255,255,1,{P1},{P2})\\r\\n"}) {
        SCOPED_TRACE(reply);
        // Every iteration gets its own server and client, and both are reset at the end of the
        // loop.
        Shown.clear();
        Start(kLogin + R"(,{"expect":"PASV","do":[{"pasv":true},{"send":")" + std::string(reply) + R"("}]},
              {"expect":"LIST","do":[{"send":"150 here\r\n"},{"accept":true},{"data":"line one\r\n"},
                                     {"data_close":true},{"send":"226 done\r\n"}]})");
        ASSERT_TRUE(Client->Connect());
        std::string got;
        // The listing reaches OnDisplayFile with each line's CRLF removed: "line one\r\n" arrives
        // as "line one".
        Client->DisplayFileFlag = true;
        Client->OnDisplayFile = [&](TCustomFtpCli&, std::string& t) { got += t; };
        EXPECT_TRUE(Client->Dir()) << Client->ErrorMessage();
        EXPECT_EQ(got, "line one");
        Server.reset();
        Client.reset();
    }
}

// EPSV comes first; a server that answers 500 or 502 gets PASV at once, and for the rest
// of the session EPSV is not tried again. Other refusals are the server's answer.
TEST_F(FakeFtp, EpsvRefusedFallsBackToPasvForTheRestOfTheSession) {
    // The same listing script is used twice, each with its own PASV. Only one EPSV is scripted, so
    // a second EPSV would meet a step that expects PASV and be logged as UNEXPECTED.
    const std::string list = R"({"expect":"LIST","do":[{"send":"150 here\r\n"},{"accept":true},{"data":"x\r\n"},
                                                    {"data_close":true},{"send":"226 done\r\n"}]})";
    for (const char* refusal : {"500 what?", "502 not implemented"}) {
        SCOPED_TRACE(refusal);
        Start(kLogin + R"(,{"expect":"EPSV","do":[{"send":")" + std::string(refusal) + R"(\r\n"}]},)" + kPasv +
              "," + list + "," + kPasv + "," + list);
        ASSERT_TRUE(Client->Connect());
        std::string got;
        Client->DisplayFileFlag = true;
        Client->OnDisplayFile = [&](TCustomFtpCli&, std::string& t) { got += t; };
        EXPECT_TRUE(Client->Dir()) << Client->ErrorMessage();
        EXPECT_TRUE(Client->Dir()) << Client->ErrorMessage();
        // Each listing's "x\r\n" arrives without its CRLF, so two listings give "xx".
        EXPECT_EQ(got, "xx");
        EXPECT_EQ(Log().find("UNEXPECTED"), std::string::npos) << Log();
        Server.reset();
        Client.reset();
    }
    // 425 is neither 500 nor 502, so Dir fails with that code and no PASV follows.
    Start(kLogin + R"(,{"expect":"EPSV","do":[{"send":"425 no data connection now\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->DisplayFileFlag = true;
    EXPECT_FALSE(Client->Dir());
    EXPECT_EQ(Client->ReplyCode(), 425);
    EXPECT_EQ(Log().find("PASV"), std::string::npos) << Log();
}

// The local partial file holds 3 bytes, which is why the scripts expect "REST 3". A 502 fails the
// request and leaves those bytes as they were.
TEST_F(FakeFtp, RestRefusedFailsAndRestIgnoredRestartsAtZero) {
    WriteFile(Mine.file("part"), "HEL");
    Start(kLogin + "," + kPasv + R"(,{"expect":"REST 3","do":[{"send":"502 no restarts\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->SetLocalFileName(Mine.file("part"));
    Client->HostFileName = "f";
    EXPECT_FALSE(Run(&TCustomFtpCli::RestGetAsync));
    EXPECT_EQ(Client->ReplyCode(), 502);
    EXPECT_EQ(ReadFile(Mine.file("part")), "HEL");

    Server.reset();
    // The server answers REST with 200 but still sends the whole file. The result must be "HELLO",
    // not "HELHELLO", so the client restarts writing at offset 0.
    Start(kLogin + "," + kPasv + R"(,{"expect":"REST 3","do":[{"send":"200 sure\r\n"}]},
          {"expect":"RETR f","do":[{"send":"150 go\r\n"},{"accept":true},{"data":"HELLO"},
                                   {"data_close":true},{"send":"226 done\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->SetLocalFileName(Mine.file("part"));
    Client->HostFileName = "f";
    EXPECT_TRUE(Run(&TCustomFtpCli::RestGetAsync)) << Client->ErrorMessage();
    EXPECT_EQ(ReadFile(Mine.file("part")), "HELLO");
}

TEST_F(FakeFtp, AStalledServerTimesOutTheSynchronousCall) {
    // The server is silent for 3 s after PWD. With Timeout at 1 s, the call must end well before
    // that, with a synthetic 426 "Timeout" and the connection closed.
    Start(kLogin + R"(,{"expect":"PWD","do":[{"sleep":3}]})");
    ASSERT_TRUE(Client->Connect());
    Client->Timeout = 1;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Client->Pwd());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(Client->ErrorMessage(), "426 Timeout");
    EXPECT_EQ(Client->ReplyCode(), 426);
    EXPECT_FALSE(Client->Connected());
}

TEST_F(FakeFtp, The226MayComeBeforeOrAfterTheDataConnectionCloses) {
    // The 0.3 s gap makes each order happen for certain. Both orders must end in success with the
    // whole payload saved.
    const char* orders[] = {
        R"({"data_close":true},{"sleep":0.3},{"send":"226 late\r\n"})",
        R"({"send":"226 early\r\n"},{"sleep":0.3},{"data_close":true})",
    };
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        Start(kLogin + "," + kPasv + R"(,{"expect":"RETR","do":[{"send":"150 go\r\n"},{"accept":true},
              {"data":"payload"},)" + order + "]}");
        ASSERT_TRUE(Client->Connect());
        Client->SetLocalFileName(Mine.file("out"));
        Client->HostFileName = "f";
        EXPECT_TRUE(Run(&TCustomFtpCli::GetAsync)) << Client->ErrorMessage();
        EXPECT_EQ(ReadFile(Mine.file("out")), "payload");
        Server.reset();
        Client.reset();
    }
}

TEST_F(FakeFtp, LocalWriteAndReadErrorsFailTheTransferDespiteThe226) {
    // The STOR step reads the data connection and then answers 226, so the client must report its
    // own read error even though the server says the transfer finished.
    Start(kLogin + "," + kPasv + R"(,{"expect":"RETR","do":[{"send":"150 go\r\n"},{"accept":true},
          {"data":"some bytes"},{"data_close":true},{"send":"226 done\r\n"}]},)" + kPasv +
          R"(,{"expect":"STOR","do":[{"send":"150 go\r\n"},{"accept":true},{"data_read":true},
          {"send":"226 done\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    // /dev/full opens, but every write to it fails, so the received bytes cannot be saved.
    Client->SetLocalFileName("/dev/full");
    Client->HostFileName = "f";
    EXPECT_FALSE(Run(&TCustomFtpCli::GetAsync));
    EXPECT_NE(Client->ErrorMessage().find("Error writing local file"), std::string::npos) << Client->ErrorMessage();

    // This process's memory opens for reading, but its first page cannot be read.
    Client->SetLocalFileName("/proc/self/mem");
    EXPECT_FALSE(Run(&TCustomFtpCli::PutAsync));
    EXPECT_NE(Client->ErrorMessage().find("Error reading file"), std::string::npos) << Client->ErrorMessage();
}

// A folder as the source is refused before STOR goes: the session stays in step.
TEST_F(FakeFtp, AFolderIsNoUploadSource) {
    // Only PWD is scripted after login, so any STOR would be logged. InStep and the Pwd that
    // follows show that no reply was left pending.
    Start(kLogin + "," + kPasv + R"(,{"expect":"PWD","do":[{"send":"257 \"/\" is current\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->SetLocalFileName(Mine.path());
    Client->HostFileName = "f";
    EXPECT_FALSE(Run(&TCustomFtpCli::PutAsync));
    EXPECT_NE(Client->ErrorMessage().find("Is a directory"), std::string::npos) << Client->ErrorMessage();
    EXPECT_TRUE(Client->InStep());
    EXPECT_TRUE(Client->Pwd());
    EXPECT_EQ(Log().find("STOR"), std::string::npos);
}

// The upload's source fails after the server said 150 but before it took the data
// connection: the reset connection is no transfer to that server, and no final reply
// comes. The request ends with the local error after a short wait, the session closed.
TEST_F(FakeFtp, AFailedUploadDoesNotWaitForAFinalReplyThatNeverComes) {
    // The server sends 150 and then neither accepts nor replies for 20 s. Timeout 60 would let a
    // plain wait run past the 5 s limit; AbortReplyWaitMs of 300 bounds the wait for the final
    // reply once the local read has failed.
    Start(kLogin + "," + kPasv + R"(,{"expect":"STOR","do":[{"send":"150 go\r\n"},{"sleep":20}]})");
    ASSERT_TRUE(Client->Connect());
    Client->Timeout = 60;
    Client->AbortReplyWaitMs = 300;
    Client->SetLocalFileName("/proc/self/mem");
    Client->HostFileName = "f";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run(&TCustomFtpCli::PutAsync));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(Client->ErrorMessage().find("Error reading file"), std::string::npos) << Client->ErrorMessage();
    EXPECT_FALSE(Client->Connected());
}

TEST_F(FakeFtp, RemoteLookupSplitsTheListingAndMatchesTheExactName) {
    // "aa.txt" comes first and ends with "a.txt". A suffix or substring match would take it with
    // size 10, but the exact name gives size 20.
    Start(kLogin + "," + kPasv + R"(,{"expect":"LIST /d/a.txt","do":[{"send":"150 go\r\n"},{"accept":true},
          {"data":"-rw-r--r-- 1 u g 10 Jan 05 12:30 aa.txt\r\n-rw-r--r-- 1 u g 20 Jan 05 12:30 a.txt\r\n"},
          {"data_close":true},{"send":"226 done\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    TQNFileData entry;
    ASSERT_TRUE(Client->GetRemoteFileInfo("/d", "a.txt", entry));
    EXPECT_EQ(entry.FileName, "a.txt");
    EXPECT_EQ(entry.FileSize, 20);
}

// Each case hides a second command behind CR, LF or NUL in an argument. Only the login is
// scripted, so anything that went out would show in the log.
TEST_F(FakeFtp, LineBreaksOrNulInArgumentsAreRefusedBeforeAnythingIsSent) {
    Start(kLogin);
    ASSERT_TRUE(Client->Connect());
    struct TCase {
        std::string TCustomFtpCli::*Field;
        std::string Value;
        void (TCustomFtpCli::*Op)();
    } cases[] = {
        {&TCustomFtpCli::HostFileName, "a\r\nDELE b", &TCustomFtpCli::GetAsync},
        {&TCustomFtpCli::HostDirName, "x\nDELE y", &TCustomFtpCli::CwdAsync},
        {&TCustomFtpCli::HostFileName, std::string("x\0DELE z", 8), &TCustomFtpCli::DeleAsync},
        {&TCustomFtpCli::HostFileName, "up\rDELE w", &TCustomFtpCli::PutAsync},
    };
    // The local file exists and holds a byte, so the upload case is not refused over a missing
    // source.
    Client->SetLocalFileName(Mine.file("l"));
    WriteFile(Mine.file("l"), "x");
    for (const TCase& c : cases) {
        (*Client).*c.Field = c.Value;
        EXPECT_FALSE(Run(c.Op));
        EXPECT_EQ(Client->RequestResult(), kFtpBadArgument);
        (*Client).*c.Field = "";
    }
    Client->HostDirName = "/";
    // The server logs commands in arrival order. CWD / appearing while no DELE or RETR does shows
    // that nothing injected went out before it.
    Run(&TCustomFtpCli::CwdAsync);   // the server logs it, after anything injected before
    const std::string log = Log();
    EXPECT_NE(log.find("CWD /"), std::string::npos);
    EXPECT_EQ(log.find("DELE"), std::string::npos) << log;
    EXPECT_EQ(log.find("RETR"), std::string::npos) << log;
}

TEST_F(FakeFtp, ARequestThatCannotStartEndsAtOnce) {
    // This client has never connected.
    TQNFtpClient c(Loop);
    c.HostDirName = "/x";
    // Without an error handler a single command tells its caller by an exception.
    EXPECT_THROW(c.CwdAsync(), FtpException);
    EXPECT_EQ(c.ErrorMessage(), "FTP component not connected");

    // Otherwise, and for every multi-step request, the request-done comes at once.
    for (bool withHandler : {false, true}) {
        std::string error;
        int done = -1;
        c.OnError = nullptr;
        if (withHandler) c.OnError = [&](TCustomFtpCli&, std::string& m) { error = m; };
        c.OnRequestDone = [&](TCustomFtpCli&, TFtpRequest, uint16_t code) { done = code; };
        c.GetAsync();
        EXPECT_TRUE(Loop.PumpUntil([&] { return done >= 0; }, std::chrono::milliseconds(500)));
        EXPECT_NE(done, 0);
        EXPECT_EQ(c.ErrorMessage(), "FTP component not connected");
        if (withHandler) {
            EXPECT_EQ(error, "FTP component not connected");
        }
        EXPECT_EQ(c.State(), fcsReady);
    }
}

// The proxy's own USER puser/PASS ppass comes first; then the form depends on the kind. Kind 4
// sends OPEN host and then USER and PASS. Kind 5 sends SITE host:port and then USER and PASS. Kind
// 6 sends SITE user@host and then PASS only. The log has one command per line, and every form must
// turn passive mode on.
TEST_F(FakeFtp, FtpProxyLoginForms) {
    struct TCase {
        int Kind;
        std::string Replies;   // to the proxy's OPEN or SITE
        std::string Expected;  // commands the proxy receives
    } cases[] = {
        {4, R"({"expect":"OPEN","do":[{"send":"220 connected\r\n"}]},
               {"expect":"USER","do":[{"send":"331 pw\r\n"}]},{"expect":"PASS","do":[{"send":"230 in\r\n"}]})",
         "USER puser\nPASS ppass\nOPEN ftp.example.com\nUSER user\nPASS pass\n"},
        {5, R"({"expect":"SITE","do":[{"send":"220 connected\r\n"}]},
               {"expect":"USER","do":[{"send":"331 pw\r\n"}]},{"expect":"PASS","do":[{"send":"230 in\r\n"}]})",
         "USER puser\nPASS ppass\nSITE ftp.example.com:2121\nUSER user\nPASS pass\n"},
        {6, R"({"expect":"SITE","do":[{"send":"331 pw\r\n"}]},{"expect":"PASS","do":[{"send":"230 in\r\n"}]})",
         "USER puser\nPASS ppass\nSITE user@ftp.example.com\nPASS pass\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        Start(R"({"do":[{"send":"220 proxy\r\n"}]},{"expect":"USER","do":[{"send":"331 pw\r\n"}]},
                 {"expect":"PASS","do":[{"send":"230 proxy ok\r\n"}]},)" + c.Replies);
        ASSERT_TRUE(Client->ApplyProxy(c.Kind, "127.0.0.1", std::to_string(Server->Port), "puser", "ppass"));
        Client->HostName = "ftp.example.com";
        // Only kind 5's expected SITE line carries the port, so it alone gets 2121.
        Client->Port = c.Kind == 5 ? "2121" : "21";
        EXPECT_TRUE(Client->Connect()) << Client->ErrorMessage();
        EXPECT_EQ(Log(), c.Expected);
        EXPECT_TRUE(Client->PassiveMode());
        Server.reset();
        Client.reset();
    }
    TQNFtpClient other(Loop);
    EXPECT_FALSE(other.ApplyProxy(2, "127.0.0.1", "8080", "", ""));   // HTTP cannot carry FTP
    // No connection is made here. Type 8 must select ftpSocks5 and copy the proxy credentials into
    // the SOCKS fields.
    TproxyData socks;
    socks.Type = 8;
    socks.ServerName = "127.0.0.1";
    socks.ServerPort = "1080";
    socks.UserName = "su";
    socks.PassWord = "sp";
    socks.Authenticate = true;
    ASSERT_TRUE(other.ApplyProxy(socks));
    EXPECT_EQ(other.ConnectionType(), ftpSocks5);
    EXPECT_EQ(other.SocksUserCode, "su");
    EXPECT_EQ(other.SocksPassword, "sp");
    EXPECT_TRUE(other.ProxyInUse);
}

TEST_F(FakeFtp, SizesAndRestartOffsetsAre64Bit) {
    // 5000000000 needs more than 32 bits. The SIZE reply must parse whole, REST must carry the
    // full local length, and the 3 appended bytes give 5000000003.
    Start(kLogin + R"(,{"expect":"SIZE big","do":[{"send":"213 5000000000\r\n"}]},)" + kPasv +
          R"(,{"expect":"REST 5000000000","do":[{"send":"350 ok\r\n"}]},
          {"expect":"RETR big","do":[{"send":"150 go\r\n"},{"accept":true},{"data":"xyz"},
                                     {"data_close":true},{"send":"226 done\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->HostFileName = "big";
    ASSERT_TRUE(Client->Size());
    EXPECT_EQ(Client->SizeValue(), 5000000000LL);

    int fd = ::open(Mine.file("big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5000000000LL), 0);   // sparse: no disk space used
    ::close(fd);
    Client->SetLocalFileName(Mine.file("big"));
    ASSERT_TRUE(Run(&TCustomFtpCli::RestGetAsync)) << Client->ErrorMessage();
    EXPECT_EQ(fs::file_size(Mine.file("big")), 5000000003ULL);
}

TEST_F(FakeFtp, QuitEndsWhenTheConnectionHasClosed) {
    // The server answers 221 and closes only 0.2 s later. QuitAsync must wait for that close, so
    // OnSessionClosed has fired exactly once by the time Run returns.
    Start(kLogin + R"(,{"expect":"QUIT","do":[{"send":"221 bye\r\n"},{"sleep":0.2},{"close":true}]})");
    ASSERT_TRUE(Client->Connect());
    int closed = 0;
    Client->OnSessionClosed = [&](TCustomFtpCli&, int) { ++closed; };
    EXPECT_TRUE(Run(&TCustomFtpCli::QuitAsync));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(Client->Connected());
}

TEST_F(FakeFtp, AReplyLineThatNeverEndsClosesTheConnection) {
    // 5000 bytes with no line end. The client must give up on the line, fail Pwd with a nonzero
    // result and drop the connection rather than keep buffering.
    Start(kLogin + R"(,{"expect":"PWD","do":[{"send":")" + std::string(5000, 'x') + R"("}]})");
    ASSERT_TRUE(Client->Connect());
    EXPECT_FALSE(Client->Pwd());
    EXPECT_FALSE(Client->Connected());
    EXPECT_NE(Client->RequestResult(), 0);
}

// With UseMlsd the log-in asks FEAT (and, UTF8 offered, "OPTS UTF8 ON", whose refusal
// is no failure); an offered MLST lists by MLSD. MLSD of a file
// (501) lists it again by LIST, once; MLSD refused with 500 lists again by LIST (the
// same request), as does every later listing.
TEST_F(FakeFtp, MlsdWhereOfferedAndListWhenRefused) {
    // Script order: FEAT offers MLST and UTF8, OPTS is refused, and the first data command's EPSV
    // is refused, so PASV serves every later one. /d goes by MLSD; /x.txt gets 501 and is listed
    // again by LIST; /e gets 500 and is listed by LIST; /f goes straight to LIST. In the listing
    // steps the server accepts the data connection before it sends 150.
    Start(kLogin + R"(,
             {"expect":"FEAT","do":[{"send":"211-Features:\r\n MLST type*;size*;modify*;\r\n UTF8\r\n211 End\r\n"}]},
             {"expect":"OPTS UTF8 ON","do":[{"send":"501 no\r\n"}]},
             {"expect":"EPSV","do":[{"send":"502 no\r\n"}]},)" + kPasv + R"(,
             {"expect":"MLSD /d","do":[{"accept":true},{"send":"150 here\r\n"},
               {"data":"type=cdir;modify=20200101000000; /d\r\ntype=file;size=5;modify=20200101000000; a b.txt\r\n"},
               {"data_close":true},{"send":"226 done\r\n"}]},)" + kPasv + R"(,
             {"expect":"MLSD /x.txt","do":[{"send":"501 Not a directory\r\n"}]},)" + kPasv + R"(,
             {"expect":"LIST /x.txt","do":[{"accept":true},{"send":"150 here\r\n"},{"data_close":true},
               {"send":"226 done\r\n"}]},)" + kPasv + R"(,
             {"expect":"MLSD /e","do":[{"send":"500 What?\r\n"}]},)" + kPasv + R"(,
             {"expect":"LIST /e","do":[{"accept":true},{"send":"150 here\r\n"},
               {"data":"-rw-r--r-- 1 u g 7 Jan  1  2020 c.txt\r\n"},{"data_close":true},{"send":"226 done\r\n"}]},)" +
          kPasv + R"(,
             {"expect":"LIST /f","do":[{"accept":true},{"send":"150 here\r\n"},{"data_close":true},
               {"send":"226 done\r\n"}]})");
    Client->UseMlsd = true;
    std::string listing;
    Client->DisplayFileFlag = true;
    // In mode 1 the listing arrives as raw blocks with their CRLF, which the exact comparison for
    // /e relies on.
    Client->SetDisplayFileMode(1);
    Client->OnDisplayFile = [&](TCustomFtpCli&, std::string& block) { listing += block; };
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    EXPECT_TRUE(Client->Features().Mlsd);
    Client->HostFileName = "/d";
    ASSERT_TRUE(Client->Dir()) << Client->ErrorMessage();
    EXPECT_TRUE(Client->ListedByMlsd());
    EXPECT_NE(listing.find("; a b.txt"), std::string::npos) << listing;

    Client->HostFileName = "/x.txt";
    // After the 501, the LIST retry covers this request only; the later /e request still tries
    // MLSD first.
    ASSERT_TRUE(Client->Dir()) << Client->ErrorMessage();
    EXPECT_FALSE(Client->ListedByMlsd());

    listing.clear();
    Client->HostFileName = "/e";
    ASSERT_TRUE(Client->Dir()) << Client->ErrorMessage();
    EXPECT_FALSE(Client->ListedByMlsd());
    EXPECT_EQ(listing, "-rw-r--r-- 1 u g 7 Jan  1  2020 c.txt\r\n");

    Client->HostFileName = "/f";
    ASSERT_TRUE(Client->Dir()) << Client->ErrorMessage();
    EXPECT_FALSE(Client->ListedByMlsd());
    EXPECT_EQ(Log().find("UNEXPECTED"), std::string::npos) << Log();
}

// A server that knows no FEAT: the log-in still succeeds and listings go by LIST.
TEST_F(FakeFtp, FeatRefusedInTheLogInListsByList) {
    // Only one EPSV is scripted; its 502 sends the listing to PASV.
    Start(kLogin + R"(,
             {"expect":"FEAT","do":[{"send":"500 unknown\r\n"}]},
             {"expect":"EPSV","do":[{"send":"502 no\r\n"}]},)" + kPasv + R"(,
             {"expect":"LIST /d","do":[{"accept":true},{"send":"150 here\r\n"},{"data_close":true},
               {"send":"226 done\r\n"}]})");
    Client->UseMlsd = true;
    Client->DisplayFileFlag = true;
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    // FEAT was refused, so the feature set stays unknown, and Dir uses LIST even though UseMlsd is
    // set.
    EXPECT_FALSE(Client->Features().Known);
    Client->HostFileName = "/d";
    ASSERT_TRUE(Client->Dir()) << Client->ErrorMessage();
    EXPECT_FALSE(Client->ListedByMlsd());
    EXPECT_EQ(Log().find("UNEXPECTED"), std::string::npos) << Log();
}

} // namespace
} // namespace tq::test
