#pragma once
// A list editor of the options dialogs as widgets: a titled box with the list, one edit
// line and "添加" / "删除". The rules are TListEditor's (ui/ListEditor.h); the box only
// shows its state and forwards the clicks and the typing.

#include <QGroupBox>

#include "ui/ListEditor.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace tq {

class TListEditorBox : public QGroupBox {
    Q_OBJECT
public:
    // editor must outlive the box.
    TListEditorBox(const QString& caption, TListEditor& editor, QWidget* parent);

    // Shows the editor's items, selection and line again (after it was loaded anew).
    void ShowList();

    QListWidget* ListWidget() const { return list_; }
    QLineEdit* LineEdit() const { return line_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteButton() const { return delete_; }

private:
    void ShowLine();

    TListEditor& editor_;
    QListWidget* list_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
};

} // namespace tq
