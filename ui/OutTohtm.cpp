/*
 * Makes the export target from the save dialog's choice, appending ".htm" unless the name already
 * holds it.
 */
#include "ui/OutTohtm.h"

#include "foundation/TextUtils.h"

namespace tq {

bool ExportTargetName(const std::string& chosen, std::string& target) {
    if (chosen.empty()) return false;
    target = chosen;
    if (UpperCase(chosen).find(".HTM") == std::string::npos) target += ".htm";
    return true;
}

} // namespace tq
