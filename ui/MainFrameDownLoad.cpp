/*
 * Keeps a list of job snapshots for the category chosen in the tree and mirrors it into a view,
 * with a job-ID-to-row index that is rebuilt only when it is next needed. The constructor hooks
 * the global data's change and filing callbacks, so a running job's row is updated in place and a
 * filed job leaves the running list; the destructor unhooks them. A timer call refreshes the
 * detail area of the one selected job: its block map, its connection nodes and a connection log
 * that grows by new lines only and is capped in length. Commands reorder, move, delete, copy and
 * redownload the selected jobs, and move, delete or edit categories. Afterwards they reload the
 * rows and restore the selection by job ID, often after taking TMainLocks on numbered locks of the
 * global data.
 */
#include "ui/MainFrameDownLoad.h"

#include "download/BlockMap.h"
#include "ui/BlockGraphLayout.h"
#include "download/JobFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/TQNFileData.h"
#include "foundation/TextUtils.h"
#include "foundation/UrlUtils.h"
#include "ui/ClassCommands.h"
#include "ui/HtmlExport.h"
#include "ui/JobColumns.h"

#include <algorithm>
#include <malloc.h>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tq {

namespace {

// Lines the log view holds before it starts afresh.
constexpr int kMaxLogViewLines = 400;

// Fields print without zero padding, so a month of 3 gives "3", not "03".
std::string DateText(const TDateTimeFields& f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d", f.Year, f.Month, f.Day, f.Hour, f.Minute);
    return buf;
}

} // namespace

// The first character is a colour marker and is always dropped, even when it is not a known
// marker. For example "(text" shows "text" in blue, ")" gives red, "{" green, and brackets or
// anything else black. An empty string gives a default TLogLine.
TLogLine LogLineForDisplay(const std::string& stored) {
    TLogLine line;
    if (stored.empty()) return line;
    switch (stored[0]) {
    case '[': case ']': line.Colour = TLogColour::Black; break;
    case '(': line.Colour = TLogColour::Blue; break;
    case ')': line.Colour = TLogColour::Red; break;
    case '{': line.Colour = TLogColour::Green; break;
    default: line.Colour = TLogColour::Black; break;
    }
    line.Text = Trim(std::string_view(stored).substr(1));
    return line;
}

namespace {

// The display map of a stopped job from its block-map file; empty when it is missing.
std::vector<uint8_t> BlockViewOfFile(const std::string& fileName) {
    // The whole file is read into memory as bytes before BlockViewFromFile converts them.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return {};
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return BlockViewFromFile(bytes);
}

} // namespace

// Builds label/value pairs for the details pane of a stored job. Only a completed job gets dates;
// otherwise both stay as two spaces. The creation date comes from the local file's info and is
// filled only when GetLocalFileInfo succeeds. The download date comes from the job's FileDate.
// Resume shows its "yes" label only when CanResume is exactly 1.
std::vector<std::pair<std::string, std::string>> JobDetailItems(const TJobSnapshot& job) {
    const bool completed = job.State == kJobCompleted;
    std::string created = "  ", downloaded = "  ";
    if (completed) {
        TQNFileData entry;
        if (GetLocalFileInfo(job.SavePath, job.FileName, entry)) {
            TDateTimeFields f;
            f.Year = entry.Year;
            f.Month = entry.Month;
            f.Day = entry.Day;
            f.Hour = entry.Hour;
            f.Minute = entry.Minute;
            created = DateText(f);
        }
        downloaded = FileDateText(job.FileDate);
    }
    return {
        {"地址", job.URL},
        {"注释", job.Comment},
        {"引用", job.Referer},
        {"续传", job.CanResume == 1 ? "是" : "否"},
        {"本地文件", JoinLocalPath(job.SavePath, job.FileName)},
        {"总长度", std::to_string(job.FileSize)},
        {"完成长度", std::to_string(job.DoneSize)},
        {"创建日期", created},
        {"下载日期", downloaded},
    };
}

// Both callbacks capture this, so they must be cleared before the object dies; the destructor does
// that.
TMFDLoad::TMFDLoad(TGloatData& g, TQNoption& options, TUserPrompts& prompts,
                   TDesktopServices& desktop, TDownloadFrameView& view)
    : g_(g), options_(options), prompts_(prompts), desktop_(desktop), view_(view) {
    g_.OnJobChanged = [this](TJobData& job) { OnJobChanged(job); };
    // The third argument of the filing callback is ignored.
    g_.OnJobFiled = [this](int32_t id, int32_t classID, int64_t) { OnJobFiled(id, classID); };
}

// Clearing the callbacks first stops the global data from calling into a destroyed frame; only
// then is the view told.
TMFDLoad::~TMFDLoad() {
    g_.OnJobChanged = nullptr;
    g_.OnJobFiled = nullptr;
    view_.FrameGone();
}

// ---- set-up and the tree ----

void TMFDLoad::SetUpFrame() {
    // Resetting the direction makes the first header click after set-up sort ascending.
    sortDescending_ = false;
    view_.SetConnectionNodes(0);
    view_.SelectGraphNode();
    view_.ShowDetailPane(TDetailPane::Graph);
}

void TMFDLoad::ReloadClassTree() {
    view_.ShowClassTree(ClassItemsOf(g_.Store()), shownClass_);
}

// The running list is the root node's category; this is false when there is no root node.
bool TMFDLoad::RunningShown() const {
    return g_.RootNode() && shownClass_ == g_.RootNode()->ID;
}

std::string TMFDLoad::ShownClassCaption() const {
    const TQNIndexData* c = g_.Store().FindClass(shownClass_);
    return c ? c->Caption : std::string();
}

// An unknown ID or a node that is not a class falls back to the root; with no root nothing
// changes. Without force, asking for the category already shown does nothing. The shown ID is
// saved as an option, and the detail area is cleared before the new rows arrive.
void TMFDLoad::ShowClass(int32_t classID, bool force) {
    if (classID == shownClass_ && !force) return;
    TQNIndexData* c = g_.Store().FindClass(classID);
    if (!c || !c->IsClass) c = g_.RootNode();
    if (!c) return;
    // Locks 1 and 3 are held across the snapshot and the swap of rows.
    TMainLocks locks(g_, {1, 3});
    shownClass_ = c->ID;
    focusedClass_ = c->ID;
    options_.WriteIntOpt(ioLastDLTreeViewID, shownClass_);
    ResetDetail();
    std::vector<TJobSnapshot> rows;
    if (RunningShown()) {
        rows = g_.Snapshot(false);
        view_.ShowDetailPane(TDetailPane::Graph);
    } else {
        // Stored categories list their newest jobs first.
        rows = g_.ClassSnapshot(shownClass_);
        std::reverse(rows.begin(), rows.end());
        view_.ShowDetailPane(TDetailPane::Details);
    }
    SetRows(std::move(rows));
}

// The selection is saved by job ID, not by row, because a reload can move rows.
void TMFDLoad::ReloadRows() {
    const std::vector<int32_t> selected = SelectedJobIDs();
    const int32_t focus = FocusedJobID();
    ShowClass(shownClass_, true);
    RestoreSelection(selected, focus);
}

// ---- rows ----

const TJobSnapshot* TMFDLoad::RowJob(int row) const {
    // The pointer points into rows_ and becomes invalid after any SetRows, insert or erase.
    return row >= 0 && row < RowCount() ? &rows_[static_cast<size_t>(row)] : nullptr;
}

// After RebuildRowIndex the whole index is rebuilt on the first lookup. If two rows share an ID,
// the later row wins. An ID not shown gives -1.
int TMFDLoad::RowOf(int32_t id) const {
    if (!rowIndexValid_) {
        rowIndex_.clear();
        rowIndex_.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i) rowIndex_[rows_[i].JobID] = static_cast<int>(i);
        rowIndexValid_ = true;
    }
    auto it = rowIndex_.find(id);
    return it == rowIndex_.end() ? -1 : it->second;
}

void TMFDLoad::RebuildRowIndex() {
    // This only marks the index stale, so several changes in a row cost one rebuild at the next
    // RowOf.
    rowIndexValid_ = false;
}

void TMFDLoad::SetRows(std::vector<TJobSnapshot> rows) {
    // The size is taken from the old rows, because those are the ones freed; more than 10000 rows
    // counts as large.
    const bool wasLarge = rows_.size() > 10000;
    // The swap sits inside the view's reset bracket so the view never reads rows_ while it is
    // changing.
    view_.BeginResetRows();
    rows_ = std::move(rows);
    RebuildRowIndex();
    view_.EndResetRows();
    // The allocator keeps the freed rows of a large category otherwise.
    if (wasLarge) ::malloc_trim(0);
}

std::vector<int32_t> TMFDLoad::SelectedJobIDs() const {
    std::vector<int32_t> ids;
    // A row the view reports that no longer exists in rows_ is skipped.
    for (int row : view_.SelectedRows())
        if (const TJobSnapshot* j = RowJob(row)) ids.push_back(j->JobID);
    return ids;
}

// 0 stands for no focused row.
int32_t TMFDLoad::FocusedJobID() const {
    const TJobSnapshot* j = RowJob(view_.FocusedRow());
    return j ? j->JobID : 0;
}

bool TMFDLoad::FocusedJob(TJobSnapshot& out) const {
    const TJobSnapshot* j = RowJob(view_.FocusedRow());
    if (!j) return false;
    out = *j;
    return true;
}

// IDs are mapped to their current rows, and jobs no longer shown are dropped. The rows are sorted
// ascending. A focus of 0, or of a job that is gone, reaches the view as -1.
void TMFDLoad::RestoreSelection(const std::vector<int32_t>& ids, int32_t focus) {
    std::vector<int> rows;
    for (int32_t id : ids) {
        const int r = RowOf(id);
        if (r >= 0) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    view_.SetSelection(rows, RowOf(focus));
}

void TMFDLoad::SelectJobs(const std::vector<int32_t>& ids) {
    // The first ID gets the focus; an empty list gives focus 0, which means none.
    RestoreSelection(ids, ids.empty() ? 0 : ids.front());
}

// Works only while the running list is shown; a job that already has a row is ignored.
void TMFDLoad::JobAdded(int32_t jobID) {
    if (!RunningShown() || RowOf(jobID) >= 0) return;
    TJobData* job = g_.FindJob(jobID);
    if (!job) return;
    // The running list appends; the row goes where the entry went.
    const int row = RowCount();
    view_.BeginInsertRows(row, row);
    rows_.push_back(g_.SnapshotOfJob(*job));
    // A stale index is left stale; its next rebuild will include the new row.
    if (rowIndexValid_) rowIndex_[jobID] = row;
    view_.EndInsertRows();
}

// Remembers the last state seen for each job, so JobCompleted and JobFailed fire only on a change.
// The first time a job is seen its state is recorded but not announced. While the running list is
// shown, the job's row is then replaced in place.
void TMFDLoad::OnJobChanged(TJobData& job) {
    TJobSnapshot s = g_.SnapshotOfJob(job);
    // The record's own state: the list shows a fully received job as complete before
    // its driver has finished it, but only the driver's word is announced.
    const int32_t shown = s.State;
    auto it = lastState_.find(s.JobID);
    const int32_t before = it == lastState_.end() ? -1 : it->second;
    lastState_[s.JobID] = shown;
    // before is -1 only when the job is seen for the first time.
    if (before != -1 && before != shown) {
        if (shown == kJobCompleted && JobCompleted) JobCompleted(s);
        if (shown == kJobFailed && JobFailed) JobFailed(s);
    }
    if (!RunningShown()) return;
    const int row = RowOf(s.JobID);
    if (row < 0) return;
    rows_[static_cast<size_t>(row)] = std::move(s);
    view_.RowChanged(row);
}

// Filing into the root category is ignored. Otherwise the remembered state is dropped and the
// detail area is cleared if this job was selected. Then the job's row is removed from the running
// list, or the rows are reloaded when the job was filed into the category on show.
void TMFDLoad::OnJobFiled(int32_t jobID, int32_t classID) {
    if (g_.RootNode() && classID == g_.RootNode()->ID) return;
    lastState_.erase(jobID);
    if (selectedJob_ == jobID) ResetDetail();
    if (RunningShown()) {
        const int row = RowOf(jobID);
        if (row >= 0) {
            view_.BeginRemoveRows(row, row);
            rows_.erase(rows_.begin() + row);
            // Erasing shifts every later row up by one, so the index must be rebuilt.
            RebuildRowIndex();
            view_.EndRemoveRows();
        }
    } else if (classID == shownClass_) {
        ReloadRows();
    }
}

// The direction flips on every click, even on a column that does not sort. The sort uses the
// direction from before the flip, so clicks alternate ascending and descending. The sort runs on a
// copy, and the selection is restored by job ID afterwards.
void TMFDLoad::HeaderClicked(int column) {
    const bool descending = sortDescending_;
    sortDescending_ = !sortDescending_;
    if (!ColumnSorts(column)) return;
    const std::vector<int32_t> selected = SelectedJobIDs();
    const int32_t focus = FocusedJobID();
    std::vector<TJobSnapshot> rows = rows_;
    SortJobRows(rows, column, descending);
    if (RunningShown()) {
        // What the running list shows is the order jobs start in; keep them one.
        TMainLocks locks(g_, {3});
        std::vector<int32_t> order;
        order.reserve(rows.size());
        for (const TJobSnapshot& r : rows) order.push_back(r.JobID);
        // The sorted order is written to the store and saved while lock 3 is held.
        g_.Store().ApplyJobOrder(order);
        g_.Store().SaveJobOrder();
    }
    SetRows(std::move(rows));
    RestoreSelection(selected, focus);
}

void TMFDLoad::RowActivated(int row) {
    const TJobSnapshot* j = RowJob(row);
    // Only a job whose ShownState is completed opens, and only when OpenPath is set.
    if (!j || ShownState(*j) != kJobCompleted || !OpenPath) return;
    OpenPath(JobFilePath(j->SavePath, j->FileName));
}

// ---- selection and the detail area ----

void TMFDLoad::ResetDetail() {
    // Clears the selected job, the connection and log counters, and the details flag, and empties
    // every detail pane.
    selectedJob_ = 0;
    shownConnection_ = -1;
    shownLogLines_ = 0;
    logViewLines_ = 0;
    detailsFilled_ = false;
    view_.SetBlockView({});
    view_.SetConnectionNodes(0);
    view_.ClearLog();
    view_.SetDetails({});
}

// A job with a driver gets its map from a copy of the driver's block map. A stopped job gets its
// map from its block file in the download folder, with the file name read under the record's lock.
// An empty name gives an empty map. A job with neither a driver nor a record leaves the view as it
// was.
void TMFDLoad::RefreshSelectedBlockView(TJobData& job) {
    if (job.Driver) {
        view_.SetBlockView(BlockViewFromMap(job.Driver->CopyBlockMap()));
    } else if (job.Data) {
        std::string name;
        {
            std::lock_guard<std::recursive_mutex> g(job.Data->Lock.Mutex);
            name = job.Data->BlockFileName;
        }
        view_.SetBlockView(name.empty() ? std::vector<uint8_t>{}
                                        : BlockViewOfFile(SafeJoinLocalPath(g_.DownloadDir(), name)));
    }
}

// Locks 4, 2 and 3 are taken, and for a newly chosen job locks 1 and 0 as well. With a focused
// row, at most one row selected and keepSelection false, a new job (or showNow) resets the
// connection and log counters and redraws the block map. Several selected rows, or no focused row,
// clear the graph. With keepSelection and a single focused row nothing changes.
void TMFDLoad::SelectJobRow(bool showNow, bool keepSelection) {
    TMainLocks locks(g_, {4, 2, 3});
    if (RunningShown()) {
        const std::vector<int> selected = view_.SelectedRows();
        const TJobSnapshot* row = RowJob(view_.FocusedRow());
        if (row && !keepSelection && selected.size() <= 1) {
            TJobData* job = g_.FindJob(row->JobID);
            if (job && (selectedJob_ != row->JobID || showNow)) {
                TMainLocks inner(g_, {1, 0});
                selectedJob_ = row->JobID;
                shownConnection_ = -1;
                shownLogLines_ = 0;
                view_.SetConnectionNodes(0);
                RefreshSelectedBlockView(*job);
            }
            view_.SelectGraphNode();
            view_.ShowDetailPane(TDetailPane::Graph);
        } else if (!row || selected.size() > 1) {
            selectedJob_ = 0;
            shownConnection_ = -1;
            view_.SetConnectionNodes(0);
            view_.SetBlockView({});
            view_.ShowDetailPane(TDetailPane::Graph);
        }
    } else {
        // Refilled by the next refresh.
        detailsFilled_ = false;
        view_.SetDetails({});
        view_.ShowDetailPane(TDetailPane::Details);
    }
}

// Blank lines are skipped. Before each line is added, if the lines shown plus those waiting exceed
// 400, the view is cleared and the waiting lines become its new content. For example, with 395
// shown and 10 new, the check fails when 6 are waiting (395 + 6 = 401): the view is cleared, shows
// those 6, and the other 4 follow, leaving 10 lines.
void TMFDLoad::AddLogLines(const std::vector<std::string>& stored) {
    std::vector<TLogLine> lines;
    for (const std::string& s : stored) {
        if (Trim(s).empty()) continue;
        if (logViewLines_ + static_cast<int>(lines.size()) > kMaxLogViewLines) {
            // The view starts afresh rather than growing without end.
            view_.ClearLog();
            logViewLines_ = 0;
            if (!lines.empty()) {
                view_.AppendLog(lines);
                logViewLines_ = static_cast<int>(lines.size());
                lines.clear();
                if (logViewLines_ > kMaxLogViewLines) {
                    view_.ClearLog();
                    logViewLines_ = 0;
                }
            }
        }
        lines.push_back(LogLineForDisplay(s));
    }
    if (lines.empty()) return;
    view_.AppendLog(lines);
    logViewLines_ += static_cast<int>(lines.size());
}

// shownLogLines_ counts the driver's full log even when only the last 400 lines are shown, so
// later appends continue from the true end. With no driver or a negative connection, the view
// stays empty but the connection is still recorded.
void TMFDLoad::ShowWholeLog(int connection) {
    view_.ClearLog();
    logViewLines_ = 0;
    shownConnection_ = connection;
    shownLogLines_ = 0;
    TJobData* job = g_.FindJob(selectedJob_);
    if (job && job->Driver && connection >= 0) {
        std::vector<std::string> lines = job->Driver->CopyConnLog(static_cast<size_t>(connection), 0);
        shownLogLines_ = lines.size();
        // Only the tail fits the view.
        if (lines.size() > static_cast<size_t>(kMaxLogViewLines))
            lines.erase(lines.begin(), lines.end() - kMaxLogViewLines);
        AddLogLines(lines);
    }
}

// The driver's log length is compared with the number of lines already taken. A shorter log is
// reloaded from the start, an equal one needs nothing, and a longer one has only the lines from
// that offset copied.
void TMFDLoad::AppendNewLogLines(TJobData& job, int connection) {
    if (!job.Driver || connection < 0) return;
    const size_t length = job.Driver->ConnLogLength(static_cast<size_t>(connection));
    if (length < shownLogLines_) {
        // The log was cut (a switch of protocol starts the logs again): show it anew.
        ShowWholeLog(connection);
        return;
    }
    if (length == shownLogLines_) return;
    std::vector<std::string> lines = job.Driver->CopyConnLog(static_cast<size_t>(connection), shownLogLines_);
    shownLogLines_ += lines.size();
    AddLogLines(lines);
}

// Called on each timer tick. In the running list it acts only with one job selected and resets the
// detail area if that job has gone. It redraws the block map under lock 0 and updates the
// connection node count. A newly selected connection node then shows its whole log; the same node
// gets only its new lines. In a stored category, the details are filled once for the focused row
// until detailsFilled_ is cleared.
void TMFDLoad::UpdateJobDetail() {
    if (RunningShown()) {
        if (selectedJob_ == 0 || view_.SelectedRows().size() > 1) return;
        TJobData* job = g_.FindJob(selectedJob_);
        if (!job) {
            ResetDetail();
            return;
        }
        if (job->Driver) {
            {
                TMainLocks lock(g_, {0});
                RefreshSelectedBlockView(*job);
            }
            view_.SetConnectionNodes(static_cast<int>(job->Driver->ConnLogCount()));
        }
        const int node = view_.SelectedConnectionNode();
        if (node >= 0) {
            if (node != shownConnection_) ShowWholeLog(node);
            else AppendNewLogLines(*job, node);
        }
        return;
    }
    if (detailsFilled_) return;
    const TJobSnapshot* row = RowJob(view_.FocusedRow());
    if (!row) return;
    view_.SetDetails(JobDetailItems(*row));
    detailsFilled_ = true;
}

// A negative connection returns to the graph pane. An exception while loading the log is
// swallowed, so the log pane is shown anyway.
void TMFDLoad::DetailNodeClicked(int connection) {
    if (!RunningShown()) return;
    TMainLocks locks(g_, {1, 3});
    if (connection < 0) {
        shownConnection_ = -1;
        view_.ShowDetailPane(TDetailPane::Graph);
        return;
    }
    try {
        ShowWholeLog(connection);
    } catch (const std::exception&) {
    }
    view_.ShowDetailPane(TDetailPane::Log);
}

// The record's State is read under its own lock; only a running job, with a connection node
// selected in the running list, enables the commands.
bool TMFDLoad::ConnectionCommandsEnabled() const {
    if (!RunningShown() || view_.SelectedConnectionNode() < 0) return false;
    TJobData* job = g_.FindJob(FocusedJobID());
    if (!job || !job->Data) return false;
    std::lock_guard<std::recursive_mutex> g(job->Data->Lock.Mutex);
    return job->Data->State == kJobRunning;
}

void TMFDLoad::StopConnection() {
    // The check repeats the lookup, and the job is found again under locks 4 and 3 before the
    // driver is used.
    if (!ConnectionCommandsEnabled()) return;
    TMainLocks locks(g_, {4, 3});
    TJobData* job = g_.FindJob(FocusedJobID());
    if (job && job->Driver) job->Driver->StopConnection(view_.SelectedConnectionNode());
}

void TMFDLoad::RestartConnection() {
    // Goes through the same checks as StopConnection, then calls the driver's EnableConnection for
    // the selected node.
    if (!ConnectionCommandsEnabled()) return;
    TMainLocks locks(g_, {4, 3});
    TJobData* job = g_.FindJob(FocusedJobID());
    if (job && job->Driver) job->Driver->EnableConnection(view_.SelectedConnectionNode());
}

// Exceptions from the detail refresh are swallowed so that g_.Tick runs on every tick.
void TMFDLoad::TimerViewReNewTimer(uint32_t nowTick) {
    nowTick_ = nowTick;
    try {
        UpdateJobDetail();
    } catch (const std::exception&) {
    }
    g_.Tick();
}

// ---- moving in the running list ----

std::vector<int32_t> TMFDLoad::RunningOrder() const {
    // IDs come in store list order; entries without a record are left out.
    std::vector<int32_t> ids;
    for (const auto& job : g_.Store().JobList)
        if (job->Data) ids.push_back(job->Data->JobID);
    return ids;
}

// Reorders the running list in the store, saves it, and reloads the rows with the selection kept.
// In one step every selected job swaps with the unselected job just before it. For example, A B C
// D with B and C selected becomes B C A D: the block moves up one place.
void TMFDLoad::MoveSelectedUp(bool toTop) {
    if (!RunningShown()) return;
    const std::vector<int32_t> selected = SelectedJobIDs();
    if (selected.empty()) return;
    const int32_t focus = FocusedJobID();
    TMainLocks locks(g_, {3});
    std::vector<int32_t> order = RunningOrder();
    auto isSelected = [&](int32_t id) { return std::find(selected.begin(), selected.end(), id) != selected.end(); };
    if (toTop) {
        // The selection keeps its own order at the top.
        std::stable_partition(order.begin(), order.end(), isSelected);
    } else {
        // One step: past the row before the first selected one; at the top nothing moves.
        for (size_t i = 1; i < order.size(); ++i)
            if (isSelected(order[i]) && !isSelected(order[i - 1])) std::swap(order[i], order[i - 1]);
    }
    g_.Store().ApplyJobOrder(order);
    g_.Store().SaveJobOrder();
    SetRows(g_.Snapshot(false));
    RestoreSelection(selected, focus);
}

// Mirrors MoveSelectedUp, scanning from the end. For example, A B C D with B selected becomes A C
// B D, and a selected job already at the bottom stays where it is.
void TMFDLoad::MoveSelectedDown(bool toBottom) {
    if (!RunningShown()) return;
    const std::vector<int32_t> selected = SelectedJobIDs();
    if (selected.empty()) return;
    const int32_t focus = FocusedJobID();
    TMainLocks locks(g_, {3});
    std::vector<int32_t> order = RunningOrder();
    auto isSelected = [&](int32_t id) { return std::find(selected.begin(), selected.end(), id) != selected.end(); };
    if (toBottom) {
        std::stable_partition(order.begin(), order.end(), [&](int32_t id) { return !isSelected(id); });
    } else {
        for (size_t i = order.size(); i-- > 1;)
            if (isSelected(order[i - 1]) && !isSelected(order[i])) std::swap(order[i], order[i - 1]);
    }
    g_.Store().ApplyJobOrder(order);
    g_.Store().SaveJobOrder();
    SetRows(g_.Snapshot(false));
    RestoreSelection(selected, focus);
}

// ---- moving and deleting jobs ----

void TMFDLoad::ReportMove(const TMoveJobsResult& r) {
    // Each flag shows its own message, so up to two can appear.
    if (r.PartialFailure) prompts_.Inform(kMsgPartialMoveFailed);
    if (r.SkippedRunning) prompts_.Inform(kMsgStopBeforeMove);
}

// The dialog starts on the shown category. The chosen target must be nonzero, differ from the
// source and exist; otherwise the user is told the move is not possible. The user is then asked
// whether files move too.
void TMFDLoad::MoveSelectedJobs() {
    const std::vector<int32_t> ids = SelectedJobIDs();
    const int32_t source = shownClass_;
    const TQNIndexData* shown = g_.Store().FindClass(source);
    if (ids.empty() || !shown) return;
    TClassDialogArgs args;
    args.Mode = TClassDialogMode::JobMove;
    args.Classes = ClassItemsOf(g_.Store());
    args.SelectedID = source;
    args.Name = shown->Caption;
    args.Dir = shown->SavePath;
    args.NoParentVisible = false;
    if (!prompts_.ClassDialog(args)) return;
    if (args.SelectedID == 0 || args.SelectedID == source || !g_.Store().FindClass(args.SelectedID)) {
        prompts_.Inform(kMsgCannotMove);
        return;
    }
    const bool withFiles = prompts_.Confirm(kAskMoveWithFiles);
    TMoveJobsOptions o;
    o.MoveFiles = withFiles;
    const TMoveJobsResult r = g_.MoveJobs(source, ids, args.SelectedID, o);
    ReloadRows();
    ReportMove(r);
}

// An invalid target is ignored without a message; a valid drop still asks whether files move too.
void TMFDLoad::DropJobsOnClass(const std::vector<int32_t>& jobIDs, int32_t targetID) {
    const int32_t source = shownClass_;
    if (jobIDs.empty() || targetID == source || !g_.Store().FindClass(targetID)) return;
    TMoveJobsOptions o;
    o.MoveFiles = prompts_.Confirm(kAskMoveWithFiles);
    const TMoveJobsResult r = g_.MoveJobs(source, jobIDs, targetID, o);
    ReloadRows();
    ReportMove(r);
}

// In the deleted category, the user is asked whether partial and completed files go as well (the
// dialog starts at partial yes, completed no). Elsewhere RemoveJobs uses its own defaults. If the
// selected job was removed, the detail area is cleared.
void TMFDLoad::DeleteSelected() {
    const std::vector<int32_t> ids = SelectedJobIDs();
    if (ids.empty()) return;
    const int32_t source = shownClass_;
    TMoveJobsResult r;
    if (source == kDeletedClassID) {
        bool partial = true, completed = false;
        if (!prompts_.DeleteAskDialog(partial, completed)) return;
        r = g_.RemoveJobs(source, ids, partial, completed);
    } else {
        r = g_.RemoveJobs(source, ids);
    }
    if (std::find(ids.begin(), ids.end(), selectedJob_) != ids.end()) ResetDetail();
    ReloadRows();
    ReportMove(r);
}

// The chooser starts at the desktop download folder; cancelling it does nothing.
void TMFDLoad::CopyCompletedFiles() {
    if (SelectedJobIDs().empty()) return;
    std::string dir = desktop_.GetDownloadFolder();
    if (!prompts_.ChooseFolder(dir)) return;
    CopyCompletedFilesTo(dir);
}

// A folder that cannot be created is reported with the same message as a failed copy. Only
// completed jobs among the selected rows are copied, and any failures are reported once at the
// end.
void TMFDLoad::CopyCompletedFilesTo(const std::string& dir) {
    if (!DirExists(dir) && !ForceDirectories(dir)) {
        prompts_.Inform(kMsgPartialMoveFailed);
        return;
    }
    bool failed = false;
    for (int32_t id : SelectedJobIDs()) {
        const TJobSnapshot* j = RowJob(RowOf(id));
        if (!j || j->State != kJobCompleted) continue;
        std::string name = j->FileName;
        if (!CopyFileToDir(j->SavePath, dir, name, false)) failed = true;
    }
    if (failed) prompts_.Inform(kMsgPartialMoveFailed);
}

void TMFDLoad::CopySelectedURL() {
    const TJobSnapshot* j = RowJob(view_.FocusedRow());
    // Needs both a focused row and a SetClipboard callback.
    if (j && SetClipboard) SetClipboard(j->URL);
}

// In the running list, each selected job is downloaded again where it stands. In a stored
// category, the category's job list is loaded and each selected job with a download address is
// copied. The copy has its sizes, temporary file name and StartMode reset.
void TMFDLoad::RedownloadSelected() {
    const std::vector<int32_t> ids = SelectedJobIDs();
    if (ids.empty()) return;
    if (RunningShown()) {
        // In the running list the job starts again from nothing where it stands.
        for (int32_t id : ids) g_.ReDownload(id);
        ReloadRows();
        return;
    }
    // A stored job: its files go (the completed one to the trash) and a fresh copy
    // joins the running list.
    TJobList jobs;
    if (TQNIndexData* c = g_.Store().FindClass(shownClass_)) g_.Store().LoadClassJobList(*c, jobs);
    std::vector<std::unique_ptr<TDLMangeData>> copies;
    std::vector<int32_t> taken;
    for (int32_t id : ids) {
        for (auto& job : jobs) {
            if (!job->Data || job->Data->JobID != id) continue;
            // A job without an address (an imported file) has nothing to fetch again;
            // it stays as it is.
            TURLInfo info;
            if (!IsDownloadKind(AnalyseURL(job->Data->URL, info))) continue;
            taken.push_back(id);
            auto copy = NewDLMangeData();
            CopyDLMangeData(*job->Data, *copy, false);
            copy->DoneSize = 0;
            copy->FileSize = 0;
            copy->TempFileName.clear();
            copy->StartMode = 0;
            copies.push_back(std::move(copy));
        }
    }
    TMoveJobsOptions forGood;
    forGood.DeletePartial = true;
    forGood.DeleteCompleted = true;
    // Only jobs that got a copy are moved out, with their partial and completed files deleted,
    // before the copies are added.
    const TMoveJobsResult r = g_.MoveJobs(shownClass_, taken, 0, forGood);
    std::vector<const TDLMangeData*> records;
    for (const auto& copy : copies) records.push_back(copy.get());
    g_.AddNewJobs(records, false);
    ReloadRows();
    ReportMove(r);
}

// ---- category commands ----

bool TMFDLoad::ClassCanMoveOrDelete() const {
    // Only existing categories with IDs of 10000 or more can be moved or deleted.
    return focusedClass_ >= 10000 && g_.Store().FindClass(focusedClass_) != nullptr;
}

void TMFDLoad::OpenClassDir() {
    const TQNIndexData* c = g_.Store().FindClass(focusedClass_);
    if (c && OpenPath) OpenPath(c->SavePath);
}

void TMFDLoad::MoveClass() {
    const int32_t id = focusedClass_;
    const TQNIndexData* c = g_.Store().FindClass(id);
    if (!ClassCanMoveOrDelete() || !c) return;
    TClassDialogArgs args;
    args.Mode = TClassDialogMode::ClassMove;
    args.Classes = ClassItemsOf(g_.Store());
    args.SelectedID = id;
    args.Name = c->Caption;
    args.Dir = c->SavePath;
    if (!prompts_.ClassDialog(args)) return;
    TMainLocks locks(g_, {4, 3});
    // Choosing no parent passes 0 as the new parent.
    const int32_t parent = args.NoParent ? 0 : args.SelectedID;
    if (!MoveCategory(g_.Store(), id, parent)) {
        prompts_.Inform(kMsgCannotMove);
        return;
    }
    ReloadClassTree();
}

// After confirmation and under locks 4 and 3, the view first switches to the deleted category if
// the shown category is the one being deleted or lies inside it. When the delete succeeds, focus
// follows the shown category.
void TMFDLoad::DeleteClass() {
    const int32_t id = focusedClass_;
    if (!ClassCanMoveOrDelete()) return;
    if (!prompts_.Confirm(kAskDeleteClass)) return;
    TMainLocks locks(g_, {4, 3});
    // The view leaves the category first: its rows must not outlive it.
    const TQNIndexData* c = g_.Store().FindClass(id);
    const TQNIndexData* shown = g_.Store().FindClass(shownClass_);
    if (c && shown && c->Node && shown->Node && TQNCategoryTree::IsWithin(shown->Node, c->Node))
        ShowClass(kDeletedClassID, true);
    if (!DeleteCategory(g_, id)) {
        prompts_.Inform(kMsgCannotMove);
        return;
    }
    focusedClass_ = shownClass_;
    ReloadClassTree();
    if (shownClass_ == kDeletedClassID) ReloadRows();
}

// The dialog runs under locks 4 and 3. The caption changes only for IDs of 1000 or more. The same
// folder, or the root, is saved directly. A new folder asks whether subcategories change and files
// move; cancelling that keeps only the new name.
void TMFDLoad::ClassProperties() {
    const int32_t id = focusedClass_;
    TQNIndexData* c = g_.Store().FindClass(id);
    if (!c) return;
    TMainLocks locks(g_, {4, 3});
    TClassDialogArgs args;
    args.Mode = TClassDialogMode::Properties;
    args.EditedID = id;
    args.SelectedID = id;
    args.Name = c->Caption;
    args.Dir = c->SavePath;
    args.NoParentVisible = false;
    args.Stats = ClassStatsOf(g_, id);
    if (!prompts_.ClassDialog(args)) return;
    c = g_.Store().FindClass(id);  // the tree may have changed while the dialog was open
    if (!c) return;
    if (id >= 1000) c->Caption = args.Name;
    if (args.Dir == c->SavePath || c == g_.RootNode()) {
        c->SavePath = args.Dir;
        g_.Store().SaveTree();
        ReloadClassTree();
        return;
    }
    bool changeSub = true, moveFiles = true;
    if (!prompts_.MoveAskDialog(changeSub, moveFiles)) {
        // The new name stays; the directory does not change.
        g_.Store().SaveTree();
        ReloadClassTree();
        return;
    }
    c->SavePath = args.Dir;
    bool partial = false;
    ChangeClassDir(g_.Store(), *c, args.Dir, moveFiles, changeSub, partial);
    // Set again after the change, so the stored folder ends as args.Dir whatever ChangeClassDir
    // left behind.
    c->SavePath = args.Dir;
    g_.Store().SaveTree();
    ShowClass(shownClass_, true);
    if (partial) prompts_.Inform(kMsgPartialMoveFailedDir);
    ReloadClassTree();
}

} // namespace tq
