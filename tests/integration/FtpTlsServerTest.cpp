// The FTP client over TLS against real servers started here on 127.0.0.1 with a
// certificate of the test CA: vsftpd in explicit (AUTH TLS) and implicit mode, both
// requiring TLS for the log-in and for data and requiring data connections to resume
// the control connection's session, and pyftpdlib's TLS handler (explicit), each in
// passive and active mode: log-in, listing, upload, append, download and resume.

#include "ftp/QNFtpClient.h"
#include "platform/EventLoop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestCa.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using TMode = TFtpServerTls::TMode;

struct TCase {
    const char* Server;   // "vsftpd" or "pyftpdlib"
    TMode Mode;
    bool Passive;
};

std::string CaseName(const testing::TestParamInfo<TCase>& i) {
    return std::string(i.param.Server) + (i.param.Mode == TMode::Implicit ? "_implicit" : "_explicit") +
           (i.param.Passive ? "_passive" : "_active");
}

// One server of each kind for the whole run; each test works in a folder of its own.
struct TServers {
    TempDir Work;
    std::unique_ptr<TFtpServer> VsExplicit, VsImplicit, PyExplicit;
    TServers() {
        if (!TestCa::Shared().Ok()) return;
        const TFtpServerTls explicitTls{TMode::Explicit, TestCa::Shared().PemFile(TestCa::TCert::Server)};
        const TFtpServerTls implicitTls{TMode::Implicit, explicitTls.PemFile};
        for (const char* d : {"/ve", "/vi", "/pe"}) fs::create_directories(Work.path() + d);
        VsExplicit = StartVsftpd(Work.path() + "/ve", explicitTls);
        VsImplicit = StartVsftpd(Work.path() + "/vi", implicitTls);
        PyExplicit = StartPyftpdlib(Work.path() + "/pe", explicitTls);
    }
    TFtpServer* Get(const TCase& c) {
        if (std::string(c.Server) == "pyftpdlib") return PyExplicit.get();
        return c.Mode == TMode::Implicit ? VsImplicit.get() : VsExplicit.get();
    }
};

TServers& Servers() {
    static TServers servers;
    return servers;
}

testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << i;
}

class FtpTlsServer : public testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        if (!TestCa::Shared().Ok()) GTEST_SKIP() << TestCa::Shared().Why();
        Server = Servers().Get(GetParam());
        if (!Server) GTEST_SKIP() << GetParam().Server << " with TLS is not available";
        static int counter = 0;
        Folder = "tls" + std::to_string(++counter);
        Local = Server->FilesDir + "/" + Folder;
        fs::create_directories(Local);
        chmod(Local.c_str(), 0777);
        Remote = (Server->RemoteDir == "/" ? "" : Server->RemoteDir) + "/" + Folder;
        Client = std::make_unique<TQNFtpClient>(Loop);
        Client->HostName = "127.0.0.1";
        Client->Port = std::to_string(Server->Port);
        Client->UserName = Server->User;
        Client->PassWord = Server->Password;
        Client->SetPassiveMode(GetParam().Passive);
        Client->Timeout = 10;
        Client->OnDisplay = [this](TCustomFtpCli&, std::string& m) {
            Shown.push_back(m);
            if (getenv("TQ_FTP_TRACE")) fprintf(stderr, "%s\n", m.c_str());
        };
        const TFtpEncryption encryption =
            GetParam().Mode == TMode::Implicit ? TFtpEncryption::Implicit : TFtpEncryption::ExplicitRequired;
        std::string error;
        ASSERT_TRUE(Client->SetupTls(encryption, {TestCa::Shared().CaFile(), false}, error)) << error;
        ASSERT_TRUE(Client->Connect()) << Client->ErrorMessage();
        ASSERT_TRUE(Client->RunAndWait([&] { Client->TypeBinaryAsync(); })) << Client->ErrorMessage();
    }
    void TearDown() override {
        if (Client) Client->RunAndWait([&] { Client->QuitAsync(); });
    }
    bool Run(void (TCustomFtpCli::*op)(), const std::string& local, const std::string& remoteName) {
        Client->SetLocalFileName(local);
        Client->HostFileName = Remote + "/" + remoteName;
        return Client->RunAndWait([&] { (Client.get()->*op)(); });
    }
    int Count(const std::string& part) const {
        return int(std::count_if(Shown.begin(), Shown.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }

    TEventLoop Loop;
    TempDir Mine;
    TFtpServer* Server = nullptr;
    std::string Folder, Local, Remote;
    std::unique_ptr<TQNFtpClient> Client;
    std::vector<std::string> Shown;
};

TEST_P(FtpTlsServer, ListUploadAppendDownloadAndResume) {
    EXPECT_TRUE(Client->ControlTls());
    EXPECT_TRUE(Client->DataTls());
    EXPECT_EQ(Count("TLS established: TLSv1."), 1);

    // Sizes around the pieces the client moves, and an empty file.
    const std::string big = PatternBytes(3 * 1024 * 1024 + 17, 5);
    const std::string small = "just a few bytes\n";
    WriteFile(Mine.file("big.bin"), big);
    WriteFile(Mine.file("small.txt"), small);
    WriteFile(Mine.file("empty"), "");
    ASSERT_TRUE(Run(&TCustomFtpCli::PutAsync, Mine.file("big.bin"), "big.bin")) << Client->ErrorMessage();
    EXPECT_TRUE(SameBytes(ReadFile(Local + "/big.bin"), big));
    ASSERT_TRUE(Run(&TCustomFtpCli::PutAsync, Mine.file("small.txt"), "small.txt")) << Client->ErrorMessage();
    EXPECT_EQ(ReadFile(Local + "/small.txt"), small);
    ASSERT_TRUE(Run(&TCustomFtpCli::PutAsync, Mine.file("empty"), "empty")) << Client->ErrorMessage();
    EXPECT_TRUE(fs::exists(Local + "/empty"));
    EXPECT_EQ(fs::file_size(Local + "/empty"), 0u);
    ASSERT_TRUE(Run(&TCustomFtpCli::AppendAsync, Mine.file("small.txt"), "small.txt")) << Client->ErrorMessage();
    EXPECT_EQ(ReadFile(Local + "/small.txt"), small + small);

    std::string listing;
    Client->DisplayFileFlag = true;
    Client->SetDisplayFileMode(1);
    Client->OnDisplayFile = [&](TCustomFtpCli&, std::string& t) { listing += t; };
    Client->HostFileName = Remote;
    ASSERT_TRUE(Client->Dir()) << Client->ErrorMessage();
    Client->DisplayFileFlag = false;
    EXPECT_NE(listing.find("big.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("small.txt"), std::string::npos) << listing;

    ASSERT_TRUE(Run(&TCustomFtpCli::GetAsync, Mine.file("down.bin"), "big.bin")) << Client->ErrorMessage();
    EXPECT_TRUE(SameBytes(ReadFile(Mine.file("down.bin")), big));

    // Resume: REST with the local length, then the rest of the file.
    WriteFile(Mine.file("part.bin"), big.substr(0, 1234567));
    ASSERT_TRUE(Run(&TCustomFtpCli::RestGetAsync, Mine.file("part.bin"), "big.bin")) << Client->ErrorMessage();
    EXPECT_TRUE(SameBytes(ReadFile(Mine.file("part.bin")), big));
    EXPECT_EQ(Client->BytesMoved(), int64_t(big.size()) - 1234567);

    // PBSZ/PROT were sent once; every data connection resumed the control session
    // (vsftpd refuses those that do not).
    EXPECT_EQ(Count("> PROT P"), 1);
    const int data = Count("! Data connection: TLSv1.");
    EXPECT_EQ(data, 7);
    if (std::string(GetParam().Server) == "vsftpd") {
        EXPECT_EQ(Count("session resumed"), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsServer,
                         testing::Values(TCase{"vsftpd", TMode::Explicit, true}, TCase{"vsftpd", TMode::Explicit, false},
                                         TCase{"vsftpd", TMode::Implicit, true}, TCase{"vsftpd", TMode::Implicit, false},
                                         TCase{"pyftpdlib", TMode::Explicit, true},
                                         TCase{"pyftpdlib", TMode::Explicit, false}),
                         CaseName);

} // namespace
} // namespace tq::test
