#pragma once
// TMFDLoad: the download pane's logic. The category tree, the job list of the shown
// category, the detail area of the selected job (block graph, per-connection logs, or
// the details of a stored job), the 200-ms refresh, and the job and category commands
// the main window forwards here.
//
// The list shows snapshots: rows are copies of job records taken under each record's
// Lock, so the widgets never touch a record or its lock. Commands hold job IDs, never
// entries, across anything that may let the refresh timer run (a modal dialog), and
// look the jobs up again afterwards. Everything runs on the main thread.

#include "config/TQnOption.h"
#include "download/GloatData.h"
#include "platform/Desktop.h"
#include "ui/UiServices.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq {

// Texts of the frame.
inline constexpr const char* kGraphNodeCaption = "图表/日志";
inline constexpr const char* kConnNodePrefix = "Job ";
inline constexpr const char* kAskMoveWithFiles = "连同文件一起移动吗？";
inline constexpr const char* kAskDeleteClass = "您确信要删除选中的类别吗？";
inline constexpr const char* kMsgPartialMoveFailedDir = "部分文件没有移动";

enum class TDetailPane { Graph, Log, Details };

// Colours of a log line, by the first character of the stored line.
enum class TLogColour { Black, Blue, Red, Green };

struct TLogLine {
    TLogColour Colour = TLogColour::Black;
    std::string Text;
};

// A stored log line as the log view shows it: the kind mark chooses the colour, then it
// is replaced by a blank and the line trimmed.
TLogLine LogLineForDisplay(const std::string& stored);

// The "项目" / "值" pairs of a stored job (a category other than the running one).
std::vector<std::pair<std::string, std::string>> JobDetailItems(const TJobSnapshot& job);

// What the frame asks of its widgets.
class TDownloadFrameView {
public:
    virtual ~TDownloadFrameView() = default;
    // The category tree, rebuilt whole after any change of it (it is small).
    virtual void ShowClassTree(const TClassItems& items, int32_t selectedID) = 0;
    // The job list. Its rows live in the frame (RowCount, RowJob); the view is told
    // before and after each change of them, as a list model must be.
    virtual void BeginResetRows() = 0;
    virtual void EndResetRows() = 0;
    virtual void BeginInsertRows(int first, int last) = 0;
    virtual void EndInsertRows() = 0;
    virtual void BeginRemoveRows(int first, int last) = 0;
    virtual void EndRemoveRows() = 0;
    virtual void RowChanged(int row) = 0;
    // Selected rows (ascending) and the focused row (-1: none).
    virtual std::vector<int> SelectedRows() const = 0;
    virtual int FocusedRow() const = 0;
    virtual void SetSelection(const std::vector<int>& rows, int focused) = 0;
    // The detail area: one pane at a time.
    virtual void ShowDetailPane(TDetailPane pane) = 0;
    // "Job 0" ... "Job n-1" under the first node "图表/日志".
    virtual void SetConnectionNodes(int count) = 0;
    // The selected connection node, or -1 for the graph node (or none).
    virtual int SelectedConnectionNode() const = 0;
    virtual void SelectGraphNode() = 0;
    virtual void SetBlockView(const std::vector<uint8_t>& map) = 0;
    virtual void ClearLog() = 0;
    virtual void AppendLog(const std::vector<TLogLine>& lines) = 0;
    virtual void SetDetails(const std::vector<std::pair<std::string, std::string>>& items) = 0;
    // The controller is going: the view lets go of its rows before they are freed.
    virtual void FrameGone() = 0;
};

class TMFDLoad {
public:
    TMFDLoad(TGloatData& g, TQNoption& options, TUserPrompts& prompts, TDesktopServices& desktop,
             TDownloadFrameView& view);
    ~TMFDLoad();
    TMFDLoad(const TMFDLoad&) = delete;
    TMFDLoad& operator=(const TMFDLoad&) = delete;

    // The main window's clipboard writes (it remembers them as its own).
    std::function<void(const std::string&)> SetClipboard;
    // A job's file opened with the desktop's default program.
    std::function<void(const std::string& path)> OpenPath;
    // The main window's new-category command (shared with its menu).
    std::function<void()> NewCategoryCommand;
    // A job of the running list has completed or failed (notifications).
    std::function<void(const TJobSnapshot& job)> JobCompleted;
    std::function<void(const TJobSnapshot& job)> JobFailed;

    // ---- set-up and the category tree ----
    void SetUpFrame();
    // Rebuilds the tree view from the store, keeping the shown category selected.
    void ReloadClassTree();
    // Shows a category's jobs (a click on its node); nothing when it is shown already
    // unless forced. Unknown IDs show the running category.
    void ShowClass(int32_t classID, bool force = false);
    int32_t ShownClass() const { return shownClass_; }
    bool RunningShown() const;
    std::string ShownClassCaption() const;

    // ---- the 200-ms refresh ----
    void TimerViewReNewTimer(uint32_t nowTick);
    // The clock of the last refresh (the elapsed column counts up to it).
    uint32_t NowTick() const { return nowTick_; }

    // ---- the job list ----
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // The snapshot a row shows; null outside the list.
    const TJobSnapshot* RowJob(int row) const;
    // The row of a job, or -1.
    int RowOf(int32_t id) const;
    std::vector<int32_t> SelectedJobIDs() const;
    int32_t FocusedJobID() const;
    // The focused job's snapshot (false when none).
    bool FocusedJob(TJobSnapshot& out) const;
    // Selects these jobs (those shown) and focuses the first.
    void SelectJobs(const std::vector<int32_t>& ids);
    // A click on the list (ShowNow, not keeping the selection).
    void SelectJobRow(bool showNow, bool keepSelection);
    // A new job was added to the running list.
    void JobAdded(int32_t jobID);
    // Rows of the shown category again from the store (after moves and deletions).
    void ReloadRows();
    // A header click: sorts by the column, then toggles the direction.
    void HeaderClicked(int column);
    bool SortDescending() const { return sortDescending_; }
    // Double click: opens a completed job's file.
    void RowActivated(int row);

    // ---- the detail area ----
    int32_t SelectedJob() const { return selectedJob_; }
    void UpdateJobDetail();
    // A click on the detail tree: -1 the graph node, else a connection node.
    void DetailNodeClicked(int connection);
    // "停止" / "重新开始" of the detail tree's menu.
    void StopConnection();
    void RestartConnection();
    bool ConnectionCommandsEnabled() const;

    // ---- job commands ----
    void MoveSelectedUp(bool toTop);
    void MoveSelectedDown(bool toBottom);
    // "移动": the category picker, the files question, the move.
    void MoveSelectedJobs();
    // Jobs dragged onto a category of the tree.
    void DropJobsOnClass(const std::vector<int32_t>& jobIDs, int32_t targetID);
    // "输出": copies the completed selected jobs' files into a chosen folder.
    void CopyCompletedFiles();
    void CopyCompletedFilesTo(const std::string& dir);
    // "输出网址到剪贴板".
    void CopySelectedURL();
    // "重新下载" (after the main window's question).
    void RedownloadSelected();
    // "删除": into "已经删除", or for good from there (after the deletion question).
    void DeleteSelected();

    // ---- category commands (the tree's menu) ----
    int32_t FocusedClass() const { return focusedClass_; }
    void SetFocusedClass(int32_t id) { focusedClass_ = id; }
    void OpenClassDir();
    void MoveClass();
    void DeleteClass();
    void ClassProperties();
    bool ClassCanMoveOrDelete() const;

    // Shows a move result's messages.
    void ReportMove(const TMoveJobsResult& r);

private:
    void RebuildRowIndex();
    void SetRows(std::vector<TJobSnapshot> rows);
    void OnJobChanged(TJobData& job);
    void OnJobFiled(int32_t jobID, int32_t classID);
    void ResetDetail();
    void ShowWholeLog(int connection);
    void AppendNewLogLines(TJobData& job, int connection);
    void AddLogLines(const std::vector<std::string>& stored);
    void RefreshSelectedBlockView(TJobData& job);
    void RestoreSelection(const std::vector<int32_t>& ids, int32_t focus);
    std::vector<int32_t> RunningOrder() const;

    TGloatData& g_;
    TQNoption& options_;
    TUserPrompts& prompts_;
    TDesktopServices& desktop_;
    TDownloadFrameView& view_;

    int32_t shownClass_ = 0;
    int32_t focusedClass_ = 0;
    // What the rows show, in display order: the only copy of a shown category, so a
    // category of 100,000 jobs is held once.
    std::vector<TJobSnapshot> rows_;
    // JobID -> row, built when first asked after the rows changed: a category of
    // 100,000 jobs is shown without it.
    mutable std::unordered_map<int32_t, int> rowIndex_;
    mutable bool rowIndexValid_ = false;
    std::unordered_map<int32_t, int32_t> lastState_;  // running jobs' last seen State
    bool sortDescending_ = false;

    int32_t selectedJob_ = 0;             // SelectedJob, by ID
    int shownConnection_ = -1;            // the connection whose log is shown
    size_t shownLogLines_ = 0;            // lines of that log shown so far
    int logViewLines_ = 0;                // lines in the log view
    bool detailsFilled_ = false;
    uint32_t nowTick_ = 0;
};

} // namespace tq
