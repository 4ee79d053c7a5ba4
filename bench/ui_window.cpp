// The window with a heavy user's store (bench/BenchStore.h): start to first paint,
// switching to a category of 100,000 jobs, the 200-ms refresh with jobs running, and
// the program's memory.
//
//   bench_ui_window [--runs N] [--ticks N] [--running N] [--switches N] [--day-runs N]
//                   [--categories N] [--running-jobs N] [--stored-jobs N] [--big-jobs N]
//       Runs each measurement in fresh processes of itself (one per run) and prints
//       min / median / max of every figure with the targets. Exit status 0 every target
//       met, 1 one missed, 2 a run failed.
//   bench_ui_window --store-only
//       Makes (or finds) the cached store and prints its folder.
//   bench_ui_window --prepare DIR
//       Makes DIR/data and DIR/registry.db and prints the command that starts the window
//       on them and ends at its first paint, for timing the whole process from outside.
//   bench_ui_window --start-only --work DIR --registry FILE
//       That command: the program's start, ended (without shutdown) at the first paint.
//   bench_ui_window --child --work DIR --registry FILE [--paint-census] ...
//       One measuring process (what the first form starts); --paint-census prints the
//       paint time of every widget per tick to standard error.
//
// The windows run on Qt's offscreen platform with a 1920x1080 screen unless
// QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb). Jobs "run" on drivers of this
// program that advance their byte counts and block maps on every tick, as a worker
// would; the window and the manager are the real ones.

#include "bench/BenchStore.h"
#include "download/BlockMap.h"
#include "foundation/IniFile.h"
#include "platform/Desktop.h"
#include "platform/EventLoop.h"
#include "ui/BlockGraphLayout.h"
#include "ui/qt/BlockGraph.h"
#include "ui/qt/DownloadFrame.h"
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tq;
namespace fs = std::filesystem;

// ---- clocks and memory ----

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

struct TMem {
    long RssKiB = 0;
    long HwmKiB = 0;  // peak resident size so far
};

TMem ReadMem() {
    TMem m;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.RssKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) m.HwmKiB = std::atol(line.c_str() + 6);
    }
    return m;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double pos = p * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

// A measuring process's figures, one "key value" line each on standard output.
struct TReport {
    void Put(const std::string& key, double value) { std::printf("%s %.4f\n", key.c_str(), value); }
};

// ---- drivers that "download" when told ----

// A run of a job on five connections: each owns a fifth of the file and fills it from
// its start. The main thread plays the worker between ticks (Advance), under the
// record's Lock as the real worker writes it.
class TBenchDriver;

struct TBenchDrivers {
    uint32_t Clock = 0;
    std::map<TDLMangeData*, TBenchDriver*> Live;
    TDriverFactory Factory();
};

class TBenchDriver : public TJobDriver {
public:
    static constexpr int kConnections = 5;

    TBenchDriver(TDLMangeData& job, TBenchDrivers& world) : job_(job), world_(world) { world_.Live[&job_] = this; }
    ~TBenchDriver() override {
        auto it = world_.Live.find(&job_);
        if (it != world_.Live.end() && it->second == this) world_.Live.erase(it);
    }
    void Configure(TDriverSettings) override {}
    bool OpenJob(int, bool) override { return true; }
    void StartThread() override {
        int64_t size, done;
        {
            std::lock_guard<std::recursive_mutex> g(job_.Lock.Mutex);
            size = job_.FileSize;
            done = job_.DoneSize;
            job_.StartTick = world_.Clock;
            job_.ActiveCount = kConnections;
        }
        {
            std::lock_guard<std::mutex> g(mutex_);
            map_.assign(static_cast<size_t>(BlockCountOf(size)), kBlockFree);
            for (int c = 0; c < kConnections; ++c) {
                const auto [first, last] = Region(c);
                std::fill(map_.begin() + first, map_.begin() + last, static_cast<uint8_t>(c));
            }
        }
        MarkDone(size, done);
        started_ = true;
        for (int c = 0; c < kConnections; ++c)
            for (int i = 0; i < 12; ++i) {
                std::string line = "(";
                line += std::to_string(i);
                line += " 连接到 mirror.example.net:80 ... 已连接";
                logs_[c].push_back(std::move(line));
            }
    }
    void StopAll() override {
        std::lock_guard<std::recursive_mutex> g(job_.Lock.Mutex);
        job_.Running = 0;
        job_.ThreadEnded = 1;
        job_.ActiveCount = 0;
        ended_ = true;
    }
    bool Ended() const override { return !started_ || ended_; }
    bool AllIdle() const override { return Ended(); }
    std::vector<uint8_t> CopyBlockMap() const override {
        std::lock_guard<std::mutex> g(mutex_);
        return map_;
    }
    std::vector<std::vector<std::string>> CopyConnLogs() const override {
        return {std::begin(logs_), std::end(logs_)};
    }
    size_t ConnLogCount() const override { return started_ ? kConnections : 0; }
    size_t ConnLogLength(size_t c) const override { return c < kConnections ? logs_[c].size() : 0; }
    std::vector<std::string> CopyConnLog(size_t c, size_t from) const override {
        if (c >= kConnections || from >= logs_[c].size()) return {};
        return {logs_[c].begin() + static_cast<std::ptrdiff_t>(from), logs_[c].end()};
    }

    // The worker's side: bytes received since the last tick (never the whole file, so
    // the run goes on for the whole measurement).
    void Advance(int64_t bytes) {
        if (Ended()) return;
        int64_t size, done;
        {
            std::lock_guard<std::recursive_mutex> g(job_.Lock.Mutex);
            size = job_.FileSize;
            job_.DoneSize = std::min(job_.DoneSize + bytes, size - size / 50);
            done = job_.DoneSize;
        }
        MarkDone(size, done);
    }

private:
    std::pair<size_t, size_t> Region(int c) const {
        const size_t n = map_.size();
        return {n * static_cast<size_t>(c) / kConnections, n * static_cast<size_t>(c + 1) / kConnections};
    }
    void MarkDone(int64_t size, int64_t done) {
        std::lock_guard<std::mutex> g(mutex_);
        if (size <= 0 || map_.empty()) return;
        for (int c = 0; c < kConnections; ++c) {
            const auto [first, last] = Region(c);
            const size_t upTo = first + static_cast<size_t>(static_cast<double>(last - first) *
                                                            (static_cast<double>(done) / static_cast<double>(size)));
            for (size_t i = frontier_[c] > first ? frontier_[c] : first; i < upTo && i < last; ++i)
                map_[i] = kBlockDone;
            if (upTo < last) map_[upTo] = kBlockReceiving;
            frontier_[c] = std::max(frontier_[c], upTo);
        }
    }

    TDLMangeData& job_;
    TBenchDrivers& world_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> map_;
    size_t frontier_[kConnections] = {};
    std::vector<std::string> logs_[kConnections];
    bool started_ = false, ended_ = false;
};

TDriverFactory TBenchDrivers::Factory() {
    return [this](TDLMangeData& job, const std::string&) {
        return std::unique_ptr<TJobDriver>(std::make_unique<TBenchDriver>(job, *this));
    };
}

// ---- the job list's paints ----

// Counts the paints of a widget and notes when the last one ended: the paint event is
// handed on from inside the filter, so the time after it is the end of the painting.
class TPaintProbe : public QObject {
public:
    explicit TPaintProbe(QWidget* w) : widget_(w) { w->installEventFilter(this); }
    int Count() const { return count_; }
    int64_t LastEndNs() const { return lastEnd_; }
    bool Armed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_ || event->type() != QEvent::Paint || inside_ || !Armed)
            return QObject::eventFilter(watched, event);
        inside_ = true;
        QCoreApplication::sendEvent(watched, event);
        inside_ = false;
        lastEnd_ = NowNs();
        ++count_;
        return true;
    }

private:
    QWidget* widget_;
    bool inside_ = false;
    int count_ = 0;
    int64_t lastEnd_ = 0;
};

// Paint time (thread CPU) of every widget, by class and object name, while Active:
// where a tick's repaint goes.
class TPaintCensus : public QObject {
public:
    bool Active = false;
    std::map<std::string, std::pair<int64_t, int>> Totals;  // ns, paints

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!Active || inside_ || event->type() != QEvent::Paint || !watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        QObject* named = watched;
        // A viewport is named after its scroll area.
        if (named->objectName().isEmpty() && named->parent()) named = named->parent();
        const std::string key = std::string(named->metaObject()->className()) + " " +
                                named->objectName().toStdString();
        inside_ = true;
        const int64_t t0 = ThreadCpuNs();
        QCoreApplication::sendEvent(watched, event);
        auto& total = Totals[key];
        total.first += ThreadCpuNs() - t0;
        ++total.second;
        inside_ = false;
        return true;
    }

private:
    bool inside_ = false;
};

// Runs the event loop until the probe has seen a paint after `before` (false after the
// time-out).
bool WaitForPaint(const TPaintProbe& probe, int before, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(20);  // so that waiting for events returns now and then
    while (probe.Count() == before) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Everything the event loop has to do now (posted events, repaints), without waiting.
void ProcessUntilIdle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The block graph's cells painted as the widget paints them (an antialiased rounded
// square per cell) and as stamps of one pre-painted square per colour, over the
// widget's own size: what a cheaper way of painting would save on every tick.
void GraphPaintCosts(const TBlockGraph& graph, TReport& out) {
    const int columns = graph.Layout().Columns;
    const int rows = graph.Layout().VisibleRows;
    if (columns <= 0 || rows <= 0) return;
    QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
    const QColor colours[3] = {QColor(0xdd, 0xdd, 0xdd), QColor(0x2F, 0x7D, 0xE1), QColor(0x2E, 0xAA, 0x5C)};
    const qreal side = kBlockCellSize - 2;
    const auto time = [&](auto&& paint) {
        std::vector<double> v;
        for (int i = 0; i < 20; ++i) {
            const int64_t c0 = ThreadCpuNs();
            QPainter p(&image);
            p.fillRect(image.rect(), Qt::white);
            paint(p);
            p.end();
            v.push_back(Ms(ThreadCpuNs() - c0));
        }
        return Percentile(v, 0.5);
    };
    out.Put("graph.cells", columns * rows);
    out.Put("graph.paint_rounded_ms", time([&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        for (int k = 0; k < columns * rows; ++k) {
            p.setBrush(colours[k % 3 == 0 ? 1 : 0]);
            p.drawRoundedRect(QRectF((k % columns) * kBlockCellSize + 1, (k / columns) * kBlockCellSize + 1, side, side),
                              2.0, 2.0);
        }
    }));
    QPixmap stamps[3];
    for (int c = 0; c < 3; ++c) {
        stamps[c] = QPixmap(kBlockCellSize, kBlockCellSize);
        stamps[c].fill(Qt::transparent);
        QPainter p(&stamps[c]);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(colours[c]);
        p.drawRoundedRect(QRectF(1, 1, side, side), 2.0, 2.0);
    }
    out.Put("graph.paint_stamps_ms", time([&](QPainter& p) {
        for (int k = 0; k < columns * rows; ++k)
            p.drawPixmap((k % columns) * kBlockCellSize, (k / columns) * kBlockCellSize, stamps[k % 3 == 0 ? 1 : 0]);
    }));
}

// ---- arguments ----

struct TArgs {
    // Parent.
    int Runs = 5;
    int DayRuns = 2;
    int Ticks = 200;
    int Running = 20;
    int Switches = 3;
    bool StoreOnly = false;
    bool PaintCensus = false;
    std::string Prepare;
    bench::TStoreShape Shape;
    // Child.
    bool Child = false;
    bool StartOnly = false;
    std::string Work, Registry;
    int64_t T0 = 0;
};

bool ParseArgs(int argc, char** argv, TArgs& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        const auto next = [&](auto& out) {
            if (i + 1 >= argc) return false;
            std::istringstream in(argv[++i]);
            in >> out;
            return !in.fail();
        };
        bool ok = true;
        if (s == "--runs") ok = next(a.Runs);
        else if (s == "--day-runs") ok = next(a.DayRuns);
        else if (s == "--ticks") ok = next(a.Ticks);
        else if (s == "--running") ok = next(a.Running);
        else if (s == "--switches") ok = next(a.Switches);
        else if (s == "--categories") ok = next(a.Shape.Categories);
        else if (s == "--running-jobs") ok = next(a.Shape.RunningJobs);
        else if (s == "--stored-jobs") ok = next(a.Shape.StoredJobs);
        else if (s == "--big-jobs") ok = next(a.Shape.BigJobs);
        else if (s == "--store-only") a.StoreOnly = true;
        else if (s == "--paint-census") a.PaintCensus = true;
        else if (s == "--prepare") ok = next(a.Prepare);
        else if (s == "--child") a.Child = true;
        else if (s == "--start-only") a.StartOnly = a.Child = true;
        else if (s == "--work") ok = next(a.Work);
        else if (s == "--registry") ok = next(a.Registry);
        else if (s == "--t0") ok = next(a.T0);
        else {
            std::fprintf(stderr, "bench_ui_window: unknown argument %s\n", s.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "bench_ui_window: %s needs a value\n", s.c_str());
            return false;
        }
    }
    if (a.Shape.Categories < 6) a.Shape.Categories = 6;
    return true;
}

// ---- one measuring process ----

// The category tree's node with this caption.
QTreeWidgetItem* ClassNode(QTreeWidget* tree, const char* caption) {
    const QList<QTreeWidgetItem*> found =
        tree->findItems(QString::fromUtf8(caption), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

int RunChild(int argc, char** argv, const TArgs& a) {
    const int64_t tMain = NowNs();
    TReport out;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A desktop-sized screen: the window gets the size it has on a desktop.
        const std::string config = a.Work + "/../offscreen.json";
        std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, )"
                                 R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvolin"));
    QApplication::setQuitOnLastWindowClosed(false);
    const int64_t tApp = NowNs();

    auto options = std::make_unique<TQNoption>(a.Registry);
    TLinuxDesktop desktop;
    TBenchDrivers drivers;
    const int64_t tWindow = NowNs();
    TMainWindow window(*options, desktop, a.StartOnly ? TDriverFactory{} : drivers.Factory());
    const int64_t tBuilt = NowNs();
    TPaintProbe probe(window.Frame()->JobList()->viewport());
    TMainStart start;
    start.DataDir = a.Work;
    start.Pid = static_cast<int32_t>(::getpid());
    start.ProgramPath = fs::read_symlink("/proc/self/exe").string();
    if (!window.Create(start)) {
        std::fprintf(stderr, "bench_ui_window: Create failed\n");
        return 1;
    }
    const int64_t tCreated = NowNs();
    window.show();
    if (!window.FirstShow()) {
        std::fprintf(stderr, "bench_ui_window: FirstShow failed\n");
        return 1;
    }
    const int64_t tShown = NowNs();
    probe.Armed = true;
    if (!WaitForPaint(probe, 0)) {
        std::fprintf(stderr, "bench_ui_window: no paint of the job list\n");
        return 1;
    }
    const int64_t tPaint = probe.LastEndNs();
    if (a.T0 > 0) out.Put("start.exec_to_paint_ms", Ms(tPaint - a.T0));
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    out.Put("start.cpu_ms", (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e3 +
                                (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e3);
    out.Put("start.main_to_paint_ms", Ms(tPaint - tMain));
    out.Put("start.window_to_paint_ms", Ms(tPaint - tWindow));
    out.Put("start.qapplication_ms", Ms(tApp - tMain));
    out.Put("start.window_ctor_ms", Ms(tBuilt - tWindow));
    out.Put("start.create_ms", Ms(tCreated - tBuilt));
    out.Put("start.firstshow_ms", Ms(tShown - tCreated));
    out.Put("start.show_to_paint_ms", Ms(tPaint - tShown));
    TMFDLoad& frame = window.Controller().Frame();
    out.Put("start.rows", frame.RowCount());
    TMem mem = ReadMem();
    out.Put("mem.running_rss_mib", mem.RssKiB / 1024.0);
    out.Put("mem.running_hwm_mib", mem.HwmKiB / 1024.0);
    if (QScreen* s = QGuiApplication::primaryScreen()) out.Put("screen.width", s->geometry().width());
    out.Put("window.width", window.width());
    out.Put("window.height", window.height());
    std::fflush(stdout);
    if (a.StartOnly) _exit(0);  // the first paint is all that is timed

    // ---- the refresh: the first a.Running jobs of the list that can run, run ----
    if (a.Ticks > 0 && frame.RowCount() >= a.Running) {
        window.SetRefreshTimer(false);
        drivers.Clock = GetTickCount32();
        window.Controller().SetClock([&drivers] { return drivers.Clock; });
        std::vector<int32_t> ids;
        for (int r = 0; r < frame.RowCount() && static_cast<int>(ids.size()) < a.Running; ++r)
            if (frame.RowJob(r)->State != kJobCompleted) ids.push_back(frame.RowJob(r)->JobID);
        window.Controller().Manager().StartJobs(ids);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int64_t> rate(150 * 1024, 2 * 1024 * 1024);  // per 200 ms
        const auto advance = [&] {
            drivers.Clock += 200;
            for (auto& [job, d] : drivers.Live) d->Advance(rate(rng));
        };
        // One start per tick: the jobs are all running after a.Running ticks and more.
        int warm = 0;
        while (warm < 200 && (window.Controller().Manager().RunningCount() < a.Running || warm < a.Running + 12)) {
            advance();
            window.Controller().RefreshTimer();
            ProcessUntilIdle();
            ++warm;
        }
        out.Put("tick.running_jobs", window.Controller().Manager().RunningCount());
        const auto series = [&](const std::string& name) {
            std::vector<double> refresh, total, cpu;
            const int paintsBefore = probe.Count();
            TPaintCensus census;
            if (a.PaintCensus) {
                app.installEventFilter(&census);
                census.Active = true;
            }
            for (int i = 0; i < a.Ticks; ++i) {
                advance();
                const int64_t c0 = ThreadCpuNs();
                const int64_t t0 = NowNs();
                window.Controller().RefreshTimer();
                const int64_t t1 = NowNs();
                ProcessUntilIdle();
                const int64_t t2 = NowNs();
                const int64_t c2 = ThreadCpuNs();
                refresh.push_back(Ms(t1 - t0));
                total.push_back(Ms(t2 - t0));
                cpu.push_back(Ms(c2 - c0));
            }
            census.Active = false;
            for (const auto& [key, sum] : census.Totals)
                std::fprintf(stderr, "%s paint %-45s %7.3f ms CPU/tick %5.2f paints/tick\n", name.c_str(), key.c_str(),
                             Ms(sum.first) / a.Ticks, static_cast<double>(sum.second) / a.Ticks);
            out.Put(name + ".list_paints_per_tick", static_cast<double>(probe.Count() - paintsBefore) / a.Ticks);
            out.Put(name + ".refresh_median_ms", Percentile(refresh, 0.5));
            out.Put(name + ".refresh_p99_ms", Percentile(refresh, 0.99));
            out.Put(name + ".wall_median_ms", Percentile(total, 0.5));
            out.Put(name + ".wall_p99_ms", Percentile(total, 0.99));
            out.Put(name + ".cpu_median_ms", Percentile(cpu, 0.5));
            out.Put(name + ".cpu_p99_ms", Percentile(cpu, 0.99));
            out.Put(name + ".cpu_max_ms", Percentile(cpu, 1.0));
        };
        // As the user mostly sees it: one running job selected, its block graph shown.
        frame.SelectJobs({ids.front()});
        ProcessUntilIdle();
        series("tick");
        // And with nothing selected: the list and the status bar alone.
        frame.SelectJobs({});
        ProcessUntilIdle();
        series("tick_nosel");
        mem = ReadMem();
        out.Put("mem.ticking_rss_mib", mem.RssKiB / 1024.0);
        GraphPaintCosts(*window.Frame()->BlockGraph(), out);
        std::fflush(stdout);
    }

    // ---- switching to the big category and back, by clicks on the tree ----
    QTreeWidget* tree = window.Frame()->ClassTree();
    QTreeWidgetItem* big = ClassNode(tree, bench::kBigClassCaption);
    QTreeWidgetItem* running = ClassNode(tree, "正在下载");
    if (a.Switches > 0 && big && running) {
        const auto click = [&](QTreeWidgetItem* item, const std::string& name) {
            const QPoint at = tree->visualItemRect(item).center();
            const int before = probe.Count();
            const int64_t c0 = ThreadCpuNs();
            const int64_t t0 = NowNs();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            const int64_t t1 = NowNs();
            if (!WaitForPaint(probe, before)) {
                out.Put(name + "_failed", 1);
                return;
            }
            const int64_t c2 = ThreadCpuNs();
            out.Put(name + "_ms", Ms(probe.LastEndNs() - t0));
            out.Put(name + "_cpu_ms", Ms(c2 - c0));
            out.Put(name + "_handler_ms", Ms(t1 - t0));
            out.Put(name + "_rows", frame.RowCount());
            ProcessUntilIdle();
        };
        for (int i = 0; i < a.Switches; ++i) {
            // The first switch of a process also grows the heap; later ones reuse it.
            click(big, i == 0 ? "switch.first_to_big" : "switch.to_big");
            mem = ReadMem();
            out.Put("mem.big_rss_mib", mem.RssKiB / 1024.0);
            out.Put("mem.big_hwm_mib", mem.HwmKiB / 1024.0);
            click(running, "switch.to_running");
            mem = ReadMem();
            out.Put("mem.back_rss_mib", mem.RssKiB / 1024.0);
        }
    }
    std::fflush(stdout);
    // The measurements are over; the shutdown (saving the store) is not part of them.
    _exit(0);
}

// ---- the parent: stores, runs, the table ----

// A working directory and registry for one run: a copy of the store, the running
// category selected, and (unless dayStart) today's backup already made, as on every
// start but the day's first.
void PrepareRun(const std::string& storeFolder, const std::string& dir, bool dayStart, int maxRunning) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string data = dir + "/data";
    if (storeFolder.empty()) fs::create_directories(data);
    else bench::CopyStore(storeFolder, data);
    TQNoption options(dir + "/registry.db");
    options.WriteIntOpt(ioLastDLTreeViewID, kRunningClassID);
    options.WriteIntOpt(ioMaxCanRunJob, std::max(maxRunning, 5));
    if (!dayStart) {
        options.WriteIntOpt(ioLastBakID, 0);
        const std::string slot = data + "/" + kBackupDirName + "/" + kBackupDirName + "0";
        fs::create_directories(slot);
        IniWriteRaw("data", "data", BackupDateToday(), slot + "/data.dat");
    }
}

struct TRun {
    std::map<std::string, std::vector<double>> Values;
    long MaxRssKiB = 0;
    bool Ok = false;
};

// Starts this program on a prepared folder and reads its figures.
TRun RunMeasuringChild(const std::string& dir, const TArgs& a, int ticks, int switches) {
    TRun run;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return run;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self,       "--child",          "--work",     dir + "/data", "--registry",
                                     dir + "/registry.db", "--ticks", std::to_string(ticks), "--running",
                                     std::to_string(a.Running), "--switches", std::to_string(switches), "--t0"};
    std::fflush(nullptr);
    const int64_t t0 = NowNs();
    args.push_back(std::to_string(t0));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        _exit(127);
    }
    ::close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.MaxRssKiB = usage.ru_maxrss;
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream in(text);
    std::string key;
    double value;
    while (in >> key >> value) run.Values[key].push_back(value);
    return run;
}

struct TFigure {
    std::string Key, Label;
    double Target = 0;  // 0: none
};

void PrintTable(const std::string& title, const std::vector<TRun>& runs, const std::vector<TFigure>& figures,
                bool& missed) {
    std::printf("\n%s (%zu runs)\n\n| figure | min | median | max | target | result |\n|---|---:|---:|---:|---:|---|\n",
                title.c_str(), runs.size());
    for (const TFigure& f : figures) {
        std::vector<double> v;
        for (const TRun& r : runs) {
            auto it = r.Values.find(f.Key);
            if (it != r.Values.end()) v.insert(v.end(), it->second.begin(), it->second.end());
        }
        if (v.empty()) continue;
        const double med = Percentile(v, 0.5);
        std::string target = "-", result = "-";
        if (f.Target > 0) {
            char t[32];
            std::snprintf(t, sizeof t, "< %g", f.Target);
            target = t;
            result = med < f.Target ? "PASS" : "FAIL";
            if (med >= f.Target) missed = true;
        }
        std::printf("| %s | %.2f | %.2f | %.2f | %s | %s |\n", f.Label.c_str(), Percentile(v, 0), med,
                    Percentile(v, 1), target.c_str(), result.c_str());
    }
}

int RunParent(const TArgs& a) {
    const std::string storeFolder = bench::CachedStore(a.Shape);
    if (a.StoreOnly) {
        std::printf("%s\n", storeFolder.c_str());
        return 0;
    }
    if (!a.Prepare.empty()) {
        PrepareRun(storeFolder, a.Prepare, false, a.Running);
        std::printf("%s --start-only --work %s/data --registry %s/registry.db\n",
                    fs::read_symlink("/proc/self/exe").c_str(), a.Prepare.c_str(), a.Prepare.c_str());
        return 0;
    }
    const std::string scratch = bench::BenchTempRoot() + "/ui-run-" + std::to_string(::getpid());
    bool failed = false, missed = false;
    const auto series = [&](const std::string& label, const std::string& store, bool dayStart, int runs,
                            int ticks, int switches) {
        std::vector<TRun> out;
        for (int i = 0; i < runs; ++i) {
            PrepareRun(store, scratch, dayStart, a.Running);
            TRun r = RunMeasuringChild(scratch, a, ticks, switches);
            std::fprintf(stderr, "%s run %d: %s\n", label.c_str(), i + 1, r.Ok ? "ok" : "FAILED");
            failed |= !r.Ok;
            out.push_back(std::move(r));
        }
        fs::remove_all(scratch);
        return out;
    };

    std::printf("store: %s\n  %d categories, %d jobs in the running list, %d in the other categories, "
                "and one category of %d\n",
                storeFolder.c_str(), a.Shape.Categories, a.Shape.RunningJobs, a.Shape.StoredJobs, a.Shape.BigJobs);
    const std::vector<TRun> main = series("store", storeFolder, false, a.Runs, a.Ticks, a.Switches);
    const std::vector<TRun> day = series("first start of the day", storeFolder, true, a.DayRuns, 0, 0);
    const std::vector<TRun> empty = series("empty store", "", false, a.DayRuns, 0, 0);
    if (!main.empty() && !main.front().Values.empty()) {
        const auto& v = main.front().Values;
        const auto get = [&](const char* k) { return v.count(k) ? v.at(k).front() : 0.0; };
        std::printf("platform: %s, screen width %.0f, window %.0f x %.0f, %.0f rows in the running list\n",
                    qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM").constData(),
                    get("screen.width"), get("window.width"), get("window.height"), get("start.rows"));
    }

    PrintTable("Start to first paint of the job list, running list shown (ms)", main,
               {{"start.exec_to_paint_ms", "process start (fork) to first paint", 1500},
                {"start.cpu_ms", "CPU time of the process until then", 0},
                {"start.main_to_paint_ms", "main() to first paint", 0},
                {"start.qapplication_ms", "- QApplication", 0},
                {"start.window_ctor_ms", "- TMainWindow constructor", 0},
                {"start.create_ms", "- Create (folders, backup check, packing check)", 0},
                {"start.firstshow_ms", "- FirstShow (store, running list, tree)", 0},
                {"start.show_to_paint_ms", "- FirstShow to end of first paint", 0}},
               missed);
    PrintTable("The same, first start of the day (daily backup of the store)", day,
               {{"start.exec_to_paint_ms", "process start (fork) to first paint", 0},
                {"start.create_ms", "- Create (includes the backup)", 0}},
               missed);
    PrintTable("The same, empty store (for comparison)", empty,
               {{"start.exec_to_paint_ms", "process start (fork) to first paint", 0},
                {"mem.running_hwm_mib", "peak RSS after first paint (MiB)", 0}},
               missed);
    PrintTable("Switching categories by a click on the tree, click to end of the list's next paint (ms)", main,
               {{"switch.first_to_big_ms", "to the 100,000-job category, first time in the process", 500},
                {"switch.first_to_big_cpu_ms", "- main-thread CPU time", 0},
                {"switch.to_big_ms", "to the 100,000-job category, later times", 500},
                {"switch.to_big_cpu_ms", "- main-thread CPU time", 0},
                {"switch.to_running_ms", "back to the running list", 0}},
               missed);
    const std::string ticks = std::to_string(a.Running) + " of " + std::to_string(a.Shape.RunningJobs) +
                              " jobs running, per tick over " + std::to_string(a.Ticks) +
                              " ticks (ms; each run's median and 99th percentile)";
    PrintTable("The 200-ms refresh, one running job selected (its block graph shown): " + ticks, main,
               {{"tick.cpu_median_ms", "main-thread CPU time, RefreshTimer + repaints, median", 5},
                {"tick.cpu_p99_ms", "main-thread CPU time, RefreshTimer + repaints, 99th percentile", 5},
                {"tick.cpu_max_ms", "main-thread CPU time, worst tick", 0},
                {"tick.wall_median_ms", "wall time, median", 0},
                {"tick.wall_p99_ms", "wall time, 99th percentile", 0},
                {"tick.refresh_median_ms", "- RefreshTimer alone (wall), median", 0},
                {"tick.refresh_p99_ms", "- RefreshTimer alone (wall), 99th percentile", 0}},
               missed);
    PrintTable("The same with no job selected", main,
               {{"tick_nosel.cpu_median_ms", "main-thread CPU time, median", 5},
                {"tick_nosel.cpu_p99_ms", "main-thread CPU time, 99th percentile", 5},
                {"tick_nosel.wall_median_ms", "wall time, median", 0},
                {"tick_nosel.wall_p99_ms", "wall time, 99th percentile", 0}},
               missed);
    PrintTable("The block graph's cells painted over the widget's size (main-thread CPU ms)", main,
               {{"graph.cells", "cells", 0},
                {"graph.paint_rounded_ms", "antialiased rounded square per cell (as now)", 0},
                {"graph.paint_stamps_ms", "one pre-painted square per colour, stamped", 0}},
               missed);
    PrintTable("Memory (MiB)", main,
               {{"mem.running_hwm_mib", "peak RSS at first paint (running list)", 0},
                {"mem.ticking_rss_mib", "RSS after the refresh ticks", 0},
                {"mem.big_rss_mib", "RSS with the 100,000-job category shown", 0},
                {"mem.big_hwm_mib", "peak RSS after switching to it", 0},
                {"mem.back_rss_mib", "RSS back on the running list", 0}},
               missed);
    std::printf("\n%s\n", failed ? "some runs FAILED" : missed ? "a target was missed" : "every target met");
    return failed ? 2 : missed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    TArgs a;
    if (!ParseArgs(argc, argv, a)) return 2;
    if (a.Child) {
        if (a.Work.empty() || a.Registry.empty()) {
            std::fprintf(stderr, "bench_ui_window: --work and --registry are needed\n");
            return 2;
        }
        return RunChild(argc, argv, a);
    }
    return RunParent(a);
}
