// Block downloads of the download connection against vsftpd on loopback.

#include "download/QNDownFtpcli.h"
#include "platform/EventLoop.h"
#include "tests/support/Danted.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace tq;
using namespace tq::test;

namespace {

// Runs the download connection against one vsftpd on loopback and checks, block by block, the
// bytes it delivers, the commands it sends and how it ends. The connection's callbacks fill a
// TConn, and Block pumps the event loop until the request-done callback fires. The tests then
// compare the collected data with the file written into the served folder and look for expected
// command lines. A single vsftpd is started lazily and shared by every test in the program; when
// it cannot start, each test is skipped. The cases cover passive and active mode, connection
// reuse, SOCKS 4 and 5, a missing file, a refused log-in, a symlink, and a failed write or an
// abort.
struct TVsftpd {
    TempDir Work;
    std::unique_ptr<TFtpServer> Server = StartVsftpd(Work.path());
};

TFtpServer* Vsftpd()
{
    // A function-local static, so the server starts on the first call and then serves every test
    // in the process. A null Server means it could not be started, and SetUp skips on that.
    static TVsftpd v;
    return v.Server.get();
}

// One connection as the job driver uses it.
struct TConn {
    explicit TConn(TEventLoop& loop, const TFtpServer& s) : C(loop)
    {
        C.SetClient(kQNClientFtp, &C);
        C.HostName = "127.0.0.1";
        C.Port = std::to_string(s.Port);
        C.Timeout = 10;
        // LengthAtBegin keeps -1 when no document begins; the missing-file test relies on that.
        C.OSQN_OnDocBegin = [this](TQNComponent* c) { LengthAtBegin = c->OS_FileLength(); };
        C.OSQN_OnDocData = [this](TQNComponent*, const char* p, int32_t n) {
            Data.append(p, size_t(n));
            ++Pieces;
        };
        C.OSQN_OnHeaderData = [this](TQNComponent* c) { Resume = c->FResumeSupported; };
        // Every command line sent is recorded so that Sent can look for it after the block.
        C.OSQN_OnCommand = [this](TQNComponent*, std::string& s) { Commands.push_back(s); };
        // Setting Done is what ends the PumpUntil wait in Block.
        C.OSQN_OnRequestDone = [this](TQNComponent*, TFtpRequest, int error, bool isError) {
            Done = true;
            Error = error;
            IsError = isError;
        };
    }
    // One block: from offset to the end of the file.
    bool Block(TEventLoop& loop, const std::string& path, int64_t offset)
    {
        // All per-block state is reset, so a second Block on the same connection reports only its
        // own commands and data; the reuse check for REST 123457 depends on this.
        Data.clear();
        Commands.clear();
        Pieces = 0;
        Done = false;
        LengthAtBegin = -1;
        C.HostFileName = path;
        // The start offset is passed as a decimal string, e.g. 123457 becomes "123457".
        C.OS_RangeBegin(std::to_string(offset));
        C.StartRequest();
        // Returns false when the request is not done within 30 seconds; a true result says nothing
        // about success, which IsError tells.
        return loop.PumpUntil([&] { return Done; }, std::chrono::seconds(30));
    }
    bool Sent(const std::string& line) const
    {
        // A trailing '*' makes the pattern a prefix match: "PORT*" matches any line that starts
        // with "PORT". Any other pattern must match a whole line. Only presence is checked, not
        // order.
        for (const std::string& c : Commands)
            if (c == line || (line.back() == '*' && c.rfind(line.substr(0, line.size() - 1), 0) == 0))
                return true;
        return false;
    }

    TQNDNFtpClient C;
    std::string Data;
    std::vector<std::string> Commands;
    int Pieces = 0;
    int64_t LengthAtBegin = -1;
    int Resume = -1;
    bool Done = false;
    int Error = -1;
    bool IsError = false;
};

// On a mismatch it reports both sizes and the first differing index. For got "abc" and want "abd"
// the index is 2; when one string is a prefix of the other, the index is the shorter length.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << i;
}

class DnFtpVsftpd : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        S = Vsftpd();
        if (!S)
            GTEST_SKIP() << "vsftpd is not available";
    }
    // A file in the served folder; its remote path.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        // FilesDir is the served folder on the local disk, and RemoteDir is that same folder as
        // the server names it.
        WriteFile(S->FilesDir + "/" + name, bytes);
        return S->RemoteDir + "/" + name;
    }
    TFtpServer* S = nullptr;
    TEventLoop Loop;
};

} // namespace

TEST_P(DnFtpVsftpd, BlocksFromAnOffsetAreByteExactAndTheConnectionIsReused)
{
    // The parameter selects passive (true) or active (false) data connections, and each mode uses
    // its own file name.
    const bool passive = GetParam();
    const std::string content = PatternBytes(300000, 7);
    const std::string path = Put(passive ? "blk-p.bin" : "blk-a.bin", content);
    TConn conn(Loop, *S);
    conn.C.FPassive = passive ? 1 : 0;

    // From offset 123457 the block must carry the last 300000 - 123457 = 176543 bytes.
    ASSERT_TRUE(conn.Block(Loop, path, 123457));
    ASSERT_FALSE(conn.IsError) << conn.Error << " " << conn.C.ErrorMessage();
    EXPECT_EQ(conn.Error, 0);
    EXPECT_TRUE(SameBytes(conn.Data, content.substr(123457)));
    EXPECT_EQ(conn.LengthAtBegin, 300000) << "size from SIZE";
    EXPECT_EQ(conn.Resume, 1);
    // REST 300 and REST 0 are both expected besides the real REST 123457, and Resume must be
    // reported as 1.
    EXPECT_TRUE(conn.Sent("REST 300"));
    EXPECT_TRUE(conn.Sent("REST 0"));
    EXPECT_TRUE(conn.Sent("TYPE I"));
    // vsftpd offers SIZE and MDTM: no listing.
    EXPECT_TRUE(conn.Sent("FEAT"));
    EXPECT_TRUE(conn.Sent("SIZE " + path));
    EXPECT_FALSE(conn.Sent("LIST*"));
    EXPECT_TRUE(conn.Sent("MDTM " + path));
    struct stat st {};
    // The local file's modification time is what MDTM must have yielded in FServerFileTime.
    ASSERT_EQ(::stat((S->FilesDir + "/" + (passive ? "blk-p.bin" : "blk-a.bin")).c_str(), &st), 0);
    EXPECT_EQ(conn.C.FServerFileTime, int64_t(st.st_mtime));
    EXPECT_TRUE(conn.Sent("REST 123457"));
    EXPECT_TRUE(conn.Sent("RETR " + path));
    EXPECT_FALSE(conn.Sent("CWD*"));
    EXPECT_TRUE(conn.Sent(passive ? "EPSV" : "PORT*"));  // vsftpd takes EPSV: no PASV needed
    EXPECT_FALSE(conn.Sent(passive ? "PORT*" : "EPSV"));
    EXPECT_FALSE(conn.Sent("PASV"));
    // The connection must be back in the ready state, or the second Block below could not reuse
    // it.
    EXPECT_EQ(conn.C.OS_State(), QNCliReady);
    // 176543 bytes in fewer than 100 callbacks means more than about 1.7 KB per piece on average.
    EXPECT_LT(conn.Pieces, 100) << "data come in large pieces";

    // The driver starts the next block on the same connection.
    ASSERT_TRUE(conn.Block(Loop, path, 0));
    ASSERT_FALSE(conn.IsError) << conn.Error << " " << conn.C.ErrorMessage();
    EXPECT_TRUE(SameBytes(conn.Data, content));
    // The second block starts at 0, so the earlier REST 123457 must not show up in its fresh
    // command list.
    EXPECT_FALSE(conn.Sent("REST 123457"));
}

// Test names end in Passive or Active according to the bool parameter.
INSTANTIATE_TEST_SUITE_P(PassiveAndActive, DnFtpVsftpd, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Passive" : "Active"; });

class DnFtpVsftpdErrors : public DnFtpVsftpd {};

TEST_F(DnFtpVsftpdErrors, AMissingFileIsNotFoundFromTheServersReply)
{
    TConn conn(Loop, *S);
    conn.C.FPassive = 1;
    ASSERT_TRUE(conn.Block(Loop, S->RemoteDir + "/no-such-file.bin", 0));
    EXPECT_TRUE(conn.IsError);
    // 550 is the server's reply code, passed through as the error.
    EXPECT_EQ(conn.Error, 550);
    EXPECT_TRUE(conn.Sent("SIZE " + S->RemoteDir + "/no-such-file.bin"));
    EXPECT_TRUE(conn.C.OS_NotFound());
    EXPECT_EQ(conn.LengthAtBegin, -1) << "no document began";
    EXPECT_TRUE(conn.Data.empty());

    // A refused log-in fails the block but is no missing file.
    TConn bad(Loop, *S);
    bad.C.UserName = S->BadUser;
    bad.C.PassWord = "x";
    ASSERT_TRUE(bad.Block(Loop, S->RemoteDir + "/no-such-file.bin", 0));
    EXPECT_TRUE(bad.IsError);
    // A log-in failure must not be taken as a missing file, even though the requested file is also
    // missing.
    EXPECT_FALSE(bad.C.OS_NotFound());
}

TEST_F(DnFtpVsftpdErrors, ALinkIsSizedBySizeNotByItsListingLine)
{
    // The listing shows the link with the length of its target's name.
    const std::string content = PatternBytes(5000, 3);
    Put("link-target.bin", content);
    const std::string link = S->FilesDir + "/link.bin";
    // create_symlink throws if the link already exists, and the shared server's folder outlives
    // each test.
    std::filesystem::remove(link);
    // The relative target keeps the link valid inside the served folder. Its listing size would be
    // 15, the length of "link-target.bin", while SIZE must give 5000.
    std::filesystem::create_symlink("link-target.bin", link);
    const std::string path = S->RemoteDir + "/link.bin";
    TConn conn(Loop, *S);
    conn.C.FPassive = 1;
    ASSERT_TRUE(conn.Block(Loop, path, 1000));
    ASSERT_FALSE(conn.IsError) << conn.Error << " " << conn.C.ErrorMessage();
    EXPECT_TRUE(conn.Sent("SIZE " + path));
    EXPECT_EQ(conn.LengthAtBegin, 5000);
    EXPECT_TRUE(SameBytes(conn.Data, content.substr(1000)));
}

TEST_F(DnFtpVsftpdErrors, AFailedWriteOrAnAbortEndsTheBlockAsFailed)
{
    // 4 << 20 is 4194304 bytes, far more than one data piece, so stopping after the first piece is
    // observable.
    const std::string path = Put("abort.bin", PatternBytes(4 << 20, 5));
    struct Case {
        const char* Name;
        bool Throw;
    };
    for (const Case c : {Case{"disk write fails", true}, Case{"driver aborts", false}}) {
        SCOPED_TRACE(c.Name);
        TConn conn(Loop, *S);
        conn.C.FPassive = 1;
        std::vector<std::string> shown;
        conn.C.onDisplayMess = [&](TQNComponent*, const std::string& m, TDisplayMessTypeDef) { shown.push_back(m); };
        int pieces = 0;
        // This replaces TConn's data handler, so conn.Data stays empty here and pieces is counted
        // instead.
        conn.C.OSQN_OnDocData = [&](TQNComponent* me, const char*, int32_t) {
            ++pieces;
            if (c.Throw)
                throw std::runtime_error("disk full");
            // Reached only when Throw is false: the handler aborts the request itself.
            me->AbortRequest();
        };
        ASSERT_TRUE(conn.Block(Loop, path, 0));
        EXPECT_TRUE(conn.IsError);
        EXPECT_EQ(pieces, 1) << "nothing arrives after the stop";
        // Only the thrown exception sets a stop reason; the abort leaves it at 0.
        EXPECT_EQ(conn.C.StopReason, c.Throw ? kStopDiskWrite : 0);
        // The error message must be shown exactly once for the write failure and never for the
        // abort.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Disk Write Drror!"), c.Throw ? 1 : 0);
        EXPECT_FALSE(conn.C.OS_NotFound());
        EXPECT_EQ(conn.C.OS_State(), QNCliReady);
    }
}

// Through SOCKS the data connection is always passive and goes through the same
// SOCKS server to the control connection's peer.
TEST_F(DnFtpVsftpdErrors, BlocksThroughDantedSocks4And5)
{
    Danted danted;
    ASSERT_TRUE(danted.Start()) << danted.Why();
    const std::string content = PatternBytes(200000, 9);
    const std::string path = Put("socks.bin", content);
    for (TFtpConnectionType type : {ftpSocks4, ftpSocks5}) {
        SCOPED_TRACE(type == ftpSocks4 ? "SOCKS 4" : "SOCKS 5");
        TConn conn(Loop, *S);
        conn.C.SocksServer = "127.0.0.1";
        conn.C.SocksPort = std::to_string(danted.Port());
        conn.C.SetConnectionType(type);
        // Active mode is asked for on purpose; finding EPSV and no PORT below shows that SOCKS
        // overrides it.
        conn.C.FPassive = 0;
        ASSERT_TRUE(conn.Block(Loop, path, 4097));
        // On failure the SOCKS server's log is printed next to the client's error.
        ASSERT_FALSE(conn.IsError) << conn.Error << " " << conn.C.ErrorMessage() << "\n" << danted.Log();
        EXPECT_TRUE(SameBytes(conn.Data, content.substr(4097)));
        EXPECT_TRUE(conn.Sent("EPSV"));  // vsftpd takes it: no PASV needed
        EXPECT_FALSE(conn.Sent("PORT*"));
    }
}
