// FTP over TLS against the scripted fake server, which can speak TLS itself: the order
// of AUTH TLS, log-in and data protection, the faults that must never fall back to
// plain text (refused AUTH TLS, failed handshakes, refused certificates, a reply
// injected before the handshake), data protection refused, a data stream cut off
// without close_notify, and the site record's encryption choice.

#include "ftp/FtpMange.h"
#include "ftp/QNFtpClient.h"
#include "foundation/UrlUtils.h"
#include "platform/EventLoop.h"
#include "tests/support/FakeFtpClient.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestCa.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tq::test {
namespace {

using TCert = TestCa::TCert;

std::string Pem(TCert cert) { return TestCa::Shared().PemFile(cert); }

// A JSON string literal of a file path (the test folders hold no quotes or backslashes).
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string TlsAction(TCert cert) { return R"({"tls":)" + Quoted(Pem(cert)) + "}"; }

const std::string kAuthAccepted =
    R"({"do":[{"send":"220 fake\r\n"}]},
       {"expect":"AUTH TLS","do":[{"send":"234 go ahead\r\n"},)" + TlsAction(TCert::Server) + "]}";
const std::string kLoginAndProtection =
    R"({"expect":"USER","do":[{"send":"331 pw\r\n"}]},
       {"expect":"PASS","do":[{"send":"230 ok\r\n"}]},
       {"expect":"PBSZ 0","do":[{"send":"200 PBSZ=0\r\n"}]},
       {"expect":"PROT P","do":[{"send":"200 protected\r\n"}]})";

class FtpTlsFake : public testing::Test {
protected:
    void SetUp() override {
        if (!TestCa::Shared().Ok()) GTEST_SKIP() << TestCa::Shared().Why();
    }
    void Start(const std::string& steps, TFtpEncryption encryption, const TTransferTrust& trust = {TestCa::Shared().CaFile(), false}) {
        Server = StartFakeFtpd(Work.path(), "{\"steps\": [" + steps + "]}");
        ASSERT_TRUE(Server);
        Client = ClientForFakeServer(Loop, *Server, "secret-password");
        Client->OnDisplay = [this](TCustomFtpCli&, std::string& m) { Shown.push_back(m); };
        Client->OnError = [this](TCustomFtpCli&, std::string& m) { Errors.push_back(m); };
        std::string error;
        ASSERT_TRUE(Client->SetupTls(encryption, trust, error)) << error;
    }
    std::string Log() { return ReadFile(Server->LogFile); }
    // The log's lines that are commands or TLS events, in order (binary noise of a
    // refused handshake left out).
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        for (const std::string& line : Split(Log(), '\n'))
            if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c < 127; }))
                out.push_back(line);
        return out;
    }
    static std::vector<std::string> Split(const std::string& text, char sep) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i)
            if (i == text.size() || text[i] == sep) {
                parts.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        return parts;
    }
    bool Shows(const std::string& part) {
        return std::any_of(Shown.begin(), Shown.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
    }
    std::string Listing() {
        std::string got;
        Client->DisplayFileFlag = true;
        Client->SetDisplayFileMode(1);
        Client->OnDisplayFile = [&](TCustomFtpCli&, std::string& t) { got += t; };
        Client->HostFileName = "/";
        if (!Client->Dir()) return "FAILED: " + Client->ErrorMessage();
        return got;
    }

    TempDir Work;
    TEventLoop Loop;
    std::unique_ptr<TFtpServer> Server;
    std::unique_ptr<TQNFtpClient> Client;
    std::vector<std::string> Shown, Errors;
};

TEST_F(FtpTlsFake, ExplicitTlsSecuresTheLogInThenProtectsDataBeforeTheFirstTransfer) {
    // A reply injected behind the 234 (in the same packet) must not answer USER: the
    // client would skip PASS and believe it logged in.
    Start(R"({"do":[{"send":"220 fake\r\n"}]},
             {"expect":"AUTH TLS","do":[{"send":"234 go ahead\r\n230 injected\r\n"},)" + TlsAction(TCert::Server) + "]}," +
              kLoginAndProtection + "," +
              R"({"expect":"EPSV","do":[{"send":"502 not implemented\r\n"}]},
                 {"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]},
                 {"expect":"LIST /","do":[{"send":"150 here\r\n"},{"accept":true},)" +
              R"({"data_tls":)" + Quoted(Pem(TCert::Server)) + R"(},{"data":"line one\r\n"},{"data_end":true},
                                          {"send":"226 done\r\n"}]})",
          TFtpEncryption::ExplicitRequired);
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    EXPECT_TRUE(Client->ControlTls());
    EXPECT_TRUE(Client->DataTls()) << "PBSZ and PROT follow the log-in";
    EXPECT_EQ(Listing(), "line one\r\n");
    EXPECT_TRUE(Shows("TLS established: TLSv1."));
    EXPECT_TRUE(Shows("Data connection: TLSv1."));
    const std::vector<std::string> want = {"AUTH TLS", "TLS OK", "USER user", "PASS secret-password",
                                           "PBSZ 0",   "PROT P", "EPSV",      "PASV",
                                           "LIST /",   "TLS OK"};
    EXPECT_EQ(Events(), want);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// Implicit TLS starts before the banner; the log-in alone does not protect data, so
// PBSZ/PROT come first in the request that opens the first data connection.
TEST_F(FtpTlsFake, ImplicitTlsBeginsBeforeTheBanner) {
    Start("{\"do\":[" + TlsAction(TCert::Server) + R"(,{"send":"220 fake over TLS\r\n"}]},)" + kLoginAndProtection,
          TFtpEncryption::Implicit);
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    EXPECT_TRUE(Client->ControlTls());
    EXPECT_TRUE(Client->DataTls());
    const std::vector<std::string> want = {"TLS OK", "USER user", "PASS secret-password", "PBSZ 0", "PROT P"};
    EXPECT_EQ(Events(), want);
}

// No plain-text fallback: each row fails the connect, the password never leaves, and
// the failure says why. Certificate refusals are told apart from other failures.
TEST_F(FtpTlsFake, NoPlainTextFallbackAndNoCredentialsBeforeTheHandshake) {
    const std::string passwordSteps =
        R"(,{"expect":"USER","do":[{"send":"331 pw\r\n"}]},{"expect":"PASS","do":[{"send":"230 ok\r\n"}]})";
    const struct {
        const char* Name;
        TFtpEncryption Encryption;
        std::string Steps;
        int TlsError;          // TlsError() after the failure (0: none, the reply refused)
        bool Certificate;      // IsCertificateError
        const char* Message;   // in ErrorMessage
    } rows[] = {
        {"AUTH TLS refused, TLS required", TFtpEncryption::ExplicitRequired,
         R"({"do":[{"send":"220 fake\r\n"}]},{"expect":"AUTH TLS","do":[{"send":"500 AUTH not understood\r\n"}]})",
         0, false, "500 AUTH not understood"},
        {"AUTH TLS answered 200 instead of 234", TFtpEncryption::ExplicitIfOffered,
         R"({"do":[{"send":"220 fake\r\n"}]},{"expect":"AUTH TLS","do":[{"send":"200 whatever\r\n"}]})",
         0, false, "200 whatever"},
        {"234, then the server speaks plain text", TFtpEncryption::ExplicitRequired,
         R"({"do":[{"send":"220 fake\r\n"}]},{"expect":"AUTH TLS","do":[{"send":"234 go\r\n"},{"sleep":0.2},{"send":"220 still plain\r\n"}]})",
         kErrTlsRefused, false, "refused the TLS handshake"},
        {"234, then TLS with an untrusted certificate", TFtpEncryption::ExplicitIfOffered,
         R"({"do":[{"send":"220 fake\r\n"}]},{"expect":"AUTH TLS","do":[{"send":"234 go\r\n"},)" +
             TlsAction(TCert::SelfSigned) + "]}",
         kErrTlsCertUntrusted, true, "not trusted"},
        {"implicit TLS, expired certificate", TFtpEncryption::Implicit, "{\"do\":[" + TlsAction(TCert::Expired) + "]}",
         kErrTlsCertExpired, true, "expired"},
        {"implicit TLS, certificate for another host", TFtpEncryption::Implicit,
         "{\"do\":[" + TlsAction(TCert::OtherHost) + "]}", kErrTlsCertHostMismatch, true, "does not match"},
        {"implicit TLS against a plain server", TFtpEncryption::Implicit,
         R"({"do":[{"send":"220 plain server\r\n"}]})", kErrTlsRefused, false, "refused the TLS handshake"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        Shown.clear();
        Errors.clear();
        Start(r.Steps + passwordSteps, r.Encryption);
        EXPECT_FALSE(Client->Connect());
        EXPECT_FALSE(Client->Connected());
        EXPECT_NE(Client->ErrorMessage().find(r.Message), std::string::npos) << Client->ErrorMessage();
        EXPECT_EQ(Client->TlsError(), r.TlsError);
        EXPECT_EQ(IsCertificateError(Client->TlsError()), r.Certificate);
        EXPECT_TRUE(IsFinalTlsError(Client->TlsError()) || Client->TlsError() == 0) << "no retry would help";
        EXPECT_FALSE(Errors.empty()) << "an error line says what failed";
        const std::string log = Log();
        EXPECT_EQ(log.find("USER"), std::string::npos) << log;
        EXPECT_EQ(log.find("secret-password"), std::string::npos) << log;
        // A request on the failed session cannot send anything either.
        Client->HostDirName = "/x";
        EXPECT_FALSE(Client->Cwd());
        Server.reset();
        Client.reset();
    }
}

TEST_F(FtpTlsFake, ExplicitIfOfferedGoesOnInPlainWhenAuthTlsIsRefused) {
    Start(R"({"do":[{"send":"220 fake\r\n"}]},
             {"expect":"AUTH TLS","do":[{"send":"530 Please login with USER and PASS.\r\n"}]},
             {"expect":"USER","do":[{"send":"331 pw\r\n"}]},
             {"expect":"PASS","do":[{"send":"230 ok\r\n"}]},
             {"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]},
             {"expect":"LIST /","do":[{"send":"150 here\r\n"},{"accept":true},{"data":"plain\r\n"},
                                     {"data_close":true},{"send":"226 done\r\n"}]})",
          TFtpEncryption::ExplicitIfOffered);
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    EXPECT_FALSE(Client->ControlTls());
    EXPECT_TRUE(Shows("AUTH TLS refused")) << "the fallback is logged";
    EXPECT_EQ(Listing(), "plain\r\n");
    EXPECT_EQ(Log().find("PBSZ"), std::string::npos);
}

TEST_F(FtpTlsFake, RefusedDataProtectionFailsBeforeAnyDataConnection) {
    Start(kAuthAccepted + R"(,{"expect":"USER","do":[{"send":"230 ok\r\n"}]},
                               {"expect":"PBSZ 0","do":[{"send":"200 PBSZ=0\r\n"}]},
                               {"expect":"PROT P","do":[{"send":"536 PROT P not supported\r\n"}]})",
          TFtpEncryption::ExplicitRequired);
    EXPECT_FALSE(Client->Connect());
    EXPECT_EQ(Client->ReplyCode(), 536);
    EXPECT_FALSE(Client->DataTls());
    ASSERT_FALSE(Errors.empty());
    EXPECT_NE(Errors.back().find("PROT P refused"), std::string::npos);
    // The next transfer asks again and does not open a plain data connection.
    EXPECT_NE(Listing().find("FAILED"), std::string::npos);
    EXPECT_EQ(Log().find("PASV"), std::string::npos);
}

// A data stream that ends without close_notify may have been cut short on the way:
// the listing fails rather than come back short, even though the server says 226.
TEST_F(FtpTlsFake, ADataConnectionClosedWithoutCloseNotifyFailsTheTransfer) {
    Start(kAuthAccepted + "," + kLoginAndProtection +
              R"(,{"expect":"PASV","do":[{"pasv":true},{"send":"227 Entering Passive Mode (127,0,0,1,{P1},{P2})\r\n"}]},
                 {"expect":"LIST /","do":[{"send":"150 here\r\n"},{"accept":true},)" +
              R"({"data_tls":)" + Quoted(Pem(TCert::Server)) + R"(},{"data":"line one\r\n"},{"data_close":true},
                                          {"send":"226 done\r\n"}]})",
          TFtpEncryption::ExplicitRequired);
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    const std::string got = Listing();
    EXPECT_NE(got.find("FAILED: 426"), std::string::npos) << got;
    EXPECT_NE(got.find("close_notify"), std::string::npos) << got;
    EXPECT_EQ(Client->TlsError(), kErrTlsTruncated);
    EXPECT_FALSE(IsCertificateError(Client->TlsError()));
}

// The site-to-site relay (PORT/PASV here, the transfer there) cannot carry TLS; raw
// commands that would set it up are refused on a TLS session and never sent.
TEST_F(FtpTlsFake, RawRelayCommandsAreRefusedOnATlsSession) {
    Start(kAuthAccepted + "," + kLoginAndProtection + R"(,{"expect":"NOOP","do":[{"send":"200 ok\r\n"}]})",
          TFtpEncryption::ExplicitRequired);
    ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
    for (const char* cmd : {"PORT 127,0,0,1,4,1", "pasv", "EPRT |1|127.0.0.1|1025|", "RETR /a", "STOR /b"}) {
        SCOPED_TRACE(cmd);
        EXPECT_FALSE(Client->SendQuote(cmd));
        EXPECT_EQ(Client->ReplyCode(), kFtpRelayRefused);
        EXPECT_NE(Client->ErrorMessage().find("site-to-site"), std::string::npos);
    }
    EXPECT_TRUE(Client->SendQuote("NOOP")) << "other raw commands still go";
    for (const std::string& line : Events())
        EXPECT_TRUE(line.rfind("PORT", 0) != 0 && line.rfind("RETR", 0) != 0 && line.rfind("EPRT", 0) != 0) << line;
}

TEST(FtpEncryption, UrlKindsAndSiteRecords) {
    EXPECT_EQ(FtpEncryptionOfKind(ukFtp), TFtpEncryption::Plain);
    EXPECT_EQ(FtpEncryptionOfKind(ukFtps), TFtpEncryption::Implicit);
    EXPECT_EQ(FtpEncryptionOfKind(ukFtpes), TFtpEncryption::ExplicitRequired);
    EXPECT_EQ(FtpEncryptionOfKind(ukHttps), TFtpEncryption::Plain);

    auto site = NewFTPMangeData();
    EXPECT_EQ(SiteEncryption(*site), TFtpEncryption::Plain);
    EXPECT_EQ(GetSiteOption(*site, SiteOpt::Encryption), 0);
    SetSiteEncryption(*site, TFtpEncryption::Implicit);
    EXPECT_EQ(GetSiteOption(*site, SiteOpt::Encryption), 3);
    auto copy = NewFTPMangeData();
    CopyFTPMangeData(*site, *copy, false);
    EXPECT_EQ(SiteEncryption(*copy), TFtpEncryption::Implicit);
    // A value this version does not know is never read as plain.
    SetSiteOption(*copy, SiteOpt::Encryption, 7);
    EXPECT_EQ(SiteEncryption(*copy), TFtpEncryption::ExplicitRequired);
    SetSiteOption(*copy, SiteOpt::Encryption, -1);
    EXPECT_EQ(SiteEncryption(*copy), TFtpEncryption::ExplicitRequired);

    // Site-to-site: refused as soon as one of the two sites is encrypted.
    auto plain = NewFTPMangeData();
    EXPECT_EQ(SiteToSiteRefusal(*plain, *NewFTPMangeData()), "");
    EXPECT_NE(SiteToSiteRefusal(*plain, *site), "");
    EXPECT_NE(SiteToSiteRefusal(*site, *plain), "");
    SetSiteEncryption(*plain, TFtpEncryption::ExplicitIfOffered);
    EXPECT_NE(SiteToSiteRefusal(*plain, *site), "");

    // The client takes the site's choice; a CA file that cannot be read leaves it unable
    // to connect rather than plain.
    TEventLoop loop;
    TQNFtpClient c(loop);
    c.SiteData = site.get();
    std::string error;
    ASSERT_TRUE(c.SetupSiteTls({}, error)) << error;
    EXPECT_EQ(c.Encryption, TFtpEncryption::Implicit);
    EXPECT_TRUE(c.TlsContext && c.TlsSessions);
    EXPECT_FALSE(c.SetupTls(TFtpEncryption::ExplicitRequired, {"/no/such/ca.pem", false}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(c.Encryption, TFtpEncryption::ExplicitRequired);
    EXPECT_FALSE(c.TlsContext);
    c.HostName = "127.0.0.1";
    c.Port = std::to_string(FreeTcpPort());
    c.UserName = "u";
    c.PassWord = "p";
    EXPECT_FALSE(c.Connect());
    EXPECT_NE(c.ErrorMessage().find("no TLS context"), std::string::npos) << c.ErrorMessage();
}

} // namespace
} // namespace tq::test
