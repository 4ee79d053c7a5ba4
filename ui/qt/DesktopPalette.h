#pragma once
// The desktop's light or dark preference. Qt 6.4 follows a dark desktop only where its
// platform theme says so; the freedesktop settings portal ("color-scheme" of
// org.freedesktop.appearance: 1 prefers dark) tells every desktop's choice, so the
// program asks it once at start and follows its changes. Without a portal nothing
// changes and the platform's palette stays.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

namespace tq {

// The palette the window uses on a desktop that prefers dark.
QPalette DarkPalette();

class TDesktopPalette : public QObject {
    Q_OBJECT
public:
    // Normally QDBusConnection::sessionBus(). Asks the portal without waiting.
    explicit TDesktopPalette(QDBusConnection bus, QObject* parent = nullptr);
    // 0 no preference, 1 prefer dark, 2 prefer light; -1 before the portal answered.
    int ColorScheme() const { return scheme_; }
    // Applies a scheme to the application: dark gets DarkPalette() (in the Fusion
    // style, which draws with the palette), anything else the platform's own.
    static void Apply(int scheme);

private slots:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void Set(int scheme);
    QDBusConnection bus_;
    int scheme_ = -1;
};

} // namespace tq
