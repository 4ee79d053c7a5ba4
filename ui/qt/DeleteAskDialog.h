#pragma once
// "删除确认": asked before jobs are deleted for good from the deleted category, whether
// their unfinished and their completed files go too.

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace tq {

class TFormDeleAskFm : public QDialog {
    Q_OBJECT
public:
    // The ticks start as given ("删除未下载完成的文件" ticked, "删除已下载的文件" not,
    // by the caller's presets).
    TFormDeleAskFm(QWidget* parent, bool deletePartial, bool deleteCompleted);

    bool Confirmed() const { return confirmed_; }
    bool DeletePartial() const;    // "删除未下载完成的文件"
    bool DeleteCompleted() const;  // "删除已下载的文件"

    QCheckBox* DeletePartialBox() const { return partial_; }
    QCheckBox* DeleteCompletedBox() const { return completed_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    bool confirmed_ = false;
    QCheckBox* partial_ = nullptr;
    QCheckBox* completed_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally; when confirmed, true with the two ticks written back.
bool RunDeleteAskDialog(QWidget* parent, bool& deletePartial, bool& deleteCompleted);

} // namespace tq
