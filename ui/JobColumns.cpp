/*
 * Turns job snapshots into the job list's cells and orders rows for header clicks. The fixed
 * kColumns table gives caption and width by column index; ShownState feeds the state, resume and
 * sort logic, and JobCellText formats each column from the snapshot's sizes, speeds and ticks.
 * SortJobRows uses ColumnSorts to ignore unsortable columns and CompareRows to order the rest.
 */
#include "ui/JobColumns.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cstdio>

namespace tq {

namespace {

struct TColumnDef {
    const char* Caption;
    int Width;
};

constexpr TColumnDef kColumns[kJobColumnCount] = {
    {"", 25},      {"", 25},     {"名字", 200},  {"大小", 55},     {"完成数", 55},
    {"百分比", 40}, {"速度", 55},  {"用时", 55},   {"剩余时间", 55}, {"线程数", 55},
    {"重试", 55},   {"地址", 150}, {"注释", 55},
};

// Case-insensitive (ASCII) three-way comparison of two texts.
int CompareText(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only ASCII lower-case letters are folded to upper case, so "abc" and "ABD" first differ
        // at C against D and compare as -1.
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return x < y ? -1 : 1;
    }
    // With one text a prefix of the other, the shorter sorts first: "ab" before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class T>
int CompareNumber(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Three-way comparison of two rows by a column, as the list sorts them.
int CompareRows(const TJobSnapshot& a, const TJobSnapshot& b, int column) {
    switch (column) {
    case jcState: return CompareNumber(ShownState(b), ShownState(a));
    case jcResume: return CompareNumber(b.CanResume, a.CanResume);
    // In ascending order, sizes 10 and 20 give CompareNumber(20, 10) = 1, so the row of 20 comes
    // first.
    case jcSize: return CompareNumber(b.FileSize, a.FileSize);
    case jcDone: return CompareNumber(b.DoneSize, a.DoneSize);
    case jcName: return CompareText(JoinLocalPath(a.SavePath, a.FileName), JoinLocalPath(b.SavePath, b.FileName));
    case jcURL: return CompareText(a.URL, b.URL);
    case jcComment: return CompareText(a.Comment, b.Comment);
    default: return 0;
    }
}

} // namespace

const char* JobColumnCaption(int column) {
    return column >= 0 && column < kJobColumnCount ? kColumns[column].Caption : "";
}

int JobColumnWidth(int column) {
    return column >= 0 && column < kJobColumnCount ? kColumns[column].Width : 0;
}

int32_t ShownState(const TJobSnapshot& job) {
    // Zero size is excluded, so an unknown length with nothing done does not show as completed.
    if (job.FileSize != 0 && job.FileSize == job.DoneSize) return kJobCompleted;
    return job.State;
}

int ResumeImage(const TJobSnapshot& job) {
    const int32_t state = ShownState(job);
    // No resume image for state 0, for scheduled jobs, or while the length is 0.
    if (state == 0 || state == kJobScheduled || job.FileSize == 0) return -1;
    return job.CanResume == 1 ? 7 : 8;
}

int PercentDone(const TJobSnapshot& job) {
    if (job.FileSize <= 0 || job.SizeUnknown == 1) return -1;
    // Clamped because a done size above the file size would give more than 100.
    return static_cast<int>(std::clamp<int64_t>(PercentOf(job.DoneSize, job.FileSize), 0, 100));
}

std::string FormatHms(uint64_t seconds) {
    if (seconds == 0) return {};
    uint64_t hours = 0;
    int minutes = 0, secs = 0;
    // SplitMilliseconds takes milliseconds, hence the factor 1000; 3725 seconds come out as
    // "1:2:5".
    SplitMilliseconds(seconds * 1000, hours, minutes, secs);
    return std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(secs);
}

std::string JobCellText(const TJobSnapshot& job, int column, uint32_t nowTick) {
    switch (column) {
    case jcName: return JoinLocalPath(job.SavePath, job.FileName);
    case jcSize: return job.SizeUnknown == 1 ? "未知" : FormatSize(static_cast<uint64_t>(std::max<int64_t>(job.FileSize, 0)));
    case jcDone: return FormatSize(static_cast<uint64_t>(std::max<int64_t>(job.DoneSize, 0)));
    case jcPercent:
        if (job.FileSize == 0) return {};
        // Unsigned 64-bit, as the sizes are never negative; 128-bit inside, no overflow.
        return std::to_string(PercentOf(job.DoneSize, job.FileSize)) + "%";
    case jcSpeed: {
        if (job.AllIdle) return "0";
        if (job.CurrentSpeed == 0) return {};
        char buf[64];
        // Speed divided by 1000 with two decimals: 12345 gives "12.35k/s".
        std::snprintf(buf, sizeof buf, "%.*f", 2, static_cast<double>(job.CurrentSpeed) / 1000.0);
        return std::string(buf) + "k/s";
    }
    case jcElapsed: {
        if (job.StartTick == 0) return {};
        // A job with a last speed tick counts up to that tick and stops; otherwise elapsed time
        // runs to nowTick.
        const uint32_t end = job.LastSpeedTick != 0 ? job.LastSpeedTick : nowTick;
        return FormatHms((end - job.StartTick) / 1000);  // wrap-safe
    }
    case jcRemaining:
        if (job.AllIdle || job.FileSize == 0 || job.SizeUnknown == 1 || job.CurrentSpeed <= 0) return {};
        // Remaining bytes over current speed: (1000000 - 400000) / 2000 gives 300 seconds, shown
        // "0:5:0".
        return FormatHms(static_cast<uint64_t>(std::max<int64_t>(job.FileSize - job.DoneSize, 0) / job.CurrentSpeed));
    case jcConnections: return std::to_string(job.Connections) + "/" + std::to_string(job.MaxConnections);
    case jcRetries: return std::to_string(job.FailureCount);
    case jcURL: return job.URL;
    case jcComment: return job.Comment;
    default: return {};
    }
}

bool ColumnSorts(int column) {
    switch (column) {
    case jcState: case jcResume: case jcSize: case jcDone: case jcName: case jcURL: case jcComment:
        return true;
    default:
        return false;
    }
}

void SortJobRows(std::vector<TJobSnapshot>& rows, int column, bool descending) {
    if (!ColumnSorts(column)) return;
    std::stable_sort(rows.begin(), rows.end(), [&](const TJobSnapshot& a, const TJobSnapshot& b) {
        const int c = CompareRows(a, b, column);
        // Ties return false both ways, so the stable sort keeps equal rows in their previous
        // order.
        return descending ? c > 0 : c < 0;
    });
}

} // namespace tq
