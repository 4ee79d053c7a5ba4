#pragma once
// Desktop services reached over D-Bus: notifications (org.freedesktop.Notifications on
// the session bus) and a sleep lock while downloads run (logind's Inhibit on the system
// bus). Each works on the connection it is given, so tests can hand in a private bus.
//
// Neither ever waits for the bus: calls go out asynchronously, and when the service is
// absent nothing happens and nothing is reported. Both belong to the Qt thread.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <cstdint>
#include <memory>
#include <string>

class QDBusPendingCallWatcher;

namespace tq {

// Application name and icon the notifications carry.
inline constexpr const char* kNotifyAppName = "云棹";
inline constexpr const char* kNotifyIcon = "tarvolin";

class TDesktopNotifications {
public:
    // Normally QDBusConnection::sessionBus().
    explicit TDesktopNotifications(QDBusConnection bus);

    // Sends a notification and returns at once (the service is started on demand when
    // the bus knows how). timeoutMs -1 leaves the display time to the service. False
    // only when there is no bus connection at all.
    bool Notify(const std::string& summary, const std::string& body, int32_t timeoutMs = -1);

private:
    QDBusConnection bus_;
};

// What logind is told.
inline constexpr const char* kInhibitWhat = "sleep";
inline constexpr const char* kInhibitWho = "云棹";
inline constexpr const char* kInhibitWhy = "正在下载";
inline constexpr const char* kInhibitMode = "block";

class TSleepInhibitor {
public:
    // Normally QDBusConnection::systemBus().
    explicit TSleepInhibitor(QDBusConnection bus);
    ~TSleepInhibitor();  // releases the lock
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    // On: asks for the lock once per switch-on (a refusal or a missing logind is not
    // asked again until switched off and on). Off: closes the lock's descriptor, which
    // releases it; a lock still being granted is released when it arrives. Calling
    // with the current state does nothing, so callers may set it on every tick.
    void SetInhibit(bool on);
    bool Wanted() const { return wanted_; }
    // The lock is granted and held.
    bool Held() const { return lock_.isValid(); }

private:
    void Granted(QDBusPendingCallWatcher* watcher);

    QDBusConnection bus_;
    bool wanted_ = false;
    std::unique_ptr<QDBusPendingCallWatcher> pending_;
    QDBusUnixFileDescriptor lock_;
};

} // namespace tq
