#pragma once
// The job list's thirteen columns: captions, widths, the text and image of each cell
// from a job snapshot, and the header-click comparisons. Pure functions, so the list
// model and the tests share them.

#include "download/GloatData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

constexpr int kJobColumnCount = 13;

enum TJobColumn : int {
    jcState = 0, jcResume = 1, jcName = 2, jcSize = 3, jcDone = 4, jcPercent = 5, jcSpeed = 6,
    jcElapsed = 7, jcRemaining = 8, jcConnections = 9, jcRetries = 10, jcURL = 11, jcComment = 12,
};

// Caption ("" for the two image columns) and initial width in pixels.
const char* JobColumnCaption(int column);
int JobColumnWidth(int column);

// The state the list shows: a job whose every byte is in shows as completed even
// before its driver has reported it.
int32_t ShownState(const TJobSnapshot& job);
// Image of the resume column: -1 none, 7 resumable, 8 not resumable.
int ResumeImage(const TJobSnapshot& job);
// Percent done, 0..100, or -1 when the length is not known (for the progress bar).
int PercentDone(const TJobSnapshot& job);
// Seconds as "%d:%d:%d" without leading zeros; empty for 0.
std::string FormatHms(uint64_t seconds);
// The text of a cell; nowTick is the clock of the elapsed column (the manager's ticks).
std::string JobCellText(const TJobSnapshot& job, int column, uint32_t nowTick);

// Header-click sorting: true when the column sorts at all (others leave the order).
bool ColumnSorts(int column);
// Reorders rows (stable) by the column in the given direction. The numeric columns
// (state, resume, size, done) compare the second row with the first, so they come out
// in the opposite order of the text columns for the same direction, as users of the
// list have always seen it.
void SortJobRows(std::vector<TJobSnapshot>& rows, int column, bool descending);

} // namespace tq
