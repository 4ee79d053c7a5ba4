/*
 * Serves the job list to Qt views straight from the frame's rows. Each call asks the frame for the
 * row's snapshot and turns it into one cell's text, icon, tooltip, alignment or custom role, so
 * nothing here is cached and the frame must send its begin/end notifications around every change
 * of its rows. Dragging packs the selected rows' job IDs into one MIME payload as a stream of
 * qint32 in row order, and JobIDsOfMime reads that payload back. While no frame is set, the table
 * has no rows and every cell is empty.
 */
#include "ui/qt/JobListModel.h"

#include "ui/JobColumns.h"
#include "ui/MainFrameDownLoad.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"

#include <QDataStream>
#include <QIODevice>

namespace tq {

TJobListModel::TJobListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TJobListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a view is asking for a cell's children; the table is flat, so the
    // answer is 0.
    return parent.isValid() || !frame_ ? 0 : frame_->RowCount();
}

int TJobListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kJobColumnCount;
}

QVariant TJobListModel::data(const QModelIndex& index, int role) const {
    if (!frame_ || !index.isValid()) return {};
    const TJobSnapshot* job = frame_->RowJob(index.row());
    // A row the frame gives no snapshot for shows nothing in any role.
    if (!job) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return QStr(JobCellText(*job, column, frame_->NowTick()));
    case Qt::DecorationRole:
        if (column == jcState) return StateIcon(ShownState(*job));
        if (column == jcResume) {
            // A negative image means the cell shows no picture; 7 picks the can-resume icon and
            // any other image the cannot-resume one.
            const int image = ResumeImage(*job);
            if (image >= 0) return ResumeIcon(image == 7);
        }
        return {};
    case Qt::ToolTipRole:
        if (column == jcName || column == jcURL || column == jcComment)
            return QStr(JobCellText(*job, column, frame_->NowTick()));
        // The state cell's tooltip is the number of the state it shows, not its text.
        if (column == jcState) return QString::number(ShownState(*job));
        return {};
    case Qt::TextAlignmentRole:
        switch (column) {
        // Columns that hold numbers are right-aligned so their digits line up.
        case jcSize: case jcDone: case jcSpeed: case jcElapsed: case jcRemaining: case jcConnections: case jcRetries:
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case kPercentRole:
        return PercentDone(*job);
    case kJobIDRole:
        return job->JobID;
    default:
        return {};
    }
}

QVariant TJobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(JobColumnCaption(section));
    return {};
}

Qt::ItemFlags TJobListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TJobListModel::mimeTypes() const { return {QString::fromLatin1(kJobsMimeType)}; }

QMimeData* TJobListModel::mimeData(const QModelIndexList& indexes) const {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    QList<int> rows;
    // A selection reports one index per selected cell, so a row with several selected columns
    // comes in several times; each row is kept once, and the sort puts the IDs in list order
    // whatever order the user selected in. For example, cells of rows 5, 2, 5 give rows 2, 5.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && !rows.contains(i.row())) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (const TJobSnapshot* job = frame_ ? frame_->RowJob(row) : nullptr) out << qint32(job->JobID);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kJobsMimeType), bytes);
    return data;
}

void TJobListModel::RowChanged(int row) {
    // The whole row, from column 0 to the last column, is marked changed so every cell repaints.
    emit dataChanged(index(row, 0), index(row, kJobColumnCount - 1));
}

std::vector<int32_t> JobIDsOfMime(const QMimeData* data) {
    std::vector<int32_t> ids;
    if (!data || !data->hasFormat(QString::fromLatin1(kJobsMimeType))) return ids;
    QByteArray bytes = data->data(QString::fromLatin1(kJobsMimeType));
    QDataStream in(&bytes, QIODevice::ReadOnly);
    while (!in.atEnd()) {
        qint32 id = 0;
        in >> id;
        // A trailing piece shorter than a qint32 leaves the stream in a failed state, ends the
        // loop and is not added.
        if (in.status() != QDataStream::Ok) break;
        ids.push_back(id);
    }
    return ids;
}

} // namespace tq
