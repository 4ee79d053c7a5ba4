// tq_e2e_shot: saves the whole screen of $DISPLAY as a PNG file, so the end-to-end
// tests can keep what the user would have seen without another image tool.
//
//   tq_e2e_shot OUT.png [MAXWIDTH]
//
// A picture wider than MAXWIDTH is scaled down to it. Exit code 0 when the file was
// written.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: tq_e2e_shot OUT.png [MAXWIDTH]\n", stderr);
        return 2;
    }
    // The display of the test, never a headless platform chosen by the environment.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fputs("tq_e2e_shot: no screen\n", stderr);
        return 1;
    }
    QImage image = screen->grabWindow(0).toImage();
    if (image.isNull()) {
        std::fputs("tq_e2e_shot: the screen could not be read\n", stderr);
        return 1;
    }
    const int maxWidth = argc == 3 ? std::atoi(argv[2]) : 0;
    if (maxWidth > 0 && image.width() > maxWidth)
        image = image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "tq_e2e_shot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
