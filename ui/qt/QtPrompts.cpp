/*
 * Implements the prompt interface with Qt. Most methods first write a trace line, then either show
 * a message box themselves or hand their arguments to the matching Run… function together with the
 * parent window, returning that function's answer. The parent pointer and the references to the
 * options and desktop services are kept from construction and passed on to the dialogs that need
 * them. The trace path is read once, in the constructor. Each Trace call then opens, appends to
 * and closes that file, so lines from earlier runs are kept and every line reaches the disk as
 * soon as it is written.
 */
#include "ui/qt/QtPrompts.h"

#include "ui/qt/AboutWindow.h"
#include "ui/qt/OptionDialog.h"
#include "ui/qt/AskDialog.h"
#include "ui/qt/BatchDialog.h"
#include "ui/qt/ClassDialog.h"
#include "ui/qt/CloseAskDialog.h"
#include "ui/qt/DeleteAskDialog.h"
#include "ui/qt/ExportDialog.h"
#include "ui/qt/FindDialog.h"
#include "ui/qt/FunWiseDialog.h"
#include "ui/qt/MoveAskDialog.h"
#include "ui/qt/NewDownLoadDialog.h"
#include "ui/qt/PasswordDialog.h"
#include "ui/qt/QtText.h"
#include "ui/qt/UrlHistoryDialog.h"
#include "ui/qt/UrlListDialog.h"

#include <QFileDialog>
#include <cstdio>
#include <cstdlib>
#include <QMessageBox>
#include <QPushButton>

namespace tq {

TQtPrompts::TQtPrompts(QWidget* parent, TQNoption& options, TDesktopServices& desktop)
    : parent_(parent), options_(options), desktop_(desktop) {
    // When the variable is unset, tracePath_ stays empty and Trace does nothing for the object's
    // lifetime; changing the variable later has no effect.
    if (const char* trace = std::getenv("TARVOLIN_UI_TRACE")) tracePath_ = trace;
}

void TQtPrompts::Trace(const char* kind, const std::string& text) const {
    if (tracePath_.empty()) return;
    // The file is opened in append mode on each call. If it cannot be opened, the line is dropped
    // without notice and the prompt still shows. Trace("dialog", "find") writes "dialog", a tab,
    // "find".
    if (std::FILE* f = std::fopen(tracePath_.c_str(), "a")) {
        std::fprintf(f, "%s\t%s\n", kind, text.c_str());
        std::fclose(f);
    }
}

bool TQtPrompts::Confirm(const std::string& text) {
    Trace("confirm", text);
    // exec() makes the box modal. Only the Yes button yields true; closing the box any other way
    // returns false.
    QMessageBox box(QMessageBox::Question, QStr(kAppCaption), QStr(text), QMessageBox::Yes | QMessageBox::No, parent_);
    // The buttons speak the program's language whatever the desktop's is.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    box.setDefaultButton(QMessageBox::Yes);
    // Plain text, so characters such as < or & in the message are shown as typed rather than read
    // as markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void TQtPrompts::Inform(const std::string& text) {
    Trace("inform", text);
    QMessageBox box(QMessageBox::Information, QStr(kAppCaption), QStr(text), QMessageBox::Ok, parent_);
    // As in Confirm, the button shows the program's own word for OK.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int TQtPrompts::AskBox(const std::string& text, int mode, bool& dontAskAgain) {
    Trace("askbox", text);
    // mode and dontAskAgain pass through unchanged; RunAskBox decides the buttons and may set the
    // flag, and its integer answer is returned as it stands.
    return RunAskBox(parent_, text, mode, dontAskAgain);
}

bool TQtPrompts::JobDialog(TDLMangeData& record, const TJobDialogArgs& args) {
    Trace("dialog", "job");
    return RunJobDialog(parent_, options_, record, args);
}

bool TQtPrompts::ClassDialog(TClassDialogArgs& args) {
    Trace("dialog", "class");
    return RunClassDialog(parent_, args); }

bool TQtPrompts::MoveAskDialog(bool& changeSubclasses, bool& moveFiles) {
    Trace("dialog", "moveask");
    return RunMoveAskDialog(parent_, changeSubclasses, moveFiles);
}

bool TQtPrompts::DeleteAskDialog(bool& deletePartial, bool& deleteCompleted) {
    Trace("dialog", "deleteask");
    return RunDeleteAskDialog(parent_, deletePartial, deleteCompleted);
}

bool TQtPrompts::FindDialog(TFindArgs& args) {
    Trace("dialog", "find");
    return RunFindDialog(parent_, args); }

bool TQtPrompts::ExportDialog(TExportArgs& args) {
    Trace("dialog", "export");
    return RunExportDialog(parent_, args); }

bool TQtPrompts::UrlHistoryWindow(const std::vector<TUrlHistoryLine>& lines) {
    Trace("dialog", "history");
    return RunUrlHistoryWindow(parent_, lines);
}

bool TQtPrompts::CloseCountdown(int seconds, const std::string& actionText) {
    Trace("countdown", actionText);
    return RunCloseCountdown(parent_, seconds, actionText);
}

bool TQtPrompts::PasswordDialog(std::string& password) {
    Trace("dialog", "password");
    return RunPasswordDialog(parent_, password); }

bool TQtPrompts::BatchDialog(std::vector<std::string>& urls) {
    Trace("dialog", "batch");
    return RunBatchDialog(parent_, urls);
}

bool TQtPrompts::LinkPicker(const std::vector<TPageLink>& links, const std::string& watchType,
                            std::vector<std::string>& chosen) {
    Trace("dialog", "links");
    return RunLinkPicker(parent_, links, watchType, chosen);
}

TWizardResult TQtPrompts::FunctionWizard() {
    Trace("dialog", "wizard");
    // Only the two flags Saved and ModeChanged are copied into the interface's result type, so
    // callers never see TFunWiseResult.
    const TFunWiseResult r = RunFunWise(parent_, options_);
    TWizardResult out;
    out.Saved = r.Saved;
    out.ModeChanged = r.ModeChanged;
    return out;
}

// Shows the welcome window without writing a trace line.
void TQtPrompts::Welcome() { ShowWelcome(parent_); }

void TQtPrompts::About() {
    Trace("dialog", "about");
    RunAbout(parent_);
}

bool TQtPrompts::OptionsDialog(TOptionResult& result) {
    Trace("dialog", "options");
    return RunOptionDialog(parent_, options_, desktop_, result);
}

bool TQtPrompts::ChooseFolder(std::string& dir) {
    // Starts in dir. An empty result means the user cancelled: dir keeps its old value and false
    // is returned. The three file choosers write no trace line.
    const QString chosen = QFileDialog::getExistingDirectory(parent_, QString(), QStr(dir));
    if (chosen.isEmpty()) return false;
    dir = StdStr(chosen);
    return true;
}

bool TQtPrompts::ChooseOpenFile(std::string& fileName) {
    // The *.* filter lists every file, and the incoming fileName seeds the dialog's starting path.
    const QString chosen = QFileDialog::getOpenFileName(parent_, QString(), QStr(fileName), QStringLiteral("*.*"));
    if (chosen.isEmpty()) return false;
    fileName = StdStr(chosen);
    return true;
}

bool TQtPrompts::ChooseSaveFile(const std::string& filter, std::string& fileName) {
    // filter is handed to Qt as given, so it must follow Qt's filter syntax; the chosen name comes
    // back converted to UTF-8.
    const QString chosen = QFileDialog::getSaveFileName(parent_, QString(), QStr(fileName), QStr(filter));
    if (chosen.isEmpty()) return false;
    fileName = StdStr(chosen);
    return true;
}

} // namespace tq
