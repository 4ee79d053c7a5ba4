#pragma once
// What a session driver must ask its user: what to do with a target that exists, a
// password that was not saved, the end of an edit, a virus scan. The window answers on
// its own thread; the command line answers on the terminal; tests answer from a script.
// Every call is made on the driver's worker thread and blocks it until the answer is
// there; the driver holds none of its locks meanwhile.

#include "foundation/TQNFileData.h"
#include "ftp/FtpDriveRules.h"

#include <string>

namespace tq {

// Directions of the overwrite question.
constexpr int kAskUpload = 2, kAskDownload = 3;

struct TOverwriteQuestion {
    std::string TargetDir, TargetName;
    TQNFileData Source, Target;
    int Direction = kAskDownload;
    bool TargetNotSmaller = false;  // the target is at least as large as the source
};

class TFtpDriveRequests {
public:
    virtual ~TFtpDriveRequests() = default;
    // The dialog "选择操作": skip (5, also 0), overwrite (4), rename (6, with a new
    // name), resume (7), and whether the answer applies to all items of the call.
    virtual TExistAnswer AskOverwrite(const TOverwriteQuestion& q) = 0;
    // "输入密码": false (or a blank text) when the user gave none.
    virtual bool RequestPassword(const std::string& siteName, std::string& password) = 0;
    // The remote file was fetched into path (a private temporary copy) for editing:
    // lets the user edit it and answers true when the edited file is to go back to the
    // server. The driver uploads it only when it was changed.
    virtual bool EditFile(const std::string& path) = 0;
    // Opens a fetched file with the desktop's default program, without waiting.
    virtual void OpenFile(const std::string& path) = 0;
    // Runs the virus scanner on a file just transferred (option FTPAutoScan).
    virtual void ScanFile(const std::string& name, const std::string& folder) = 0;
    // 0 connecting, 1 connected, 2 disconnected, 3 transfer started, 4 transfer
    // finished, 5 transfer failed.
    virtual void ShowSessionState(int state) = 0;
};

} // namespace tq
