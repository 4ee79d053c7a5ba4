#pragma once
// "输出下载信息": which category the HTML export covers, its options and the target
// file. "确定" asks for the file; a cancelled save dialog leaves this one open.

#include <QString>
#include <functional>
#include <string>

#include "ui/UiServices.h"
#include "ui/qt/DialogParts.h"

class QCheckBox;
class QComboBox;

namespace tq {

class TFormOutTohtm : public TConfirmDialog {
    Q_OBJECT
public:
    TFormOutTohtm(QWidget* parent, const TExportArgs& args);

    // The chosen category (0: none), the three ticks and the target file into args.
    void Store(TExportArgs& args) const;

    // The save-file dialog of "确定" (an empty result: cancelled); tests replace it.
    std::function<QString(QWidget* parent, const QString& proposal)> ChooseSaveFile;

    QComboBox* ClassCombo() const { return classes_; }
    QCheckBox* WithSubclassesBox() const { return withSub_; }
    QCheckBox* ShowWhenDoneBox() const { return showDone_; }
    QCheckBox* AllBox() const { return all_; }

private:
    void OkClicked() override;

    std::string fileName_;
    QComboBox* classes_ = nullptr;
    QCheckBox* withSub_ = nullptr;
    QCheckBox* showDone_ = nullptr;
    QCheckBox* all_ = nullptr;
};

// Shows the dialog modally; true when confirmed, args then hold the results.
bool RunExportDialog(QWidget* parent, TExportArgs& args);

} // namespace tq
