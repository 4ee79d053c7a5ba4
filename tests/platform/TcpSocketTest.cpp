/*
 * Exercises the event-driven TCP socket wrapper against real loopback connections on one event
 * loop. It covers name lookup and connect, send and receive, the order and count of close events,
 * pause and resume, listen and accept, and destroying a socket inside its own handlers. EchoServer
 * accepts peers and keeps each one in a heap-allocated Peer. Recorder turns every client event
 * into strings and counters. Tests drive the loop only through Pump or Settle, so a check made
 * right after a call shows whether an event was posted for later or raised inside that call. Some
 * tests skip when the host lacks IPv6 loopback, port 7 or a dual-family localhost.
 */
#include "platform/TcpSocket.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 (any free port) whose accepted sockets echo what they read,
// or only collect it. Lives on the test's loop.
class EchoServer {
public:
    explicit EchoServer(TEventLoop& loop, bool echo = true) : listener_(loop), echo_(echo)
    {
        // Each notification accepts one socket. The Peer is heap allocated so the pointer p the
        // lambdas keep stays valid when peers grows. The handlers capture raw rather than the
        // unique_ptr, because s is moved into the Peer below.
        listener_.OnSessionAvailable = [this](int) {
            auto s = listener_.Accept();
            ASSERT_TRUE(s);
            TTcpSocket* raw = s.get();
            auto peer = std::make_unique<Peer>();
            Peer* p = peer.get();
            // Reads until Receive returns 0 or a negative value, so one notification drains all
            // queued input. In echo mode each chunk is written back as soon as it is read.
            raw->OnDataAvailable = [this, raw, p](int) {
                char buf[65536];
                ssize_t n;
                while ((n = raw->Receive(buf, sizeof buf)) > 0) {
                    p->received.append(buf, size_t(n));
                    if (echo_)
                        raw->Send(std::string_view(buf, size_t(n)));
                }
            };
            // closeError starts at -1, so a test can tell an orderly close with 0 apart from no
            // close at all.
            raw->OnSessionClosed = [p](int error) {
                ++p->closed;
                p->closeError = error;
            };
            // Moving s only transfers ownership, so raw still names the same socket the handlers
            // use.
            p->socket = std::move(s);
            peers.push_back(std::move(peer));
        };
        // Port "0" lets the kernel choose a free port, which Port() then reads back.
        listener_.Listen("127.0.0.1", "0");
    }
    int Port() const { return listener_.LocalPort(); }

    struct Peer {
        std::unique_ptr<TTcpSocket> socket;
        std::string received;
        int closed = 0;
        int closeError = -1;
    };
    std::vector<std::unique_ptr<Peer>> peers;

private:
    TTcpSocket listener_;
    bool echo_;
};

// Records every event of a client socket, and reads what arrives.
struct Recorder {
    // With read set to false no OnDataAvailable handler is installed, so input stays in the socket
    // for tests that call Receive themselves or need the client idle.
    explicit Recorder(TTcpSocket& s, bool read = true)
    {
        s.OnDnsLookupDone = [this](int e) { events.push_back("dns:" + std::to_string(e)); };
        s.OnSessionConnected = [this](int e) {
            connected = e;
            events.push_back("connected:" + std::to_string(e));
        };
        s.OnSessionClosed = [this](int e) {
            ++closed;
            closeError = e;
            events.push_back("closed:" + std::to_string(e));
        };
        s.OnDataSent = [this](int e) { ++sent; sentError = e; };
        if (read)
            s.OnDataAvailable = [this, &s](int) {
                ++readable;
                char buf[65536];
                ssize_t n;
                while ((n = s.Receive(buf, sizeof buf)) > 0)
                    data.append(buf, size_t(n));
                // A loop that ends on 0 is logged as eof. Any other ending keeps LastError, for
                // example EAGAIN once the buffer is empty.
                if (n == 0)
                    events.push_back("eof");
                else
                    lastReadError = s.LastError();
            };
    }
    std::vector<std::string> events;
    std::string data;
    // connected starts at 1, a value none of these tests expects from a connect, so predicates
    // wait on connected != 1 for any outcome. closeError and sentError start at -1 for the same
    // reason.
    int connected = 1, closed = 0, closeError = -1, sent = 0, sentError = -1, readable = 0, lastReadError = 0;
};

class TcpSocketTest : public ::testing::Test {
protected:
    // Returns whether pred became true before the timeout, 10 s by default. Tests wrap it in
    // ASSERT_TRUE so a hang fails the test instead of blocking it.
    bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds t = 10s) { return loop.PumpUntil(pred, t); }
    // Runs the loop for 100 ms with a predicate that is never true, so events already posted get
    // dispatched. Tests use it to check that nothing more arrives.
    void Settle() { loop.PumpUntil([] { return false; }, 100ms); }
    // A client connected to the echo server, with its accepted peer.
    void ConnectClient(TTcpSocket& client, Recorder& rec, EchoServer& server)
    {
        client.Connect("127.0.0.1", std::to_string(server.Port()));
        // Waits both for connected:0 and for the server's accept, so a caller may use
        // server.peers[0] at once.
        ASSERT_TRUE(Pump([&] { return rec.connected == 0 && !server.peers.empty(); }));
    }
    TEventLoop loop;
};

TEST_F(TcpSocketTest, ConnectsAndEchoesOverNumericAndNamedHost)
{
    EchoServer server(loop);
    // A numeric host and a name that must be resolved are both expected to pass through DnsLookup
    // and raise dns:0 before connected:0.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TTcpSocket client(loop);
        Recorder rec(client);
        client.Connect(host, std::to_string(server.Port()));
        EXPECT_EQ(client.State(), TSocketState::DnsLookup);
        EXPECT_TRUE(rec.events.empty());  // nothing is raised inside Connect
        ASSERT_TRUE(Pump([&] { return rec.connected != 1; }));
        ASSERT_EQ(rec.events, (std::vector<std::string>{"dns:0", "connected:0"}));
        EXPECT_EQ(client.State(), TSocketState::Connected);
        EXPECT_EQ(client.PeerAddr(), "127.0.0.1");
        EXPECT_EQ(client.PeerPort(), server.Port());
        EXPECT_EQ(client.LocalAddr(), "127.0.0.1");
        EXPECT_GT(client.LocalPort(), 0);
        EXPECT_GT(client.SendBufferSize(), 0);

        // Both sends travel in one stream and the server echoes them, so the client gets them back
        // as one concatenated string.
        client.Send("hello ");
        client.Send(std::string("world"));
        EXPECT_EQ(rec.sent, 0);  // posted, not raised inside Send
        ASSERT_TRUE(Pump([&] { return rec.data == "hello world"; }));
        EXPECT_GE(rec.sent, 1);
        EXPECT_EQ(rec.sentError, 0);
        client.Close();
        // The result is not checked. This only lets the close finish before client leaves scope.
        Pump([&] { return rec.closed > 0; });
    }
}

TEST_F(TcpSocketTest, Ipv6Loopback)
{
    TTcpSocket listener(loop);
    try {
        // Where ::1 cannot be bound, Listen throws TSocketException and the test skips.
        listener.Listen("::1", "0");
    } catch (const TSocketException& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    std::unique_ptr<TTcpSocket> accepted;
    listener.OnSessionAvailable = [&](int) { accepted = listener.Accept(); };
    TTcpSocket client(loop);
    Recorder rec(client);
    client.Connect("::1", std::to_string(listener.LocalPort()));
    ASSERT_TRUE(Pump([&] { return rec.connected == 0 && accepted; }));
    EXPECT_EQ(client.PeerAddr(), "::1");
    // The accepted side's peer port equals the client's local port, which shows both ends belong
    // to the same connection.
    EXPECT_EQ(accepted->PeerPort(), client.LocalPort());
}

TEST_F(TcpSocketTest, LocalAddressIsBoundBeforeConnecting)
{
    EchoServer server(loop);
    TTcpSocket client(loop);
    Recorder rec(client);
    // The third argument is a local address that is bound before connecting. Both the client's
    // LocalAddr and the server's view of its peer must report it.
    client.Connect("127.0.0.1", std::to_string(server.Port()), "127.0.0.2");
    ASSERT_TRUE(Pump([&] { return rec.connected != 1 && !server.peers.empty(); }));
    ASSERT_EQ(rec.connected, 0);
    EXPECT_EQ(client.LocalAddr(), "127.0.0.2");
    EXPECT_EQ(server.peers[0]->socket->PeerAddr(), "127.0.0.2");
}

TEST_F(TcpSocketTest, ServiceNamePortsOnListenAndConnect)
{
    // "echo" is 7/tcp in /etc/services; binding it needs root and a free port 7.
    TTcpSocket listener(loop);
    try {
        listener.Listen("127.0.0.1", "echo");
    } catch (const TSocketException& e) {
        GTEST_SKIP() << "cannot listen on port 7: " << e.what();
    }
    // Listen accepts a service name and resolves it to the port number.
    EXPECT_EQ(listener.LocalPort(), 7);
    std::unique_ptr<TTcpSocket> accepted;
    listener.OnSessionAvailable = [&](int) { accepted = listener.Accept(); };
    TTcpSocket client(loop);
    Recorder rec(client);
    client.Connect("127.0.0.1", "echo");
    ASSERT_TRUE(Pump([&] { return rec.connected == 0 && accepted; }));
    EXPECT_EQ(client.PeerPort(), 7);
}

TEST_F(TcpSocketTest, FailedLookupsAndConnectsEndWithAnErrorEvent)
{
    const std::string longLabel(70, 'a');  // rejected by the resolver before any query is sent
    // The first case connects to the port FreeTcpPort returns. Because the host is numeric, lookup
    // reports 0 and only the connect fails, with ECONNREFUSED.
    const std::string refusedPort = std::to_string(FreeTcpPort());
    // dnsError is the value OnDnsLookupDone receives, and connectError the value
    // OnSessionConnected receives. For lookup failures both events carry the same code.
    struct Case {
        std::string host, port;
        int dnsError;
        int connectError;
    } cases[] = {
        {"127.0.0.1", refusedPort, 0, ECONNREFUSED},
        {longLabel + ".invalid", "80", kErrHostNotFound, kErrHostNotFound},
        {"127.0.0.1", "no-such-service-here", kErrServiceNotFound, kErrServiceNotFound},
        {"localhost", "99999", kErrServiceNotFound, kErrServiceNotFound},
        {"", "80", kErrHostNotFound, kErrHostNotFound},
    };
    // Port "99999" lies outside the 16-bit port range and is expected to fail like an unknown
    // service name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + ":" + c.port);
        TTcpSocket client(loop);
        Recorder rec(client);
        client.Connect(c.host, c.port);
        ASSERT_TRUE(Pump([&] { return rec.connected != 1; }));
        EXPECT_EQ(rec.events, (std::vector<std::string>{"dns:" + std::to_string(c.dnsError),
                                                        "connected:" + std::to_string(c.connectError)}));
        Settle();
        EXPECT_EQ(rec.closed, 0);  // a connection that never came up does not close
        EXPECT_EQ(client.State(), TSocketState::Closed);
        EXPECT_EQ(client.LastError(), c.connectError);
        // Every connect error code is also required to have non-empty text from SocketErrorText.
        EXPECT_FALSE(SocketErrorText(c.connectError).empty());
    }
}

TEST_F(TcpSocketTest, DnsLookupAloneGivesTheNumericAddress)
{
    TTcpSocket s(loop);
    int result = 1;
    s.OnDnsLookupDone = [&](int e) { result = e; };
    // DnsLookup on its own must leave State at Closed and put the numeric address in DnsResult.
    // For localhost this test expects the IPv4 form.
    s.DnsLookup("localhost");
    ASSERT_TRUE(Pump([&] { return result != 1; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    EXPECT_EQ(s.State(), TSocketState::Closed);

    // A cancelled lookup raises nothing, even once its thread is done.
    result = 1;
    s.DnsLookup("localhost");
    s.CancelDnsLookup();
    Settle();
    EXPECT_EQ(result, 1);
}

TEST_F(TcpSocketTest, ReceiveReportsWouldBlock)
{
    EchoServer server(loop);
    TTcpSocket client(loop);
    // No read handler is installed, so nothing is consumed. Receive with nothing queued must
    // return -1 with EAGAIN, not the 0 that means end of stream.
    Recorder rec(client, false);
    ConnectClient(client, rec, server);
    char buf[16];
    EXPECT_EQ(client.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(client.LastError(), EAGAIN);
}

// Peer close, local Close and Abort each end with exactly one OnSessionClosed, never raised
// inside the call, and after the data that arrived before.
TEST_F(TcpSocketTest, SessionClosedComesOnce)
{
    enum How { PeerClose, LocalClose, LocalAbort };
    for (How how : {PeerClose, LocalClose, LocalAbort}) {
        // SCOPED_TRACE prints the numeric value of the enum.
        SCOPED_TRACE(how);
        EchoServer server(loop, false);
        TTcpSocket client(loop);
        Recorder rec(client);
        ConnectClient(client, rec, server);
        auto& peer = *server.peers[0];
        // The peer writes and then closes. The client must then record the data, eof and closed:0,
        // in that order.
        if (how == PeerClose) {
            peer.socket->Send("bye");
            peer.socket->Close();
            ASSERT_TRUE(Pump([&] { return rec.closed > 0; }));
            EXPECT_EQ(rec.data, "bye");
            EXPECT_EQ(rec.events.back(), "closed:0");
            EXPECT_EQ(rec.events[rec.events.size() - 2], "eof");
        } else {
            if (how == LocalClose)
                client.Close();
            else
                client.Abort();
            // Close and Abort only change the state. OnSessionClosed must come later, from the
            // loop.
            EXPECT_EQ(rec.closed, 0);
            EXPECT_EQ(client.State(), TSocketState::Closed);
            client.Close();  // closing again changes nothing
            client.Abort();
            ASSERT_TRUE(Pump([&] { return rec.closed > 0 && peer.closed > 0; }));
            // Abort is expected to reach the peer as ECONNRESET, and Close as an orderly 0.
            EXPECT_EQ(peer.closeError, how == LocalAbort ? ECONNRESET : 0);
        }
        Settle();
        // Exactly one closed event is recorded, even though Close and Abort were each called
        // again.
        EXPECT_EQ(rec.closed, 1);
        EXPECT_EQ(client.State(), TSocketState::Closed);
    }
}

// Closing with input not yet read must still end with an orderly close at the peer: the
// kernel would otherwise answer with a reset.
TEST_F(TcpSocketTest, CloseWithUnreadInputIsOrderly)
{
    EchoServer server(loop, false);
    TTcpSocket client(loop);
    Recorder rec(client);
    ConnectClient(client, rec, server);
    // Pause stops reading, so the peer's bytes are still sitting unread on the client when Close
    // runs.
    client.Pause();
    server.peers[0]->socket->Send("never read");
    Settle();
    client.Close();
    ASSERT_TRUE(Pump([&] { return server.peers[0]->closed > 0; }));
    // 0 means the peer saw an orderly end of stream rather than ECONNRESET.
    EXPECT_EQ(server.peers[0]->closeError, 0);
}

TEST_F(TcpSocketTest, ClosingBeforeConnectedEndsWithOneClosedEvent)
{
    EchoServer server(loop);
    for (TSocketState at : {TSocketState::DnsLookup, TSocketState::Connecting}) {
        for (bool abort : {false, true}) {
            SCOPED_TRACE(std::to_string(int(at)) + (abort ? " abort" : " close"));
            TTcpSocket client(loop);
            Recorder rec(client);
            // With the name the socket stays in DnsLookup long enough to act there. With the
            // numeric host the test waits until it reaches Connecting.
            client.Connect(at == TSocketState::DnsLookup ? "localhost" : "127.0.0.1", std::to_string(server.Port()));
            ASSERT_TRUE(Pump([&] { return client.State() == at; }));
            if (abort)
                client.Abort();
            else
                client.Close();
            Settle();
            std::vector<std::string> expected{"closed:0"};
            // A close during lookup yields only closed:0. A close while Connecting comes after
            // lookup has already reported dns:0.
            if (at == TSocketState::Connecting)
                expected.insert(expected.begin(), "dns:0");
            EXPECT_EQ(rec.events, expected);
        }
    }
}

TEST_F(TcpSocketTest, CloseSendsTheWholeQueueFirstUnlessLingerIsZero)
{
    // 8 << 20 is 8 MiB, enough to fill the kernel buffers behind the paused peer and leave part of
    // the data in the socket's own queue.
    const std::string payload = PatternBytes(8 << 20);
    for (bool resetOnClose : {false, true}) {
        SCOPED_TRACE(resetOnClose);
        EchoServer server(loop, false);
        TTcpSocket client(loop);
        Recorder rec(client);
        ConnectClient(client, rec, server);
        auto& peer = *server.peers[0];
        peer.socket->Pause();  // let the queue fill up behind a full window
        client.Send(payload);
        ASSERT_GT(client.SendQueueSize(), 0u);
        if (resetOnClose)
            client.SetLinger(true, 0);
        client.Close();
        // With data still queued, Close moves the socket to Closing instead of Closed.
        EXPECT_EQ(client.State(), TSocketState::Closing);
        // Anything sent after Close must not reach the peer. The exact payload comparison below
        // would show any extra bytes.
        client.Send("ignored after Close");
        Settle();
        peer.socket->Resume();
        ASSERT_TRUE(Pump([&] { return peer.closed > 0 && rec.closed > 0; }));
        EXPECT_EQ(rec.closed, 1);
        // In both modes the local closed event carries 0.
        EXPECT_EQ(rec.closeError, 0);
        if (resetOnClose) {
            EXPECT_EQ(peer.closeError, ECONNRESET);
        } else {
            EXPECT_EQ(peer.closeError, 0);
            EXPECT_TRUE(peer.received == payload) << peer.received.size() << " of " << payload.size();
        }
    }
}

TEST_F(TcpSocketTest, ListenOnAnyPortAndAccept)
{
    TTcpSocket listener(loop);
    listener.Listen("127.0.0.1", "0");
    EXPECT_EQ(listener.State(), TSocketState::Listening);
    ASSERT_GT(listener.LocalPort(), 0);
    EXPECT_EQ(listener.Accept(), nullptr);  // nobody waits yet
    EXPECT_EQ(listener.LastError(), EAGAIN);

    TTcpSocket busy(loop);
    // A second Listen on a port that is already taken throws and leaves the socket Closed.
    EXPECT_THROW(busy.Listen("127.0.0.1", std::to_string(listener.LocalPort())), TSocketException);
    EXPECT_EQ(busy.State(), TSocketState::Closed);
    // Connect on a listening socket throws.
    EXPECT_THROW(listener.Connect("127.0.0.1", "1"), TSocketException);

    std::unique_ptr<TTcpSocket> accepted;
    listener.OnSessionAvailable = [&](int e) {
        EXPECT_EQ(e, 0);
        accepted = listener.Accept();
        listener.Close();  // one peer only, as for an active data connection
    };
    int listenerClosed = 0;
    listener.OnSessionClosed = [&](int) { ++listenerClosed; };
    TTcpSocket client(loop);
    Recorder rec(client);
    client.Connect("127.0.0.1", std::to_string(listener.LocalPort()));
    ASSERT_TRUE(Pump([&] { return accepted && rec.connected == 0; }));
    EXPECT_EQ(accepted->State(), TSocketState::Connected);
    EXPECT_EQ(accepted->PeerPort(), client.LocalPort());
    // The Recorder is attached only after accept. The accepted socket can still send, and the
    // client reads the data.
    Recorder acc(*accepted);
    accepted->Send("from the accepted side");
    ASSERT_TRUE(Pump([&] { return rec.data == "from the accepted side"; }));
    Settle();
    // The listener's own Close inside the accept handler raises its OnSessionClosed exactly once.
    EXPECT_EQ(listenerClosed, 1);
}

TEST_F(TcpSocketTest, PauseHoldsDataAndCloseUntilResume)
{
    EchoServer server(loop, false);
    TTcpSocket client(loop);
    Recorder rec(client);
    ConnectClient(client, rec, server);
    client.Pause();
    server.peers[0]->socket->Send("held");
    server.peers[0]->socket->Close();
    // While the client is paused, neither the data nor the peer's close is delivered.
    Settle();
    EXPECT_EQ(rec.readable, 0);
    EXPECT_EQ(rec.closed, 0);
    client.Resume();
    EXPECT_EQ(rec.readable, 0);  // raised from the loop, not inside Resume
    // After Resume the held data is read before the closed event arrives.
    ASSERT_TRUE(Pump([&] { return rec.closed > 0; }));
    EXPECT_EQ(rec.data, "held");
}

TEST_F(TcpSocketTest, PausedSocketWhosePeerResetsDoesNotSpin)
{
    EchoServer server(loop, false);
    TTcpSocket client(loop);
    Recorder rec(client);
    ConnectClient(client, rec, server);
    client.Pause();
    // Abort on the peer resets the connection while the client is paused.
    server.peers[0]->socket->Abort();
    // A loop woken over and over by EPOLLERR would burn the whole wait in CPU time.
    auto cpu = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // Thread CPU time in milliseconds.
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    double before = cpu();
    loop.PumpUntil([] { return false; }, 300ms);
    // Less than 100 ms of CPU across a 300 ms pump means the loop slept instead of waking over and
    // over.
    EXPECT_LT(cpu() - before, 100.0);
    EXPECT_EQ(rec.closed, 0);
    client.Resume();
    ASSERT_TRUE(Pump([&] { return rec.closed > 0; }));
    // The held reset surfaces only after Resume, as a closed event with ECONNRESET.
    EXPECT_EQ(rec.closeError, ECONNRESET);
}

// The socket may be destroyed inside any of its own handlers.
TEST_F(TcpSocketTest, DestroyedInsideItsOwnHandlers)
{
    enum Where { InDns, InConnected, InData, InSent, InClosed };
    for (Where where : {InDns, InConnected, InData, InSent, InClosed}) {
        SCOPED_TRACE(where);
        EchoServer server(loop);
        // Heap allocated so a handler can reset the only owner of the socket.
        auto client = std::make_unique<TTcpSocket>(loop);
        bool destroyed = false;
        std::function<void(int)> destroy = [&](int) {
            client.reset();
            destroyed = true;
        };
        TTcpSocket* c = client.get();
        // Only the handler for the chosen stage destroys the socket. The others are null or only
        // move the connection forward.
        c->OnDnsLookupDone = where == InDns ? destroy : nullptr;
        c->OnSessionConnected = [&, c](int) {
            if (where == InConnected)
                return destroy(0);
            // The ping makes the echo server reply, which raises OnDataSent and OnDataAvailable.
            // In the InClosed case, Close then leads to OnSessionClosed.
            c->Send("ping");
            if (where == InClosed)
                c->Close();
        };
        c->OnDataAvailable = where == InData ? destroy : nullptr;
        c->OnDataSent = where == InSent ? destroy : nullptr;
        c->OnSessionClosed = where == InClosed ? destroy : nullptr;
        c->Connect("localhost", std::to_string(server.Port()));
        ASSERT_TRUE(Pump([&] { return destroyed; }));
        Settle();  // events posted before the destruction must find nothing
    }
}

TEST_F(TcpSocketTest, ListenerDestroyedInsideSessionAvailable)
{
    auto listener = std::make_unique<TTcpSocket>(loop);
    listener->Listen("127.0.0.1", "0");
    std::unique_ptr<TTcpSocket> accepted;
    listener->OnSessionAvailable = [&](int) {
        accepted = listener->Accept();
        // The listener is destroyed inside its own handler, while the socket it just accepted must
        // live on.
        listener.reset();
    };
    TTcpSocket client(loop);
    Recorder rec(client);
    // LocalPort is read here, before any accept, while the listener still exists.
    client.Connect("127.0.0.1", std::to_string(listener->LocalPort()));
    ASSERT_TRUE(Pump([&] { return !listener && rec.connected == 0; }));
    EXPECT_TRUE(accepted);
}

// True when "localhost" resolves to both ::1 and 127.0.0.1 (as /etc/hosts often maps it).
bool LocalhostHasBothFamilies()
{
    // ai_family is left at zero, which is AF_UNSPEC, so getaddrinfo returns addresses of both
    // families.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &res) != 0)
        return false;
    bool v4 = false, v6 = false;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        v4 = v4 || ai->ai_family == AF_INET;
        v6 = v6 || ai->ai_family == AF_INET6;
    }
    freeaddrinfo(res);
    return v4 && v6;
}

// A name with several addresses: a refusing address gives way to the next, whichever
// family listens.
TEST_F(TcpSocketTest, NameWithSeveralAddressesTriesTheNextWhenRefused)
{
    if (!LocalhostHasBothFamilies())
        GTEST_SKIP() << "localhost does not resolve to both ::1 and 127.0.0.1";
    // In each round only one family listens. The client must pass over the refused address,
    // whichever order the resolver returns.
    for (const char* addr : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(addr);
        TTcpSocket listener(loop);
        listener.Listen(addr, "0");
        std::unique_ptr<TTcpSocket> accepted;
        listener.OnSessionAvailable = [&](int) { accepted = listener.Accept(); };
        TTcpSocket client(loop);
        Recorder rec(client);
        client.Connect("localhost", std::to_string(listener.LocalPort()));
        ASSERT_TRUE(Pump([&] { return rec.connected != 1 && accepted; }));
        EXPECT_EQ(rec.connected, 0);
        EXPECT_EQ(client.PeerAddr(), addr);
    }
}

// An address that never answers the connect (a listener whose queue is full drops the
// SYN) gives way to the next after the fall-back time, long before the caller's.
TEST_F(TcpSocketTest, NameWithSeveralAddressesTriesTheNextWhenOneStalls)
{
    if (!LocalhostHasBothFamilies())
        GTEST_SKIP() << "localhost does not resolve to both ::1 and 127.0.0.1";
    // The IPv4 address comes first: make it stall.
    const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 0 with no accept calls lets the queue fill quickly.
    ASSERT_EQ(listen(full, 0), 0);
    socklen_t len = sizeof a;
    getsockname(full, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::vector<std::unique_ptr<TTcpSocket>> fillers;
    // These connects are meant to fill the accept queue, which is never drained.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<TTcpSocket>(loop));
        fillers.back()->Connect("127.0.0.1", std::to_string(port));
    }
    Settle();
    TTcpSocket probe(loop);
    Recorder probeRec(probe, false);
    probe.Connect("127.0.0.1", std::to_string(port));
    // If the probe gets any result within 300 ms, the kernel is not dropping SYNs here, and the
    // test skips.
    if (Pump([&] { return probeRec.connected != 1; }, 300ms)) {
        close(full);
        GTEST_SKIP() << "this kernel does not stall connects to a full listener";
    }

    TTcpSocket listener(loop);
    // The same port number on ::1 gives localhost's other address a listener that answers.
    listener.Listen("::1", std::to_string(port));
    std::unique_ptr<TTcpSocket> accepted;
    listener.OnSessionAvailable = [&](int) { accepted = listener.Accept(); };
    TTcpSocket client(loop);
    Recorder rec(client);
    // The client must leave the stalled IPv4 attempt after the fall-back time and reach ::1 well
    // within the 5 s wait.
    client.SetConnectFallback(300);
    client.Connect("localhost", std::to_string(port));
    ASSERT_TRUE(Pump([&] { return rec.connected != 1 && accepted; }, 5s));
    EXPECT_EQ(rec.connected, 0);
    EXPECT_EQ(client.PeerAddr(), "::1");
    close(full);
}

} // namespace
} // namespace tq::test
