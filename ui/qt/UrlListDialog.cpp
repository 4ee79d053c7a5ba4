/*
 * Builds the link picker and its two filter windows. TFormUrlList keeps its rows in rows_ and
 * shows them in a tree whose item order matches rows_. User clicks on a tick are copied into
 * rows_. The buttons and header clicks change rows_ through the UrlList rules, then either copy
 * the ticks back to the view or rebuild it. The filter windows only collect the user's answer, and
 * the picker applies it to rows_. RunLinkPicker shows the picker modally and, on confirmation,
 * hands back the ticked addresses.
 */
#include "ui/qt/UrlListDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

namespace {

// The small icon the desktop shows for files of the name's kind, one per extension.
class TExtensionIcons {
public:
    // The cache key is the text after the last dot, lower-cased: "a.tar.GZ" gives "gz", while
    // "readme" and "file." give the empty key, which maps to the plain file icon. Each key is
    // looked up only once per TExtensionIcons object.
    QIcon For(const QString& fileName) {
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
        auto it = cache_.find(ext);
        if (it != cache_.end()) return *it;
        QIcon icon;
        if (!ext.isEmpty()) {
            // The MIME type is guessed from the name alone. The theme icon for that type is tried
            // first, then the type's generic icon.
            const QMimeType mime = mimes_.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
            icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        }
        // Unknown types, and themes without a matching icon, fall back to the desktop's plain file
        // icon.
        if (icon.isNull()) icon = provider_.icon(QFileIconProvider::File);
        cache_.insert(ext, icon);
        return icon;
    }

private:
    QMimeDatabase mimes_;
    QFileIconProvider provider_;
    QHash<QString, QIcon> cache_;
};

// A list of checkable entries, all unticked.
QListWidget* NewTickList(QWidget* parent, const std::vector<std::string>& entries) {
    auto* list = new QListWidget(parent);
    for (const std::string& e : entries) {
        auto* item = new QListWidgetItem(QStr(e), list);
        // Entries can be ticked but not selected, so a click only toggles the tick.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

// Returns the texts of the ticked entries in list order, converted to UTF-8; the result is empty
// when nothing is ticked.
std::vector<std::string> TickedEntries(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) out.push_back(StdStr(list->item(i)->text()));
    return out;
}

// "全部": ticking it ticks every entry; unticking it leaves them.
QCheckBox* NewAllBox(QWidget* parent, QListWidget* list) {
    auto* all = new QCheckBox(QStringLiteral("全部"), parent);
    // The handler runs only when the box's state changes. Using the list as context drops the
    // connection along with the list. Ticking single entries never updates the box.
    QObject::connect(all, &QCheckBox::toggled, list, [list](bool on) {
        if (!on) return;
        for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Checked);
    });
    return all;
}

} // namespace

// ---- "文件类型" ----

TFormSeleFile::TFormSeleFile(QWidget* parent, const std::string& watchType) : TConfirmDialog(parent) {
    setWindowTitle(QStringLiteral("文件类型"));
    choices_ = new QComboBox(this);
    choices_->setEditable(true);
    // Typed text is used as it stands but is never added to the choices.
    choices_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& c : FileTypeChoices(watchType)) choices_->addItem(QStr(c));
    choices_->setCurrentIndex(0);
    // Room for the default WatchType, read from its start.
    choices_->setMinimumContentsLength(56);
    choices_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Puts the cursor at the start, so a long entry is shown from its beginning rather than its
    // end.
    choices_->lineEdit()->setCursorPosition(0);

    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel(QStringLiteral("只标记下面扩展名的文件（用\";\"分隔）："), this));
    main->addWidget(choices_);
    main->addWidget(NewButtonRow());
    choices_->setFocus();
}

// Returns the edit text, so a typed set counts even when it matches no choice.
std::string TFormSeleFile::Text() const { return StdStr(choices_->currentText()); }

// ---- "连接选择" ----

TFormUrlSele::TFormUrlSele(QWidget* parent, const TUrlSeleLists& lists) : TConfirmDialog(parent) {
    setWindowTitle(QStringLiteral("连接选择"));

    auto* siteGroup = new QGroupBox(QStringLiteral("站点"), this);
    sites_ = NewTickList(siteGroup, lists.Sites);
    allSites_ = NewAllBox(siteGroup, sites_);
    auto* siteColumn = new QVBoxLayout(siteGroup);
    siteColumn->addWidget(sites_, 1);
    siteColumn->addWidget(allSites_);

    auto* fileGroup = new QGroupBox(QStringLiteral("扩展名"), this);
    files_ = NewTickList(fileGroup, lists.Files);
    allFiles_ = NewAllBox(fileGroup, files_);
    auto* fileColumn = new QVBoxLayout(fileGroup);
    fileColumn->addWidget(files_, 1);
    fileColumn->addWidget(allFiles_);

    auto* lists2 = new QHBoxLayout;
    // Both groups get stretch 1 and share the width equally.
    lists2->addWidget(siteGroup, 1);
    lists2->addWidget(fileGroup, 1);
    auto* main = new QVBoxLayout(this);
    main->addLayout(lists2, 1);
    main->addWidget(NewButtonRow());
    resize(520, 360);
}

std::vector<std::string> TFormUrlSele::TickedSites() const { return TickedEntries(sites_); }
std::vector<std::string> TFormUrlSele::TickedFiles() const { return TickedEntries(files_); }

// ---- "选择URL" ----

TFormUrlList::TFormUrlList(QWidget* parent, const std::vector<TPageLink>& links, std::string watchType)
    : TConfirmDialog(parent), rows_(MakeUrlRows(links)), watchType_(std::move(watchType)) {
    // rows_ is built from the links in the initializer list, before any widget exists, so Fill
    // below can show it at once.
    setWindowTitle(QStringLiteral("选择URL"));

    list_ = new QTreeWidget(this);
    list_->setColumnCount(kUrlListColumns);
    list_->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("地址"), QStringLiteral("文件名"),
                            QStringLiteral("站点")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSortingEnabled(false);  // sorted here, by the window's own rule
    QHeaderView* header = list_->header();
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    // Header clicks sort rows_ and rebuild the view. Sorting inside the widget stays off, so the
    // view's item i is rows_[i], which the itemChanged handler relies on.
    connect(header, &QHeaderView::sectionClicked, this, &TFormUrlList::SortByColumn);
    Fill();
    // Fixed widths, set after Fill, for the first three columns; the site column stretches over
    // the rest.
    header->resizeSection(kUrlColName, 160);
    header->resizeSection(kUrlColURL, 300);
    header->resizeSection(kUrlColFile, 120);
    // A tick follows the user's click into its row.
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Only the name column holds the tick box, so changes in other columns are ignored. The
        // bounds check skips items that have no row.
        if (column != kUrlColName) return;
        const int i = list_->indexOfTopLevelItem(item);
        if (i >= 0 && static_cast<size_t>(i) < rows_.size())
            rows_[static_cast<size_t>(i)].Ticked = item->checkState(kUrlColName) == Qt::Checked;
    });

    auto* note = new QLabel(QStringLiteral("只有加上标记的URL才会被下载"), this);
    // The ways of ticking at the left, the answer at the right.
    auto* bottom = new QHBoxLayout;
    mark_ = new QPushButton(QStringLiteral("标记选择"), this);
    filter_ = new QPushButton(QStringLiteral("过滤"), this);
    special_ = new QPushButton(QStringLiteral("特定选择"), this);
    // None of these buttons becomes the auto default, so Enter does not press them.
    for (QPushButton* b : {mark_, filter_, special_}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    bottom->addStretch(1);
    bottom->addWidget(NewButtonRow());
    connect(mark_, &QPushButton::clicked, this, &TFormUrlList::MarkSelected);
    connect(filter_, &QPushButton::clicked, this, &TFormUrlList::FilterClicked);
    connect(special_, &QPushButton::clicked, this, &TFormUrlList::SpecialClicked);

    auto* main = new QVBoxLayout(this);
    main->addWidget(note);
    main->addWidget(list_, 1);
    main->addLayout(bottom);
    setMinimumSize(560, 320);
    resize(800, 460);
}

void TFormUrlList::Fill() {
    // Signals are blocked while items are created and ticked, so itemChanged does not copy the
    // view's initial states back into rows_.
    const QSignalBlocker quiet(list_);
    list_->clear();
    // A fresh icon cache for each fill, so each extension is looked up once per rebuild.
    TExtensionIcons icons;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows_.size()));
    for (const TUrlRow& r : rows_) {
        auto* item = new QTreeWidgetItem(QStringList{QStr(r.Name), QStr(r.URL), QStr(r.FileName), QStr(r.Site)});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(kUrlColName, r.Ticked ? Qt::Checked : Qt::Unchecked);
        item->setIcon(kUrlColName, icons.For(QStr(r.FileName)));
        item->setToolTip(kUrlColURL, QStr(r.URL));
        items.append(item);
    }
    list_->addTopLevelItems(items);
}

void TFormUrlList::TicksToView() {
    // Copies the ticks in rows_ onto the existing items without rebuilding them, which keeps the
    // selection. Signals are blocked for the same reason as in Fill.
    const QSignalBlocker quiet(list_);
    for (int i = 0; i < list_->topLevelItemCount() && static_cast<size_t>(i) < rows_.size(); ++i)
        list_->topLevelItem(i)->setCheckState(kUrlColName,
                                              rows_[static_cast<size_t>(i)].Ticked ? Qt::Checked : Qt::Unchecked);
}

void TFormUrlList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show raises and activates the window; later shows just run the base handler.
    if (shown_) return;
    shown_ = true;
    // Links arrive from the browser while the window may be hidden behind it.
    raise();
    activateWindow();
}

void TFormUrlList::MarkSelected() {
    // One flag per row in view order. TickSelectedRows decides from these how the ticks in rows_
    // change, and the view is then updated to match.
    std::vector<bool> selected(rows_.size(), false);
    for (int i = 0; i < list_->topLevelItemCount() && static_cast<size_t>(i) < rows_.size(); ++i)
        selected[static_cast<size_t>(i)] = list_->topLevelItem(i)->isSelected();
    TickSelectedRows(rows_, selected);
    TicksToView();
}

void TFormUrlList::FilterClicked() {
    TFormSeleFile dlg(this, watchType_);
    // Cancelling the file type window leaves every tick as it was.
    if (!dlg.ExecConfirmed()) return;
    ApplyFileTypeFilter(rows_, dlg.Text());
    TicksToView();
}

void TFormUrlList::SpecialClicked() {
    // The site and file name lists are gathered from the current rows each time the window opens.
    TFormUrlSele dlg(this, CollectUrlSeleLists(rows_));
    if (!dlg.ExecConfirmed()) return;
    ApplyUrlSelection(rows_, dlg.TickedSites(), dlg.TickedFiles());
    TicksToView();
}

void TFormUrlList::SortByColumn(int column) {
    if (column < 0 || column >= kUrlListColumns) return;
    // Unlike the history window, sort_.Click takes no column here; the direction it returns
    // applies to whichever column was clicked.
    const bool ascending = sort_.Click();
    // Ticks survive sorting because they live in rows_, which Fill reads back.
    SortUrlRows(rows_, column, ascending);
    Fill();
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool RunLinkPicker(QWidget* parent, const std::vector<TPageLink>& links, const std::string& watchType,
                   std::vector<std::string>& chosen) {
    TFormUrlList dlg(parent, links, watchType);
    // On cancel, chosen is left untouched and false is returned.
    if (!dlg.ExecConfirmed()) return false;
    // The addresses come from rows_ in display order, as the last sort left it.
    chosen = TickedURLs(dlg.Rows());
    return true;
}

} // namespace tq
