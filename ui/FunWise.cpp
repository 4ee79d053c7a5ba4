/*
 * Moves the function wizard's choices between the options store and the wizard, and steps through
 * its pages. ReadFunWiseChoices gives the preset, the wizard edits a copy, and SaveFunWiseChoices
 * writes that copy and compares its mode with the preset; TFunWisePages keeps only the page index.
 */
#include "ui/FunWise.h"

#include "config/TQnOptionDef.h"

namespace tq {

TFunWiseChoices ReadFunWiseChoices(const TQNoption& options) {
    TFunWiseChoices c;
    // Only a stored 1 gives the download mode; 0, 2 or -1 all read as the full mode.
    c.Mode = options.ReadIntOpt(ioNoAutoCreateFtp) == kDownloadMode ? kDownloadMode : kFullMode;
    c.ShowDLMenu = options.ReadIntOpt(ioShowDLMenu) == 1;
    c.ShowFTPMenu = options.ReadIntOpt(ioShowFTPMenu) == 1;
    c.ShowDLTool = options.ReadIntOpt(ioShowDLTool) == 1;
    c.ShowFTPTool = options.ReadIntOpt(ioShowFTPTool) == 1;
    c.TextToolBar = options.ReadIntOpt(ioTextToolBar) == 1;
    return c;
}

TFunWiseResult SaveFunWiseChoices(const TQNoption& options, const TFunWiseChoices& preset,
                                  const TFunWiseChoices& chosen) {
    options.WriteIntOpt(ioNoAutoCreateFtp, chosen.Mode);
    options.WriteIntOpt(ioShowDLMenu, chosen.ShowDLMenu ? 1 : 0);
    options.WriteIntOpt(ioShowFTPMenu, chosen.ShowFTPMenu ? 1 : 0);
    options.WriteIntOpt(ioShowDLTool, chosen.ShowDLTool ? 1 : 0);
    options.WriteIntOpt(ioShowFTPTool, chosen.ShowFTPTool ? 1 : 0);
    options.WriteIntOpt(ioTextToolBar, chosen.TextToolBar ? 1 : 0);
    TFunWiseResult r;
    r.Saved = true;
    // Only the mode counts: changed ticks alone are written but ask for no restart.
    r.ModeChanged = chosen.Mode != preset.Mode;
    return r;
}

const char* TFunWisePages::NextCaption() const { return OnLastPage() ? "完成" : "下一步"; }

void TFunWisePages::Back() {
    if (page_ > 0) --page_;
}

bool TFunWisePages::Next() {
    if (OnLastPage()) return true;
    ++page_;
    return false;
}

} // namespace tq
