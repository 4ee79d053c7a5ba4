/*
 * Binds a TListEditor to a group box of a list, an edit line and two buttons. Every user action
 * goes to the editor first, then the widgets are redrawn from the editor's state: ShowList
 * rebuilds the whole list and selection, ShowLine only refreshes the line's text and enabled
 * state.
 */
#include "ui/qt/ListEditorBox.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace tq {

TListEditorBox::TListEditorBox(const QString& caption, TListEditor& editor, QWidget* parent)
    : QGroupBox(caption, parent), editor_(editor) {
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    line_ = new QLineEdit(this);
    add_ = new QPushButton(QStringLiteral("添加"), this);
    delete_ = new QPushButton(QStringLiteral("删除"), this);
    // Not auto-default, so Enter in a dialog does not press them.
    for (QPushButton* b : {add_, delete_}) b->setAutoDefault(false);

    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports -1 when it is cleared or has no current row; that is not a click and is
        // not passed on.
        if (row < 0) return;
        editor_.Click(row);
        ShowLine();
    });
    connect(line_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_.Type(StdStr(text));
        // Only the selected row's text is replaced, so typing does not rebuild the list or reset
        // the line's cursor.
        if (QListWidgetItem* item = list_->item(editor_.Selected())) item->setText(text);
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        editor_.Add();
        ShowList();
        line_->setFocus();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        editor_.Delete();
        ShowList();
    });

    // The line gets a row of its own: the boxes also stand two side by side.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add_);
    buttons->addWidget(delete_);
    auto* main = new QVBoxLayout(this);
    main->addWidget(list_, 1);
    main->addWidget(line_);
    main->addLayout(buttons);
    ShowList();
}

void TListEditorBox::ShowList() {
    {
        // Signals are blocked while rebuilding, so clear and setCurrentRow do not report row
        // changes that would reach the editor as clicks.
        const QSignalBlocker block(list_);
        list_->clear();
        for (const std::string& item : editor_.Items()) list_->addItem(QStr(item));
        list_->setCurrentRow(editor_.Selected());
    }
    ShowLine();
}

void TListEditorBox::ShowLine() {
    line_->setText(QStr(editor_.LineText()));
    line_->setEnabled(editor_.LineEnabled());
}

} // namespace tq
