#pragma once
// "删除确认": asked before jobs are deleted for good from the deleted category, whether
// their unfinished and their completed files go too.

#include "ui/qt/DialogParts.h"

namespace tq {

class TFormDeleAskFm : public TTwoTicksDialog {
    Q_OBJECT
public:
    // The ticks start as given ("删除未下载完成的文件" ticked, "删除已下载的文件" not,
    // by the caller's presets).
    TFormDeleAskFm(QWidget* parent, bool deletePartial, bool deleteCompleted);

    bool DeletePartial() const;    // "删除未下载完成的文件"
    bool DeleteCompleted() const;  // "删除已下载的文件"

    QCheckBox* DeletePartialBox() const { return FirstBox(); }
    QCheckBox* DeleteCompletedBox() const { return SecondBox(); }
};

// Shows the dialog modally; when confirmed, true with the two ticks written back.
bool RunDeleteAskDialog(QWidget* parent, bool& deletePartial, bool& deleteCompleted);

} // namespace tq
