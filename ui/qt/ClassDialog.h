#pragma once
// The category dialog: "新建类别" (new category), "编辑" (category properties) and
// "移动到" (moving jobs or a category). It shows a copy of the category tree and the
// caller's presets, runs the checks of "确定" (ui/NewDLClass.h) and hands the confirmed
// name, directory, chosen node and "没有父类" tick back; it never touches the store.

#include <QString>
#include <functional>

#include "ui/UiServices.h"
#include "ui/qt/DialogParts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tq {

// Confirmed() turns true only once "确定" passed its checks.
class TFormNewDLClass : public TConfirmDialog {
    Q_OBJECT
public:
    TFormNewDLClass(QWidget* parent, const TClassDialogArgs& args);

    // The confirmed Name, Dir, SelectedID and NoParent into args (only when Confirmed()).
    void Store(TClassDialogArgs& args) const;

    // The message box of a failed check and the folder picker of "..."; tests replace
    // them so nothing modal opens.
    std::function<void(QWidget* parent, const QString& text)> ShowMessage;
    std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;

    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* DirEdit() const { return dir_; }
    QPushButton* BrowseButton() const { return browse_; }
    QTreeWidget* Tree() const { return tree_; }
    QCheckBox* NoParentBox() const { return noParent_; }
    QWidget* StatsPanel() const { return stats_; }
    // The tree node of a category; nullptr when it is not in the tree.
    QTreeWidgetItem* NodeOf(int32_t id) const;

private:
    void FillTree();
    void NodeClicked(QTreeWidgetItem* item);
    void BrowseClicked();
    void OkClicked() override;

    TClassDialogArgs args_;
    bool treeShown_ = false;
    QLineEdit* name_ = nullptr;
    QLineEdit* dir_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* treeLabel_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QCheckBox* noParent_ = nullptr;
    QWidget* stats_ = nullptr;
};

// Shows the dialog modally; true when confirmed, args then hold the results.
bool RunClassDialog(QWidget* parent, TClassDialogArgs& args);

} // namespace tq
