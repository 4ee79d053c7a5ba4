/*
 * Tests the TLS layer of TTcpSocket against a TLS server built from TTcpSockets on the same
 * TEventLoop, and against a SOCKS5 proxy and nginx when those can be started. TlsServer accepts
 * each connection, starts server-side TLS (after reading an exact plaintext prefix if asked to),
 * sends an optional greeting, and then echoes or only collects what it reads into a ServerPeer.
 * Client records every callback code and an ordered list of events. Each test connects, calls
 * StartTls with a TTlsStart built by Start, and pumps the loop until a predicate holds, because
 * results only appear once the loop raises callbacks. A code of 1 means "not raised yet", so
 * predicates can wait for a real result, where 0 means success.
 */
#include "platform/TcpSocket.h"
#include "platform/TlsContext.h"

#include "tests/support/Danted.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestCa.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using TCert = TestCa::TCert;

// Every certificate, key and CA file comes from the one shared test CA, and SetUp skips a test
// when that CA is not Ok.
const TestCa& Ca()
{
    return TestCa::Shared();
}

// A failed Create is recorded as a test failure with its error text, but the null context is still
// returned. When `only` is set, the lowest and highest version are both set to it, so the
// handshake can use no other version.
std::shared_ptr<TTlsContext> ClientContext(const TTlsTrust& trust, std::optional<TTlsVersion> only = {})
{
    std::string error;
    auto ctx = TTlsContext::Create(trust, &error);
    EXPECT_TRUE(ctx) << error;
    if (ctx && only)
        ctx->SetVersions(*only, *only);
    return ctx;
}

std::shared_ptr<TTlsContext> TrustingTestCa(std::optional<TTlsVersion> only = {})
{
    // The second field is false here, and the tests' insecure trust sets it to true, so this
    // context verifies against the test CA's file.
    return ClientContext(TTlsTrust{Ca().CaFile(), false}, only);
}

// With no cache and an empty key, the connection neither stores nor looks up a session.
TTlsStart Start(std::shared_ptr<TTlsContext> ctx, const std::string& name,
                std::shared_ptr<TTlsSessionCache> sessions = nullptr, const std::string& key = "")
{
    TTlsStart s;
    s.Context = std::move(ctx);
    s.ServerName = name;
    s.Sessions = std::move(sessions);
    s.SessionKey = key;
    return s;
}

// The server side of one accepted connection.
struct ServerPeer {
    std::unique_ptr<TTcpSocket> socket;
    std::string received;
    // Starts at 1 because 0 is the success code and errors are nonzero codes.
    int tlsStarted = 1;
    // Counted rather than flagged, so that a second OnSessionClosed would show up.
    int closed = 0;
    // Stays -1 until OnSessionClosed stores its code.
    int closeError = -1;
    // Set when Receive returns 0 after TLS, which is the peer's clean end of stream.
    bool eof = false;
    // Only errors other than EAGAIN are kept, because EAGAIN just means nothing more to read for
    // now.
    int readError = 0;
};

// A TLS server made of TTcpSockets on 127.0.0.1 (any free port): every accepted socket
// starts TLS with the certificate chosen, then sends `greeting` and echoes (or collects)
// what it reads.
class TlsServer {
public:
    // The setters return *this, so a test can chain them, as in
    // TlsOptions().Only(v).Greeting("hello").
    struct Options {
        TCert cert = TCert::Server;
        std::optional<TTlsVersion> only;
        bool echo = true;
        std::string greeting;
        bool closeAfterGreeting = false;
        size_t plainFirst = 0;  // plaintext bytes read before TLS starts (an "AUTH TLS")

        Options& Cert(TCert c) { cert = c; return *this; }
        Options& Only(TTlsVersion v) { only = v; return *this; }
        Options& Collect() { echo = false; return *this; }
        // thenClose closes the socket right after queuing the greeting, which gives the client a
        // burst followed by a clean TLS close.
        Options& Greeting(std::string g, bool thenClose = false) { greeting = std::move(g); closeAfterGreeting = thenClose; return *this; }
        Options& PlainFirst(size_t n) { plainFirst = n; return *this; }
    };

    // The server context uses the certificate and key files of the chosen test certificate.
    // Listening on port "0" lets the system choose a free port, which Port reads back.
    TlsServer(TEventLoop& loop, Options options) : listener_(loop), options_(std::move(options))
    {
        std::string error;
        context_ = TTlsContext::CreateServer(Ca().CertFile(options_.cert), Ca().KeyFile(options_.cert), &error);
        EXPECT_TRUE(context_) << error;
        if (context_ && options_.only)
            context_->SetVersions(*options_.only, *options_.only);
        // Each pending connection on the listener runs Accept.
        listener_.OnSessionAvailable = [this](int) { Accept(); };
        listener_.Listen("127.0.0.1", "0");
    }
    int Port() const { return listener_.LocalPort(); }
    // One entry per accepted connection, in accept order. Tests look at [0] or back().
    std::vector<std::unique_ptr<ServerPeer>> peers;

private:
    // All callbacks are set before StartTls is called. p and s are raw pointers into the
    // ServerPeer that `peers` owns through a unique_ptr, so they keep their address when the
    // vector grows.
    void Accept()
    {
        auto peer = std::make_unique<ServerPeer>();
        peer->socket = listener_.Accept();
        ASSERT_TRUE(peer->socket);
        ServerPeer* p = peer.get();
        TTcpSocket* s = p->socket.get();
        // The greeting is sent only after a successful handshake. On failure the code is only
        // recorded.
        s->OnTlsStarted = [this, p, s](int error) {
            p->tlsStarted = error;
            if (error)
                return;
            if (!options_.greeting.empty())
                s->Send(options_.greeting);
            if (options_.closeAfterGreeting)
                s->Close();
        };
        // Before TLS starts, at most plainFirst minus the bytes already received are read. For
        // example, with plainFirst 10 and 4 bytes in, at most 6 are asked for, so the client's
        // handshake bytes stay on the socket for the TLS layer.
        s->OnDataAvailable = [this, p, s](int) {
            // Up to 256 KiB is read per Receive, reused within this event.
            std::vector<char> buf(256 * 1024);
            if (!s->TlsStarted()) {
                // Exactly the plaintext part: what follows it is the client's handshake.
                size_t want = options_.plainFirst - p->received.size();
                ssize_t n = s->Receive(buf.data(), std::min(want, buf.size()));
                if (n > 0)
                    p->received.append(buf.data(), size_t(n));
                if (p->received.size() == options_.plainFirst)
                    s->StartTls(TTlsStart{context_, "", nullptr, "", nullptr});
                return;
            }
            ssize_t n;
            // The loop drains everything readable in this event. A result of 0 then means a clean
            // end, and a negative result with EAGAIN means the data ran out for now.
            while ((n = s->Receive(buf.data(), buf.size())) > 0) {
                p->received.append(buf.data(), size_t(n));
                if (options_.echo)
                    s->Send(std::string_view(buf.data(), size_t(n)));
            }
            if (n == 0)
                p->eof = true;
            else if (s->LastError() != EAGAIN)
                p->readError = s->LastError();
        };
        s->OnSessionClosed = [p](int error) {
            ++p->closed;
            p->closeError = error;
        };
        // With no plaintext prefix the handshake starts at once. Otherwise OnDataAvailable starts
        // it once the prefix is complete.
        if (options_.plainFirst == 0)
            s->StartTls(TTlsStart{context_, "", nullptr, "", nullptr});
        peers.push_back(std::move(peer));
    }

    TTcpSocket listener_;
    Options options_;
    std::shared_ptr<TTlsContext> context_;
};

using TlsOptions = TlsServer::Options;

// A client socket with everything it saw.
struct Client {
    // The callbacks only record codes and event strings. Reading is done in Read.
    explicit Client(TEventLoop& loop) : s(loop)
    {
        s.OnSessionConnected = [this](int e) { connected = e; };
        s.OnTlsStarted = [this](int e) {
            tlsStarted = e;
            events.push_back("tls:" + std::to_string(e));
        };
        s.OnSessionClosed = [this](int e) {
            ++closed;
            closeError = e;
            events.push_back("closed:" + std::to_string(e));
        };
        s.OnDataSent = [this](int e) { sentError = e; };
        s.OnDataAvailable = [this](int) { Read(); };
    }
    // With onePerEvent set, only one Receive of `piece` bytes is made per event, so any data left
    // over must be announced again by a later OnDataAvailable. A result of 0 is recorded as "eof"
    // and a non-EAGAIN error as readError. onRead runs at the end of every event, after the error
    // handling.
    void Read()
    {
        ++readable;
        std::vector<char> buf(piece);
        ssize_t n;
        do {
            n = s.Receive(buf.data(), buf.size());
            if (n > 0)
                data.append(buf.data(), size_t(n));
        } while (n > 0 && !onePerEvent);
        if (n == 0) {
            eof = true;
            events.push_back("eof");
        } else if (n < 0 && s.LastError() != EAGAIN) {
            readError = s.LastError();
        }
        if (onRead)
            onRead();
    }

    TTcpSocket s;
    // The ordered record of "tls:<code>", "eof" and "closed:<code>". Some tests compare it as a
    // whole.
    std::vector<std::string> events;
    std::string data;
    // connected and tlsStarted start at 1 (not raised yet). closeError is -1 until a close is
    // recorded.
    int connected = 1, tlsStarted = 1, closed = 0, closeError = -1, sentError = 0, readable = 0, readError = 0;
    bool eof = false;
    size_t piece = 512 * 1024;   // the callers read 512 KiB at a time
    bool onePerEvent = false;    // one Receive per OnDataAvailable
    std::function<void()> onRead;
};

class TlsSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Ca().Ok())
            GTEST_SKIP() << Ca().Why();
    }
    // Runs the loop until pred returns true or t passes. The ASSERT_TRUE around it shows that the
    // result tells whether pred held.
    bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds t = 20s) { return loop.PumpUntil(pred, t); }
    // The predicate is never true, so the loop runs for the whole time and late callbacks get a
    // chance to fire. Tests use this to check that something does not happen.
    void Settle(std::chrono::milliseconds t = 150ms) { loop.PumpUntil([] { return false; }, t); }

    // Waits for OnSessionConnected and requires its code to be 0. An ASSERT here only ends this
    // helper, not the calling test.
    void Connect(Client& c, int port, const std::string& host = "127.0.0.1")
    {
        c.s.Connect(host, std::to_string(port));
        ASSERT_TRUE(Pump([&] { return c.connected != 1; }));
        ASSERT_EQ(c.connected, 0);
    }
    // Connects and starts TLS; returns OnTlsStarted's code.
    int ConnectTls(Client& c, int port, const TTlsStart& start)
    {
        // This always connects to 127.0.0.1. The name in `start` is used only for the certificate
        // check and SNI.
        Connect(c, port);
        c.s.StartTls(start);
        EXPECT_EQ(c.tlsStarted, 1);  // posted, never raised inside StartTls
        // Waits for the posted handshake result. The function returns that code whether it is a
        // success or a failure.
        EXPECT_TRUE(Pump([&] { return c.tlsStarted != 1; }));
        return c.tlsStarted;
    }

    TEventLoop loop;
};

TEST_F(TlsSocketTest, HandshakeOverTls12And13CarriesMiBsBothWays)
{
    // 6 << 20 is 6 MiB. The server echoes it, so the client gets it back only if both directions
    // carried it intact.
    const std::string payload = PatternBytes(6 << 20, 7);
    for (TTlsVersion v : {TTlsVersion::Tls12, TTlsVersion::Tls13}) {
        SCOPED_TRACE(v == TTlsVersion::Tls12 ? "TLS 1.2" : "TLS 1.3");
        // Pinning the server to one version while the client allows both makes the negotiated
        // version the one under test.
        TlsServer server(loop, TlsOptions().Only(v));
        Client c(loop);
        Connect(c, server.Port());
        c.s.StartTls(Start(TrustingTestCa(), "localhost"));
        c.s.Send(payload);  // queued during the handshake, sent encrypted after it
        ASSERT_TRUE(Pump([&] { return c.tlsStarted != 1; }));
        ASSERT_EQ(c.tlsStarted, 0) << c.s.ErrorText(c.tlsStarted);
        EXPECT_TRUE(c.s.TlsEstablished());
        EXPECT_EQ(c.s.TlsVersion(), v == TTlsVersion::Tls12 ? "TLSv1.2" : "TLSv1.3");
        // The negotiated cipher name is expected to contain "GCM".
        EXPECT_NE(c.s.TlsCipher().find("GCM"), std::string::npos) << c.s.TlsCipher();
        ASSERT_TRUE(Pump([&] { return c.data.size() >= payload.size(); }));
        EXPECT_TRUE(c.data == payload);
        ASSERT_EQ(server.peers.size(), 1u);
        EXPECT_TRUE(server.peers[0]->received == payload);
        // The server saw the name the client gave, so the client sent SNI.
        EXPECT_EQ(server.peers[0]->socket->TlsServerNameSeen(), "localhost");  // SNI sent
        EXPECT_EQ(c.sentError, 0);
    }
}

TEST_F(TlsSocketTest, IpLiteralsAreCheckedAgainstTheCertificateAndNotSentAsSni)
{
    // The bracketed IPv6 form must also be treated as an address, not as a host name.
    for (std::string name : {"127.0.0.1", "::1", "[::1]"}) {
        SCOPED_TRACE(name);
        TlsServer server(loop, TlsOptions().Greeting("hi"));
        Client c(loop);
        // Verification passes with an address as the name, so the test server certificate is
        // accepted for each of these addresses.
        ASSERT_EQ(ConnectTls(c, server.Port(), Start(TrustingTestCa(), name)), 0) << c.s.ErrorText(c.tlsStarted);
        ASSERT_TRUE(Pump([&] { return c.data == "hi"; }));
        // An empty name seen by the server shows that no SNI was sent for an address.
        EXPECT_EQ(server.peers[0]->socket->TlsServerNameSeen(), "");
    }
}

// The server sends a burst at once and the reader takes small pieces, one per event:
// what OpenSSL has already read and decrypted must still be announced.
TEST_F(TlsSocketTest, DataHeldInsideOpenSslStillRaisesDataAvailable)
{
    // 3 << 20 bytes read 1000 at a time, one read per event, takes 3146 events. Each one after the
    // first depends on the socket announcing data it already holds decrypted.
    const std::string burst = PatternBytes(3 << 20, 3);
    TlsServer server(loop, TlsOptions().Greeting(burst, true));
    Client c(loop);
    c.piece = 1000;
    c.onePerEvent = true;
    ASSERT_EQ(ConnectTls(c, server.Port(), Start(TrustingTestCa(), "localhost")), 0);
    // The server closes after the burst, so the close arrives only after all the data has been
    // delivered.
    ASSERT_TRUE(Pump([&] { return c.closed > 0; }));
    EXPECT_TRUE(c.data == burst) << c.data.size() << " of " << burst.size();
    EXPECT_TRUE(c.eof);
    EXPECT_EQ(c.closeError, 0);  // close_notify: a clean end
    // The close is the last event, after the "eof" that Read records.
    EXPECT_EQ(c.events.back(), "closed:0");
}

TEST_F(TlsSocketTest, SessionsResumeThroughTheCacheAndFromAnotherSocket)
{
    for (TTlsVersion v : {TTlsVersion::Tls12, TTlsVersion::Tls13}) {
        SCOPED_TRACE(v == TTlsVersion::Tls12 ? "TLS 1.2" : "TLS 1.3");
        TlsServer server(loop, TlsOptions().Only(v).Greeting("hello"));
        auto ctx = TrustingTestCa();
        auto cache = std::make_shared<TTlsSessionCache>();
        // The key is the test's own choice. It only has to be the same for the connections that
        // should share a session.
        const std::string key = "localhost:" + std::to_string(server.Port());

        // A TLS 1.3 session arrives after the handshake, with the first data read.
        Client first(loop);
        ASSERT_EQ(ConnectTls(first, server.Port(), Start(ctx, "localhost", cache, key)), 0);
        // The test waits for the cache as well as the greeting, because with TLS 1.3 the session
        // only turns up after the handshake.
        ASSERT_TRUE(Pump([&] { return first.data == "hello" && cache->Has(key); }));
        EXPECT_FALSE(first.s.TlsSessionReused());

        Client second(loop);
        ASSERT_EQ(ConnectTls(second, server.Port(), Start(ctx, "localhost", cache, key)), 0);
        // Reuse is known as soon as the handshake has finished.
        EXPECT_TRUE(second.s.TlsSessionReused());
        ASSERT_TRUE(Pump([&] { return second.data == "hello"; }));

        // FTP: every data connection resumes its control connection's session (which
        // has no cache of its own here), one after another, as vsftpd demands.
        Client control(loop);
        ASSERT_EQ(ConnectTls(control, server.Port(), Start(ctx, "localhost")), 0);
        ASSERT_TRUE(Pump([&] { return control.data == "hello"; }));
        // Four data connections in a row, each borrowing the session of the same control
        // connection.
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE(n);
            Client data(loop);
            TTlsStart share = Start(ctx, "localhost");
            // Sessions are shared straight from another live socket, with no TTlsSessionCache
            // involved.
            share.ShareSessionOf = &control.s;
            ASSERT_EQ(ConnectTls(data, server.Port(), share), 0);
            EXPECT_TRUE(data.s.TlsSessionReused());
            // The test waits for the server's own handshake result, so that the server-side reuse
            // check below reads a finished state.
            ASSERT_TRUE(Pump([&] { return data.data == "hello" && server.peers.back()->tlsStarted == 0; }));
            EXPECT_TRUE(server.peers.back()->socket->TlsSessionReused());  // what vsftpd checks
            // Each data connection is closed and its close awaited before the next one starts.
            data.s.Close();
            ASSERT_TRUE(Pump([&] { return data.closed > 0; }));
        }

        // A session of another context is never offered: an insecure connection's session
        // must not let a verifying one skip its checks, nor the other way round.
        Client other(loop);
        // ClientContext({"", true}) is an insecure context. It uses the same cache and key, yet
        // gets a full handshake.
        ASSERT_EQ(ConnectTls(other, server.Port(), Start(ClientContext({"", true}), "localhost", cache, key)), 0);
        EXPECT_FALSE(other.s.TlsSessionReused());
    }
}

TEST_F(TlsSocketTest, CleanShutdownBothWaysAndTruncationIsAnError)
{
    enum How { ClientCloses, ServerCloses, ServerVanishes };
    for (How how : {ClientCloses, ServerCloses, ServerVanishes}) {
        // The three endings are a clean close by the client, a clean close by the server, and the
        // server socket destroyed without a close.
        SCOPED_TRACE(how);
        TlsServer server(loop, TlsOptions().Collect().Greeting("data"));
        Client c(loop);
        ASSERT_EQ(ConnectTls(c, server.Port(), Start(TrustingTestCa(), "localhost")), 0);
        // The test waits for the greeting so that the handshake has finished and data has flowed
        // before it ends the connection.
        ASSERT_TRUE(Pump([&] { return c.data == "data" && !server.peers.empty(); }));
        ServerPeer& peer = *server.peers[0];
        switch (how) {
        case ClientCloses:
            c.s.Send("last words");
            c.s.Close();  // the queue, then close_notify
            ASSERT_TRUE(Pump([&] { return peer.closed > 0 && c.closed > 0; }));
            // The data queued before Close reached the server before the close did.
            EXPECT_EQ(peer.received, "last words");
            EXPECT_TRUE(peer.eof);
            EXPECT_EQ(peer.closeError, 0);
            EXPECT_EQ(c.closeError, 0);
            break;
        case ServerCloses:
            peer.socket->Close();
            ASSERT_TRUE(Pump([&] { return c.closed > 0; }));
            // The exact order: the handshake, the end of data, then a clean close.
            EXPECT_EQ(c.events, (std::vector<std::string>{"tls:0", "eof", "closed:0"}));
            break;
        case ServerVanishes:
            // The destructor sends no close_notify: the stream may have been cut short.
            peer.socket.reset();
            ASSERT_TRUE(Pump([&] { return c.closed > 0; }));
            EXPECT_FALSE(c.eof);
            // A cut stream is reported with the same code on the read and on the close, and no eof
            // is recorded.
            EXPECT_EQ(c.readError, kErrTlsTruncated);
            EXPECT_EQ(c.closeError, kErrTlsTruncated);
            EXPECT_EQ(c.data, "data");
            EXPECT_NE(c.s.ErrorText(kErrTlsTruncated).find("close_notify"), std::string::npos);
            break;
        }
        // After settling, OnSessionClosed must have fired exactly once, whichever side ended the
        // connection.
        Settle(50ms);
        EXPECT_EQ(c.closed, 1);
    }
}

TEST_F(TlsSocketTest, CertificateChecksFailWithTheirOwnCodes)
{
    // Three trusts: the test CA file with verification on, an empty path with verification on
    // (which does not know the test CA, as the "unknown issuer" case expects), and an empty path
    // with verification off.
    const TTlsTrust caFile{Ca().CaFile(), false}, system{"", false}, insecure{"", true};
    // Trusting the self-signed certificate's own file makes that certificate valid.
    const TTlsTrust selfSignedFile{Ca().CertFile(TCert::SelfSigned), false};
    struct Case {
        const char* what;
        TCert cert;
        std::string name;
        TTlsTrust trust;
        int expected;
        const char* words;  // part of OpenSSL's verify text in ErrorText
    } cases[] = {
        {"good", TCert::Server, "localhost", caFile, 0, ""},
        {"good, name with the root's dot", TCert::Server, "localhost.", caFile, 0, ""},
        {"good, name in capitals", TCert::Server, "LocalHost", caFile, 0, ""},
        {"chain through an intermediate", TCert::Intermediate, "localhost", caFile, 0, ""},
        {"self-signed", TCert::SelfSigned, "localhost", caFile, kErrTlsCertUntrusted, "self-signed"},
        {"unknown issuer", TCert::Server, "localhost", system, kErrTlsCertUntrusted, "issuer"},
        {"expired", TCert::Expired, "localhost", caFile, kErrTlsCertExpired, "expired"},
        {"not yet valid", TCert::NotYetValid, "localhost", caFile, kErrTlsCertNotYetValid, "not yet valid"},
        {"wrong host", TCert::OtherHost, "localhost", caFile, kErrTlsCertHostMismatch, "mismatch"},
        {"right other host", TCert::OtherHost, "other.example", caFile, 0, ""},
        {"wrong IP literal", TCert::Server, "127.0.0.2", caFile, kErrTlsCertHostMismatch, "mismatch"},
        {"IP literal not in the certificate", TCert::OtherHost, "127.0.0.1", caFile, kErrTlsCertHostMismatch, "mismatch"},
        {"the CA file makes it trusted", TCert::SelfSigned, "localhost", selfSignedFile, 0, ""},
        {"insecure: self-signed", TCert::SelfSigned, "localhost", insecure, 0, ""},
        {"insecure: expired", TCert::Expired, "localhost", insecure, 0, ""},
        {"insecure: wrong host", TCert::OtherHost, "localhost", insecure, 0, ""},
        {"insecure: wrong IP", TCert::OtherHost, "127.0.0.1", insecure, 0, ""},
        {"insecure without a name", TCert::OtherHost, "", insecure, 0, ""},
    };
    // Each case gets a fresh server with its own certificate. A success is confirmed by actually
    // reading the greeting.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TlsServer server(loop, TlsOptions().Cert(k.cert).Greeting("ok"));
        Client c(loop);
        int rc = ConnectTls(c, server.Port(), Start(ClientContext(k.trust), k.name));
        ASSERT_EQ(rc, k.expected) << c.s.ErrorText(rc);
        if (k.expected == 0) {
            ASSERT_TRUE(Pump([&] { return c.data == "ok"; }));
            continue;
        }
        // On failure the socket is closed, LastError holds the same code, and ErrorText contains
        // both the verify text and the generic text for the code.
        EXPECT_TRUE(IsCertificateError(rc));
        EXPECT_EQ(c.s.State(), TSocketState::Closed);
        EXPECT_EQ(c.s.LastError(), rc);
        EXPECT_NE(c.s.ErrorText(rc).find(k.words), std::string::npos) << c.s.ErrorText(rc);
        EXPECT_NE(c.s.ErrorText(rc).find(SocketErrorText(rc)), std::string::npos);
        Settle(50ms);
        // A failed handshake raises only OnTlsStarted with the error, never an OnSessionClosed
        // after it.
        EXPECT_EQ(c.events, std::vector<std::string>{"tls:" + std::to_string(rc)});  // no OnSessionClosed after it
    }
}

TEST_F(TlsSocketTest, HandshakeRefusedByPlainOrMismatchedServers)
{
    // A plaintext server that greets (an FTP server on the wrong port) and a TLS
    // 1.3-only server for a TLS 1.2-only client refuse for good; one that closes at once
    // may do better on the next try.
    TTcpSocket listener(loop);
    // Holds the accepted plaintext sockets, so they stay alive while the client tries its
    // handshake.
    std::vector<std::unique_ptr<TTcpSocket>> accepted;
    bool greet = true;
    listener.OnSessionAvailable = [&](int) {
        accepted.push_back(listener.Accept());
        if (greet)
            accepted.back()->Send("220 plain FTP here\r\n");
        else
            accepted.back()->Close();
    };
    listener.Listen("127.0.0.1", "0");
    // A plaintext greeting must end as kErrTlsRefused, which is final. An immediate close must end
    // as kErrTlsHandshake, which is not final.
    for (bool g : {true, false}) {
        SCOPED_TRACE(g ? "greeting" : "closing");
        greet = g;
        Client c(loop);
        int rc = ConnectTls(c, listener.LocalPort(), Start(TrustingTestCa(), "localhost"));
        EXPECT_EQ(rc, g ? kErrTlsRefused : kErrTlsHandshake) << c.s.ErrorText(rc);
        EXPECT_EQ(IsFinalTlsError(rc), g);
        EXPECT_FALSE(IsCertificateError(rc));
        // Either failure leaves a detail text on the socket.
        EXPECT_FALSE(c.s.TlsErrorDetail().empty());
    }
    TlsServer server(loop, TlsOptions().Only(TTlsVersion::Tls13));
    Client c(loop);
    // A client pinned to TLS 1.2 meets a server pinned to 1.3, so there is no common version.
    int rc = ConnectTls(c, server.Port(), Start(TrustingTestCa(TTlsVersion::Tls12), "localhost"));
    EXPECT_EQ(rc, kErrTlsRefused);
    EXPECT_TRUE(IsFinalTlsError(rc));
    EXPECT_NE(c.s.ErrorText(rc).find("protocol version"), std::string::npos) << c.s.ErrorText(rc);
}

// "AUTH TLS": plaintext on the socket, then TLS on the same socket. What is still queued
// when StartTls comes goes out in plaintext first, and only then the handshake.
TEST_F(TlsSocketTest, PlaintextQueuedBeforeStartTlsGoesFirst)
{
    // "AUTH TLS\r\n" plus 4 MiB is more than the paused peer takes in at once, so part of it stays
    // in the client's send queue.
    const std::string plain = "AUTH TLS\r\n" + PatternBytes(4 << 20, 5);
    // The server reads exactly plain.size() bytes as plaintext before it starts its handshake.
    TlsServer server(loop, TlsOptions().Collect().Greeting("234 go").PlainFirst(plain.size()));
    Client c(loop);
    Connect(c, server.Port());
    ASSERT_TRUE(Pump([&] { return !server.peers.empty(); }));
    // The server stops reading, so the plaintext has to wait in the client's send queue.
    server.peers[0]->socket->Pause();  // so the plaintext has to wait in the send queue
    c.s.Send(plain);
    // A non-empty queue here proves that StartTls is called with plaintext still waiting to go
    // out.
    ASSERT_GT(c.s.SendQueueSize(), 0u);
    c.s.StartTls(Start(TrustingTestCa(), "localhost"));
    c.s.Send("encrypted");
    Settle();
    server.peers[0]->socket->Resume();
    ASSERT_TRUE(Pump([&] { return c.tlsStarted != 1; }));
    ASSERT_EQ(c.tlsStarted, 0) << c.s.ErrorText(c.tlsStarted);
    // The 9 extra bytes are "encrypted", which arrives after the handshake.
    ASSERT_TRUE(Pump([&] { return c.data == "234 go" && server.peers[0]->received.size() == plain.size() + 9; }));
    EXPECT_TRUE(server.peers[0]->received == plain + "encrypted");
}

TEST_F(TlsSocketTest, PauseHoldsDecryptedDataUntilResume)
{
    // 1 MiB read 4096 bytes per event. Only the first event happens before the pause.
    const std::string burst = PatternBytes(1 << 20, 9);
    TlsServer server(loop, TlsOptions().Greeting(burst, true));
    Client c(loop);
    c.piece = 4096;
    c.onePerEvent = true;
    // Pause after the first small read, so most of what OpenSSL read stays inside it.
    c.onRead = [&] {
        if (c.readable == 1)
            c.s.Pause();
    };
    ASSERT_EQ(ConnectTls(c, server.Port(), Start(TrustingTestCa(), "localhost")), 0);
    ASSERT_TRUE(Pump([&] { return c.readable == 1; }));
    // With no read events and no close during 300 ms, the data already decrypted is held back
    // while paused.
    Settle(300ms);
    EXPECT_EQ(c.readable, 1);
    EXPECT_EQ(c.closed, 0);
    c.s.Resume();
    EXPECT_EQ(c.readable, 1);  // raised from the loop, not inside Resume
    ASSERT_TRUE(Pump([&] { return c.closed > 0; }));
    EXPECT_TRUE(c.data == burst);
    EXPECT_EQ(c.closeError, 0);
}

TEST_F(TlsSocketTest, CloseOrDestroyDuringTheHandshake)
{
    TlsServer server(loop, TlsOptions());
    {
        Client c(loop);
        Connect(c, server.Port());
        c.s.StartTls(Start(TrustingTestCa(), "localhost"));
        c.s.Close();
        Settle();
        EXPECT_EQ(c.events, std::vector<std::string>{"closed:0"});
    }
    {
        // Data queued during the handshake still go out when Close comes before its end.
        TlsServer collector(loop, TlsOptions().Collect());
        Client c(loop);
        Connect(c, collector.Port());
        c.s.StartTls(Start(TrustingTestCa(), "localhost"));
        c.s.Send("queued");
        c.s.Close();
        // Both sides must close, so the queued data is known to have arrived before the close.
        ASSERT_TRUE(Pump([&] { return c.closed > 0 && !collector.peers.empty() && collector.peers[0]->closed > 0; }));
        EXPECT_EQ(c.events, std::vector<std::string>{"closed:0"});
        EXPECT_EQ(collector.peers[0]->received, "queued");
        EXPECT_EQ(collector.peers[0]->closeError, 0);
    }
    {
        auto c = std::make_unique<Client>(loop);
        Connect(*c, server.Port());
        bool destroyed = false;
        // The Client is destroyed from inside its own socket's OnTlsStarted. `destroyed` and `c`
        // are test locals captured by reference, so setting them after the reset is fine. The test
        // passes if the loop keeps running afterwards.
        c->s.OnTlsStarted = [&](int) {
            c.reset();
            destroyed = true;
        };
        c->s.StartTls(Start(TrustingTestCa(), "localhost"));
        ASSERT_TRUE(Pump([&] { return destroyed; }));
        Settle();
    }
}

TEST_F(TlsSocketTest, MisuseThrowsAndBadTrustIsReported)
{
    TTcpSocket closed(loop);
    // StartTls on a socket that was never connected throws at once.
    EXPECT_THROW(closed.StartTls(Start(TrustingTestCa(), "localhost")), TSocketException);

    TlsServer server(loop, TlsOptions());
    Client c(loop);
    Connect(c, server.Port());
    // A null context throws.
    EXPECT_THROW(c.s.StartTls(Start(nullptr, "localhost")), TSocketException);
    EXPECT_THROW(c.s.StartTls(Start(TrustingTestCa(), "")), TSocketException);  // nothing to check the certificate against
    c.s.StartTls(Start(TrustingTestCa(), "localhost"));
    // A second StartTls on a socket that has already started TLS throws.
    EXPECT_THROW(c.s.StartTls(Start(TrustingTestCa(), "localhost")), TSocketException);

    // A name no TLS can carry fails from the loop, like any other failure.
    Client longName(loop);
    Connect(longName, server.Port());
    // 300 characters plus ".example" make a 308-character name. It is accepted by StartTls, but
    // the failure then comes back through the loop.
    longName.s.StartTls(Start(TrustingTestCa(), std::string(300, 'a') + ".example"));
    EXPECT_EQ(longName.tlsStarted, 1);
    ASSERT_TRUE(Pump([&] { return longName.tlsStarted != 1; }));
    // The failure is reported as kErrTlsSetup, and the socket is closed.
    EXPECT_EQ(longName.tlsStarted, kErrTlsSetup);
    EXPECT_EQ(longName.s.State(), TSocketState::Closed);

    std::string error;
    // A CA file that is missing, or that holds no certificate, gives a null context and an error
    // that names the file.
    EXPECT_EQ(TTlsContext::Create({"/nonexistent/ca.pem", false}, &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos) << error;
    TempDir dir;
    WriteFile(dir.file("junk.pem"), "not a certificate\n");
    EXPECT_EQ(TTlsContext::Create({dir.file("junk.pem"), false}, &error), nullptr);
    EXPECT_NE(error.find("junk.pem"), std::string::npos) << error;
    // A certificate paired with another certificate's key gives a null server context and an error
    // text.
    EXPECT_EQ(TTlsContext::CreateServer(Ca().CertFile(TCert::Server), Ca().KeyFile(TCert::OtherHost), &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(TlsSocketTest, ErrorCodesHaveTextsAndKinds)
{
    // All ten TLS codes count as TLS errors, and each has its own text that is not "Unknown".
    for (int code : {kErrTlsHandshake, kErrTlsCertExpired, kErrTlsCertNotYetValid, kErrTlsCertUntrusted,
                     kErrTlsCertHostMismatch, kErrTlsCertInvalid, kErrTlsProtocol, kErrTlsTruncated, kErrTlsSetup,
                     kErrTlsRefused}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(IsTlsError(code));
        EXPECT_EQ(SocketErrorText(code), TlsErrorText(code));
        EXPECT_EQ(SocketErrorText(code).find("Unknown"), std::string::npos);
    }
    // These codes, TLS or not, are neither certificate errors nor final.
    for (int code : {kErrTlsHandshake, kErrTlsProtocol, kErrTlsTruncated, kErrTlsSetup, ECONNRESET, kErrSocksClosed}) {
        EXPECT_FALSE(IsCertificateError(code)) << code;
        EXPECT_FALSE(IsFinalTlsError(code)) << code;
    }
    EXPECT_FALSE(IsCertificateError(kErrTlsRefused));
    // A refusal and a certificate error count as final TLS errors.
    EXPECT_TRUE(IsFinalTlsError(kErrTlsRefused));
    EXPECT_TRUE(IsFinalTlsError(kErrTlsCertExpired));
    EXPECT_FALSE(IsTlsError(ECONNRESET));
    // A SOCKS5 reply code is not a TLS code.
    EXPECT_FALSE(IsTlsError(kErrSocks5ReplyBase - 9));
}

TEST_F(TlsSocketTest, StartTlsThroughSocks5)
{
    Danted danted;
    // The test is skipped if the proxy cannot be started.
    if (!danted.Start())
        GTEST_SKIP() << danted.Why();
    TlsServer server(loop, TlsOptions());
    Client c(loop);
    // The client goes through the proxy, and TLS runs over the tunnel it opens.
    c.s.SetSocks(TSocksLevel::Socks5, "127.0.0.1", std::to_string(danted.Port()));
    const std::string payload = PatternBytes(1 << 20, 11);
    ASSERT_EQ(ConnectTls(c, server.Port(), Start(TrustingTestCa(), "localhost")), 0) << c.s.ErrorText(c.tlsStarted);
    c.s.Send(payload);
    ASSERT_TRUE(Pump([&] { return c.data.size() >= payload.size(); }));
    EXPECT_TRUE(c.data == payload);
    // The name reaches the TLS server through the proxy.
    EXPECT_EQ(server.peers[0]->socket->TlsServerNameSeen(), "localhost");
}

// A real server: nginx serving a file over TLS 1.2 and 1.3, closing with close_notify,
// and resuming its sessions.
TEST_F(TlsSocketTest, NginxServesAFileAndResumesSessions)
{
    Nginx nginx;
    const int tlsPort = FreeTcpPort();
    const std::string body = PatternBytes(5 << 20, 13);
    nginx.AddFile("big.bin", body);
    // The server certificate chains through an intermediate, and the shared session cache lets
    // nginx resume sessions.
    if (!nginx.Start("    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n"
                     "    ssl_certificate " + Ca().CertFile(TCert::Intermediate) + ";\n"
                     "    ssl_certificate_key " + Ca().KeyFile(TCert::Intermediate) + ";\n"
                     "    ssl_protocols TLSv1.2 TLSv1.3;\n"
                     "    ssl_session_cache shared:tq:1m;\n"))
        GTEST_SKIP() << nginx.Why();
    ASSERT_TRUE(WaitForPort(tlsPort));
    for (TTlsVersion v : {TTlsVersion::Tls12, TTlsVersion::Tls13}) {
        SCOPED_TRACE(v == TTlsVersion::Tls12 ? "TLS 1.2" : "TLS 1.3");
        // The client is pinned to each version in turn, and the server allows both.
        auto ctx = TrustingTestCa(v);
        auto cache = std::make_shared<TTlsSessionCache>();
        // Round 0 makes a full handshake and stores a session in the cache. Round 1 must resume
        // it.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            Client c(loop);
            // The key is any string that stays the same across both rounds.
            ASSERT_EQ(ConnectTls(c, tlsPort, Start(ctx, "localhost", cache, "localhost:443")), 0)
                << c.s.ErrorText(c.tlsStarted);
            EXPECT_EQ(c.s.TlsSessionReused(), round == 1);
            c.s.Send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
            // "Connection: close" makes nginx end the stream after the body, so a clean close
            // marks the end of the response.
            ASSERT_TRUE(Pump([&] { return c.closed > 0; }));
            EXPECT_EQ(c.closeError, 0) << c.s.ErrorText(c.closeError);
            EXPECT_TRUE(c.eof);
            size_t head = c.data.find("\r\n\r\n");
            ASSERT_NE(head, std::string::npos);
            // 15 is the length of "HTTP/1.1 200 OK".
            EXPECT_EQ(c.data.compare(0, 15, "HTTP/1.1 200 OK"), 0) << c.data.substr(0, 200);
            // The body starts 4 bytes after the blank line, past "\r\n\r\n".
            EXPECT_TRUE(c.data.substr(head + 4) == body);
        }
    }
}

} // namespace
} // namespace tq::test
