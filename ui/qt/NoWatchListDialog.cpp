/*
 * Shows the list of program file names whose downloads are not watched, in a list editor seeded
 * from files above the confirm button row. RunNoWatchListDialog copies the editor's non-blank
 * items back into files only on confirmation and leaves them untouched otherwise.
 */
#include "ui/qt/NoWatchListDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "ui/qt/ListEditorBox.h"

namespace tq {

TFormNoWatchList::TFormNoWatchList(QWidget* parent, const std::vector<std::string>& files)
    : TConfirmDialog(parent) {
    setWindowTitle(QStringLiteral("不监视下列文件"));
    editor_.SetItems(files);
    box_ = new TListEditorBox(QStringLiteral("程序文件名"), editor_, this);
    auto* main = new QVBoxLayout(this);
    main->addWidget(box_, 1);
    main->addWidget(NewButtonRow());
    resize(360, 360);
}

bool RunNoWatchListDialog(QWidget* parent, std::vector<std::string>& files) {
    TFormNoWatchList dlg(parent, files);
    if (!dlg.ExecConfirmed()) return false;
    files = dlg.Files();
    return true;
}

} // namespace tq
