#pragma once
// The link picker ("选择URL") without its widgets: one row per link a page offers, the
// ticks and the ways of setting them ("标记选择", the file-type filter "文件类型", the
// choice by site and file name "连接选择"), the column sort, and the ticked addresses
// it hands back.

#include <cstddef>
#include <string>
#include <vector>

#include "ui/UiServices.h"  // TPageLink

namespace tq {

// Columns of the list: "名称", "地址", and the two detail lines.
constexpr int kUrlColName = 0;
constexpr int kUrlColURL = 1;
constexpr int kUrlColFile = 2;  // the file name
constexpr int kUrlColSite = 3;  // host + ":" + port
constexpr int kUrlListColumns = 4;

// A page may hand over megabytes of links: the picker offers the first this many, and
// shows at most kMaxUrlNameBytes of a link's text.
constexpr size_t kMaxUrlListRows = 10000;
constexpr size_t kMaxUrlNameBytes = 512;

struct TUrlRow {
    std::string Name;      // the link text, else the file name, else "index.htm"
    std::string URL;
    std::string FileName;  // may be empty (an address ending in "/")
    std::string Site;      // "host:port"
    // Whether the address could be split into the two detail lines; the filters only
    // touch rows that have them.
    bool HasDetails = false;
    bool Ticked = true;
};

TUrlRow MakeUrlRow(const TPageLink& link);
// One row per link, at most kMaxUrlListRows.
std::vector<TUrlRow> MakeUrlRows(const std::vector<TPageLink>& links);

// The choices of "文件类型", the first shown: watchType, then the fixed sets.
std::vector<std::string> FileTypeChoices(const std::string& watchType);

// "标记选择": each row's tick := whether it is selected (selected[i] for row i; rows
// past its end count as not selected).
void TickSelectedRows(std::vector<TUrlRow>& rows, const std::vector<bool>& selected);

// "文件类型" confirmed: every row with details is ticked when its file name's extension
// is in the ";"-list (ExtInSemicolonList), so an empty list ticks every row that has a
// file name.
void ApplyFileTypeFilter(std::vector<TUrlRow>& rows, const std::string& extensions);

// The two lists of "连接选择": each distinct site and each distinct non-empty file name
// of the rows with details, in the order of first appearance, compared without regard
// to case.
struct TUrlSeleLists {
    std::vector<std::string> Sites;  // "站点"
    std::vector<std::string> Files;  // "扩展名"
};
TUrlSeleLists CollectUrlSeleLists(const std::vector<TUrlRow>& rows);

// "连接选择" confirmed: every row with details is ticked exactly when its site equals a
// ticked site or its file name equals a ticked file name (exact comparison).
void ApplyUrlSelection(std::vector<TUrlRow>& rows, const std::vector<std::string>& sites,
                       const std::vector<std::string>& files);

// The column's text of a row.
const std::string& UrlRowText(const TUrlRow& row, int column);
// Sorts by the column's text without regard to (ASCII) case; equal texts keep their
// order. A column outside the list leaves the rows as they are.
void SortUrlRows(std::vector<TUrlRow>& rows, int column, bool ascending);

// The direction of the header clicks: the first click sorts descending, each further
// click (on any column) reverses the direction.
class TUrlListSort {
public:
    // Returns the direction to sort in (true: ascending).
    bool Click();
    bool Ascending() const { return ascending_; }

private:
    bool ascending_ = true;  // the first click turns it
};

// "确定": the addresses of the ticked rows, in display order.
std::vector<std::string> TickedURLs(const std::vector<TUrlRow>& rows);

} // namespace tq
