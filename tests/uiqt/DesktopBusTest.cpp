/*
 * Tests the desktop-bus helpers (notifications and the sleep lock) against a dbus-daemon that each
 * test starts with its own socket and config in a temp dir. The fixture opens two connections on
 * that bus. One plays the remote service: it registers a well-known name and a virtual object
 * whose handler records every call and answers through a replaceable reply function. The other
 * connection is handed to the object under test. For the sleep lock, the fake logind answers with
 * the write end of a fresh pipe and keeps the read end, so a test sees the lock released when that
 * read end reaches end of file. Tests that never call Offer check behaviour with nobody on the
 * bus.
 */
#include "ui/qt/DesktopBus.h"

#include "tests/support/TestSupport.h"
#include "tests/uiqt/QtApp.h"
#include "ui/qt/QtText.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tq::test {

namespace {

using namespace std::chrono_literals;

// A dbus-daemon of the test's own, with a session bus's rules and nobody on it.
class PrivateBus {
public:
    // The policy lets any user own any name and send anywhere, so both test connections can
    // register a service and call each other without a refusal from the bus.
    PrivateBus() {
        WriteFile(dir_.file("bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" + dir_.file("bus") + "</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
        // --print-address writes the bus address to the child's standard output, which goes to the
        // file "address"; the daemon writes it after starting, so the constructor polls that file.
        daemon_ = ChildProcess({"/usr/bin/dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork",
                                "--print-address"},
                               {}, dir_.file("address"), dir_.file("daemon.err"));
        // Waits up to 10 s in 10 ms steps. A line counts only once its trailing newline is there,
        // so a partly written address is never used; on timeout address_ stays empty, which SetUp
        // turns into a failed assertion.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = ReadFile(dir_.file("address"));
            if (!text.empty() && text.back() == '\n') {
                address_ = text.substr(0, text.size() - 1);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // Qt keeps named connections in its registry until they are disconnected, so every name
    // Connect handed out is dropped here; otherwise the next test's connectToBus with the same
    // name would get back the old connection to a daemon that is gone.
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    }
    const std::string& Address() const { return address_; }
    // A connection of its own; each is a separate client of the bus.
    QDBusConnection Connect(const QString& name) {
        // The name is recorded before connecting, so the destructor disconnects it even when the
        // connect fails.
        names_.push_back(name);
        return QDBusConnection::connectToBus(QStr(address_), name);
    }

private:
    TempDir dir_;
    ChildProcess daemon_;
    std::string address_;
    std::vector<QString> names_;
};

// A service object that records the calls it gets and answers with what reply() makes.
class FakeService : public QDBusVirtualObject {
public:
    std::function<QDBusMessage(const QDBusMessage&)> reply;

    // The mutex lets the test read calls_ through Calls while incoming messages are still being
    // appended.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(message);
        }
        // Without a reply function every call gets an empty success reply, so a caller that waits
        // for an answer never runs into a timeout.
        connection.send(reply ? reply(message) : message.createReply());
        // Returning true tells Qt the message was handled, so it sends no error reply of its own.
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    // Returns a copy taken under the lock, so qWaitFor predicates can poll it safely while
    // handleMessage appends.
    std::vector<QDBusMessage> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<QDBusMessage> calls_;
};

// True when the read end of a pipe sees its last writer gone within the time.
bool WriterClosed(int readFd, int ms) {
    // Each round processes events first so the code under test can run its queued slots, such as
    // closing a descriptor, and then polls for 10 ms. Readable with a zero-byte read means end of
    // file: every write end is closed. A real byte read yields false at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QCoreApplication::processEvents();
        pollfd p{readFd, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            char b;
            return read(readFd, &b, 1) == 0;
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

class DesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before any Qt D-Bus connection or qWaitFor is used.
        QtApp();
        ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
        service = bus.Connect(QStringLiteral("tq-service"));
        client = bus.Connect(QStringLiteral("tq-client"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        // Unregistering before the members are destroyed (fake goes before service) keeps the
        // connection from calling into a destroyed FakeService.
        if (!objectPath.isEmpty()) service.unregisterObject(objectPath);
        // pipeEnds holds every read end GrantLock kept; the write ends travel out in replies and
        // are not this fixture's to close.
        for (int fd : pipeEnds) close(fd);
    }

    // Offers the service's name and object on the private bus.
    void Offer(const char* name, const char* objectPath) {
        ASSERT_TRUE(service.registerService(QString::fromLatin1(name)));
        ASSERT_TRUE(service.registerVirtualObject(QString::fromLatin1(objectPath), &fake));
        this->objectPath = QString::fromLatin1(objectPath);
    }

    // logind's answer: the write end of a fresh pipe; the test keeps the read end.
    QDBusMessage GrantLock(const QDBusMessage& call) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return call.createErrorReply(QDBusError::Failed, "pipe");
        QDBusUnixFileDescriptor lock(p[1]);  // a copy of its own
        // The QDBusUnixFileDescriptor holds its own duplicate, so the original is closed here;
        // once the reply is sent and dropped, only the descriptor the client received keeps the
        // pipe open, and closing it is what WriterClosed detects.
        close(p[1]);
        // readEnds keeps grants in order for tests to index (at(0) is the first lock), while
        // pipeEnds is what TearDown closes.
        readEnds.push_back(p[0]);
        pipeEnds.push_back(p[0]);
        return call.createReply(QVariant::fromValue(lock));
    }

    PrivateBus bus;
    // Unnamed default connections are not connected; SetUp replaces both before any test body
    // runs.
    QDBusConnection service{QString()};
    QDBusConnection client{QString()};
    FakeService fake;
    QString objectPath;
    std::vector<int> readEnds, pipeEnds;
};

} // namespace

TEST_F(DesktopBusTest, NotificationCarriesTheProgramsNameIconAndTexts) {
    Offer("org.freedesktop.Notifications", "/org/freedesktop/Notifications");
    // Notify answers with a uint32 notification id; 9 is just a value for the caller to receive.
    fake.reply = [](const QDBusMessage& call) { return call.createReply(QVariant::fromValue(quint32(9))); };
    TDesktopNotifications notes(client);
    ASSERT_TRUE(notes.Notify("下载完成", "a.zip 已经下载完成", 5000));
    // Notify returns before the call arrives, so the test waits up to 5 s for the fake to record
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.Calls().size() == 1; }, 5000));

    const QDBusMessage call = fake.Calls()[0];
    EXPECT_EQ(call.interface(), "org.freedesktop.Notifications");
    EXPECT_EQ(call.member(), "Notify");
    // The freedesktop Notify signature: app name, replaced id, icon, summary, body, actions,
    // hints, timeout.
    EXPECT_EQ(call.signature(), "susssasa{sv}i");
    const QList<QVariant> args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(StdStr(args[0].toString()), "云棹");
    // 0 means the notification replaces no earlier one.
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[2].toString(), "tarvolin");
    EXPECT_EQ(StdStr(args[3].toString()), "下载完成");
    EXPECT_EQ(StdStr(args[4].toString()), "a.zip 已经下载完成");
    EXPECT_EQ(args[7].toInt(), 5000);
}

TEST_F(DesktopBusTest, NotificationWithoutAServiceNeitherWaitsNorFails) {
    TDesktopNotifications notes(client);
    const auto start = std::chrono::steady_clock::now();
    // With no owner of the Notifications name, twenty calls must still finish within 500 ms, so
    // Notify cannot be waiting for a reply, and each still reports true because it was sent.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(notes.Notify("下载完成", "x"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    QTest::qWait(100);  // the bus's refusals arrive and are dropped

    // A connection that was never opened cannot send, so Notify reports false.
    TDesktopNotifications noBus(QDBusConnection(QStringLiteral("tq-never-connected")));
    EXPECT_FALSE(noBus.Notify("a", "b"));
}

TEST_F(DesktopBusTest, SleepLockIsHeldWhileOnAndItsDescriptorClosedWhenOff) {
    Offer("org.freedesktop.login1", "/org/freedesktop/login1");
    fake.reply = [this](const QDBusMessage& call) { return GrantLock(call); };
    TSleepInhibitor inhibitor(client);

    inhibitor.SetInhibit(true);
    inhibitor.SetInhibit(true);  // the same state again asks nothing more
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.Held(); }, 5000));
    // After waiting for the grant, exactly one call proves the repeated SetInhibit(true) asked
    // nothing.
    ASSERT_EQ(fake.Calls().size(), 1u);
    const QDBusMessage call = fake.Calls()[0];
    EXPECT_EQ(call.interface(), "org.freedesktop.login1.Manager");
    EXPECT_EQ(call.member(), "Inhibit");
    EXPECT_EQ(call.signature(), "ssss");
    std::vector<std::string> args;
    for (const QVariant& v : call.arguments()) args.push_back(StdStr(v.toString()));
    // logind's Inhibit arguments are what, who, why and mode.
    EXPECT_EQ(args, (std::vector<std::string>{"sleep", "云棹", "正在下载", "block"}));
    // 200 ms without end of file shows the client still holds the received descriptor.
    EXPECT_FALSE(WriterClosed(readEnds.at(0), 200)) << "the lock lasts while it is on";

    inhibitor.SetInhibit(false);
    // Held turns false at once, without waiting for any bus traffic.
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(WriterClosed(readEnds.at(0), 2000)) << "off closes our descriptor, ending the lock";
    // Switching off while already off must do nothing.
    inhibitor.SetInhibit(false);

    inhibitor.SetInhibit(true);  // a new run of downloads takes a new lock
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.Held(); }, 5000));
    // A second grant means off followed by on asks logind again.
    EXPECT_EQ(fake.Calls().size(), 2u);
}

TEST_F(DesktopBusTest, SleepLockGrantedAfterSwitchingOffIsReleasedAtOnce) {
    Offer("org.freedesktop.login1", "/org/freedesktop/login1");
    fake.reply = [this](const QDBusMessage& call) { return GrantLock(call); };
    {
        TSleepInhibitor inhibitor(client);
        inhibitor.SetInhibit(true);
        // The off request comes before logind's reply, so the descriptor that arrives later must
        // be closed as soon as it comes in.
        inhibitor.SetInhibit(false);  // before logind has answered
        // readEnds fills only once GrantLock has run, so this waits for the grant itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !readEnds.empty(); }, 5000));
        EXPECT_TRUE(WriterClosed(readEnds[0], 2000));
        EXPECT_FALSE(inhibitor.Held());
    }
    {
        // Going away while the lock is held releases it too.
        auto inhibitor = std::make_unique<TSleepInhibitor>(client);
        inhibitor->SetInhibit(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor->Held(); }, 5000));
        inhibitor.reset();
        // The second grant is at(1); destruction alone must close it.
        EXPECT_TRUE(WriterClosed(readEnds.at(1), 2000));
    }
}

TEST_F(DesktopBusTest, SleepLockWithoutLogindDoesNothingAndAsksOncePerSwitchOn) {
    TSleepInhibitor inhibitor(client);
    const auto start = std::chrono::steady_clock::now();
    inhibitor.SetInhibit(true);
    // With no logind on the bus, SetInhibit must not block waiting for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    QTest::qWait(200);
    EXPECT_FALSE(inhibitor.Held());
    // Wanted stays true although no lock came; a new request is made only on a switch from off to
    // on.
    EXPECT_TRUE(inhibitor.Wanted());

    // logind appears later: a tick that sets the same state again does not ask...
    Offer("org.freedesktop.login1", "/org/freedesktop/login1");
    fake.reply = [this](const QDBusMessage& call) { return GrantLock(call); };
    inhibitor.SetInhibit(true);
    QTest::qWait(200);
    EXPECT_TRUE(fake.Calls().empty());
    // ...the next switch-on does.
    inhibitor.SetInhibit(false);
    inhibitor.SetInhibit(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return inhibitor.Held(); }, 5000));
}

} // namespace tq::test
