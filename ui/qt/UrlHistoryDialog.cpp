/*
 * Shows the URL history in a two-column list kept in step with a private copy of the lines. Every
 * header click sorts that copy and rebuilds the list from it. A confirmed clear empties the copy
 * and marks the window as cleared. RunUrlHistoryWindow runs the window modally and reports only
 * whether the list was cleared; the caller's vector is never changed here.
 */
#include "ui/qt/UrlHistoryDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

namespace {

bool DefaultConfirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("云棹"), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    // No is the default, so a stray Enter does not empty the history.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

TFormLastUrl::TFormLastUrl(QWidget* parent, const std::vector<TUrlHistoryLine>& lines)
    : QDialog(parent), Confirm(DefaultConfirm), lines_(lines) {
    setWindowTitle(QStringLiteral("下载URL列表"));

    list_ = new QTreeWidget(this);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("加入日期"), QStringLiteral("URL")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSortingEnabled(false);  // sorted here, by the window's own rule
    QHeaderView* header = list_->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(true);
    // Header clicks are the only way to sort; the widget never reorders items, so the list order
    // always matches lines_.
    connect(header, &QHeaderView::sectionClicked, this, &TFormLastUrl::SortByColumn);
    Fill();
    // Sized after Fill so the date texts are measured, then widened by 16 pixels; the URL column
    // stretches over the rest.
    list_->resizeColumnToContents(kUrlHistoryDateColumn);
    header->resizeSection(kUrlHistoryDateColumn, header->sectionSize(kUrlHistoryDateColumn) + 16);

    auto* buttons = new QDialogButtonBox(this);
    clear_ = buttons->addButton(QStringLiteral("清空"), QDialogButtonBox::ActionRole);
    close_ = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    // Enter reaches Close rather than Clear.
    clear_->setAutoDefault(false);
    close_->setDefault(true);
    connect(clear_, &QPushButton::clicked, this, &TFormLastUrl::ClearClicked);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    auto* main = new QVBoxLayout(this);
    main->addWidget(list_, 1);
    main->addWidget(buttons);
    setMinimumSize(480, 300);
    resize(640, 420);
}

void TFormLastUrl::Fill() {
    // Rebuilt from scratch out of lines_, so each sort or clear drops the current selection.
    list_->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(lines_.size()));
    for (const TUrlHistoryLine& l : lines_)
        items.append(new QTreeWidgetItem(QStringList{QStr(l.Date), QStr(l.URL)}));
    list_->addTopLevelItems(items);
}

void TFormLastUrl::SortByColumn(int column) {
    // Clicks on any other section are ignored.
    if (column != kUrlHistoryDateColumn && column != kUrlHistoryUrlColumn) return;
    // sort_ keeps track of earlier clicks and returns the direction for this column.
    const bool ascending = sort_.Click(column);
    SortUrlHistory(lines_, column, ascending);
    Fill();
    // The indicator stays hidden until the first sort, because the list first shows the lines in
    // the order given.
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TFormLastUrl::ClearClicked() {
    // Confirm is a replaceable member, so tests can answer without a real message box. Answering
    // No leaves the list untouched.
    if (!Confirm(this, QStringLiteral("清除信息后将无法监视重复的网址下载，是否清空?"))) return;
    lines_.clear();
    Fill();
    cleared_ = true;
}

bool RunUrlHistoryWindow(QWidget* parent, const std::vector<TUrlHistoryLine>& lines) {
    TFormLastUrl dlg(parent, lines);
    dlg.exec();
    // How the window was closed does not matter; only a confirmed clear is reported.
    return dlg.Cleared();
}

} // namespace tq
