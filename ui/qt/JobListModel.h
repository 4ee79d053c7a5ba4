#pragma once
// TJobListModel: the job list ("DLListViewDonwNow") as a table model over the download
// frame's rows. The rows are the frame's snapshots; the model holds no copy and no
// per-row object, so a category of 100,000 jobs costs only its snapshots. The frame
// tells the model before and after each change of its rows.

#include <QAbstractTableModel>
#include <QMimeData>

namespace tq {

class TMFDLoad;

// Jobs dragged from the list: their IDs, and the category they come from.
inline constexpr const char* kJobsMimeType = "application/x-tarvolin-jobs";

class TJobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The percent of a row for the progress bar (int 0..100, -1 for none).
    static constexpr int kPercentRole = Qt::UserRole + 1;
    // The row's job ID.
    static constexpr int kJobIDRole = Qt::UserRole + 2;

    explicit TJobListModel(QObject* parent = nullptr);
    void SetFrame(const TMFDLoad* frame) { frame_ = frame; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    // The frame's notifications.
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void BeginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void EndRemove() { endRemoveRows(); }
    void RowChanged(int row);

private:
    const TMFDLoad* frame_ = nullptr;
};

// The job IDs of a drag's data (empty when it holds none).
std::vector<int32_t> JobIDsOfMime(const QMimeData* data);

} // namespace tq
