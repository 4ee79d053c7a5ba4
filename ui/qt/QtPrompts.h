#pragma once
// The user prompts of the window's controllers shown as Qt dialogs and message boxes.
//
// With TARVOLIN_UI_TRACE naming a file, every question and message is also appended to
// it as one line (kind, a tab, the text), so a test driving the real program on a
// virtual display can tell what the user was asked.

#include "ui/UiServices.h"

class QWidget;

namespace tq {

class TDesktopServices;
class TQNoption;

class TQtPrompts : public TUserPrompts {
public:
    TQtPrompts(QWidget* parent, TQNoption& options, TDesktopServices& desktop);

    bool Confirm(const std::string& text) override;
    void Inform(const std::string& text) override;
    int AskBox(const std::string& text, int mode, bool& dontAskAgain) override;
    bool JobDialog(TDLMangeData& record, const TJobDialogArgs& args) override;
    bool ClassDialog(TClassDialogArgs& args) override;
    bool MoveAskDialog(bool& changeSubclasses, bool& moveFiles) override;
    bool DeleteAskDialog(bool& deletePartial, bool& deleteCompleted) override;
    bool FindDialog(TFindArgs& args) override;
    bool ExportDialog(TExportArgs& args) override;
    bool UrlHistoryWindow(const std::vector<TUrlHistoryLine>& lines) override;
    bool CloseCountdown(int seconds, const std::string& actionText) override;
    bool PasswordDialog(std::string& password) override;
    bool BatchDialog(std::vector<std::string>& urls) override;
    bool LinkPicker(const std::vector<TPageLink>& links, const std::string& watchType,
                    std::vector<std::string>& chosen) override;
    TWizardResult FunctionWizard() override;
    void Welcome() override;
    void About() override;
    bool OptionsDialog(TOptionResult& result) override;
    bool ChooseFolder(std::string& dir) override;
    bool ChooseOpenFile(std::string& fileName) override;
    bool ChooseSaveFile(const std::string& filter, std::string& fileName) override;

private:
    void Trace(const char* kind, const std::string& text = "") const;

    QWidget* parent_;
    std::string tracePath_;
    TQNoption& options_;
    TDesktopServices& desktop_;
};

} // namespace tq
