/*
 * Sorts URL history lines by one column and tracks which direction each header click asks for;
 * Click's result is the ascending flag passed to SortUrlHistory.
 */
#include "ui/LastUrl.h"

#include <algorithm>
#include <string>

#include "foundation/TextUtils.h"

namespace tq {

void SortUrlHistory(std::vector<TUrlHistoryLine>& lines, int column, bool ascending) {
    auto key = [column](const TUrlHistoryLine& l) {
        return LowerCase(column == kUrlHistoryDateColumn ? l.Date : l.URL);
    };
    std::vector<std::pair<std::string, TUrlHistoryLine>> keyed;
    keyed.reserve(lines.size());
    // Keys are lower-cased once per line and each line moved beside its key, so comparisons never
    // recompute them.
    for (TUrlHistoryLine& l : lines) keyed.emplace_back(key(l), std::move(l));
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });
    lines.clear();
    for (auto& k : keyed) lines.push_back(std::move(k.second));
}

bool TUrlHistorySort::Click(int column) {
    ascending_ = column == column_ ? !ascending_ : true;
    column_ = column;
    return ascending_;
}

} // namespace tq
