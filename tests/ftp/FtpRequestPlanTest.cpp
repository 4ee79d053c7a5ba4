// How the FTP client runs a request: the arguments it takes when the request starts
// (a property changed meanwhile is for the next request), the rename target, and the
// steps of a multi-step request (which end at the first failure, and report the last
// real step's reply rather than QUIT's).

#include "ftp/QNFtpClient.h"
#include "platform/EventLoop.h"
#include "tests/support/FakeFtpClient.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace tq::test {
namespace {

const std::string kBanner = R"({"do":[{"send":"220 fake\r\n"}]})";
const std::string kLogin = kBanner + R"(,
       {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
       {"expect":"PASS","do":[{"send":"230 ok\r\n"}]})";
// EPSV is answered "500 unexpected" by the script, so PASV follows.
const std::string kPasv =
    R"({"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]})";
const std::string kRetrF = R"({"expect":"RETR f","do":[{"send":"150 go\r\n"},{"accept":true},{"data":"HELLO"},
                              {"data_close":true},{"send":"226 done\r\n"}]})";

class FtpRequestPlan : public testing::Test {
protected:
    void Start(const std::string& steps) {
        Server = StartFakeFtpd(Work.path(), "{\"steps\": [" + steps + "]}");
        ASSERT_TRUE(Server);
        Client = ClientForFakeServer(Loop, *Server);
        Client->OnRequestDone = [this](TCustomFtpCli&, TFtpRequest rq, uint16_t) { Reported = rq; };
    }
    std::string Log() { return ReadFile(Server->LogFile); }
    bool Run(void (TCustomFtpCli::*op)()) {
        const bool ok = Client->RunAndWait([&] { (Client.get()->*op)(); });
        Loop.PumpUntil([] { return false; }, std::chrono::milliseconds(20));   // the posted request-done
        return ok;
    }
    // Changes every argument property when the command starting with verb goes out.
    void ChangeArgumentsAt(const std::string& verb) {
        Client->OnCommand = [this, verb](TCustomFtpCli& c, std::string& cmd) {
            if (cmd.rfind(verb, 0) != 0) return;
            c.HostDirName = "/changed";
            c.HostFileName = "changed";
            c.SetLocalFileName(Mine.file("changed"));
            c.RenameTarget = "changed";
            c.RestartAt = 99;
            c.SetBinary(false);
        };
    }

    TempDir Work, Mine;
    TEventLoop Loop;
    std::unique_ptr<TFtpServer> Server;
    std::unique_ptr<TQNFtpClient> Client;
    TFtpRequest Reported = ftpNone;
};

TEST_F(FtpRequestPlan, ARequestKeepsTheArgumentsItStartedWith) {
    // A resumed download: the REST offset comes from the local file named at the start,
    // and the data go to that file, though every property changes at PASV.
    WriteFile(Mine.file("part"), "HEL");
    Start(kLogin + R"(,{"expect":"EPSV","do":[{"send":"502 no\r\n"}]},)" + kPasv +
          R"(,{"expect":"REST 3","do":[{"send":"350 ok\r\n"}]},
          {"expect":"RETR f","do":[{"send":"150 go\r\n"},{"accept":true},{"data":"LO"},
                                   {"data_close":true},{"send":"226 done\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->SetLocalFileName(Mine.file("part"));
    Client->HostFileName = "f";
    ChangeArgumentsAt("PASV");
    EXPECT_TRUE(Run(&TCustomFtpCli::RestGetAsync)) << Client->ErrorMessage();
    EXPECT_EQ(ReadFile(Mine.file("part")), "HELLO");
    EXPECT_FALSE(std::filesystem::exists(Mine.file("changed")));
    EXPECT_EQ(Log().find("UNEXPECTED"), std::string::npos) << Log();
}

// A caller's stream stays the running download's when a file name is set meanwhile.
TEST_F(FtpRequestPlan, ADownloadKeepsTheCallersStream) {
    Start(kLogin + R"(,{"expect":"EPSV","do":[{"send":"502 no\r\n"}]},)" + kPasv + "," + kRetrF);
    ASSERT_TRUE(Client->Connect());
    const int fd = ::open(Mine.file("mine").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    Client->SetLocalStream(fd);
    Client->HostFileName = "f";
    ChangeArgumentsAt("RETR");
    EXPECT_TRUE(Run(&TCustomFtpCli::GetAsync)) << Client->ErrorMessage();
    EXPECT_EQ(::close(fd), 0);   // still open: the client never closes the caller's stream
    EXPECT_EQ(ReadFile(Mine.file("mine")), "HELLO");
    EXPECT_FALSE(std::filesystem::exists(Mine.file("changed")));
}

TEST_F(FtpRequestPlan, ALogInSequenceKeepsItsFolderTypeAndFile) {
    Start(kLogin + R"(,{"expect":"CWD /d","do":[{"send":"250 ok\r\n"}]},
          {"expect":"TYPE I","do":[{"send":"200 ok\r\n"}]},
          {"expect":"EPSV","do":[{"send":"502 no\r\n"}]},)" + kPasv + "," + kRetrF +
          R"(,{"expect":"QUIT","do":[{"send":"221 bye\r\n"},{"close":true}]})");
    Client->HostDirName = "/d";
    Client->HostFileName = "f";
    Client->SetLocalFileName(Mine.file("out"));
    ChangeArgumentsAt("USER");
    EXPECT_TRUE(Run(&TCustomFtpCli::ReceiveAsync)) << Client->ErrorMessage();
    EXPECT_EQ(ReadFile(Mine.file("out")), "HELLO");
    EXPECT_EQ(Log(), "USER user\nPASS pass\nCWD /d\nTYPE I\nEPSV\nPASV\nRETR f\nQUIT\n");
    EXPECT_EQ(Reported, ftpReceiveAsync);
}

TEST_F(FtpRequestPlan, RenamesSendTheRenameTargetNotTheLocalFileName) {
    Start(kLogin + R"(,{"expect":"RNFR old","do":[{"send":"350 go on\r\n"}]},
          {"expect":"RNTO new","do":[{"send":"250 renamed\r\n"}]})");
    ASSERT_TRUE(Client->Connect());
    Client->SetLocalFileName("local-name");
    Client->HostFileName = "old";
    Client->RenameTarget = "new";
    EXPECT_TRUE(Run(&TCustomFtpCli::RenAsync)) << Client->ErrorMessage();
    EXPECT_EQ(Reported, ftpRenAsync);

    // A line break in the target is refused before RNFR goes out.
    Client->RenameTarget = "x\r\nDELE y";
    EXPECT_FALSE(Run(&TCustomFtpCli::RenAsync));
    EXPECT_EQ(Client->RequestResult(), kFtpBadArgument);
    EXPECT_EQ(Log(), "USER user\nPASS pass\nRNFR old\nRNTO new\n");

    // The whole sequence on a session of its own.
    Server.reset();
    Start(kLogin + R"(,{"expect":"CWD /d","do":[{"send":"250 ok\r\n"}]},
          {"expect":"RNFR a","do":[{"send":"350 go on\r\n"}]},
          {"expect":"RNTO b","do":[{"send":"250 renamed\r\n"}]},
          {"expect":"QUIT","do":[{"send":"221 bye\r\n"},{"close":true}]})");
    Client->SetLocalFileName("local-name");
    Client->HostDirName = "/d";
    Client->HostFileName = "a";
    Client->RenameTarget = "b";
    ChangeArgumentsAt("USER");
    EXPECT_TRUE(Run(&TCustomFtpCli::RenameAsync)) << Client->ErrorMessage();
    EXPECT_EQ(Reported, ftpRenameAsync);
    EXPECT_EQ(Log(), "USER user\nPASS pass\nCWD /d\nRNFR a\nRNTO b\nQUIT\n");
}

TEST_F(FtpRequestPlan, AFailedStepEndsTheSequenceWithoutQuit) {
    Start(kLogin + R"(,{"expect":"CWD /nope","do":[{"send":"550 no such folder\r\n"}]})");
    Client->HostDirName = "/nope";
    Client->HostFileName = "f";
    Client->SetLocalFileName(Mine.file("out"));
    EXPECT_FALSE(Run(&TCustomFtpCli::ReceiveAsync));
    EXPECT_EQ(Client->RequestResult(), 550);
    EXPECT_EQ(Client->ErrorMessage(), "550 no such folder");
    EXPECT_EQ(Reported, ftpReceiveAsync);
    EXPECT_EQ(Client->State(), fcsReady);
    EXPECT_EQ(Log(), "USER user\nPASS pass\nCWD /nope\n");
}

// The sequence's result is its last real step's: after QUIT, LastReply is still SIZE's.
TEST_F(FtpRequestPlan, ASequenceReportsItsLastStepsReplyNotQuits) {
    Start(kLogin + R"(,{"expect":"SIZE f","do":[{"send":"213 1234\r\n"}]},
          {"expect":"QUIT","do":[{"send":"221 bye\r\n"},{"close":true}]})");
    Client->HostFileName = "f";
    EXPECT_TRUE(Run(&TCustomFtpCli::FileSizeAsync)) << Client->ErrorMessage();
    EXPECT_EQ(Client->SizeValue(), 1234);
    EXPECT_EQ(Client->LastReply(), "213 1234");
    EXPECT_EQ(Client->ReplyCode(), 213);
    EXPECT_EQ(Reported, ftpSizeAsync);
    EXPECT_FALSE(Client->Connected());
    EXPECT_EQ(Log(), "USER user\nPASS pass\nSIZE f\nQUIT\n");
}

} // namespace
} // namespace tq::test
