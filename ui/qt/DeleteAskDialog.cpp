/*
 * Fills the two-tick question with the delete confirmation's title, warning picture, question and
 * captions. The getters read the live ticks, and RunDeleteAskDialog copies them to the caller only
 * when "确定" confirmed.
 */
#include "ui/qt/DeleteAskDialog.h"

#include <QCheckBox>

namespace tq {

TFormDeleAskFm::TFormDeleAskFm(QWidget* parent, bool deletePartial, bool deleteCompleted)
    : TTwoTicksDialog(parent, QStringLiteral("删除确认"), QStyle::SP_MessageBoxWarning,
                      QStringLiteral("您确定想永久删除这些项目吗?"),
                      {QStringLiteral("删除未下载完成的文件"), deletePartial},
                      {QStringLiteral("删除已下载的文件"), deleteCompleted}) {}

bool TFormDeleAskFm::DeletePartial() const { return FirstBox()->isChecked(); }
bool TFormDeleAskFm::DeleteCompleted() const { return SecondBox()->isChecked(); }

bool RunDeleteAskDialog(QWidget* parent, bool& deletePartial, bool& deleteCompleted) {
    TFormDeleAskFm dlg(parent, deletePartial, deleteCompleted);
    return dlg.ExecTicks(deletePartial, deleteCompleted);
}

} // namespace tq
