/*
 * Lays out the download pane and translates between its Qt widgets and the controller set by
 * SetController. The controller pushes rows, selections, category items, connection nodes, log
 * lines and detail pairs in through the view methods. User actions go back as direct calls on
 * frame_ or as signals for the window. Several reports are deferred to the next event-loop turn
 * with a zero-delay single shot, so the controller is never re-entered while it is changing rows
 * or while a drag is still running. Every handler that reaches the controller first checks frame_,
 * because FrameGone clears it.
 */
#include "ui/qt/DownloadFrame.h"

#include "ui/JobColumns.h"
#include "ui/qt/BlockGraph.h"
#include "ui/qt/Icons.h"
#include "ui/qt/JobListModel.h"
#include "ui/qt/ProgressDelegate.h"
#include "ui/qt/QtText.h"

#include <QApplication>
#include <QTextDocumentFragment>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tq {

namespace {

// Each category item keeps its category ID under this custom role. Drops, clicks and the context
// menu read it back with toInt, and ShowClassTree uses it to find the item to make current.
constexpr int kClassIDRole = Qt::UserRole + 10;

// The category tree accepts jobs dragged from the list and hands them on.
class TClassTreeWidget : public QTreeWidget {
public:
    // Receives the dragged job IDs and the target category ID. BuildClassTree sets it to forward
    // both to the controller. If it is left empty, drops are accepted but do nothing.
    std::function<void(const std::vector<int32_t>&, int32_t)> JobsDropped;

protected:
    // Only drags that carry the job-list MIME format are taken, so files or text dragged from
    // elsewhere are refused on entry.
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasFormat(QString::fromLatin1(kJobsMimeType))) e->acceptProposedAction();
        else e->ignore();
    }
    // Accepts only while the pointer is over an item, so the cursor shows refusal over the empty
    // area below the last category.
    void dragMoveEvent(QDragMoveEvent* e) override {
        QTreeWidgetItem* item = itemAt(e->position().toPoint());
        if (item && e->mimeData()->hasFormat(QString::fromLatin1(kJobsMimeType))) e->acceptProposedAction();
        else e->ignore();
    }
    // The job IDs come from the MIME data. A drop beside the items, or one carrying no IDs, is
    // ignored.
    void dropEvent(QDropEvent* e) override {
        QTreeWidgetItem* item = itemAt(e->position().toPoint());
        const std::vector<int32_t> ids = JobIDsOfMime(e->mimeData());
        if (!item || ids.empty()) {
            e->ignore();
            return;
        }
        e->acceptProposedAction();
        // The target and ids are captured by value in the deferred call below, because the drop
        // event and its MIME data no longer exist when it runs.
        const int32_t target = item->data(0, kClassIDRole).toInt();
        // After the drag has ended: the move may ask a question.
        QTimer::singleShot(0, this, [this, ids, target] {
            if (JobsDropped) JobsDropped(ids, target);
        });
    }
};

// Scales a design width by the font's line height against a 13-pixel reference, but never below
// the caption plus 24 pixels of padding. Example: a design width of 100 with a 20-pixel font
// height gives 100*20/13 = 153. Font heights under 12 are treated as 12, so small fonts never
// shrink a column below about 12/13 of its design width.
int ScaledWidth(const QWidget* w, int designWidth, const QString& caption) {
    // The widths were chosen for small Latin fonts; Chinese captions need their room.
    const QFontMetrics fm(w->font());
    const int scaled = designWidth * std::max(fm.height(), 12) / 13;
    return std::max(scaled, fm.horizontalAdvance(caption) + 24);
}

} // namespace

// The class tree must exist before right_, so that outer_ holds it at index 0. The list is added
// to right_ before the detail area, which keeps index 0 as the list; SetListHeight relies on that
// order.
TDownloadFrame::TDownloadFrame(QWidget* parent) : QWidget(parent) {
    model_ = new TJobListModel(this);
    outer_ = new QSplitter(Qt::Horizontal, this);
    outer_->setObjectName(QStringLiteral("DownloadSplitter"));
    BuildClassTree();
    right_ = new QSplitter(Qt::Vertical, outer_);
    BuildJobList();
    BuildDetailArea();
    outer_->addWidget(classTree_);
    outer_->addWidget(right_);
    // Only the right side grows when the window widens. Inside it, extra height is shared 3:2
    // between the list and the detail area.
    outer_->setStretchFactor(0, 0);
    outer_->setStretchFactor(1, 1);
    outer_->setSizes({200, 800});
    right_->setStretchFactor(0, 3);
    right_->setStretchFactor(1, 2);
    // Only a drag of the splitter handle reports a new height. Programmatic changes through
    // SetListHeight do not emit this signal.
    connect(right_, &QSplitter::splitterMoved, this, [this] { emit listHeightChanged(ListHeight()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outer_);
}

TDownloadFrame::~TDownloadFrame() = default;

// The model gets the same controller so it can read row data from it. FrameGone later clears both
// together.
void TDownloadFrame::SetController(TMFDLoad* frame) {
    frame_ = frame;
    model_->SetFrame(frame);
}

void TDownloadFrame::BuildClassTree() {
    auto* tree = new TClassTreeWidget;
    tree->setObjectName(QStringLiteral("DLTreeViewMangeA"));
    tree->setHeaderHidden(true);
    tree->setAcceptDrops(true);
    tree->setDropIndicatorShown(true);
    tree->setDragDropMode(QAbstractItemView::DropOnly);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setMinimumWidth(150);
    // Forwards only while a controller is set. A drop after FrameGone is accepted by the tree but
    // dropped here.
    tree->JobsDropped = [this](const std::vector<int32_t>& ids, int32_t target) {
        if (frame_) frame_->DropJobsOnClass(ids, target);
    };
    // Both a click and a change of current item lead to ClassClicked, so a click that also changes
    // the current item calls it twice.
    connect(tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { ClassClicked(item); });
    // Moving through the tree with the keyboard shows each category as a click does.
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ClassClicked(item); });
    connect(tree, &QTreeWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
        // The menu acts on the category under the mouse without leaving the shown one.
        if (QTreeWidgetItem* item = tree->itemAt(pos))
            if (frame_) frame_->SetFocusedClass(item->data(0, kClassIDRole).toInt());
        emit classMenuRequested(tree->viewport()->mapToGlobal(pos));
    });
    classTree_ = tree;
}

void TDownloadFrame::BuildJobList() {
    jobList_ = new QTreeView(right_);
    jobList_->setObjectName(QStringLiteral("DLListViewDonwNow"));
    jobList_->setModel(model_);
    jobList_->setRootIsDecorated(false);
    // With uniform heights the view measures one row instead of every row, which keeps large lists
    // quick to scroll and reset.
    jobList_->setUniformRowHeights(true);  // 100,000 rows without measuring each
    jobList_->setAllColumnsShowFocus(true);
    jobList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    jobList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    jobList_->setDragEnabled(true);
    jobList_->setDragDropMode(QAbstractItemView::DragOnly);
    jobList_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The percent column is drawn by TProgressDelegate instead of as text.
    jobList_->setItemDelegateForColumn(jcPercent, new TProgressDelegate(jobList_));
    jobList_->setAlternatingRowColors(true);
    // Paths and addresses keep their ends (the file's name) when they do not fit.
    jobList_->setTextElideMode(Qt::ElideMiddle);
    // The filter catches the list's own shortcut keys before the view handles them; see
    // eventFilter.
    jobList_->installEventFilter(this);
    QHeaderView* header = jobList_->header();
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    // Sorting belongs to the controller. The indicator stays hidden until a click on a sortable
    // column sets sortColumn_.
    header->setSortIndicatorShown(false);
    for (int c = 0; c < kJobColumnCount; ++c) {
        const QString caption = QString::fromUtf8(JobColumnCaption(c));
        // Columns up to jcResume get a fixed 28 pixels. Later columns start from their scaled
        // design width and are then widened by the switch below where needed.
        int width = c <= jcResume ? 28 : ScaledWidth(jobList_, JobColumnWidth(c), caption);
        // Room for the longest usual value, so sizes and times are never cut.
        const QFontMetrics fm(jobList_->font());
        // Measures a worst-case sample in the list's font plus 16 pixels of padding.
        const auto fits = [&](const char* sample) { return fm.horizontalAdvance(QString::fromUtf8(sample)) + 16; };
        switch (c) {
        case jcName: width = std::max(width, 260); break;
        case jcURL: width = std::max(width, 240); break;
        case jcPercent: width = std::max(width, 90); break;
        case jcSize: case jcDone: width = std::max(width, fits("99999999 KB")); break;
        case jcSpeed: width = std::max(width, fits("99999.99k/s")); break;
        case jcElapsed: case jcRemaining: width = std::max(width, fits("999:59:59")); break;
        default: break;
        }
        header->resizeSection(c, width);
    }
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        if (!frame_) return;
        // The order is read before HeaderClicked runs, and that value is what the arrow shows for
        // a sortable column. The model itself is never sorted by the view.
        const bool descending = frame_->SortDescending();
        frame_->HeaderClicked(column);
        if (ColumnSorts(column)) {
            sortColumn_ = column;
            sortOrder_ = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
        }
        // The header moves its arrow to any clicked column; it belongs where the rows
        // were sorted.
        jobList_->header()->setSortIndicatorShown(sortColumn_ >= 0);
        if (sortColumn_ >= 0) jobList_->header()->setSortIndicator(sortColumn_, sortOrder_);
    });
    // Both signals route through SelectionChanged, which merges them into one report per event
    // turn.
    connect(jobList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    connect(jobList_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    // A double click on empty space gives an invalid index and is ignored.
    connect(jobList_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (frame_ && i.isValid()) frame_->RowActivated(i.row());
    });
    connect(jobList_, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& pos) { emit jobMenuRequested(jobList_->viewport()->mapToGlobal(pos)); });
    right_->addWidget(jobList_);
}

// Builds the detail tree on the left of the detail area and a stack on the right holding the
// graph, log and details pages. The detail tree gets one root, the graph node, which stays as
// top-level item 0. SetConnectionNodes and SelectGraphNode depend on that root existing.
void TDownloadFrame::BuildDetailArea() {
    detailArea_ = new QWidget(right_);
    auto* split = new QSplitter(Qt::Horizontal, detailArea_);
    detailTree_ = new QTreeWidget(split);
    detailTree_->setObjectName(QStringLiteral("TreeViewDNow"));
    detailTree_->setHeaderHidden(true);
    detailTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detailTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    detailTree_->setMinimumWidth(110);
    auto* root = new QTreeWidgetItem(detailTree_, {QString::fromUtf8(kGraphNodeCaption)});
    root->setIcon(0, NamedIcon("graph"));
    detailTree_->setCurrentItem(root);
    connect(detailTree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { DetailTreeClicked(item); });
    connect(detailTree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) { DetailTreeMenu(p); });

    stack_ = new QStackedWidget(split);
    graph_ = new TBlockGraph(stack_);
    graph_->setObjectName(QStringLiteral("ExPanelDeng"));
    log_ = new QTextEdit(stack_);
    log_->setObjectName(QStringLiteral("QNRichEditDownLoadMess"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QTextEdit::NoWrap);
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QTextEdit::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu menu(this);
        // The text goes out through copyText instead of to the clipboard directly. Only the
        // selected text is copied; with no selection the copied string is empty.
        menu.addAction(QStringLiteral("复制"), this, [this] {
            emit copyText(log_->textCursor().selection().toPlainText());
        });
        menu.addAction(QStringLiteral("选择全部"), log_, &QTextEdit::selectAll);
        menu.exec(log_->viewport()->mapToGlobal(p));
    });
    details_ = new QTreeWidget(stack_);
    details_->setObjectName(QStringLiteral("QNVSTDownloadMX"));
    details_->setColumnCount(2);
    details_->setHeaderLabels({QStringLiteral("项目"), QStringLiteral("值")});
    details_->setRootIsDecorated(false);
    details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The name column is sized for the caption in the current font; the value column stretches as
    // the last section.
    details_->header()->resizeSection(0, ScaledWidth(details_, 150, QStringLiteral("项目")));
    details_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(details_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) { DetailsMenu(p); });
    // Pages are added in the same order that ShowDetailPane switches between them by widget.
    stack_->addWidget(graph_);
    stack_->addWidget(log_);
    stack_->addWidget(details_);
    split->addWidget(detailTree_);
    split->addWidget(stack_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({140, 700});
    auto* layout = new QVBoxLayout(detailArea_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    right_->addWidget(detailArea_);
}

int TDownloadFrame::ListHeight() const { return jobList_->height(); }

// Gives the list the requested height and the detail area the rest, leaving at least 80 pixels for
// each side. Example with a total of 500: a height of 30 gives 30/470, and a height of 450 gives
// 420/80. A zero or negative height, or a splitter not yet laid out, leaves the sizes alone.
void TDownloadFrame::SetListHeight(int height) {
    const QList<int> sizes = right_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (height <= 0 || total <= 0) return;
    right_->setSizes({std::min(height, total - 80), std::max(total - height, 80)});
}

// Stores the colours for later AppendLog calls and sets the log's base and text colours. Lines
// already shown keep the colours they were inserted with.
void TDownloadFrame::SetLogColours(const TLogColours& colours) {
    colours_ = colours;
    QPalette p = log_->palette();
    p.setColor(QPalette::Base, colours.Background);
    p.setColor(QPalette::Text, colours.Black);
    log_->setPalette(p);
}

// ---- the category tree ----

void TDownloadFrame::ShowClassTree(const TClassItems& items, int32_t selectedID) {
    // The blocker stops clear and setCurrentItem from emitting currentItemChanged. Otherwise
    // rebuilding the tree would reach ClassClicked and make the controller show a category again.
    QSignalBlocker block(classTree_);
    classTree_->clear();
    std::vector<QTreeWidgetItem*> parents;
    QTreeWidgetItem* selected = nullptr;
    for (const TClassItem& c : items) {
        // parents acts as a stack of ancestors: it is cut to the item's depth, and the item goes
        // under the last entry left. Example for depths 0,1,1,0: the first item is top-level, the
        // second and third go under the first, and the fourth is top-level again. Negative depths
        // count as 0.
        parents.resize(static_cast<size_t>(std::max(c.Depth, 0)));
        QTreeWidgetItem* item = parents.empty() ? new QTreeWidgetItem(classTree_) : new QTreeWidgetItem(parents.back());
        item->setText(0, QStr(c.Caption));
        item->setIcon(0, ClassIcon(c.ID));
        item->setData(0, kClassIDRole, c.ID);
        item->setToolTip(0, QStr(c.SavePath));
        parents.push_back(item);
        if (c.ID == selectedID) selected = item;
    }
    classTree_->expandAll();
    // If no item has selectedID, no item is made current.
    if (selected) classTree_->setCurrentItem(selected);
}

void TDownloadFrame::ClassClicked(QTreeWidgetItem* item) {
    if (!item || !frame_) return;
    const int32_t id = item->data(0, kClassIDRole).toInt();
    frame_->SetFocusedClass(id);
    frame_->ShowClass(id);
    // The detail tree, with its graph and connection nodes, appears only while the controller
    // shows running jobs. Otherwise the stored-job details page is forced into view.
    const bool running = frame_->RunningShown();
    detailTree_->setVisible(running);
    if (!running) ShowDetailPane(TDetailPane::Details);
}

// ---- the job list ----

void TDownloadFrame::BeginResetRows() {
    // While resetting_ is set, SelectionChanged ignores the view's selection signals caused by the
    // reset.
    resetting_ = true;
    model_->BeginReset();
}

void TDownloadFrame::EndResetRows() {
    model_->EndReset();
    resetting_ = false;
    // The category shown may have changed with the new rows, so the detail tree's visibility is
    // brought in line with it again.
    if (frame_) detailTree_->setVisible(frame_->RunningShown());
}

void TDownloadFrame::BeginInsertRows(int first, int last) { model_->BeginInsert(first, last); }
void TDownloadFrame::EndInsertRows() { model_->EndInsert(); }
void TDownloadFrame::BeginRemoveRows(int first, int last) { model_->BeginRemove(first, last); }
void TDownloadFrame::EndRemoveRows() { model_->EndRemove(); }
void TDownloadFrame::RowChanged(int row) { model_->RowChanged(row); }

// selectedRows lists whole selected rows in the order they were selected. They are sorted here so
// the controller gets ascending row numbers.
std::vector<int> TDownloadFrame::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : jobList_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int TDownloadFrame::FocusedRow() const {
    const QModelIndex current = jobList_->selectionModel()->currentIndex();
    if (!current.isValid()) return -1;
    // A focus that is not selected (after a click beside the rows) is no selection.
    return jobList_->selectionModel()->isRowSelected(current.row(), QModelIndex()) ? current.row() : -1;
}

// Each row is selected across all columns, and the new set replaces the old one. The current index
// is moved with NoUpdate so that moving it does not change the selection. A focused value below 0
// leaves the current index and scrolling as they were.
void TDownloadFrame::SetSelection(const std::vector<int>& rows, int focused) {
    QItemSelectionModel* sel = jobList_->selectionModel();
    QItemSelection selection;
    for (int r : rows)
        selection.select(model_->index(r, 0), model_->index(r, kJobColumnCount - 1));
    sel->select(selection, QItemSelectionModel::ClearAndSelect);
    if (focused >= 0) {
        sel->setCurrentIndex(model_->index(focused, 0), QItemSelectionModel::NoUpdate);
        jobList_->scrollTo(model_->index(focused, 0));
    }
}

void TDownloadFrame::SelectionChanged() {
    // selectionPending_ merges every report from one event turn into a single deferred
    // SelectJobRow call. Reports during a reset are dropped completely.
    if (resetting_ || selectionPending_) return;
    // Once the event that changed the selection is over: the frame may be in the
    // middle of changing its rows when the view reports it.
    selectionPending_ = true;
    QTimer::singleShot(0, this, [this] {
        selectionPending_ = false;
        if (frame_) frame_->SelectJobRow(true, false);
    });
}

bool TDownloadFrame::eventFilter(QObject* watched, QEvent* event) {
    // Delete, F3 and Ctrl+F are consumed here and turned into signals. Every other key and every
    // other watched object goes on to the normal handling.
    if (watched == jobList_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            emit deletePressed();
            return true;
        }
        if (key->key() == Qt::Key_F3) {
            emit findNextPressed();
            return true;
        }
        if (key->key() == Qt::Key_F && (key->modifiers() & Qt::ControlModifier)) {
            emit findPressed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the detail area ----

void TDownloadFrame::ShowDetailPane(TDetailPane pane) {
    // pane_ is recorded before the switch, so ShownPane reports the requested page.
    pane_ = pane;
    switch (pane) {
    case TDetailPane::Graph: stack_->setCurrentWidget(graph_); break;
    case TDetailPane::Log: stack_->setCurrentWidget(log_); break;
    case TDetailPane::Details: stack_->setCurrentWidget(details_); break;
    }
}

// Trims or grows the graph node's children to count connection nodes, removing from the end. New
// nodes are captioned with the prefix and their 0-based index, so growing from 1 to 3 adds nodes
// numbered 1 and 2. A negative count empties the node. The root is expanded only when it has
// children.
void TDownloadFrame::SetConnectionNodes(int count) {
    QTreeWidgetItem* root = detailTree_->topLevelItem(0);
    count = std::max(count, 0);
    while (root->childCount() > count) delete root->takeChild(root->childCount() - 1);
    while (root->childCount() < count) {
        auto* item = new QTreeWidgetItem(root, {QString::fromUtf8(kConnNodePrefix) + QString::number(root->childCount())});
        item->setIcon(0, NamedIcon("connection"));
    }
    if (count > 0) root->setExpanded(true);
}

// The graph root has no parent, so it maps to -1, the same as having no current item. A connection
// node maps to its 0-based index under the root.
int TDownloadFrame::SelectedConnectionNode() const {
    QTreeWidgetItem* item = detailTree_->currentItem();
    if (!item || !item->parent()) return -1;
    return item->parent()->indexOfChild(item);
}

void TDownloadFrame::SelectGraphNode() {
    detailTree_->setCurrentItem(detailTree_->topLevelItem(0));
}

void TDownloadFrame::SetBlockView(const std::vector<uint8_t>& map) { graph_->SetBlockView(map); }

void TDownloadFrame::DetailTreeClicked(QTreeWidgetItem* item) {
    if (!frame_ || !item) return;
    // Uses the same mapping as SelectedConnectionNode: -1 for the graph node, otherwise the
    // connection index.
    frame_->DetailNodeClicked(item->parent() ? item->parent()->indexOfChild(item) : -1);
}

// A right click first makes the item under the mouse current, so Stop and Restart act on that
// connection. There is no menu when stored jobs are shown, or when the click lands on the graph
// node or on empty space.
void TDownloadFrame::DetailTreeMenu(const QPoint& pos) {
    if (!frame_ || !frame_->RunningShown()) return;
    if (QTreeWidgetItem* item = detailTree_->itemAt(pos)) detailTree_->setCurrentItem(item);
    if (SelectedConnectionNode() < 0) return;
    QMenu menu(this);
    QAction* stop = menu.addAction(NamedIcon("stop"), QStringLiteral("停止"), [this] { frame_->StopConnection(); });
    QAction* restart = menu.addAction(NamedIcon("start"), QStringLiteral("重新开始"), [this] { frame_->RestartConnection(); });
    const bool enabled = frame_->ConnectionCommandsEnabled();
    stop->setEnabled(enabled);
    restart->setEnabled(enabled);
    menu.exec(detailTree_->viewport()->mapToGlobal(pos));
}

void TDownloadFrame::ClearLog() { log_->clear(); }

// Each line becomes its own block, coloured from the colours stored by SetLogColours. No block is
// inserted before the first line of an empty log, so no blank first line appears. After appending,
// the view scrolls to the bottom.
void TDownloadFrame::AppendLog(const std::vector<TLogLine>& lines) {
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    for (const TLogLine& line : lines) {
        QTextCharFormat format;
        switch (line.Colour) {
        case TLogColour::Black: format.setForeground(colours_.Black); break;
        case TLogColour::Blue: format.setForeground(colours_.Blue); break;
        case TLogColour::Red: format.setForeground(colours_.Red); break;
        case TLogColour::Green: format.setForeground(colours_.Green); break;
        }
        if (!log_->document()->isEmpty()) cursor.insertBlock();
        cursor.insertText(QStr(line.Text), format);
    }
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// The reset wraps the unsetting, so the view drops its rows while the model no longer points at
// the controller. Afterwards every handler that checks frame_ does nothing.
void TDownloadFrame::FrameGone() {
    model_->BeginReset();
    model_->SetFrame(nullptr);
    frame_ = nullptr;
    model_->EndReset();
}

void TDownloadFrame::SetDetails(const std::vector<std::pair<std::string, std::string>>& items) {
    details_->clear();
    for (const auto& [name, value] : items) new QTreeWidgetItem(details_, {QStr(name), QStr(value)});
}

// Builds text from the selected rows only, one row per line, in list order. With valuesOnly each
// line is just the value. Otherwise it is the name and value separated by a space, or only the
// name when the value is empty.
QString TDownloadFrame::DetailsText(bool valuesOnly) const {
    QStringList lines;
    for (int i = 0; i < details_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = details_->topLevelItem(i);
        if (!item->isSelected()) continue;
        const QString value = item->text(1);
        if (valuesOnly) lines << value;
        else lines << (value.isEmpty() ? item->text(0) : item->text(0) + QLatin1Char(' ') + value);
    }
    return lines.join(QLatin1Char('\n'));
}

void TDownloadFrame::DetailsMenu(const QPoint& pos) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("复制"), this, [this] { emit copyText(DetailsText(false)); });
    menu.addAction(QStringLiteral("复制值"), this, [this] { emit copyText(DetailsText(true)); });
    menu.addAction(QStringLiteral("选择全部"), details_, &QTreeWidget::selectAll);
    // Saving selects every row, copies the whole text to the clipboard, then asks for a file. A
    // cancelled dialog still leaves the text copied. A file that cannot be opened is skipped
    // without a message. The file gets the UTF-8 text and a final newline.
    menu.addAction(QStringLiteral("保存到文件"), this, [this] {
        details_->selectAll();
        const QString text = DetailsText(false);
        emit copyText(text);
        const QString name = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("*.log"), QStringLiteral("*.log"));
        if (name.isEmpty()) return;
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8() + '\n');
    });
    menu.exec(details_->viewport()->mapToGlobal(pos));
}

} // namespace tq
