#pragma once
// The HTML export dialog ("输出下载信息") without its widgets: the target file rule.

#include <string>

namespace tq {

// The name picked in the save dialog becomes the export target: an empty choice (the
// save dialog was cancelled) gives false and the export dialog stays open; a name whose
// upper case holds no ".HTM" gets ".htm" appended.
bool ExportTargetName(const std::string& chosen, std::string& target);

} // namespace tq
