/*
 * Builds and writes the HTML page of the download list. CollectExportSections walks the category
 * tree into headed job lists, BuildHtmlExport turns each section into a heading plus one JobEntry
 * block per job, and WriteHtmlExport writes the finished text in one go; HtmlEscape and
 * FileDateText prepare the texts the entries show.
 */
#include "ui/HtmlExport.h"

#include "download/JobFiles.h"
#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

#include <cstdio>
#include <functional>

namespace tq {

namespace {

// Only addresses of the kinds the program downloads become links; anything else
// (javascript:, data:, file:) stays text.
bool IsLinkable(const std::string& url) {
    // The scheme analysis decides linkability, so an address the program could not fetch never
    // becomes an href.
    TURLInfo info;
    return IsDownloadKind(AnalyseURL(url, info));
}

std::string JobEntry(const TJobSnapshot& job) {
    const std::string url = HtmlEscape(job.URL);
    // The escaped address serves as both href and visible text, so a quote in it cannot end the
    // attribute.
    const std::string link = IsLinkable(job.URL) ? "<a href=\"" + url + "\">" + url + "</a>" : url;
    std::string out;
    out += "<li><b>文件名:</b>" + HtmlEscape(job.FileName);
    out += "<li><b>地址:" + link;
    out += "<li><b>长度:" + std::to_string(job.FileSize) + "</b>";
    out += "<li><b>完成:" + std::to_string(job.DoneSize) + "</b>";
    out += "<li><b>下载时间:" + HtmlEscape(FileDateText(job.FileDate)) + "</b>";
    out += "<li><b>另存为:" + HtmlEscape(JoinLocalPath(job.SavePath, job.FileName)) + "</b><br><p>\n";
    return out;
}

} // namespace

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string FileDateText(int32_t packed) {
    TDateTimeFields f;
    // A packed value of 0 means no date, and one UnpackFileDate rejects also gives an empty cell.
    if (packed == 0 || !UnpackFileDate(packed, f)) return {};
    char buf[64];
    // Fields print without zero padding: month 3 and minute 5 appear as 3 and 5, not 03 and 05.
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d", f.Year, f.Month, f.Day, f.Hour, f.Minute);
    return buf;
}

std::string BuildHtmlExport(const std::vector<TExportSection>& sections) {
    std::string out = "<html><head><meta charset=\"utf-8\"><title>云棹下载列表</title></head><body>\n";
    for (const TExportSection& s : sections) {
        out += "<h3><FONT COLOR=\"#CC0000\">" + HtmlEscape(s.Heading) + "</FONT></h3><p>\n";
        for (const TJobSnapshot& job : s.Jobs) out += JobEntry(job);
    }
    out += "</body></html>\n";
    return out;
}

std::vector<TExportSection> CollectExportSections(TGloatData& g, int32_t classID, bool all,
                                                  bool withSubclasses) {
    std::vector<TExportSection> sections;
    std::function<void(const TQNTreeNode&, const std::string&)> walk =
        [&](const TQNTreeNode& node, const std::string& path) {
            // A node without data or that is not a category ends the walk there, its children
            // included.
            if (!node.Data || !node.Data->IsClass) return;
            // Each level appends its caption, so a child B under top-level A is headed "A->B".
            const std::string heading = path.empty() ? node.Data->Caption : path + "->" + node.Data->Caption;
            sections.push_back({heading, g.ClassSnapshot(node.Data->ID)});
            for (const auto& child : node.Children) walk(*child, heading);
        };
    if (all) {
        // Exporting everything means every category, whether or not the subclass tick is set.
        for (const auto& top : g.Store().Tree().TopLevel()) walk(*top, "");
        return sections;
    }
    TQNIndexData* c = g.Store().FindClass(classID);
    // An unknown ID or a non-category node yields no sections at all.
    if (!c || !c->IsClass) return sections;
    sections.push_back({c->Caption, g.ClassSnapshot(classID)});
    // The children's headings start from the chosen category's own caption, not from the path
    // above it.
    if (withSubclasses && c->Node)
        for (const auto& child : c->Node->Children) walk(*child, c->Caption);
    return sections;
}

bool WriteHtmlExport(const std::string& fileName, const std::vector<TExportSection>& sections) {
    return WriteFileAtomically(fileName, BuildHtmlExport(sections), 0644);
}

} // namespace tq
