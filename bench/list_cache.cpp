// The listing cache with a directory of 100,000 entries: writing its listing to the
// cache, reading it back parsed, against parsing the raw LIST text of the same
// directory (what a fresh listing from the server costs after the transfer), and the
// record-stream form of the same entries for scale. "per_entry" is the wall time per entry.

#include "foundation/QNZoleftpFileStream.h"
#include "foundation/PathUtils.h"
#include "ftp/FileDataStream.h"
#include "ftp/FtpParse.h"
#include "ftp/ListCache.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kEntries = 100000;

const std::string& RawListing() {
    static const std::string text = [] {
        static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::string out = "total 100000\r\n";
        unsigned x = 12345;
        for (int i = 0; i < kEntries; ++i) {
            x = x * 1103515245u + 12345u;
            out += x % 10 == 0 ? "drwxr-xr-x    2 ftp      ftp      " : "-rw-r--r--    1 ftp      ftp      ";
            out += std::to_string((uint64_t(x) * 7919u) % 6000000000ULL);
            out += ' ';
            out += kMonths[(x >> 4) % 12];
            const unsigned day = 1 + (x >> 12) % 28;
            out += day < 10 ? "  " : " ";
            out += std::to_string(day);
            out += "  ";
            out += std::to_string(1990 + (x >> 18) % 35);
            out += " file number ";
            out += std::to_string(i);
            out += ".dat\r\n";
        }
        return out;
    }();
    return text;
}

// A site folder under the temporary folder, removed at exit.
const std::string& SiteFolder() {
    static const std::string folder = [] {
        std::string base = "/tmp/tq-bench-listcache.XXXXXX";
        if (::mkdtemp(base.data()) == nullptr) std::abort();
        std::atexit([] { tq::DeleteDirTree(SiteFolder().substr(0, SiteFolder().rfind('/'))); });
        return base + "/10010";
    }();
    return folder;
}

// Wall time per entry: saving is mostly waiting for the disk.
void PerEntry(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
    state.counters["per_entry"] = benchmark::Counter(
        kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SaveCachedListing(benchmark::State& state) {
    const std::string& text = RawListing();
    tq::TQNDirBuffList index;
    for (auto _ : state) {
        if (!tq::SaveCachedListing(SiteFolder(), "/pub/big", text, index)) state.SkipWithError("save");
    }
    PerEntry(state);
    state.counters["MB"] = double(text.size()) / 1e6;
}

void BM_LoadCachedListing(benchmark::State& state) {
    tq::TQNDirBuffList index;
    if (!tq::SaveCachedListing(SiteFolder(), "/pub/big", RawListing(), index)) state.SkipWithError("save");
    const std::string lst = tq::ListCacheFolder(SiteFolder());
    tq::TQNFileDataList result;
    for (auto _ : state) {
        if (!tq::LoadCachedListing("/pub/big", lst, index, nullptr, tq::ftpstUNIX, result) ||
            result.size() != size_t(kEntries))
            state.SkipWithError("load");
        benchmark::DoNotOptimize(result.data());
    }
    PerEntry(state);
}

// What the same directory costs from a received listing: split the lines, parse each.
void BM_ParseRawListing(benchmark::State& state) {
    const std::string& text = RawListing();
    const tq::ListToday today = tq::ListTodayFromClock();
    tq::TQNFileDataList result;
    for (auto _ : state) {
        result.clear();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = end + 1;
            auto record = tq::NewFileData();
            if (tq::LineToFileData(line, *record, tq::ftpstUNIX, today)) {
                record->Dir = "/pub/big";
                result.push_back(std::move(record));
            }
        }
        if (result.size() != size_t(kEntries)) state.SkipWithError("parse");
        benchmark::DoNotOptimize(result.data());
    }
    PerEntry(state);
}

// The parsed entries in their record-stream form, written and read back in memory.
void BM_FileDataStreamRoundTrip(benchmark::State& state) {
    tq::TQNDirBuffList index;
    tq::TQNFileDataList entries;
    if (!tq::SaveCachedListing(SiteFolder(), "/pub/big", RawListing(), index) ||
        !tq::LoadCachedListing("/pub/big", tq::ListCacheFolder(SiteFolder()), index, nullptr,
                               tq::ftpstUNIX, entries))
        state.SkipWithError("setup");
    for (auto _ : state) {
        tq::TQNTMemoryStream s;
        for (const auto& e : entries) tq::WriteFileData(s, *e);
        s.SetPosition(0);
        tq::TQNFileData back;
        size_t n = 0;
        while (tq::ReadFileData(s, back)) ++n;
        if (n != entries.size()) state.SkipWithError("round trip");
    }
    PerEntry(state);
}

} // namespace

BENCHMARK(BM_SaveCachedListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadCachedListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseRawListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileDataStreamRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
