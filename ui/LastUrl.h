#pragma once
// The URL history window ("下载URL列表") without its widgets: the column sort.

#include <vector>

#include "ui/UiServices.h"

namespace tq {

// Columns of the window: "加入日期" and "URL".
constexpr int kUrlHistoryDateColumn = 0;
constexpr int kUrlHistoryUrlColumn = 1;

// Sorts by the column's text without regard to (ASCII) case; equal texts keep their
// order.
void SortUrlHistory(std::vector<TUrlHistoryLine>& lines, int column, bool ascending);

// The direction of each header click: a column is sorted ascending on its first click,
// each further click on it reverses; a click on the other column starts ascending again.
class TUrlHistorySort {
public:
    // Returns the direction to sort in (true: ascending).
    bool Click(int column);
    int Column() const { return column_; }  // -1 before the first click
    bool Ascending() const { return ascending_; }

private:
    int column_ = -1;
    bool ascending_ = true;
};

} // namespace tq
