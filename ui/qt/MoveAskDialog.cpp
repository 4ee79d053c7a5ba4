/*
 * Builds the category-directory question as a two-tick dialog whose ticks start from the caller's
 * two flags. RunMoveAskDialog shows it and hands those same flags to ExecTicks, returning that
 * call's result.
 */
#include "ui/qt/MoveAskDialog.h"

#include <QCheckBox>

namespace tq {

TFormMoveAskFm::TFormMoveAskFm(QWidget* parent, bool changeSubclasses, bool moveFiles)
    : TTwoTicksDialog(parent, QStringLiteral("属性改变"), QStyle::SP_MessageBoxQuestion,
                      QStringLiteral("类别目录属性已经改变"),
                      {QStringLiteral("改变子类别的目录属性"), changeSubclasses},
                      {QStringLiteral("移动文件到新的目录"), moveFiles}) {}

// FirstBox is the subcategory tick and SecondBox is the move-files tick, in the order the two
// caption/value pairs go to the base constructor.
bool TFormMoveAskFm::ChangeSubclasses() const { return FirstBox()->isChecked(); }
bool TFormMoveAskFm::MoveFiles() const { return SecondBox()->isChecked(); }

bool RunMoveAskDialog(QWidget* parent, bool& changeSubclasses, bool& moveFiles) {
    TFormMoveAskFm dlg(parent, changeSubclasses, moveFiles);
    return dlg.ExecTicks(changeSubclasses, moveFiles);
}

} // namespace tq
