#include "ui/qt/DesktopBus.h"

#include "ui/qt/QtText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tq {

// ---- notifications ----

TDesktopNotifications::TDesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

bool TDesktopNotifications::Notify(const std::string& summary, const std::string& body,
                                   int32_t timeoutMs) {
    if (!bus_.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStr(kNotifyAppName) << quint32(0) << QStr(kNotifyIcon) << QStr(summary) << QStr(body)
         << QStringList() << QVariantMap() << qint32(timeoutMs);
    // send() expects no reply: an absent service costs one ignored error message.
    return bus_.send(call);
}

// ---- sleep lock ----

TSleepInhibitor::TSleepInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

TSleepInhibitor::~TSleepInhibitor() = default;

void TSleepInhibitor::SetInhibit(bool on) {
    if (on == wanted_) return;
    wanted_ = on;
    if (!on) {
        lock_ = QDBusUnixFileDescriptor();  // closing our descriptor ends the lock
        return;
    }
    if (pending_ || lock_.isValid()) return;
    // The lock is a descriptor; a bus that cannot pass one cannot hand it out.
    if (!bus_.isConnected() ||
        !(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStr(kInhibitWhat) << QStr(kInhibitWho) << QStr(kInhibitWhy) << QStr(kInhibitMode);
    pending_ = std::make_unique<QDBusPendingCallWatcher>(bus_.asyncCall(call));
    QObject::connect(pending_.get(), &QDBusPendingCallWatcher::finished, pending_.get(),
                     [this](QDBusPendingCallWatcher* w) { Granted(w); });
}

void TSleepInhibitor::Granted(QDBusPendingCallWatcher* watcher) {
    // The watcher's reply holds a copy of the descriptor: it goes with the watcher.
    (void)pending_.release();
    watcher->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (wanted_ && !reply.isError() && reply.value().isValid()) lock_ = reply.value();
}

} // namespace tq
