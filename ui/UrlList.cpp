/*
 * Builds the link picker's rows from a page's links (at most kMaxUrlListRows) and drives their
 * ticks by selection, by a file-type list or by chosen sites and files. The rows are sorted by a
 * column and read back as ticked URLs. The type, site and file rules touch only rows with details.
 */
#include "ui/UrlList.h"

#include <algorithm>
#include <utility>

#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"

namespace tq {

namespace {

// text cut to at most max bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool ContainsNoCase(const std::vector<std::string>& lowered, const std::string& text) {
    // lowered must already hold lower-case entries; only text is lowered here.
    return std::find(lowered.begin(), lowered.end(), LowerCase(text)) != lowered.end();
}

} // namespace

TUrlRow MakeUrlRow(const TPageLink& link) {
    TUrlRow row;
    row.URL = link.URL;
    TURLInfo info;
    const int kind = AnalyseURL(link.URL, info);
    // Only a download kind with a host gets a file name and site; other rows keep them empty.
    if (IsDownloadKind(kind) && !info.Host.empty()) {
        row.HasDetails = true;
        row.FileName = info.FileName;
        // The site is host:port, using the scheme's default port when the URL names none.
        row.Site = UrlHost(info.Host) + ":" + (info.Port.empty() ? std::to_string(DefaultPort(kind)) : info.Port);
    }
    const std::string text = Trim(link.Text);
    // The name falls back from the trimmed link text to the file name, then to "index.htm".
    row.Name = CutUtf8(!text.empty() ? text : !row.FileName.empty() ? row.FileName : "index.htm",
                       kMaxUrlNameBytes);
    return row;
}

std::vector<TUrlRow> MakeUrlRows(const std::vector<TPageLink>& links) {
    std::vector<TUrlRow> rows;
    const size_t n = std::min(links.size(), kMaxUrlListRows);
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i) rows.push_back(MakeUrlRow(links[i]));
    return rows;
}

std::vector<std::string> FileTypeChoices(const std::string& watchType) {
    return {watchType, ".mp3;.wav;.mid;", ".mpg;.mpeg;.avi;.mov;", ".gif;.jpg;.jpeg;.bmp;", ".swf;"};
}

void TickSelectedRows(std::vector<TUrlRow>& rows, const std::vector<bool>& selected) {
    // A row past the end of selected is unticked.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].Ticked = i < selected.size() && selected[i];
}

void ApplyFileTypeFilter(std::vector<TUrlRow>& rows, const std::string& extensions) {
    for (TUrlRow& r : rows)
        if (r.HasDetails) r.Ticked = ExtInSemicolonList(r.FileName, extensions);
}

TUrlSeleLists CollectUrlSeleLists(const std::vector<TUrlRow>& rows) {
    TUrlSeleLists lists;
    std::vector<std::string> sitesSeen, filesSeen;  // lower case, for the comparison
    for (const TUrlRow& r : rows) {
        if (!r.HasDetails) continue;
        // Each site and file is listed once, compared without case, in the spelling of its first
        // row.
        if (!ContainsNoCase(sitesSeen, r.Site)) {
            sitesSeen.push_back(LowerCase(r.Site));
            lists.Sites.push_back(r.Site);
        }
        if (!r.FileName.empty() && !ContainsNoCase(filesSeen, r.FileName)) {
            filesSeen.push_back(LowerCase(r.FileName));
            lists.Files.push_back(r.FileName);
        }
    }
    return lists;
}

void ApplyUrlSelection(std::vector<TUrlRow>& rows, const std::vector<std::string>& sites,
                       const std::vector<std::string>& files) {
    const auto has = [](const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    for (TUrlRow& r : rows)
        if (r.HasDetails) r.Ticked = has(sites, r.Site) || (!r.FileName.empty() && has(files, r.FileName));
}

const std::string& UrlRowText(const TUrlRow& row, int column) {
    switch (column) {
    case kUrlColURL: return row.URL;
    case kUrlColFile: return row.FileName;
    case kUrlColSite: return row.Site;
    default: return row.Name;
    }
}

void SortUrlRows(std::vector<TUrlRow>& rows, int column, bool ascending) {
    // An unknown column leaves the order unchanged.
    if (column < 0 || column >= kUrlListColumns) return;
    std::vector<std::pair<std::string, TUrlRow>> keyed;
    keyed.reserve(rows.size());
    // Rows move into pairs keyed by lower-cased text, so sorting ignores case; stable_sort keeps
    // rows with equal keys in their current order.
    for (TUrlRow& r : rows) keyed.emplace_back(LowerCase(UrlRowText(r, column)), std::move(r));
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });
    rows.clear();
    for (auto& k : keyed) rows.push_back(std::move(k.second));
}

bool TUrlListSort::Click() {
    // Each click flips the direction and returns the new one.
    ascending_ = !ascending_;
    return ascending_;
}

std::vector<std::string> TickedURLs(const std::vector<TUrlRow>& rows) {
    std::vector<std::string> urls;
    for (const TUrlRow& r : rows)
        if (r.Ticked) urls.push_back(r.URL);
    return urls;
}

} // namespace tq
