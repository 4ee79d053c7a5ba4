#pragma once
// What "tarvolin-cli ftp" answers when a session driver must ask: the --existing choice
// (or the question on the terminal), the password of a stored site without one, and
// the edit of a remote file in $VISUAL / $EDITOR.

#include "ftp/FtpDriveRequests.h"

#include <string>

namespace tq::cli {

enum class TExistingChoice { Default, Skip, Overwrite, Resume, Rename, Ask };

// "skip", "overwrite", "resume", "rename", "ask"; false for anything else.
bool ParseExistingChoice(const std::string& text, TExistingChoice& choice);

class TCliRequests : public TFtpDriveRequests {
public:
    // Resume, Rename and Ask answer the driver's question; the others are site policies
    // that never ask (the runner sets them on the site).
    TExistingChoice Existing = TExistingChoice::Ask;

    TExistAnswer AskOverwrite(const TOverwriteQuestion& q) override;
    bool RequestPassword(const std::string& siteName, std::string& password) override;
    bool EditFile(const std::string& path) override;
    void OpenFile(const std::string&) override {}
    void ScanFile(const std::string&, const std::string&) override {}
    void ShowSessionState(int) override {}
};

// The editor's command line: $VISUAL, else $EDITOR, else "vi", split at blanks (no
// shell), the file appended as the last argument.
std::vector<std::string> EditorCommand(const std::string& path);

} // namespace tq::cli
