/*
 * Serves named icons from SVG files in the compiled Qt resource under ":/icons/". A name is valid
 * only if it appears in kNames. NamedIcon builds each valid icon once, caches it by name, and
 * registers the resource on first need. The helpers for the app, tray, state, resume and class
 * icons all go through NamedIcon.
 */
#include "ui/qt/Icons.h"

#include "download/QNDataSaveDataDefUnit.h"

#include <QHash>
#include <QtGlobal>

#include <array>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitResourceFile()
{
    Q_INIT_RESOURCE(resources);
}

namespace tq {

namespace {

const char* const kNames[] = {
    "about", "backup", "class-deleted", "class-done", "class-running", "class-user",
    "connection", "copy-url", "delete", "disconnect", "down", "download-pane", "edit",
    "exit", "export", "find", "ftp-pane", "graph", "hang-up", "help", "import",
    "interval-transfer", "move", "new", "new-category", "open-file", "open-folder",
    "options", "pause", "power-off", "properties", "reconnect", "redownload",
    "resume-no", "resume-yes", "schedule", "site-manager", "speed-limit", "start",
    "state-completed", "state-failed", "state-running", "state-scheduled",
    "state-stopped", "state-waiting", "stop", "sync", "tarvolin", "tray-active",
    "tray-idle", "up", "virus-check",
};

// Indexed by State.
constexpr std::array<const char*, 7> kStateNames = {
    "state-running", "state-running", "state-stopped", "state-completed",
    "state-failed", "state-scheduled", "state-waiting",
};

} // namespace

void EnsureResources()
{
    // The static initialiser runs once, so the resource is registered a single time however often
    // this is called.
    static const bool done = (InitResourceFile(), true);
    (void)done;
}

const QStringList& IconNames()
{
    static const QStringList names = [] {
        QStringList l;
        for (const char* n : kNames)
            l << QString::fromLatin1(n);
        // The list is sorted for callers that show it; the order plays no part in the contains
        // check below.
        l.sort();
        return l;
    }();
    return names;
}

QIcon NamedIcon(const char* name)
{
    // A null name gives an empty icon and touches neither the cache nor the resource.
    if (!name)
        return QIcon();
    static QHash<QString, QIcon> cache;
    const QString key = QString::fromLatin1(name);
    auto it = cache.constFind(key);
    // A cache hit skips the name check and the file load.
    if (it != cache.constEnd())
        return *it;
    // Unknown names give an empty icon and are not cached, so each request repeats this check.
    if (!IconNames().contains(key))
        return QIcon();
    EnsureResources();
    QIcon icon(QStringLiteral(":/icons/%1.svg").arg(key));
    cache.insert(key, icon);
    return icon;
}

QIcon AppIcon()
{
    return NamedIcon("tarvolin");
}

QIcon TrayIcon(bool active)
{
    return NamedIcon(active ? "tray-active" : "tray-idle");
}

QIcon StateIcon(int state)
{
    // An out-of-range state gives an empty icon. Entries 0 and 1 of the table both map to
    // "state-running".
    if (state < 0 || state >= static_cast<int>(kStateNames.size()))
        return QIcon();
    return NamedIcon(kStateNames[static_cast<size_t>(state)]);
}

QIcon ResumeIcon(bool canResume)
{
    return NamedIcon(canResume ? "resume-yes" : "resume-no");
}

QIcon ClassIcon(int32_t classID)
{
    switch (classID) {
    case kRunningClassID:
        return NamedIcon("class-running");
    case kDoneClassID:
        return NamedIcon("class-done");
    case kDeletedClassID:
        return NamedIcon("class-deleted");
    // Every other ID, including all user categories, gets the same "class-user" icon.
    default:
        return NamedIcon("class-user");
    }
}

} // namespace tq
