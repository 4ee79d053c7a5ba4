/*
 * Builds the function wizard: four pages in a QStackedWidget beside a painted side picture, with a
 * title and buttons driven by the page walker walk_. The ticks get defaults in the constructor,
 * and on the first show every control is set from ReadFunWiseChoices(options_), which is also kept
 * as preset_. "下一步" steps walk_ and redraws. Once walk_.Next() returns true, SaveFunWiseChoices
 * writes into options_ using preset_ and the current Choices, its result is kept, and the dialog
 * accepts. "不改变设置" rejects and leaves result_ default-constructed; RunFunWise returns it either
 * way.
 */
#include "ui/qt/FunWiseDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/qt/DialogParts.h"
#include "ui/qt/Icons.h"

namespace tq {

namespace {

// Titles in page order, indexed by walk_.Page(), like the stack's pages. kFunWisePages entries,
// read by ShowPage as UTF-8.
const char* const kPageTitles[kFunWisePages] = {"欢迎", "选择模式", "菜单按钮", "谢谢"};

// The picture at the left: the program's icon on a blue band.
QPixmap SidePicture(int width, int height, qreal dpr) {
    // The pixmap is allocated in device pixels and tagged with dpr, so it covers width by height
    // logical pixels and stays sharp. For example, 150 by 300 at dpr 2 allocates 300 by 600.
    QPixmap pix(QSize(width, height) * dpr);
    pix.setDevicePixelRatio(dpr);
    QPainter p(&pix);
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, QColor(0x3E, 0x6F, 0xA8));
    fill.setColorAt(1, QColor(0x9F, 0xC2, 0xE7));
    p.fillRect(QRect(0, 0, width, height), fill);
    const int side = 72;
    // The 72-unit icon is centred horizontally, 36 units from the top, and requested at twice its
    // size, so it stays sharp up to a ratio of 2.
    p.drawPixmap(QRect((width - side) / 2, 36, side, side), AppIcon().pixmap(side * 2, side * 2));
    QFont f = p.font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The caption starts 12 units below the icon's bottom edge, at y = 36 + 72 + 12 = 120, in a
    // 40-unit-high strip across the full width.
    p.drawText(QRect(0, 36 + side + 12, width, 40), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("云棹"));
    return pix;
}

QLabel* NewParagraph(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    // Plain text, so the strings are never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget* NewPage(QStackedWidget* pages) {
    // Each page is appended to the stack as it is made, so the order of the blocks below fixes the
    // indices 0 to 3 that walk_.Page() selects.
    auto* page = new QWidget(pages);
    pages->addWidget(page);
    return page;
}

} // namespace

TFormFunWise::TFormFunWise(QWidget* parent, TQNoption& options) : QDialog(parent), options_(options) {
    setWindowTitle(QStringLiteral("功能向导"));

    title_ = new QLabel(this);
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title_->setFont(big);

    pages_ = new QStackedWidget(this);

    // 1 "欢迎"
    {
        auto* page = NewPage(pages_);
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(NewParagraph(page, QStringLiteral(
            "欢迎使用云棹。这个向导帮助您选择云棹的启动模式，以及要显示的菜单和工具栏。")));
        col->addWidget(NewParagraph(page, QStringLiteral(
            "完全模式：下载、FTP 客户端和网站同步都可以使用。")));
        col->addWidget(NewParagraph(page, QStringLiteral(
            "下载模式：不创建 FTP 客户端，占用的系统资源更少，适合在后台下载文件。")));
        col->addWidget(NewParagraph(page, QStringLiteral("以后可以在“选项”中随时改变这些设置。")));
        col->addStretch(1);
    }
    // 2 "选择模式"
    {
        auto* page = NewPage(pages_);
        auto* group = new QGroupBox(QStringLiteral("选择启动模式"), page);
        full_ = new QRadioButton(QStringLiteral("云棹完全模式"), group);
        download_ = new QRadioButton(QStringLiteral("云棹下载模式"), group);
        auto* radios = new QVBoxLayout(group);
        radios->addWidget(full_);
        radios->addWidget(download_);
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(group);
        col->addWidget(NewParagraph(page, QStringLiteral("改变启动模式后需要重新启动云棹才能生效。")));
        col->addStretch(1);
    }
    // 3 "菜单按钮"
    {
        auto* page = NewPage(pages_);
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(NewParagraph(page, QStringLiteral("选择主窗口中要显示的菜单和工具栏：")));
        // These values are used only until the first show; showEvent then overwrites every tick
        // from the options.
        dlMenu_ = NewTick(QStringLiteral("显示下载菜单"), true, page);
        ftpMenu_ = NewTick(QStringLiteral("显示FTP客户端菜单"), true, page);
        dlTool_ = NewTick(QStringLiteral("显示下载工具栏"), true, page);
        ftpTool_ = NewTick(QStringLiteral("显示FTP客户端工具栏"), true, page);
        textTool_ = NewTick(QStringLiteral("工具栏显示文本标签"), false, page);
        for (QCheckBox* t : {dlMenu_, ftpMenu_, dlTool_, ftpTool_, textTool_}) col->addWidget(t);
        col->addStretch(1);
    }
    // 4 "谢谢"
    {
        auto* page = NewPage(pages_);
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(NewParagraph(page, QStringLiteral("谢谢！设置已经完成。")));
        col->addWidget(NewParagraph(page, QStringLiteral(
            "按“完成”进入云棹。在完全模式下，如果还没有 FTP 站点，云棹会打开 FTP 客户端的新用户向导，"
            "帮助您建立第一个站点。")));
        col->addStretch(1);
    }

    auto* picture = new QLabel(this);
    picture->setPixmap(SidePicture(150, 300, devicePixelRatioF()));
    picture->setAlignment(Qt::AlignTop);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QDialogButtonBox(this);
    back_ = buttons->addButton(QStringLiteral("上一步"), QDialogButtonBox::ActionRole);
    next_ = buttons->addButton(QStringLiteral("下一步"), QDialogButtonBox::ActionRole);
    keep_ = buttons->addButton(QStringLiteral("不改变设置"), QDialogButtonBox::RejectRole);
    // Only "下一步" is the default button, so Enter moves forward and never triggers "上一步" or
    // "不改变设置".
    next_->setDefault(true);
    back_->setAutoDefault(false);
    keep_->setAutoDefault(false);
    connect(back_, &QPushButton::clicked, this, &TFormFunWise::BackClicked);
    connect(next_, &QPushButton::clicked, this, &TFormFunWise::NextClicked);
    connect(keep_, &QPushButton::clicked, this, &QDialog::reject);

    auto* content = new QVBoxLayout;
    content->addWidget(title_);
    content->addSpacing(8);
    content->addWidget(pages_, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(12);
    top->addLayout(content, 1);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top, 1);
    main->addWidget(line);
    main->addWidget(buttons);
    setFixedSize(540, 380);
    // Brings the stack, the title, the state of "上一步" and the caption of "下一步" in line with
    // walk_'s starting page.
    ShowPage();
}

void TFormFunWise::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The options are read only on the first show, so hiding and showing the dialog again keeps
    // the user's edits.
    if (shown_) return;
    shown_ = true;
    preset_ = ReadFunWiseChoices(options_);
    (preset_.Mode == kDownloadMode ? download_ : full_)->setChecked(true);
    dlMenu_->setChecked(preset_.ShowDLMenu);
    ftpMenu_->setChecked(preset_.ShowFTPMenu);
    dlTool_->setChecked(preset_.ShowDLTool);
    ftpTool_->setChecked(preset_.ShowFTPTool);
    textTool_->setChecked(preset_.TextToolBar);
}

TFunWiseChoices TFormFunWise::Choices() const {
    TFunWiseChoices c;
    // If the download radio is unchecked, the mode counts as kFullMode.
    c.Mode = download_->isChecked() ? kDownloadMode : kFullMode;
    c.ShowDLMenu = dlMenu_->isChecked();
    c.ShowFTPMenu = ftpMenu_->isChecked();
    c.ShowDLTool = dlTool_->isChecked();
    c.ShowFTPTool = ftpTool_->isChecked();
    c.TextToolBar = textTool_->isChecked();
    return c;
}

void TFormFunWise::ShowPage() {
    pages_->setCurrentIndex(walk_.Page());
    title_->setText(QString::fromUtf8(kPageTitles[walk_.Page()]));
    back_->setEnabled(walk_.BackEnabled());
    // The caption comes from walk_, so the last page can label the button differently.
    next_->setText(QString::fromUtf8(walk_.NextCaption()));
}

void TFormFunWise::NextClicked() {
    // While Next() returns false, the wizard just shows the page walk_ now points at.
    if (!walk_.Next()) {
        ShowPage();
        return;
    }
    // The values read on the first show travel with the current choices into SaveFunWiseChoices,
    // and its result becomes result_.
    result_ = SaveFunWiseChoices(options_, preset_, Choices());
    accept();
}

void TFormFunWise::BackClicked() {
    walk_.Back();
    ShowPage();
}

TFunWiseResult RunFunWise(QWidget* parent, TQNoption& options) {
    TFormFunWise dlg(parent, options);
    // The return value of exec is not used; result_ changes only when NextClicked saves, so after
    // a reject it stays at its default.
    dlg.exec();
    return dlg.Result();
}

} // namespace tq
