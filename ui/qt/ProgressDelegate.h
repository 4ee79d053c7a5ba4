#pragma once
// TProgressDelegate: draws the job list's percent column as a progress bar with the
// cell's text on it. The model gives the percent under kPercentRole (an int 0..100;
// -1 or no value: a plain text cell) and the text under Qt::DisplayRole. Colours come
// from the view's palette, so the bar follows light and dark themes and selection.

#include <QStyledItemDelegate>

namespace tq {

class TProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kPercentRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The percent a cell shows: kPercentRole capped to 100, or -1 for none.
    static int PercentOf(const QModelIndex& index);
};

} // namespace tq
