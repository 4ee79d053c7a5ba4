#pragma once
// "属性改变": asked when a category's directory was changed in its properties, whether
// the subcategories take the new directory too and whether the files move along.

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace tq {

class TFormMoveAskFm : public QDialog {
    Q_OBJECT
public:
    // The ticks start as given (the caller sets both).
    TFormMoveAskFm(QWidget* parent, bool changeSubclasses, bool moveFiles);

    bool Confirmed() const { return confirmed_; }
    bool ChangeSubclasses() const;  // "改变子类别的目录属性"
    bool MoveFiles() const;         // "移动文件到新的目录"

    QCheckBox* ChangeSubclassesBox() const { return changeSub_; }
    QCheckBox* MoveFilesBox() const { return moveFiles_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    bool confirmed_ = false;
    QCheckBox* changeSub_ = nullptr;
    QCheckBox* moveFiles_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally; when confirmed, true with the two ticks written back.
bool RunMoveAskDialog(QWidget* parent, bool& changeSubclasses, bool& moveFiles);

} // namespace tq
