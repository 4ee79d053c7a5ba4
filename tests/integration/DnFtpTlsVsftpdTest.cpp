// Block downloads of the download connection over TLS against vsftpd on loopback,
// set up as the job driver sets it (Encryption, the job's context and session cache):
// explicit and implicit TLS in passive and active mode; refused certificates, which
// fail before the log-in and are told apart so the driver does not retry them; no
// plain-text fallback when TLS is required, and the fallback when it is only wanted.

#include "download/QNDownFtpcli.h"
#include "platform/EventLoop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestCa.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace tq;
using namespace tq::test;

namespace {

using TCert = TestCa::TCert;
using TMode = TFtpServerTls::TMode;

// One vsftpd per mode and certificate for the whole run.
TFtpServer* Vsftpd(TMode mode, TCert cert = TCert::Server)
{
    static TempDir work;
    static std::map<std::pair<TMode, TCert>, std::unique_ptr<TFtpServer>> servers;
    auto& s = servers[{mode, cert}];
    if (!s && TestCa::Shared().Ok()) {
        const std::string dir = work.file(std::to_string(int(mode)) + "-" + std::to_string(int(cert)));
        std::filesystem::create_directories(dir);
        s = StartVsftpd(dir, {mode, TestCa::Shared().PemFile(cert)});
    }
    return s.get();
}

struct TLine {
    std::string Text;
    TDisplayMessTypeDef Kind;
};

// One connection as the job driver uses it, with the job's TLS.
struct TConn {
    TConn(TEventLoop& loop, const TFtpServer& s, TFtpEncryption encryption,
          const std::shared_ptr<TTlsContext>& context, const std::shared_ptr<TTlsSessionCache>& sessions)
        : C(loop)
    {
        C.SetClient(kQNClientFtp, &C);
        C.HostName = "127.0.0.1";
        C.Port = std::to_string(s.Port);
        C.UserName = s.User;
        C.PassWord = s.Password;
        C.Timeout = 10;
        C.Encryption = encryption;
        C.TlsContext = context;
        C.TlsSessions = sessions;
        C.OSQN_OnDocData = [this](TQNComponent*, const char* p, int32_t n) { Data.append(p, size_t(n)); };
        C.OSQN_OnCommand = [this](TQNComponent*, std::string& s) { Commands.push_back(s); };
        C.onDisplayMess = [this](TQNComponent*, const std::string& m, TDisplayMessTypeDef k) { Lines.push_back({m, k}); };
        C.OSQN_QNCLIOutMessage = C.onDisplayMess;
        C.OSQN_OnRequestDone = [this](TQNComponent*, TFtpRequest, int error, bool isError) {
            Done = true;
            Error = error;
            IsError = isError;
        };
    }
    bool Block(TEventLoop& loop, const std::string& path, int64_t offset)
    {
        Data.clear();
        Commands.clear();
        Lines.clear();
        Done = false;
        C.HostFileName = path;
        C.OS_RangeBegin(std::to_string(offset));
        C.StartRequest();
        return loop.PumpUntil([&] { return Done; }, std::chrono::seconds(30));
    }
    bool Sent(const std::string& prefix) const
    {
        return std::any_of(Commands.begin(), Commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    size_t Index(const std::string& prefix) const
    {
        for (size_t i = 0; i < Commands.size(); ++i)
            if (Commands[i].rfind(prefix, 0) == 0)
                return i;
        return Commands.size();
    }
    bool Logged(const std::string& part, TDisplayMessTypeDef kind) const
    {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const TLine& l) { return l.Kind == kind && l.Text.find(part) != std::string::npos; });
    }

    TQNDNFtpClient C;
    std::string Data;
    std::vector<std::string> Commands;
    std::vector<TLine> Lines;
    bool Done = false;
    int Error = -1;
    bool IsError = false;
};

std::shared_ptr<TTlsContext> Context(const TTlsTrust& trust)
{
    std::string error;
    auto c = TTlsContext::Create(trust, &error);
    EXPECT_TRUE(c) << error;
    return c;
}

struct TCase {
    TMode Mode;
    bool Passive;
};

class DnFtpTlsVsftpd : public testing::TestWithParam<TCase> {
protected:
    void SetUp() override
    {
        if (!TestCa::Shared().Ok())
            GTEST_SKIP() << TestCa::Shared().Why();
        S = Vsftpd(GetParam().Mode);
        if (!S)
            GTEST_SKIP() << "vsftpd with TLS is not available";
    }
    TFtpServer* S = nullptr;
    TEventLoop Loop;
};

} // namespace

TEST_P(DnFtpTlsVsftpd, BlocksAreByteExactAndTheJobsConnectionsResumeEachOthersSession)
{
    const bool implicit = GetParam().Mode == TMode::Implicit;
    const std::string content = PatternBytes(700000, 13);
    const std::string name = std::string("tls-") + (implicit ? "i" : "e") + (GetParam().Passive ? "p" : "a") + ".bin";
    WriteFile(S->FilesDir + "/" + name, content);
    const std::string path = S->RemoteDir + "/" + name;
    auto context = Context({TestCa::Shared().CaFile(), false});
    auto sessions = std::make_shared<TTlsSessionCache>();
    const TFtpEncryption encryption = implicit ? TFtpEncryption::Implicit : TFtpEncryption::ExplicitRequired;

    TConn first(Loop, *S, encryption, context, sessions);
    first.C.FPassive = GetParam().Passive ? 1 : 0;
    ASSERT_TRUE(first.Block(Loop, path, 123457));
    ASSERT_FALSE(first.IsError) << first.Error << " " << first.C.ErrorMessage();
    EXPECT_TRUE(first.Data == content.substr(123457)) << first.Data.size();
    // vsftpd lets the anonymous user in at USER: no PASS.
    EXPECT_EQ(first.Sent("AUTH TLS"), !implicit);
    if (!implicit) {
        EXPECT_LT(first.Index("AUTH TLS"), first.Index("USER"));
    }
    EXPECT_LT(first.Index("USER"), first.Index("PBSZ 0"));
    EXPECT_LT(first.Index("PBSZ 0"), first.Index("PROT P"));
    EXPECT_LT(first.Index("PROT P"), first.Index(GetParam().Passive ? "PASV" : "PORT"));
    EXPECT_TRUE(first.Sent("REST 123457"));
    EXPECT_TRUE(first.Logged("TLS established: TLSv1.", fDMESSTISHI));
    EXPECT_FALSE(first.C.CertificateFailed());
    EXPECT_EQ(first.C.OS_State(), QNCliReady);

    // Another connection of the job at the same time, and the next block of the first,
    // whose log-in resumes its last session. Each connection's data connections resume
    // from that connection's own sessions (vsftpd refuses the others).
    TConn second(Loop, *S, encryption, context, sessions);
    second.C.FPassive = first.C.FPassive;
    bool secondDone = false;
    second.C.OSQN_OnRequestDone = [&](TQNComponent*, TFtpRequest, int, bool isError) {
        secondDone = true;
        second.IsError = isError;
    };
    second.C.HostFileName = path;
    second.C.OS_RangeBegin("0");
    second.C.StartRequest();
    ASSERT_TRUE(first.Block(Loop, path, 600000));
    ASSERT_FALSE(first.IsError) << first.Error << " " << first.C.ErrorMessage();
    EXPECT_TRUE(first.Data == content.substr(600000));
    // The last block ended in step: this one goes over the same session.
    EXPECT_FALSE(first.Sent("USER"));
    EXPECT_TRUE(first.Logged("沿用已登录的连接", fDMESSTISHI));
    // A session closed in between: the next log-in resumes its TLS session.
    first.C.AbortRequest();
    ASSERT_TRUE(first.Block(Loop, path, 650000));
    ASSERT_FALSE(first.IsError) << first.Error << " " << first.C.ErrorMessage();
    EXPECT_TRUE(first.Data == content.substr(650000));
    EXPECT_TRUE(first.Sent("USER"));
    EXPECT_TRUE(first.Logged("session resumed", fDMESSTISHI));
    ASSERT_TRUE(Loop.PumpUntil([&] { return secondDone; }, std::chrono::seconds(30)));
    EXPECT_FALSE(second.IsError) << second.C.ErrorMessage();
    EXPECT_TRUE(second.Data == content);
}

INSTANTIATE_TEST_SUITE_P(Modes, DnFtpTlsVsftpd,
                         testing::Values(TCase{TMode::Explicit, true}, TCase{TMode::Explicit, false},
                                         TCase{TMode::Implicit, true}, TCase{TMode::Implicit, false}),
                         [](const testing::TestParamInfo<TCase>& i) {
                             return std::string(i.param.Mode == TMode::Implicit ? "Implicit" : "Explicit") +
                                    (i.param.Passive ? "Passive" : "Active");
                         });

// A refused certificate fails the block before USER, with an error line that says why,
// and CertificateFailed tells the driver that trying again cannot help. With the
// insecure trust the same servers work, with a warning line.
TEST(DnFtpTlsVsftpdErrors, RefusedCertificatesFailBeforeTheLogInAndAreToldApart)
{
    if (!TestCa::Shared().Ok())
        GTEST_SKIP() << TestCa::Shared().Why();
    TEventLoop loop;
    const struct {
        const char* Name;
        TMode Mode;
        TCert Cert;
        bool SystemStore;  // trust the system's CAs only (the test CA is unknown there)
        int Code;
        const char* Text;
    } rows[] = {
        {"test CA unknown to the system store", TMode::Explicit, TCert::Server, true, kErrTlsCertUntrusted, "not trusted"},
        {"self-signed", TMode::Implicit, TCert::SelfSigned, false, kErrTlsCertUntrusted, "not trusted"},
        {"expired", TMode::Explicit, TCert::Expired, false, kErrTlsCertExpired, "expired"},
        {"another host's", TMode::Implicit, TCert::OtherHost, false, kErrTlsCertHostMismatch, "does not match"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        TFtpServer* s = Vsftpd(r.Mode, r.Cert);
        if (!s)
            GTEST_SKIP() << "vsftpd with TLS is not available";
        WriteFile(s->FilesDir + "/cert.bin", "payload");
        const TFtpEncryption encryption = r.Mode == TMode::Implicit ? TFtpEncryption::Implicit : TFtpEncryption::ExplicitRequired;
        TConn conn(loop, *s, encryption, Context({r.SystemStore ? "" : TestCa::Shared().CaFile(), false}),
                   std::make_shared<TTlsSessionCache>());
        conn.C.FPassive = 1;
        ASSERT_TRUE(conn.Block(loop, s->RemoteDir + "/cert.bin", 0));
        EXPECT_TRUE(conn.IsError);
        EXPECT_NE(conn.Error, 0);
        EXPECT_EQ(conn.C.TlsError(), r.Code);
        EXPECT_TRUE(conn.C.CertificateFailed());
        EXPECT_FALSE(conn.Sent("USER")) << "the log-in never leaves";
        EXPECT_TRUE(conn.Logged(r.Text, fDMESSERROR));
        EXPECT_TRUE(conn.Data.empty());
        EXPECT_FALSE(conn.C.OS_NotFound());
        EXPECT_EQ(conn.C.OS_State(), QNCliReady);

        TConn anyway(loop, *s, encryption, Context({"", true}), std::make_shared<TTlsSessionCache>());
        anyway.C.FPassive = 1;
        ASSERT_TRUE(anyway.Block(loop, s->RemoteDir + "/cert.bin", 0));
        EXPECT_FALSE(anyway.IsError) << anyway.C.ErrorMessage();
        EXPECT_EQ(anyway.Data, "payload");
        EXPECT_TRUE(anyway.Logged("not checked (insecure)", fDMESSTISHI));
    }
}

// A server without TLS: "explicit required" fails before USER; "explicit if offered"
// goes on in plain and says so.
TEST(DnFtpTlsVsftpdErrors, APlainServerFailsRequiredTlsAndServesOfferedTlsInPlain)
{
    TFtpServer* s = Vsftpd(TMode::None);
    if (!s)
        GTEST_SKIP() << "vsftpd is not available";
    TEventLoop loop;
    WriteFile(s->FilesDir + "/plain.bin", "plain bytes");
    auto context = Context({TestCa::Shared().CaFile(), false});

    TConn required(loop, *s, TFtpEncryption::ExplicitRequired, context, nullptr);
    required.C.FPassive = 1;
    ASSERT_TRUE(required.Block(loop, s->RemoteDir + "/plain.bin", 0));
    EXPECT_TRUE(required.IsError);
    EXPECT_TRUE(required.Sent("AUTH TLS"));
    EXPECT_FALSE(required.Sent("USER"));
    EXPECT_TRUE(required.Logged("AUTH TLS refused", fDMESSERROR));
    EXPECT_FALSE(required.C.CertificateFailed());
    EXPECT_TRUE(required.Data.empty());

    TConn offered(loop, *s, TFtpEncryption::ExplicitIfOffered, context, nullptr);
    offered.C.FPassive = 1;
    ASSERT_TRUE(offered.Block(loop, s->RemoteDir + "/plain.bin", 0));
    EXPECT_FALSE(offered.IsError) << offered.C.ErrorMessage() << " " << offered.Error;
    EXPECT_EQ(offered.Data, "plain bytes");
    EXPECT_TRUE(offered.Logged("AUTH TLS refused", fDMESSTISHI));
    EXPECT_FALSE(offered.Sent("PBSZ"));
}
