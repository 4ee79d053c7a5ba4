/*
 * The Qt face of the options dialog: a tree of nodes on the left, and a stacked widget beside it
 * holding one page per node, built from the OptionNodes and OptionSettings tables. widgets_ has
 * one TSettingWidgets slot per settings-table row, addressed by the setting's index. Each widget's
 * signal writes straight into the TOptionForm value, while the Show* methods copy the logic's
 * state back to the widgets with their signals blocked. The order of calls is fixed: pages are
 * built in the constructor, values are first shown on the first showEvent after FirstShow, and
 * done calls Close only when that first show happened. TQtOptionPrompts answers the form's prompt
 * requests with Qt dialogs.
 */
#include "ui/qt/OptionDialog.h"

#include <QDialogButtonBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/DialUp.h"
#include "ui/qt/FontColorDialog.h"
#include "ui/qt/ListEditorBox.h"
#include "ui/qt/NoWatchListDialog.h"
#include "ui/qt/ProxyDialog.h"
#include "ui/qt/QtPrompts.h"
#include "ui/qt/QtText.h"

namespace tq {

namespace {

using C = TOptionControl;

// Monday comes first, so index d labels the checkbox that writes Value.Days[d].
constexpr const char* kDayCaptions[7] = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
constexpr int kTreeWidth = 190;
constexpr int kSpinWidth = 90;
constexpr int kTimeFieldWidth = 36;
constexpr int kColourFieldWidth = 80;
constexpr int kProxyDefaultColumnWidth = 80;
// The tree item data role holding the node's absolute index, or a sound event.
constexpr int kIndexRole = Qt::UserRole;

// Colours are stored as 0x00BBGGRR.
QColor ColourOf(int32_t bgr) {
    // Byte 0 is red, byte 1 is green and byte 2 is blue, and the top byte is ignored; for example
    // 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
    const auto v = static_cast<uint32_t>(bgr);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

// This is the inverse of ColourOf, and alpha is dropped; for example QColor(255,128,0) is stored
// as 0x000080FF.
int32_t StoredColour(const QColor& c) {
    return static_cast<int32_t>(static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
                                (static_cast<uint32_t>(c.blue()) << 16));
}

QLabel* NewLabel(const char* text, QWidget* parent) { return new QLabel(QString::fromUtf8(text), parent); }

// The "..."-button of a file field.
QPushButton* NewBrowseButton(QWidget* parent) {
    // The button is not auto-default, so giving it focus does not make it the button that Enter
    // presses.
    auto* b = new QPushButton(QStringLiteral("..."), parent);
    b->setAutoDefault(false);
    // The width is the text's width plus 24 pixels of padding.
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    return b;
}

QPushButton* NewButton(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    return b;
}

// Whether a setting's control begins with a caption label of its own (those are
// aligned to one width per page).
bool HasLeadingLabel(const TOptionSetting& s) {
    // A Tick carries its caption inside the checkbox, and Time, Radio, List and DayMask lay out
    // their captions differently, so only these controls count, and only when their caption is
    // non-empty.
    switch (s.Control) {
    case C::Spin:
    case C::Text:
    case C::File:
    case C::Colour:
    case C::Speed:
    case C::DialEntry: return *s.Caption != '\0';
    default: return false;
    }
}

} // namespace

// ---- TQtOptionPrompts ----

TQtOptionPrompts::TQtOptionPrompts(QWidget* parent, TQNoption& options, TDesktopServices& desktop)
    : parent_(parent), options_(options), desktop_(desktop) {}

// A new TQtPrompts is built for each call, so no prompt state is kept between calls.
bool TQtOptionPrompts::Confirm(const std::string& text) { return TQtPrompts(parent_, options_, desktop_).Confirm(text); }

void TQtOptionPrompts::Inform(const std::string& text) { TQtPrompts(parent_, options_, desktop_).Inform(text); }

// The filter serves as both the description and the pattern: "*.wav" becomes "*.wav (*.wav);;所有文件
// (*)". The picker starts in the folder of the current name. On cancel it returns false and leaves
// fileName as it was.
bool TQtOptionPrompts::ChooseFile(const std::string& filter, std::string& fileName) {
    QString filters = QStringLiteral("所有文件 (*)");
    if (!filter.empty()) filters = QStringLiteral("%1 (%1);;").arg(QStr(filter)) + filters;
    const QString start = fileName.empty() ? QString() : QFileInfo(QStr(fileName)).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(parent_, QStringLiteral("打开"), start, filters);
    if (chosen.isEmpty()) return false;
    fileName = StdStr(chosen);
    return true;
}

// QColorDialog returns an invalid colour when cancelled, and then the stored colour is left
// unchanged.
bool TQtOptionPrompts::ChooseColour(int32_t& colour) {
    const QColor chosen = QColorDialog::getColor(ColourOf(colour), parent_, QStringLiteral("颜色"));
    if (!chosen.isValid()) return false;
    colour = StoredColour(chosen);
    return true;
}

bool TQtOptionPrompts::ChooseFont(std::string& name, int32_t& size) { return RunFontDialog(parent_, name, size); }

bool TQtOptionPrompts::ProxyDialog(TproxyData& entry) { return RunProxyDialog(parent_, entry); }

bool TQtOptionPrompts::NoWatchDialog(std::vector<std::string>& files) { return RunNoWatchListDialog(parent_, files); }

// ---- TOptionDialog ----

TOptionDialog::TOptionDialog(QWidget* parent, TQNoption& options, TDesktopServices& desktop, TDesktopEntries& shell,
                             TOptionPrompts* prompts, std::vector<std::string> dialEntries)
    : TConfirmDialog(parent) {
    setWindowTitle(QStringLiteral("选项"));
    // With no prompts supplied, the dialog owns Qt ones; a caller can pass its own so that no real
    // dialog opens.
    if (!prompts) {
        ownPrompts_ = std::make_unique<TQtOptionPrompts>(this, options, desktop);
        prompts = ownPrompts_.get();
    }
    prompts_ = prompts;
    logic_ = std::make_unique<TOptionForm>(options, desktop, shell, *prompts_, std::move(dialEntries));
    // There is one slot per row of the settings table. Slots of hidden settings are never filled,
    // and their null Row tells ShowValue to skip them.
    widgets_.resize(OptionSettings().size());

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setFixedWidth(kTreeWidth);
    pages_ = new QStackedWidget(this);
    BuildTree();
    // Each tree item stores its page index, so selecting an item tells the logic and flips the
    // stacked widget to the matching page.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        const int node = item->data(0, kIndexRole).toInt();
        logic_->SelectNode(node);
        pages_->setCurrentIndex(node);
    });

    auto* body = new QHBoxLayout;
    body->addWidget(tree_);
    body->addWidget(pages_, 1);
    auto* main = new QVBoxLayout(this);
    main->addLayout(body, 1);
    main->addWidget(NewButtonRow());
    resize(860, 560);
}

TOptionDialog::~TOptionDialog() = default;

// Nodes are taken in table order. A deeper node hangs under the last level-0 node before it, so
// each group in the table must start with its level-0 node. Each node's page is added in the same
// order, so node position, tree item and stacked index line up only while OptionNodes lists the
// pages in TOptionPage order.
void TOptionDialog::BuildTree() {
    QTreeWidgetItem* top = nullptr;
    for (const TOptionNode& node : OptionNodes()) {
        const int index = static_cast<int>(node.Page);
        QTreeWidgetItem* item = node.Level == 0 ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(top);
        if (node.Level == 0) top = item;
        item->setText(0, QString::fromUtf8(node.Caption));
        item->setData(0, kIndexRole, index);
        // The position in nodes_ is the node number that ShowNode takes.
        nodes_.push_back(item);
        pages_->addWidget(BuildPage(node));
    }
}

QWidget* TOptionDialog::BuildPage(const TOptionNode& node) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(QString::fromUtf8(node.Caption), page);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    layout->addWidget(title);
    auto* rule = new QFrame(page);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);

    // A level-0 node's page shows only its description text.
    if (node.Level == 0) {
        auto* text = new QLabel(QString::fromUtf8(node.Description), page);
        text->setWordWrap(true);
        layout->addWidget(text);
        layout->addStretch(1);
        return page;
    }

    // One width for the leading captions of a page, so its fields line up.
    const auto& table = OptionSettings();
    // The width is the widest leading caption among this page's visible settings that start a row.
    // SameLine settings are left out because they follow another control.
    int labelWidth = 0;
    for (const TOptionSetting& s : table)
        if (s.Page == node.Page && !s.Hidden && !s.SameLine && HasLeadingLabel(s))
            labelWidth = std::max(labelWidth, page->fontMetrics().horizontalAdvance(QString::fromUtf8(s.Caption)));

    bool stretches = false;  // a list editor takes the page's spare height
    QHBoxLayout* line = nullptr;
    for (size_t i = 0; i < table.size(); ++i) {
        const TOptionSetting& s = table[i];
        if (s.Page != node.Page || s.Hidden) continue;
        // line carries the current row from one setting to the next, so that a SameLine setting
        // can join the row before it.
        AddSettingRow(static_cast<int>(i), layout, page, line, labelWidth);
        if (s.Control == C::List) stretches = true;
    }

    switch (node.Page) {
    case TOptionPage::Global: {
        resetButton_ = NewButton(QStringLiteral("将所有变量恢复到初始设置"), page);
        // ResetAll changes values behind the widgets, so every widget is shown again.
        connect(resetButton_, &QPushButton::clicked, this, [this] {
            logic_->ResetAll();
            ShowValues();
        });
        auto* row = new QHBoxLayout;
        row->addWidget(resetButton_);
        row->addStretch(1);
        layout->addSpacing(12);
        layout->addLayout(row);
        break;
    }
    case TOptionPage::Proxy:
        BuildProxyPage(page, layout);
        stretches = true;
        break;
    case TOptionPage::FontColour: {
        fontButton_ = NewButton(QStringLiteral("设置字体"), page);
        connect(fontButton_, &QPushButton::clicked, this, [this] { logic_->ChooseFont(); });
        auto* row = new QHBoxLayout;
        row->addWidget(fontButton_);
        row->addStretch(1);
        // Index 2 puts the font button just after the title (0) and the rule (1), above the
        // setting rows.
        layout->insertLayout(2, row);
        break;
    }
    case TOptionPage::Shell: BuildShellPage(page, layout); break;
    case TOptionPage::Sound:
        BuildSoundPage(page, layout);
        stretches = true;
        break;
    case TOptionPage::Watch: {
        defaultDownloader_ = NewButton(QStringLiteral("设为默认的下载程序"), page);
        connect(defaultDownloader_, &QPushButton::clicked, this, [this] {
            logic_->MakeDefaultDownloader();
            ShowShellState();
        });
        // Beside the no-watch button, which the table has just laid out.
        const int nw = FindOptionSetting(TOptionStore::Str, soNWFileList);
        // The button goes in at index 0 of the no-watch button's row, to its left; if that row was
        // not built, the button is not placed.
        if (auto* row = widgets_[static_cast<size_t>(nw)].Row; row && row->layout()) {
            auto* rowLayout = static_cast<QHBoxLayout*>(row->layout());
            rowLayout->insertWidget(0, defaultDownloader_);
        }
        break;
    }
    default: break;
    }
    // Pages without a growing element get a bottom stretch, so their rows stay at the top.
    if (!stretches) layout->addStretch(1);
    return page;
}

// Builds the widgets of one setting into its slot. line is both read and written: it is the row
// that a following SameLine setting joins. Radio and DayMask reset it to null so that nothing
// joins them.
void TOptionDialog::AddSettingRow(int setting, QVBoxLayout* page, QWidget* parent, QHBoxLayout*& line,
                                  int labelWidth) {
    const TOptionSetting& s = OptionSettings()[static_cast<size_t>(setting)];
    TSettingWidgets& w = widgets_[static_cast<size_t>(setting)];
    const QString caption = QString::fromUtf8(s.Caption);

    // Lists stand side by side when the table says so; everything else lies in a row.
    if (s.Control == C::List) {
        // A list box takes stretch 1 in a row that has stretch 1 in the page, so the lists share
        // the page's spare height.
        w.List = new TListEditorBox(caption, logic_->List(setting), parent);
        w.Row = w.List;
        if (s.SameLine && line) {
            line->addWidget(w.List, 1);
        } else {
            line = new QHBoxLayout;
            line->addWidget(w.List, 1);
            page->addLayout(line, 1);
        }
        ConnectSetting(setting);
        return;
    }
    if (s.Control == C::Radio) {
        auto* box = new QGroupBox(caption, parent);
        auto* boxLayout = new QHBoxLayout(box);
        w.Radio = new QButtonGroup(box);
        // Items are split on '|', and each button's id is its position, which is the stored
        // Number; "A|B|C" gives ids 0, 1 and 2.
        const QStringList items = QString::fromUtf8(s.Items).split(QLatin1Char('|'));
        for (int k = 0; k < items.size(); ++k) {
            auto* b = new QRadioButton(items[k], box);
            w.Radio->addButton(b, k);
            boxLayout->addWidget(b);
        }
        boxLayout->addStretch(1);
        w.Row = box;
        page->addWidget(box);
        line = nullptr;
        ConnectSetting(setting);
        return;
    }
    // The every-day box sits in grid row 0 and the seven day boxes in row 1; the stretch in column
    // 7 keeps them packed to the left.
    if (s.Control == C::DayMask) {
        auto* row = new QWidget(parent);
        auto* grid = new QGridLayout(row);
        grid->setContentsMargins(24, 0, 0, 0);
        w.EveryDay = new QCheckBox(caption, row);
        grid->addWidget(w.EveryDay, 0, 0);
        for (int d = 0; d < 7; ++d) {
            w.Days[static_cast<size_t>(d)] = new QCheckBox(QString::fromUtf8(kDayCaptions[d]), row);
            grid->addWidget(w.Days[static_cast<size_t>(d)], 1, d);
        }
        grid->setColumnStretch(7, 1);
        w.Row = row;
        page->addWidget(row);
        line = nullptr;
        ConnectSetting(setting);
        return;
    }

    const bool newLine = !(s.SameLine && line);
    QWidget* row = nullptr;
    if (newLine) {
        row = new QWidget(parent);
        line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The row starts with a lone stretch, and every widget is then inserted at count()-1 so
        // that it stays before that stretch.
        line->addStretch(1);
        page->addWidget(row);
    } else {
        row = line->parentWidget();
        // A captionless field continues the sentence of the control before it.
        line->insertSpacing(line->count() - 1, caption.isEmpty() ? 0 : 16);
    }
    w.Row = row;
    // Widgets go before the row's closing stretch.
    const auto add = [&](QWidget* widget, int stretch = 0) { line->insertWidget(line->count() - 1, widget, stretch); };
    const auto addCaption = [&] {
        if (caption.isEmpty()) return;
        auto* label = new QLabel(caption, row);
        // Only a row's first caption is padded to the page's label width; captions further along
        // the row keep their natural width.
        if (newLine && HasLeadingLabel(s)) label->setMinimumWidth(labelWidth);
        add(label);
    };
    const auto addSuffix = [&] {
        if (*s.Suffix) add(NewLabel(s.Suffix, row));
    };
    // Text fields take the row's width: the closing stretch goes.
    const auto wide = [&](QWidget* widget) {
        add(widget, 1);
        // The trailing stretch is removed so that the stretch-1 field takes the free width. A
        // zero-factor stretch is put back so that later inserts at count()-1, such as the File
        // browse button, still land after the field.
        if (QLayoutItem* last = line->itemAt(line->count() - 1); last && last->spacerItem())
            delete line->takeAt(line->count() - 1);
        line->addStretch(0);
    };

    switch (s.Control) {
    case C::Tick:
        w.Tick = new QCheckBox(caption, row);
        add(w.Tick);
        break;
    case C::Spin:
        addCaption();
        w.Spin = new QSpinBox(row);
        // The spin range comes from the table's Min and Max.
        w.Spin->setRange(s.Min, s.Max);
        w.Spin->setFixedWidth(kSpinWidth);
        add(w.Spin);
        addSuffix();
        break;
    case C::Text:
        addCaption();
        w.Line = new QLineEdit(row);
        wide(w.Line);
        break;
    case C::File:
        addCaption();
        w.Line = new QLineEdit(row);
        wide(w.Line);
        w.Button = NewBrowseButton(row);
        add(w.Button);
        break;
    case C::DialogList:
        w.Button = NewButton(caption, row);
        add(w.Button);
        break;
    case C::Time: {
        // Below the tick that switches it, indented.
        line->setContentsMargins(24, 0, 0, 0);
        addCaption();
        // The fields accept only up to two digits here; whether the value is in range is checked
        // by TimeFieldLeft when a field loses focus.
        const auto digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), row);
        for (QLineEdit** field : {&w.Hour, &w.Minute}) {
            *field = new QLineEdit(row);
            (*field)->setValidator(digits);
            (*field)->setMaxLength(2);
            (*field)->setFixedWidth(kTimeFieldWidth);
            (*field)->setAlignment(Qt::AlignRight);
            (*field)->installEventFilter(this);
        }
        add(w.Hour);
        add(NewLabel("点", row));
        add(w.Minute);
        addSuffix();
        break;
    }
    case C::Colour:
        addCaption();
        // The button has no text, because ShowValue paints the colour as its background.
        w.Button = NewButton(QString(), row);
        w.Button->setFixedWidth(kColourFieldWidth);
        add(w.Button);
        break;
    case C::Speed:
        addCaption();
        w.Line = new QLineEdit(row);
        // Only digits and dots can be typed here; the number's format is not checked in this
        // widget.
        w.Line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), row));
        w.Line->setFixedWidth(kSpinWidth);
        add(w.Line);
        addSuffix();
        break;
    case C::DialEntry:
        addCaption();
        w.Combo = new QComboBox(row);
        // The combo's index is the stored Number, so the items must keep the order of DialChoices.
        for (const std::string& e : logic_->DialChoices()) w.Combo->addItem(QStr(e));
        w.Combo->setMinimumWidth(220);
        add(w.Combo);
        break;
    default: break;
    }
    ConnectSetting(setting);
}

// The lambdas hold a reference to the form object owned by logic_, and the connections live as
// long as the dialog.
void TOptionDialog::ConnectSetting(int setting) {
    TSettingWidgets& w = widgets_[static_cast<size_t>(setting)];
    TOptionForm& f = *logic_;
    switch (OptionSettings()[static_cast<size_t>(setting)].Control) {
    case C::Tick:
        // A checked box stores 1 and an unchecked one stores 0.
        connect(w.Tick, &QCheckBox::toggled, this, [&f, setting](bool on) { f.Value(setting).Number = on ? 1 : 0; });
        break;
    case C::Spin:
        connect(w.Spin, &QSpinBox::valueChanged, this, [&f, setting](int v) { f.Value(setting).Number = v; });
        break;
    case C::Radio:
        connect(w.Radio, &QButtonGroup::idClicked, this, [&f, setting](int id) { f.Value(setting).Number = id; });
        break;
    case C::Text:
    case C::Speed:
        connect(w.Line, &QLineEdit::textChanged, this,
                [&f, setting](const QString& t) { f.Value(setting).Text = StdStr(t); });
        break;
    case C::File:
        connect(w.Line, &QLineEdit::textChanged, this,
                [&f, setting](const QString& t) { f.Value(setting).Text = StdStr(t); });
        connect(w.Button, &QPushButton::clicked, this, [this, setting] {
            // The logic writes the chosen file itself, so the field is shown again afterwards.
            logic_->ChooseFile(setting);
            ShowValue(setting);
        });
        break;
    case C::DialogList:
        connect(w.Button, &QPushButton::clicked, this, [this, setting] { logic_->EditDialogList(setting); });
        break;
    case C::Time:
        connect(w.Hour, &QLineEdit::textChanged, this,
                [&f, setting](const QString& t) { f.Value(setting).Hour = StdStr(t); });
        connect(w.Minute, &QLineEdit::textChanged, this,
                [&f, setting](const QString& t) { f.Value(setting).Minute = StdStr(t); });
        break;
    case C::DayMask:
        connect(w.EveryDay, &QCheckBox::toggled, this, [this, setting](bool on) {
            // SetEveryDay may change the day flags, and ShowValue then updates the day boxes and
            // whether they are enabled.
            logic_->SetEveryDay(setting, on);
            ShowValue(setting);
        });
        for (size_t d = 0; d < 7; ++d)
            connect(w.Days[d], &QCheckBox::toggled, this, [&f, setting, d](bool on) { f.Value(setting).Days[d] = on; });
        break;
    case C::Colour:
        connect(w.Button, &QPushButton::clicked, this, [this, setting] {
            logic_->ChooseColour(setting);
            ShowValue(setting);
        });
        break;
    case C::DialEntry:
        connect(w.Combo, &QComboBox::currentIndexChanged, this,
                [&f, setting](int i) { f.Value(setting).Number = std::max(i, 0); });
        break;
    case C::List: break;  // the box edits its list itself
    }
}

void TOptionDialog::BuildProxyPage(QWidget* page, QVBoxLayout* layout) {
    // Kept for the page's look; no option stands behind it.
    layout->addWidget(new QCheckBox(QStringLiteral("所有任务使用统一的代理设置"), page));
    proxyList_ = new QTreeWidget(page);
    proxyList_->setColumnCount(3);
    proxyList_->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("HTTP默认"), QStringLiteral("FTP默认")});
    proxyList_->setRootIsDecorated(false);
    proxyList_->setAllColumnsShowFocus(true);
    proxyList_->header()->setStretchLastSection(false);
    proxyList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    proxyList_->header()->resizeSection(1, kProxyDefaultColumnWidth);
    proxyList_->header()->resizeSection(2, kProxyDefaultColumnWidth);
    // Left presses on the list's viewport reach eventFilter, which turns them into clicks on the
    // default columns.
    proxyList_->viewport()->installEventFilter(this);
    // A double-click acts like the Edit button.
    connect(proxyList_, &QTreeWidget::itemDoubleClicked, this, [this] { proxyEdit_->click(); });

    proxyAdd_ = NewButton(QStringLiteral("添加"), page);
    proxyDelete_ = NewButton(QStringLiteral("删除"), page);
    proxyEdit_ = NewButton(QStringLiteral("编辑"), page);
    // This is the index of the current row, or -1 when none is current, and it is passed to the
    // logic as is.
    const auto row = [this] { return proxyList_->indexOfTopLevelItem(proxyList_->currentItem()); };
    connect(proxyAdd_, &QPushButton::clicked, this, [this] {
        logic_->AddProxy();
        ShowProxies();
    });
    connect(proxyDelete_, &QPushButton::clicked, this, [this, row] {
        logic_->DeleteProxy(row());
        ShowProxies();
    });
    connect(proxyEdit_, &QPushButton::clicked, this, [this, row] {
        const int r = row();
        logic_->EditProxy(r);
        ShowProxies();
        // The list is rebuilt by ShowProxies, so the edited row is made current again.
        if (QTreeWidgetItem* item = proxyList_->topLevelItem(r)) proxyList_->setCurrentItem(item);
    });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(proxyAdd_);
    buttons->addWidget(proxyDelete_);
    buttons->addWidget(proxyEdit_);
    buttons->addStretch(1);
    auto* body = new QHBoxLayout;
    body->addWidget(proxyList_, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    auto* hint = new QLabel(QStringLiteral("单击“HTTP默认”或“FTP默认”一列的左端，可将该行的代理设为默认代理。"), page);
    hint->setWordWrap(true);
    layout->addWidget(hint);
}

void TOptionDialog::BuildShellPage(QWidget* page, QVBoxLayout* layout) {
    struct TGroup {
        TDesktopEntry Entry;
        const char* Title;
        const char* Text;
        const char* OnCaption;
    };
    static constexpr TGroup groups[] = {
        {TDesktopEntry::Links, "浏览器", "让云棹处理网页中的 http、https 和 ftp 链接，并可设为默认的下载程序。",
         "激活该功能"},
        {TDesktopEntry::Upload, "右键菜单", "在文件管理器的“打开方式”中加入云棹，用 FTP 客户端上传选中的文件。",
         "激活右键菜单"},
    };
    for (const TGroup& g : groups) {
        auto* box = new QGroupBox(QString::fromUtf8(g.Title), page);
        auto* text = new QLabel(QString::fromUtf8(g.Text), box);
        text->setWordWrap(true);
        const auto slot = static_cast<size_t>(g.Entry);
        QPushButton* on = NewButton(QString::fromUtf8(g.OnCaption), box);
        QPushButton* off = NewButton(QStringLiteral("取消该设置"), box);
        // Each entry takes two slots, with "off" at 2*entry and "on" at 2*entry+1, as ShellButton
        // reads them; entry value 1 uses slots 2 and 3.
        shellButtons_[slot * 2 + 1] = on;
        shellButtons_[slot * 2] = off;
        shellState_[slot] = new QLabel(box);
        // One lambda is made per button, and register_ is true for the "on" button.
        for (bool register_ : {true, false})
            connect(register_ ? on : off, &QPushButton::clicked, this, [this, entry = g.Entry, register_] {
                logic_->SetShellEntry(entry, register_);
                ShowShellState();
            });
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(on);
        buttons->addWidget(off);
        buttons->addSpacing(12);
        buttons->addWidget(shellState_[slot]);
        buttons->addStretch(1);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(text);
        boxLayout->addLayout(buttons);
        layout->addWidget(box);
    }
}

void TOptionDialog::BuildSoundPage(QWidget* page, QVBoxLayout* layout) {
    soundTree_ = new QTreeWidget(page);
    soundTree_->setColumnCount(2);
    soundTree_->setHeaderLabels({QStringLiteral("事件"), QStringLiteral("播放声音")});
    soundTree_->header()->resizeSection(0, 220);
    for (const TSoundGroup& g : kSoundGroups) {
        auto* group = new QTreeWidgetItem(soundTree_, {QString::fromUtf8(g.Caption)});
        // Group rows hold -1, so they never select an event; event rows hold the event numbers
        // from First to Last inclusive.
        group->setData(0, kIndexRole, -1);
        for (int e = g.First; e <= g.Last; ++e) {
            auto* item = new QTreeWidgetItem(group, {QString::fromUtf8(SoundEventCaption(e))});
            item->setData(0, kIndexRole, e);
        }
        group->setExpanded(true);
    }
    connect(soundTree_, &QTreeWidget::currentItemChanged, this, [this] { SoundSelected(); });

    soundFile_ = new QLineEdit(page);
    soundBrowse_ = NewBrowseButton(page);
    soundPlay_ = NewButton(QStringLiteral("播放"), page);
    // Returns -1 when no item is current or a group row is current.
    const auto event = [this] {
        QTreeWidgetItem* item = soundTree_->currentItem();
        return item ? item->data(0, kIndexRole).toInt() : -1;
    };
    // textEdited fires only for typing, so the setText in SoundSelected does not write back into
    // Sounds.
    connect(soundFile_, &QLineEdit::textEdited, this, [this, event](const QString& text) {
        const int e = event();
        if (e < 0) return;
        logic_->Sounds[static_cast<size_t>(e)] = StdStr(text);
        soundTree_->currentItem()->setText(1, text);
    });
    // The logic writes the chosen file, and ShowSounds then refreshes both the column and the
    // field.
    connect(soundBrowse_, &QPushButton::clicked, this, [this, event] {
        logic_->ChooseSoundFile(event());
        ShowSounds();
    });
    connect(soundPlay_, &QPushButton::clicked, this, [this] { logic_->PlaySound(StdStr(soundFile_->text())); });

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("声音文件"), page));
    row->addWidget(soundFile_, 1);
    row->addWidget(soundBrowse_);
    row->addWidget(soundPlay_);
    layout->addWidget(soundTree_, 1);
    layout->addLayout(row);
    // Nothing is current yet, so the field and its buttons start disabled.
    SoundSelected();
}

// The page is found by its enum value, which matches the stacked index only while the nodes follow
// TOptionPage order.
QWidget* TOptionDialog::Page(TOptionPage page) const { return pages_->widget(static_cast<int>(page)); }

QPushButton* TOptionDialog::ShellButton(TDesktopEntry entry, bool on) const {
    return shellButtons_[static_cast<size_t>(entry) * 2 + (on ? 1 : 0)];
}

// A node out of range is ignored. The logic and the page are also set directly, because
// setCurrentItem emits nothing when the item is already current.
void TOptionDialog::ShowNode(int node) {
    if (node < 0 || node >= static_cast<int>(nodes_.size())) return;
    QTreeWidgetItem* item = nodes_[static_cast<size_t>(node)];
    item->setExpanded(true);
    if (item->parent()) item->parent()->setExpanded(true);
    tree_->setCurrentItem(item);
    logic_->SelectNode(node);
    pages_->setCurrentIndex(node);
}

void TOptionDialog::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        // This runs only on the first show: the logic prepares its values, they are shown, and the
        // node the logic has chosen is opened. Later shows reload nothing.
        logic_->FirstShow();
        ShowValues();
        ShowNode(logic_->SelectedNode());
    }
    TConfirmDialog::showEvent(event);
}

void TOptionDialog::ShowValues() {
    for (size_t i = 0; i < widgets_.size(); ++i) ShowValue(static_cast<int>(i));
    ShowProxies();
    ShowSounds();
    ShowShellState();
}

void TOptionDialog::ShowValue(int setting) {
    const TSettingWidgets& w = widgets_[static_cast<size_t>(setting)];
    if (!w.Row) return;  // hidden
    const TOptionValue& v = logic_->Value(setting);
    // Every signal that feeds the logic is blocked, so showing a value does not echo back into it.
    const QSignalBlocker blockers[] = {QSignalBlocker(w.Tick), QSignalBlocker(w.Spin), QSignalBlocker(w.Radio),
                                      QSignalBlocker(w.Line), QSignalBlocker(w.Hour), QSignalBlocker(w.Minute),
                                      QSignalBlocker(w.EveryDay), QSignalBlocker(w.Combo)};
    switch (OptionSettings()[static_cast<size_t>(setting)].Control) {
    // Only a stored 1 shows the box as checked.
    case C::Tick: w.Tick->setChecked(v.Number == 1); break;
    case C::Spin: w.Spin->setValue(v.Number); break;
    case C::Radio:
        if (QAbstractButton* b = w.Radio->button(v.Number)) {
            b->setChecked(true);
        } else if (QAbstractButton* c = w.Radio->checkedButton()) {
            // A stored number outside the items: none is shown chosen.
            w.Radio->setExclusive(false);
            c->setChecked(false);
            w.Radio->setExclusive(true);
        }
        break;
    case C::Text:
    case C::File:
    case C::Speed: w.Line->setText(QStr(v.Text)); break;
    case C::Time:
        w.Hour->setText(QStr(v.Hour));
        w.Minute->setText(QStr(v.Minute));
        break;
    case C::DayMask:
        w.EveryDay->setChecked(v.EveryDay);
        for (size_t d = 0; d < 7; ++d) {
            // The day boxes are not among the blockers above, so each is blocked here.
            const QSignalBlocker block(w.Days[d]);
            w.Days[d]->setChecked(v.Days[d]);
            // The single days are disabled while every day is chosen.
            w.Days[d]->setEnabled(!v.EveryDay);
        }
        break;
    case C::Colour: {
        const QColor c = ColourOf(v.Number);
        // The colour is shown as the button's background, and its "#rrggbb" name as the tooltip.
        w.Button->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid palette(dark);").arg(c.name()));
        w.Button->setToolTip(c.name());
        break;
    }
    case C::DialEntry: w.Combo->setCurrentIndex(v.Number); break;
    case C::List: w.List->ShowList(); break;
    case C::DialogList: break;
    }
}

void TOptionDialog::ShowProxies() {
    if (!proxyList_) return;
    // The current row's position is kept across the rebuild.
    const int current = proxyList_->indexOfTopLevelItem(proxyList_->currentItem());
    proxyList_->clear();
    const QString mark = QStringLiteral("√");
    for (const auto& p : logic_->Proxies()) {
        auto* item = new QTreeWidgetItem(proxyList_, {QStr(p->ProxyName), p->ID == logic_->DefaultHttpProxy() ? mark : QString(),
                                                      p->ID == logic_->DefaultFtpProxy() ? mark : QString()});
        // The mark stands where a click sets it: at the cell's left edge.
        item->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignLeft | Qt::AlignVCenter);
    }
    const int count = proxyList_->topLevelItemCount();
    // The position is clamped to the new length: with 3 rows and row 2 current, deleting a row
    // gives clamp(2,0,1)=1. With no previous current row, -1 becomes 0.
    if (count > 0) proxyList_->setCurrentItem(proxyList_->topLevelItem(std::clamp(current, 0, count - 1)));
}

void TOptionDialog::ShowSounds() {
    if (!soundTree_) return;
    for (int g = 0; g < soundTree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = soundTree_->topLevelItem(g);
        for (int k = 0; k < group->childCount(); ++k) {
            QTreeWidgetItem* item = group->child(k);
            // Only child rows are visited, so the index is always an event number of 0 or more.
            item->setText(1, QStr(logic_->Sounds[static_cast<size_t>(item->data(0, kIndexRole).toInt())]));
        }
    }
    SoundSelected();
}

void TOptionDialog::SoundSelected() {
    QTreeWidgetItem* item = soundTree_->currentItem();
    const int e = item ? item->data(0, kIndexRole).toInt() : -1;
    const bool event = e >= 0;
    soundFile_->setText(event ? QStr(logic_->Sounds[static_cast<size_t>(e)]) : QString());
    for (QWidget* w : {static_cast<QWidget*>(soundFile_), static_cast<QWidget*>(soundBrowse_),
                       static_cast<QWidget*>(soundPlay_)})
        w->setEnabled(event);
}

void TOptionDialog::ShowShellState() {
    for (TDesktopEntry entry : {TDesktopEntry::Links, TDesktopEntry::Upload}) {
        QLabel* state = shellState_[static_cast<size_t>(entry)];
        // The labels are null until the shell page has been built.
        if (state)
            state->setText(logic_->ShellEntryRegistered(entry) ? QStringLiteral("状态：已激活")
                                                               : QStringLiteral("状态：未激活"));
    }
}

void TOptionDialog::ProxyListClicked(const QPoint& pos) {
    QTreeWidgetItem* item = proxyList_->itemAt(pos);
    if (!item) return;
    const int column = proxyList_->header()->logicalIndexAt(pos.x());
    if (column != 1 && column != 2) return;
    // x is measured from the left edge of the clicked column; if column 1 starts at 200 and the
    // click is at 210, then x=10, and the logic decides whether that is near enough to the left
    // end.
    const int x = pos.x() - proxyList_->header()->sectionViewportPosition(column);
    logic_->DefaultCellClicked(proxyList_->indexOfTopLevelItem(item), column == 1, x);
    ShowProxies();
}

bool TOptionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (proxyList_ && watched == proxyList_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) ProxyListClicked(mouse->position().toPoint());
    } else if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Another window (the message itself, a menu) taking the focus is no leaving.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            for (size_t i = 0; i < widgets_.size(); ++i) {
                const TSettingWidgets& w = widgets_[i];
                if (watched != w.Hour && watched != w.Minute) continue;
                const int setting = static_cast<int>(i);
                const TTimePart part = watched == w.Hour ? TTimePart::Hour : TTimePart::Minute;
                // Checked once the focus has settled: the message box must not open
                // inside the focus change.
                QTimer::singleShot(0, this, [this, setting, part] { CheckTimeField(setting, part); });
            }
        }
    }
    return TConfirmDialog::eventFilter(watched, event);
}

void TOptionDialog::CheckTimeField(int setting, TTimePart part) {
    // "取消" leaves without a word; a dialog that is closing checks nothing.
    if (checkingTime_ || !isVisible() || focusWidget() == CancelButton()) return;
    // An empty message means the field's value is accepted.
    const std::string message = logic_->TimeFieldLeft(setting, part);
    if (message.empty()) return;
    checkingTime_ = true;
    prompts_->Inform(message);
    checkingTime_ = false;
    const TSettingWidgets& w = widgets_[static_cast<size_t>(setting)];
    // The setting's page number serves as the node number, so its page is opened before the field
    // is focused again.
    ShowNode(static_cast<int>(OptionSettings()[static_cast<size_t>(setting)].Page));
    QLineEdit* field = part == TTimePart::Hour ? w.Hour : w.Minute;
    field->setFocus();
    field->selectAll();
}

void TOptionDialog::OkClicked() {
    // A time field's own check is not waited for: Ok() checks every page itself.
    checkingTime_ = true;
    const bool ok = logic_->Ok();
    checkingTime_ = false;
    if (ok) {
        Confirm();
        return;
    }
    // On failure the dialog stays open and the failing field gets the focus.
    FocusProblem();
}

void TOptionDialog::FocusProblem() {
    const TOptionProblem& p = logic_->LastProblem();
    if (!p) return;
    // The node is whatever the logic selected while it was checking, which is expected to be the
    // page of the problem.
    ShowNode(logic_->SelectedNode());
    const TSettingWidgets& w = widgets_[static_cast<size_t>(p.Setting)];
    // A setting with a line edit uses that; otherwise Part picks the hour or the minute field.
    QLineEdit* field = w.Line ? w.Line : (p.Part == TTimePart::Hour ? w.Hour : w.Minute);
    if (field) {
        field->setFocus();
        field->selectAll();
    }
}

void TOptionDialog::done(int result) {
    // LastOptionSele and what the main window must apply, whichever way it closes.
    if (shown_) logic_->Close();
    TConfirmDialog::done(result);
}

bool RunOptionDialog(QWidget* parent, TQNoption& options, TDesktopServices& desktop, TOptionResult& result) {
    // The desktop entries are keyed by the path of the running executable.
    TDesktopEntries shell(StdStr(QCoreApplication::applicationFilePath()));
    TNullDialUp dialUp;
    TOptionDialog dlg(parent, options, desktop, shell, nullptr, dialUp.Entries());
    dlg.exec();
    // The result is read however the dialog closed, and its Confirmed flag is the return value.
    result = dlg.Logic().Result();
    return result.Confirmed;
}

} // namespace tq
