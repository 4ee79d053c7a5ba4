#pragma once
// "属性改变": asked when a category's directory was changed in its properties, whether
// the subcategories take the new directory too and whether the files move along.

#include "ui/qt/DialogParts.h"

namespace tq {

class TFormMoveAskFm : public TTwoTicksDialog {
    Q_OBJECT
public:
    // The ticks start as given (the caller sets both).
    TFormMoveAskFm(QWidget* parent, bool changeSubclasses, bool moveFiles);

    bool ChangeSubclasses() const;  // "改变子类别的目录属性"
    bool MoveFiles() const;         // "移动文件到新的目录"

    QCheckBox* ChangeSubclassesBox() const { return FirstBox(); }
    QCheckBox* MoveFilesBox() const { return SecondBox(); }
};

// Shows the dialog modally; when confirmed, true with the two ticks written back.
bool RunMoveAskDialog(QWidget* parent, bool& changeSubclasses, bool& moveFiles);

} // namespace tq
