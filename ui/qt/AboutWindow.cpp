/*
 * Builds the borderless welcome and about picture and drives how it closes. The constructor lays
 * out the icon and texts and creates two timers. For a welcome window, showEvent starts the
 * single-shot welcome timer on the first show only; its timeout calls StartFade, which hands over
 * to the repeating fade timer, and FadeStep lowers alpha_ until it reaches kFadeEnd and then
 * closes. A mouse press stops both timers and closes at once. ShowWelcome makes a self-freeing,
 * non-activating instance on the heap, while RunAbout runs a modal one on the stack.
 */
#include "ui/qt/AboutWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/qt/Icons.h"

namespace tq {

namespace {

// The picture's colours: a calm blue over white, the frame a shade darker.
const QColor kTop(0xE8, 0xF1, 0xFB);
const QColor kBottom(0xFF, 0xFF, 0xFF);
const QColor kFrame(0x5B, 0x86, 0xB8);
const QColor kInk(0x1F, 0x3A, 0x5C);

// The project's description: installed beside the program, or the source tree's.
QString FindReadme() {
    // Tries the installed location relative to the executable's directory first, then the path
    // compiled in through TQ_DOCS_DIR. It returns the first that exists, canonicalised, and
    // otherwise an empty string, which hides the link.
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QStringLiteral("/../share/doc/tarvolin/README.md"),
                                     QStringLiteral(TQ_DOCS_DIR "/../README.md")}) {
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

QLabel* NewText(QWidget* parent, const QString& text, qreal scale, bool bold) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(bold);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kInk);
    label->setPalette(p);
    return label;
}

} // namespace

TFormAbout::TFormAbout(QWidget* parent, bool welcome) : QDialog(parent), welcome_(welcome) {
    // With no title bar, the window closes through the click handler or the fade.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("关于"));
    setWindowIcon(AppIcon());

    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);

    QLabel* name = NewText(this, QStringLiteral("云棹"), 2.4, true);
    QLabel* what = NewText(this, QStringLiteral("多线程下载工具，带 FTP 客户端"), 1.0, false);
    version_ = NewText(this, QStringLiteral("版本 ") + QString::fromUtf8(kVersionText), 1.0, false);

    // The link is built only when a description was found. The local path becomes a fully encoded
    // file URL, so spaces and non-ASCII characters survive inside the href. Activating the link
    // opens it with the desktop's handler.
    link_ = new QLabel(this);
    linkTarget_ = FindReadme();
    if (!linkTarget_.isEmpty()) {
        link_->setText(QStringLiteral("<a href=\"%1\">项目说明</a>")
                           .arg(QUrl::fromLocalFile(linkTarget_).toString(QUrl::FullyEncoded)));
        link_->setTextFormat(Qt::RichText);
        link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(link_, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    } else {
        link_->hide();
    }
    // The hint uses the frame colour so it reads dimmer than the kInk texts.
    QLabel* hint = NewText(this, QStringLiteral("单击窗口关闭"), 0.85, false);
    QPalette dim = hint->palette();
    dim.setColor(QPalette::WindowText, kFrame);
    hint->setPalette(dim);

    auto* texts = new QVBoxLayout;
    texts->addStretch(1);
    texts->addWidget(name);
    texts->addWidget(what);
    texts->addSpacing(10);
    texts->addWidget(version_);
    texts->addWidget(link_);
    texts->addStretch(1);
    texts->addWidget(hint, 0, Qt::AlignRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(28, 20, 20, 14);
    row->addWidget(icon);
    row->addSpacing(24);
    row->addLayout(texts, 1);
    setFixedSize(440, 220);

    // Both timers exist in every window, but only a welcome window starts the first; being
    // single-shot, it fires once.
    welcomeTimer_ = new QTimer(this);
    welcomeTimer_->setSingleShot(true);
    welcomeTimer_->setInterval(kWelcomeMs);
    connect(welcomeTimer_, &QTimer::timeout, this, &TFormAbout::StartFade);
    fadeTimer_ = new QTimer(this);
    // The fade timer repeats every kFadeTickMs until FadeStep stops it.
    fadeTimer_->setInterval(kFadeTickMs);
    connect(fadeTimer_, &QTimer::timeout, this, &TFormAbout::FadeStep);
}

void TFormAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // shown_ keeps a later hide and show from restarting the countdown.
    if (shown_) return;
    shown_ = true;
    if (welcome_) welcomeTimer_->start();
}

void TFormAbout::StartFade() {
    // Stopping the welcome timer here covers a direct call of the public StartFade while the
    // countdown still runs.
    welcomeTimer_->stop();
    fadeTimer_->start();
}

void TFormAbout::FadeStep() {
    // The opacity is set before the check, so the last step is shown too. Worked: 255 minus 3 per
    // 10-ms tick reaches 30 after 75 ticks, which is at most kFadeEnd, so the fade takes about 750
    // ms.
    alpha_ -= kFadeStep;
    setWindowOpacity(alpha_ / static_cast<qreal>(kOpaque));
    if (alpha_ > kFadeEnd) return;
    fadeTimer_->stop();
    close();
}

void TFormAbout::mousePressEvent(QMouseEvent* event) {
    // Accepting keeps the press from reaching the parent. Stopping both timers keeps a pending
    // timeout from firing after the window has closed.
    event->accept();
    welcomeTimer_->stop();
    fadeTimer_->stop();
    close();
}

void TFormAbout::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    // The gradient runs vertically from kTop at the top edge to kBottom at the bottom.
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, kTop);
    fill.setColorAt(1, kBottom);
    p.fillRect(rect(), fill);
    p.setPen(kFrame);
    // The rectangle is shrunk by one pixel so the one-pixel frame stays inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // A band along the left edge, the colour of the program's icon.
    p.fillRect(QRect(1, 1, 6, height() - 2), kFrame);
}

void ShowWelcome(QWidget* parent) {
    // The window is made on the heap because ShowWelcome returns at once; WA_DeleteOnClose frees
    // it after the click or the fade closes it.
    auto* w = new TFormAbout(parent, true);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // It greets; it must not take the keyboard from the window the user starts typing in.
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    w->show();
    w->raise();
    w->repaint();  // painted now, while the start-up goes on without the event loop
}

void RunAbout(QWidget* parent) {
    // With welcome false no timer starts, so exec returns only when the user closes the box.
    TFormAbout about(parent, false);
    about.exec();
}

} // namespace tq
