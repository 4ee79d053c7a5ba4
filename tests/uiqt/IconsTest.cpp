/*
 * Checks the icon helpers of the Qt interface against the icon bundle and the files the install
 * step copies. Each name from IconNames must render at 16 and 32 pixels with visible pixels, and
 * the ":/icons" bundle must hold exactly one SVG per name. The state, resume, class and tray
 * helpers must give shared or distinct icons as listed, judged by cacheKey. The program's hicolor
 * PNGs, its scalable SVG and its desktop entry must exist in the source tree's app folder. Every
 * test calls test::QtApp before it touches any icon, pixmap or image.
 */
#include "ui/qt/Icons.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <gtest/gtest.h>

#include "tests/uiqt/QtApp.h"

namespace tq {
namespace {

// Something was drawn: an SVG that fails to parse renders nothing at all.
bool HasInk(const QIcon& icon, int size)
{
    // Converting to ARGB32 lets qAlpha read every pixel the same way, whatever format the pixmap
    // had. A pixel counts as ink only when it is more than half opaque (alpha above 128).
    const QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128)
                return true;
    // A fully transparent image ends here, and so does an image of size zero.
    return false;
}

TEST(Icons, EveryNamedIconLoadsAt16And32)
{
    test::QtApp();
    // An empty list would let the loop below pass without checking anything, so it is ruled out
    // first.
    ASSERT_FALSE(IconNames().isEmpty());
    for (const QString& name : IconNames()) {
        // Tags every failure inside this iteration with the icon's name.
        SCOPED_TRACE(name.toStdString());
        // NamedIcon takes a C string, so the name goes through Latin-1; the pointer lives only
        // until the end of this statement.
        const QIcon icon = NamedIcon(name.toLatin1().constData());
        ASSERT_FALSE(icon.isNull());
        for (int size : {16, 32}) {
            const QPixmap pm = icon.pixmap(size, size);
            ASSERT_FALSE(pm.isNull()) << size;
            // QIcon may hand back a pixmap smaller than requested; that fails here.
            EXPECT_EQ(pm.size(), QSize(size, size));
            EXPECT_TRUE(HasInk(icon, size)) << size;
        }
    }
}

// The resource file holds exactly the named icons: none missing, none stray.
TEST(Icons, ResourceFileMatchesTheNames)
{
    test::QtApp();
    // EnsureResources runs before the listing, because nothing else in this test asks for an icon
    // first.
    EnsureResources();
    // Both lists are in name order, so the comparison fails on an SVG with no name and on a name
    // with no SVG.
    QStringList files = QDir(QStringLiteral(":/icons")).entryList(QDir::Files, QDir::Name);
    QStringList expected;
    for (const QString& n : IconNames())
        expected << n + QStringLiteral(".svg");
    expected.sort();
    EXPECT_EQ(files, expected);
}

TEST(Icons, StateResumeClassAndUnknown)
{
    test::QtApp();
    // States 0 to 6 each have a picture; -1 and 7, just outside that range, give a null icon.
    for (int s = 0; s <= 6; ++s)
        EXPECT_FALSE(StateIcon(s).isNull()) << s;
    EXPECT_TRUE(StateIcon(-1).isNull());
    EXPECT_TRUE(StateIcon(7).isNull());
    // 0 and 1 both mean running; the others have pictures of their own.
    EXPECT_EQ(StateIcon(0).cacheKey(), StateIcon(1).cacheKey());
    // Every pair a < b from 1 to 6, which is 15 comparisons, must differ.
    for (int a = 1; a <= 6; ++a)
        for (int b = a + 1; b <= 6; ++b)
            EXPECT_NE(StateIcon(a).cacheKey(), StateIcon(b).cacheKey()) << a << " " << b;

    EXPECT_NE(ResumeIcon(true).cacheKey(), ResumeIcon(false).cacheKey());
    EXPECT_EQ(ClassIcon(201).cacheKey(), NamedIcon("class-running").cacheKey());
    EXPECT_EQ(ClassIcon(202).cacheKey(), NamedIcon("class-done").cacheKey());
    EXPECT_EQ(ClassIcon(203).cacheKey(), NamedIcon("class-deleted").cacheKey());
    // Both 10010 and 0 land on "class-user", unlike 201, 202 and 203.
    EXPECT_EQ(ClassIcon(10010).cacheKey(), NamedIcon("class-user").cacheKey());
    EXPECT_EQ(ClassIcon(0).cacheKey(), NamedIcon("class-user").cacheKey());
    EXPECT_NE(TrayIcon(true).cacheKey(), TrayIcon(false).cacheKey());
    EXPECT_FALSE(AppIcon().isNull());

    // Unknown, empty and null names all give a null icon rather than failing.
    EXPECT_TRUE(NamedIcon("no-such-icon").isNull());
    EXPECT_TRUE(NamedIcon("").isNull());
    EXPECT_TRUE(NamedIcon(nullptr).isNull());
}

// What the install step copies: the program icon in each hicolor size, and a desktop
// entry that registers no link handlers of its own.
TEST(Icons, InstalledProgramIconAndDesktopEntry)
{
    test::QtApp();
    // TQ_SOURCE_DIR is joined to the literal, so the files checked are those in the source tree,
    // not an installed copy.
    const QString root = QStringLiteral(TQ_SOURCE_DIR "/app/");
    // Each hicolor size needs a square PNG of exactly that many pixels, with an alpha channel.
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage img(root + QStringLiteral("icons/hicolor/%1x%1/apps/tarvolin.png").arg(s));
        ASSERT_FALSE(img.isNull()) << s;
        EXPECT_EQ(img.size(), QSize(s, s));
        EXPECT_TRUE(img.hasAlphaChannel()) << s;
    }
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("icons/hicolor/scalable/apps/tarvolin.svg")));

    QFile f(root + QStringLiteral("tarvolin.desktop"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Entries are matched as whole lines, so a key with trailing spaces, or a file with CRLF line
    // ends, fails the checks below.
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=云棹")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Name[en]=Tarvolin")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=tarvolin")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon=tarvolin")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Categories=Network;FileTransfer;Qt;")));
    // The whole text is searched, so the word must not appear anywhere, not only as a key.
    EXPECT_FALSE(text.contains(QStringLiteral("MimeType")));
}

} // namespace
} // namespace tq
