// Progress display of the download commands.

#include "cli/ProgressView.h"

#include "download/BlockMap.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cstdio>

namespace tq::cli {

namespace {

// Speed is measured only over samples inside this window, so the rate shown follows the last five
// seconds rather than the whole run.
constexpr uint64_t kSpeedWindowMs = 5000;
// If the first and last samples are less than half a second apart, SpeedOf reports 0 rather than a
// noisy rate.
constexpr uint64_t kMinSpeedSpanMs = 500;

// Only states 0 and 1 take speed samples and show speed and ETA; StateWord calls both "running".
bool IsRunning(int32_t state) { return state == 0 || state == 1; }


// Columns a UTF-8 sequence takes: wide for the CJK planes (3- and 4-byte forms).
int CharColumns(unsigned char lead) { return lead >= 0xE0 ? 2 : 1; }

// Byte length of a UTF-8 sequence from its lead byte, e.g. 0xE4 gives 3.
size_t CharBytes(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;  // a stray continuation byte: step over it alone
}

// The longest head of text that fits in columns, cut between characters.
std::string FitColumns(const std::string& text, int columns) {
    int used = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int w = CharColumns(c);
        // Clamped to the bytes left, so a sequence cut short at the end of the text never steps
        // past it.
        const size_t n = std::min(CharBytes(c), text.size() - i);
        // The check comes before advancing, so a character that would overflow is dropped whole:
        // with 3 columns and two wide characters, only the first is kept.
        if (used + w > columns) break;
        used += w;
        i += n;
    }
    return text.substr(0, i);
}

// Truncated to one decimal: 1234 of 5000 gives 246 tenths, printed "24.6%". Done above size counts
// as size, so it never passes 100%; an unknown size gives "?%".
std::string Percent(int64_t done, int64_t size) {
    if (size <= 0) return "?%";
    const int64_t tenths = std::min<int64_t>(done, size) * 1000 / size;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%lld%%", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
    return buf;
}

std::string Amount(int64_t done, int64_t size) {
    return size > 0 ? TProgressView::FormatBytes(done) + " of " + TProgressView::FormatBytes(size)
                    : TProgressView::FormatBytes(done);
}

} // namespace

const char* StateWord(int32_t state) {
    switch (state & 0xFF) {  // the low byte holds the state
    case 0:
    case 1: return "running";
    case 2: return "stopped";
    case 3: return "completed";
    case 4: return "failed";
    case 5: return "scheduled";
    case 6: return "waiting";
    default: return "unknown";
    }
}

// Width is at least 20. A height of 0 or less stays 0, which TerminalText reads as room for every
// job and its bar; a known height is at least 3.
TProgressView::TProgressView(bool terminal, int width, int height)
    : terminal_(terminal), width_(std::max(width, 20)), height_(height > 0 ? std::max(height, 3) : 0) {}

// Binary units with one decimal, e.g. 1536 gives "1.5 KiB". Under 1024 the exact byte count is
// shown, and values past TiB keep counting in TiB.
std::string TProgressView::FormatBytes(int64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
        return buf;
    }
    double v = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (v >= 1024 && unit < 3) {
        v /= 1024;
        ++unit;
    }
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
    return buf;
}

std::string TProgressView::FormatDuration(int64_t seconds) {
    // Negative values (the callers' -1 for unknown) and values past 99:59:59 show as "--:--". For
    // example, 3725 gives "1:02:05" and 125 gives "02:05".
    if (seconds < 0 || seconds > 99 * 3600 + 3599) return "--:--";
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

std::string TProgressView::Bar(const std::vector<uint8_t>& map, int width) {
    if (width <= 0) return {};
    std::string bar(static_cast<size_t>(width), kBarFree);
    const int64_t n = static_cast<int64_t>(map.size());
    // An empty map leaves the bar all free.
    if (n == 0) return bar;
    // Each cell covers blocks [lo, hi), always at least one block. With 10 blocks and width 4, the
    // cells cover 0-2, 2-5, 5-7 and 7-10. Any receiving block shows kBarConn; all done shows
    // kBarDone; all free shows kBarFree; a mix shows kBarBusy.
    for (int64_t cell = 0; cell < width; ++cell) {
        const int64_t lo = cell * n / width;
        const int64_t hi = std::min(n, std::max(lo + 1, (cell + 1) * n / width));
        bool receiving = false, allDone = true, allFree = true;
        for (int64_t b = lo; b < hi; ++b) {
            const uint8_t v = map[static_cast<size_t>(b)];
            receiving |= v == kBlockReceiving;
            allDone &= v == kBlockDone;
            allFree &= v == kBlockFree;
        }
        bar[static_cast<size_t>(cell)] = receiving ? kBarConn : allDone ? kBarDone : allFree ? kBarFree : kBarBusy;
    }
    return bar;
}

// Bytes per second between the oldest and newest samples: 2,000,000 bytes over 4000 ms gives
// 500,000. Fewer than two samples, too short a span, or no progress gives 0.
int64_t TProgressView::SpeedOf(int32_t id) const {
    const auto it = tracks_.find(id);
    if (it == tracks_.end() || it->second.Samples.size() < 2) return 0;
    const TSample& first = it->second.Samples.front();
    const TSample& last = it->second.Samples.back();
    const uint64_t span = last.Ms - first.Ms;
    if (span < kMinSpeedSpanMs || last.Done <= first.Done) return 0;
    return (last.Done - first.Done) * 1000 / static_cast<int64_t>(span);
}

// Keeps a window of (time, done) samples for each running job; Render and Final call it before
// drawing.
void TProgressView::Track(const std::vector<TProgressItem>& items, uint64_t nowMs) {
    for (const TProgressItem& item : items) {
        auto& samples = tracks_[item.ID].Samples;
        // A run that started over, or a job that is not receiving, has no speed.
        if (!IsRunning(item.State) || (!samples.empty() && item.DoneSize < samples.back().Done)) {
            samples.clear();
            if (!IsRunning(item.State)) continue;
        }
        samples.push_back({nowMs, item.DoneSize});
        // Old samples are dropped, but two are always kept, so slow ticks still leave a span to
        // measure.
        while (samples.size() > 2 && samples.front().Ms + kSpeedWindowMs < nowMs)
            samples.erase(samples.begin());
    }
}

std::string TProgressView::FiguresLine(const TProgressItem& item) const {
    std::string figures = "  " + Percent(item.DoneSize, item.FileSize) + "  " +
                          (item.FileSize > 0 ? FormatBytes(item.DoneSize) + "/" + FormatBytes(item.FileSize)
                                             : FormatBytes(item.DoneSize)) +
                          "  ";
    if (IsRunning(item.State)) {
        const int64_t speed = SpeedOf(item.ID);
        // Rounds up: 1,000,001 bytes left at 500,000 B/s gives 3 s. When speed or size is unknown
        // the result is -1, shown as "--:--".
        const int64_t left = speed > 0 && item.FileSize > 0
                                 ? (std::max<int64_t>(item.FileSize - item.DoneSize, 0) + speed - 1) / speed
                                 : -1;
        figures += FormatBytes(speed) + "/s  ETA " + FormatDuration(left) + "  " +
                   std::to_string(item.Connections) + " conn";
        if (!item.LastError.empty()) figures += "  retrying: " + PrintableText(item.LastError);
    } else {
        figures += StateWord(item.State);
        if (item.State == 4 && !item.LastError.empty()) figures += ": " + PrintableText(item.LastError);
    }
    // The name gives way first, so the figures stay readable on a narrow terminal.
    const int nameRoom = std::max(8, width_ - 1 - static_cast<int>(figures.size()));
    return FitColumns(FitColumns(PrintableText(item.Name), nameRoom) + figures, width_ - 1);
}

// The line for output that is not a terminal: one full line per job, with its ID, ending in a
// newline.
std::string TProgressView::PlainLine(const TProgressItem& item) const {
    std::string line = "[" + std::to_string(item.ID) + "] " + PrintableText(item.Name) + ": ";
    switch (item.State) {
    case 0:
    case 1: {
        const int64_t speed = SpeedOf(item.ID);
        const int64_t left = speed > 0 && item.FileSize > 0
                                 ? (std::max<int64_t>(item.FileSize - item.DoneSize, 0) + speed - 1) / speed
                                 : -1;
        line += Percent(item.DoneSize, item.FileSize) + " (" + Amount(item.DoneSize, item.FileSize) + "), " +
                FormatBytes(speed) + "/s, " + FormatDuration(left) + " left, " +
                std::to_string(item.Connections) + " connections";
        if (!item.LastError.empty()) line += ", retrying: " + PrintableText(item.LastError);
        break;
    }
    case 3: line += "completed, " + FormatBytes(item.DoneSize); break;
    case 4:
        line += "failed at " + Percent(item.DoneSize, item.FileSize) +
                (item.LastError.empty() ? std::string() : ": " + PrintableText(item.LastError));
        break;
    default:
        line += std::string(StateWord(item.State)) + " at " + Percent(item.DoneSize, item.FileSize) + " (" +
                Amount(item.DoneSize, item.FileSize) + ")";
        break;
    }
    return line + "\n";
}

// The previous picture is overwritten in place, so every call must account for exactly the lines
// it wrote in linesDrawn_.
std::string TProgressView::TerminalText(const std::vector<TProgressItem>& items) {
    std::string out;
    // Back to the first line of the last picture, then every line rewritten and cleared.
    if (linesDrawn_ > 0) out += "\x1b[" + std::to_string(linesDrawn_) + "A";
    const int jobs = static_cast<int>(items.size());
    // Without a known height there is room for every job with its bar.
    const int room = height_ > 0 ? height_ - 1 : 2 * jobs;
    // Bars need two lines per job; if they don't fit, each job gets one line. If even that doesn't
    // fit, room-1 jobs are shown plus a "more" line. With height 10 (room 9), 4 jobs get bars,
    // while 12 jobs show 8 lines and "... and 4 more jobs".
    const bool bars = 2 * jobs <= room;
    const int shown = bars || jobs <= room ? jobs : room - 1;
    int lines = 0;
    for (int i = 0; i < shown; ++i) {
        out += "\r" + FiguresLine(items[static_cast<size_t>(i)]) + "\x1b[K\n";
        ++lines;
        if (bars) {
            // The surrounding "  [" and "]" take 4 columns, so the bar leaves one column spare.
            out += "\r  [" + Bar(items[static_cast<size_t>(i)].BlockMap, width_ - 5) + "]\x1b[K\n";
            ++lines;
        }
    }
    if (shown < jobs) {
        out += "\r... and " + std::to_string(jobs - shown) + " more jobs\x1b[K\n";
        ++lines;
    }
    // Clears below the cursor when the new picture is shorter, so lines left from a longer list do
    // not linger.
    if (lines < linesDrawn_) out += "\x1b[J";
    linesDrawn_ = lines;
    return out;
}

// A job is printed when all is set, on its first appearance, or when its state changed, so between
// intervals only changes appear.
std::string TProgressView::PlainText(const std::vector<TProgressItem>& items, bool all) {
    std::string out;
    for (const TProgressItem& item : items) {
        TJobTrack& t = tracks_[item.ID];
        if (all || !t.Printed || t.LastState != item.State) out += PlainLine(item);
        t.Printed = true;
        t.LastState = item.State;
    }
    return out;
}

// Samples are taken on every call so speed stays current. A draw is due on the first call and
// after each interval. On a terminal, any job's state change forces an early redraw; plain output
// lists every job when due and only changed ones otherwise.
std::string TProgressView::Render(const std::vector<TProgressItem>& items, uint64_t nowMs) {
    Track(items, nowMs);
    const uint64_t interval = terminal_ ? kTerminalIntervalMs : kPlainIntervalMs;
    const bool due = !drawnOnce_ || nowMs - lastDraw_ >= interval;
    if (due) {
        drawnOnce_ = true;
        lastDraw_ = nowMs;
    }
    if (terminal_) {
        bool changed = false;
        for (const TProgressItem& item : items) {
            TJobTrack& t = tracks_[item.ID];
            changed |= t.LastState != item.State;
            t.LastState = item.State;
        }
        return due || changed ? TerminalText(items) : std::string();
    }
    return PlainText(items, due);
}

// On a terminal the closing picture is always drawn, whatever the interval. Plain output adds only
// jobs not yet printed or whose state changed, so each end state appears once.
std::string TProgressView::Final(const std::vector<TProgressItem>& items, uint64_t nowMs) {
    Track(items, nowMs);
    if (terminal_) return TerminalText(items);
    return PlainText(items, false);
}

} // namespace tq::cli
