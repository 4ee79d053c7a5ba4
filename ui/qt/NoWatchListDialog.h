#pragma once
// "不监视下列文件" (TFormNoWatchList): the list of programs whose downloads are not
// watched, in a list editor. "确定" hands the list back; the options dialog writes it
// when it is confirmed itself.

#include <string>
#include <vector>

#include "ui/ListEditor.h"
#include "ui/qt/DialogParts.h"

namespace tq {

class TListEditorBox;

class TFormNoWatchList : public TConfirmDialog {
    Q_OBJECT
public:
    TFormNoWatchList(QWidget* parent, const std::vector<std::string>& files);

    // The non-blank items.
    std::vector<std::string> Files() const { return editor_.StoredItems(); }
    TListEditorBox* Editor() const { return box_; }

private:
    TListEditor editor_;
    TListEditorBox* box_ = nullptr;
};

// Shows the dialog modally; true with files replaced when confirmed.
bool RunNoWatchListDialog(QWidget* parent, std::vector<std::string>& files);

} // namespace tq
