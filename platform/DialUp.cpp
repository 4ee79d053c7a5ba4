/*
 * Null dial-up backend: no entries and never connected. Every dial reports kNoDialUpError
 * synchronously, then returns true.
 */
#include "platform/DialUp.h"

namespace tq {

std::vector<std::string> TNullDialUp::Entries() { return {}; }

bool TNullDialUp::Dial(const std::string& /*entry*/, TReport report) {
    if (report) {
        TDialProgress p;
        p.Error = kNoDialUpError;
        p.Text = kNoDialUpText;
        report(p);
    }
    return true;
}

void TNullDialUp::HangUp() {}

bool TNullDialUp::Connected() { return false; }

} // namespace tq
