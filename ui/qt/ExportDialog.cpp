/*
 * Builds the HTML export dialog from TExportArgs. It holds a read-only category list indented by
 * tree depth, three ticks, and the button row from TConfirmDialog. "确定" runs OkClicked, which asks
 * for a file through ChooseSaveFile. It confirms only when ExportTargetName accepts that answer;
 * otherwise the dialog stays open. Store copies the controls back into TExportArgs, and
 * RunExportDialog joins the two through RunAndStore. While "输出全部" is ticked, the category list is
 * disabled.
 */
#include "ui/qt/ExportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/OutTohtm.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"

namespace tq {

namespace {

// With no earlier file name the home folder is proposed; the "*.htm" filter limits which files the
// dialog lists.
QString DefaultChooseSaveFile(QWidget* parent, const QString& proposal) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("输出下载信息"),
                                        proposal.isEmpty() ? QDir::homePath() : proposal,
                                        QStringLiteral("*.htm"));
}

// Item-data role that holds each row's tree depth for the delegate. It is one past Qt::UserRole,
// where addItem stores the category ID, so the two values do not overwrite each other.
constexpr int kDepthRole = Qt::UserRole + 1;

// Indents the drop-down's rows by their depth, so the list reads as the tree while the
// closed box shows the plain caption.
class TClassTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        // The row's left edge moves right before the base class paints, so the icon and the
        // caption are indented together.
        o.rect.setLeft(o.rect.left() + Indent(index));
        QStyledItemDelegate::paint(painter, o, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Widens the size hint by the same indent, so deeper rows are not cut off in the popup.
        s.rwidth() += Indent(index);
        return s;
    }

private:
    // 16 pixels per level. A missing depth reads as 0 and a negative one is clamped to 0, so depth
    // 2 gives 32 and depth -1 gives 0.
    static int Indent(const QModelIndex& index) { return std::max(0, index.data(kDepthRole).toInt()) * 16; }
};

} // namespace

TFormOutTohtm::TFormOutTohtm(QWidget* parent, const TExportArgs& args)
    : TConfirmDialog(parent), ChooseSaveFile(DefaultChooseSaveFile), fileName_(args.FileName) {
    setWindowTitle(QStringLiteral("输出下载信息"));

    // The tree as an indented list: a read-only choice of one category.
    classes_ = new QComboBox(this);
    classes_->setEditable(false);
    classes_->setItemDelegate(new TClassTreeDelegate(classes_));
    // Stays -1 (no row selected) unless a row's ID equals a nonzero args.ClassID; if several rows
    // match, the last one wins.
    int preselected = -1;
    for (const TClassItem& c : args.Classes) {
        classes_->addItem(ClassIcon(c.ID), QStr(c.Caption), c.ID);
        classes_->setItemData(classes_->count() - 1, c.Depth, kDepthRole);
        if (c.ID == args.ClassID && args.ClassID != 0) preselected = classes_->count() - 1;
    }
    // Index -1 leaves the closed box empty, and Store then writes ClassID 0.
    classes_->setCurrentIndex(preselected);
    classes_->setMinimumContentsLength(16);
    classes_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    withSub_ = NewTick(QStringLiteral("包含子类别"), args.WithSubclasses, this);
    showDone_ = NewTick(QStringLiteral("输出完毕显示"), args.ShowWhenDone, this);
    all_ = NewTick(QStringLiteral("输出全部"), args.All, this);
    // The list starts in the state that matches the tick, and the connection below keeps it in
    // step on every toggle.
    classes_->setEnabled(!args.All);
    connect(all_, &QCheckBox::toggled, classes_, [this](bool on) { classes_->setEnabled(!on); });

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("输出类别"), classes_);

    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addWidget(withSub_);
    main->addWidget(showDone_);
    main->addWidget(all_);
    main->addSpacing(6);
    main->addWidget(NewButtonRow());
    setMinimumWidth(360);
}

void TFormOutTohtm::OkClicked() {
    std::string target;
    // The earlier file name is offered as the proposal. When ExportTargetName rejects the answer,
    // returning here leaves both the dialog and fileName_ unchanged.
    if (!ExportTargetName(StdStr(ChooseSaveFile(this, QStr(fileName_))), target)) return;
    fileName_ = target;
    Confirm();
}

void TFormOutTohtm::Store(TExportArgs& args) const {
    const QVariant id = classes_->currentData();
    // currentData is invalid when no row is selected, and that case maps to ClassID 0.
    args.ClassID = id.isValid() ? id.toInt() : 0;
    args.WithSubclasses = withSub_->isChecked();
    args.ShowWhenDone = showDone_->isChecked();
    args.All = all_->isChecked();
    // fileName_ holds the name from args until OkClicked replaces it with an accepted target.
    args.FileName = fileName_;
}

bool RunExportDialog(QWidget* parent, TExportArgs& args) {
    return RunAndStore<TFormOutTohtm>(parent, args);
}

} // namespace tq
