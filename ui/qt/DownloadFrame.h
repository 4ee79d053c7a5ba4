#pragma once
// TDownloadFrame: the download pane's widgets. The category tree on the left, the job
// list at the top right, the detail area below it (the detail tree with the block
// graph, a connection's log, or a stored job's details). It shows what the frame's
// controller (TMFDLoad) tells it and forwards the user's actions; it never touches a
// job record.

#include "ui/MainFrameDownLoad.h"

#include <QColor>
#include <QWidget>

class QMenu;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace tq {

class TBlockGraph;
class TJobListModel;

// Colours of the log view (from the options, or the palette's).
struct TLogColours {
    QColor Black, Blue, Red, Green, Background;
};

class TDownloadFrame : public QWidget, public TDownloadFrameView {
    Q_OBJECT
public:
    explicit TDownloadFrame(QWidget* parent = nullptr);
    ~TDownloadFrame() override;

    // The controller whose rows the list shows (set once, before use).
    void SetController(TMFDLoad* frame);
    void SetLogColours(const TLogColours& colours);
    // The height of the job list (DownLoadTopHeight), 0 when not yet laid out.
    int ListHeight() const;
    void SetListHeight(int height);

    QTreeWidget* ClassTree() const { return classTree_; }
    QTreeView* JobList() const { return jobList_; }
    QTreeWidget* DetailTree() const { return detailTree_; }
    QTextEdit* LogView() const { return log_; }
    QTreeWidget* DetailsList() const { return details_; }
    TBlockGraph* BlockGraph() const { return graph_; }
    TJobListModel* Model() const { return model_; }
    TDetailPane ShownPane() const { return pane_; }

    // ---- TDownloadFrameView ----
    void ShowClassTree(const TClassItems& items, int32_t selectedID) override;
    void BeginResetRows() override;
    void EndResetRows() override;
    void BeginInsertRows(int first, int last) override;
    void EndInsertRows() override;
    void BeginRemoveRows(int first, int last) override;
    void EndRemoveRows() override;
    void RowChanged(int row) override;
    std::vector<int> SelectedRows() const override;
    int FocusedRow() const override;
    void SetSelection(const std::vector<int>& rows, int focused) override;
    void ShowDetailPane(TDetailPane pane) override;
    void SetConnectionNodes(int count) override;
    int SelectedConnectionNode() const override;
    void SelectGraphNode() override;
    void SetBlockView(const std::vector<uint8_t>& map) override;
    void ClearLog() override;
    void AppendLog(const std::vector<TLogLine>& lines) override;
    void SetDetails(const std::vector<std::pair<std::string, std::string>>& items) override;
    void FrameGone() override;

signals:
    // The job list's context menu was asked for at a global position.
    void jobMenuRequested(const QPoint& globalPos);
    void deletePressed();
    void findPressed();
    void findNextPressed();
    // The list's height changed by the splitter.
    void listHeightChanged(int height);
    // A category node's context menu.
    void classMenuRequested(const QPoint& globalPos);
    // Text for the clipboard; the window writes it, so the clipboard watcher knows it
    // as its own.
    void copyText(const QString& text);

private:
    void BuildClassTree();
    void BuildJobList();
    void BuildDetailArea();
    void ClassClicked(QTreeWidgetItem* item);
    void SelectionChanged();
    void DetailTreeClicked(QTreeWidgetItem* item);
    void DetailTreeMenu(const QPoint& pos);
    void DetailsMenu(const QPoint& pos);
    QString DetailsText(bool valuesOnly) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    TMFDLoad* frame_ = nullptr;
    TJobListModel* model_ = nullptr;
    QSplitter* outer_ = nullptr;
    QSplitter* right_ = nullptr;
    QTreeWidget* classTree_ = nullptr;
    QTreeView* jobList_ = nullptr;
    QWidget* detailArea_ = nullptr;
    QTreeWidget* detailTree_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    TBlockGraph* graph_ = nullptr;
    QTextEdit* log_ = nullptr;
    QTreeWidget* details_ = nullptr;
    TDetailPane pane_ = TDetailPane::Graph;
    TLogColours colours_;
    bool selectionPending_ = false;
    int sortColumn_ = -1;  // the column the rows were last sorted by
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool resetting_ = false;
};

} // namespace tq
