#pragma once
// The HTML export of the download list ("下载信息输出"): a page with a heading per
// category and one entry per job. Every text is escaped, only the addresses the program
// downloads (http, https, ftp, ftps, ftpes) become links, and the page says it is UTF-8.

#include "download/GloatData.h"

#include <string>
#include <vector>

namespace tq {

// One category of the export: its heading (captions joined by "->") and its jobs.
struct TExportSection {
    std::string Heading;
    std::vector<TJobSnapshot> Jobs;
};

// The page's text.
std::string BuildHtmlExport(const std::vector<TExportSection>& sections);
// The sections of an export: the chosen category (unless all) and, with subclasses,
// every category below it depth-first (every category of the tree with all). The
// running category shows its running list; others are loaded for the export.
std::vector<TExportSection> CollectExportSections(TGloatData& g, int32_t classID, bool all,
                                                  bool withSubclasses);
// Writes the page to a temporary sibling and renames it over fileName.
bool WriteHtmlExport(const std::string& fileName, const std::vector<TExportSection>& sections);

// "&", "<", ">", '"' and "'" as entities.
std::string HtmlEscape(const std::string& text);
// "%d-%d-%d %d:%d" of a packed file date-time; empty for 0 or an invalid one.
std::string FileDateText(int32_t packed);

} // namespace tq
