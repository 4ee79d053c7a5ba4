/*
 * Follows the settings portal's color-scheme. The constructor subscribes to SettingChanged and
 * sends one asynchronous Read, and both paths pass the unwrapped value through SchemeOf into Set.
 * Set records the scheme and calls Apply only when switching to or away from dark. Apply installs
 * Fusion with DarkPalette(), or puts the platform style and its standard palette back,
 * application-wide.
 */
#include "ui/qt/DesktopPalette.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyle>
#include <QStyleFactory>

namespace tq {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal answers a variant holding a variant holding the number.
int SchemeOf(QVariant v) {
    // Strips nested QDBusVariant layers until a plain value remains. Anything that is not a number
    // from 0 to 2 counts as 0, so variant(variant(1)) gives 1, while 7 or a string gives 0.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint n = v.toUInt(&ok);
    return ok && n <= 2 ? static_cast<int>(n) : 0;
}

} // namespace

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30), base(0x1e, 0x1f, 0x22), text(0xdf, 0xe1, 0xe5);
    const QColor disabled(0x7f, 0x84, 0x8e), highlight(0x35, 0x74, 0xf0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x28, 0x2b));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x37, 0x3b));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x45, 0x47, 0x4b));
    p.setColor(QPalette::Midlight, QColor(0x3c, 0x3e, 0x42));
    p.setColor(QPalette::Mid, QColor(0x26, 0x28, 0x2b));
    p.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1b));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x52, 0x56));
    return p;
}

TDesktopPalette::TDesktopPalette(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) return;
    // Subscribed before the Read goes out, so a change made while the read is pending still
    // reaches SettingChanged.
    bus_.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                 QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                 SLOT(SettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(kAppearance) << QString::fromLatin1(kColorScheme);
    // A 2000 ms timeout bounds the read. The watcher is owned by this object and deleted once its
    // reply has been handled, and an error reply leaves scheme_ at -1.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QVariant> reply = *w;
        if (!reply.isError()) Set(SchemeOf(reply.value()));
        w->deleteLater();
    });
}

void TDesktopPalette::SettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == QLatin1String(kAppearance) && key == QLatin1String(kColorScheme)) Set(SchemeOf(value.variant()));
}

void TDesktopPalette::Set(int scheme) {
    // Between non-dark schemes nothing is applied: -1 to 2 or 0 to 2 leaves the platform palette
    // untouched, while 1 to 2 restores it and 0 to 1 turns dark.
    if (scheme == scheme_) return;
    const bool wasDark = scheme_ == 1;
    scheme_ = scheme;
    if (scheme == 1 || wasDark) Apply(scheme);
}

void TDesktopPalette::Apply(int scheme) {
    // Static, so it records the style current at the first Apply call, before this function ever
    // installs Fusion. Later switches back from dark recreate that style by name.
    static const QString platformStyle = QApplication::style() ? QApplication::style()->name() : QString();
    if (scheme == 1) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    } else {
        if (!platformStyle.isEmpty()) QApplication::setStyle(QStyleFactory::create(platformStyle));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
}

} // namespace tq
