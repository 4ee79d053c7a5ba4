/*
 * Supplies gtest doubles for driving the window controllers: TScriptedPrompts takes one queued
 * TStep per question and checks its kind, TRecordingMainView and TRecordingFrameView store what
 * they are told in public fields, and TFakeDrivers builds TFakeDriver objects through its factory
 * and indexes them by job ID. A test queues answers with the Expect methods before acting, then
 * moves a job forward by calling Progress, Complete or End on the driver that Live returns. Every
 * queued step must be used by the end of the test, because the prompts' destructor fails on any
 * step left over.
 */
#pragma once
// Fakes for the window's controllers: the user's answers scripted in order (each
// expected question by its exact text; anything unexpected fails the test), a window
// and a download pane that record what they are told, and job drivers that download
// only when the test says so.

#include "download/GloatData.h"
#include "ui/MainFm.h"
#include "ui/MainFrameDownLoad.h"
#include "ui/OptionForm.h"
#include "ui/UiServices.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tq::test {

// ---- the user ----

class TScriptedPrompts : public TUserPrompts {
public:
    using TJobFill = std::function<bool(TDLMangeData&, const TJobDialogArgs&)>;
    using TClassFill = std::function<bool(TClassDialogArgs&)>;
    using TTicksFill = std::function<bool(bool&, bool&)>;
    using TFindFill = std::function<bool(TFindArgs&)>;
    using TExportFill = std::function<bool(TExportArgs&)>;
    using THistoryFill = std::function<bool(const std::vector<TUrlHistoryLine>&)>;
    using TTextFill = std::function<bool(std::string&)>;

    // Each Expect call is one answer the code under test must use up; any that are left fail the
    // test, and Pending lists them.
    ~TScriptedPrompts() override { EXPECT_TRUE(steps_.empty()) << "unanswered: " << Pending(); }

    void ExpectConfirm(const std::string& text, bool yes) { Add("confirm", text, yes); }
    void ExpectInform(const std::string& text) { Add("inform", text, true); }
    // Only kAnswerYes is stored as yes; any other answer is replayed by AskBox as kAnswerNo.
    void ExpectAskBox(const std::string& text, int answer) { Add("askbox", text, answer == kAnswerYes); }
    void ExpectCountdown(const std::string& action, bool confirm) { Add("countdown", action, confirm); }
    // The dialog steps keep their callback in the matching TStep field; the callback fills in the
    // arguments, and its return value becomes the dialog's result.
    void ExpectJobDialog(TJobFill fill) { Add("job", "", true).Job = std::move(fill); }
    void ExpectClassDialog(TClassFill fill) { Add("class", "", true).Class = std::move(fill); }
    void ExpectMoveAsk(TTicksFill fill) { Add("moveask", "", true).Ticks = std::move(fill); }
    void ExpectDeleteAsk(TTicksFill fill) { Add("deleteask", "", true).Ticks = std::move(fill); }
    void ExpectFind(TFindFill fill) { Add("find", "", true).Find = std::move(fill); }
    void ExpectExport(TExportFill fill) { Add("export", "", true).Export = std::move(fill); }
    void ExpectHistory(THistoryFill fill) { Add("history", "", true).History = std::move(fill); }
    // An empty path scripts a cancelled chooser: the stored answer is false, so ChooseFolder
    // leaves dir untouched. ExpectOpenFile works the same way.
    void ExpectFolder(const std::string& dir) { Add("folder", dir, !dir.empty()); }
    void ExpectOpenFile(const std::string& file) { Add("openfile", file, !file.empty()); }

    bool Done() const { return steps_.empty(); }
    // Lists the steps still queued, as kind(text) in order, for failure messages.
    std::string Pending() const {
        std::string s;
        for (const auto& step : steps_) s += step.Kind + "(" + step.Text + ") ";
        return s;
    }

    bool Confirm(const std::string& text) override { return Take("confirm", &text).Answer; }
    void Inform(const std::string& text) override { Take("inform", &text); }
    // The don't-ask-again tick is always reported as cleared for every scripted AskBox.
    int AskBox(const std::string& text, int, bool& dontAskAgain) override {
        dontAskAgain = false;
        return Take("askbox", &text).Answer ? kAnswerYes : kAnswerNo;
    }
    // A step of the wrong kind has no Job callback, so the dialog reports a cancel after Take has
    // already flagged the mismatch.
    bool JobDialog(TDLMangeData& record, const TJobDialogArgs& args) override {
        TStep s = Take("job", nullptr);
        return s.Job ? s.Job(record, args) : false;
    }
    bool ClassDialog(TClassDialogArgs& args) override {
        TStep s = Take("class", nullptr);
        return s.Class ? s.Class(args) : false;
    }
    bool MoveAskDialog(bool& a, bool& b) override {
        TStep s = Take("moveask", nullptr);
        return s.Ticks ? s.Ticks(a, b) : false;
    }
    bool DeleteAskDialog(bool& a, bool& b) override {
        TStep s = Take("deleteask", nullptr);
        return s.Ticks ? s.Ticks(a, b) : false;
    }
    bool FindDialog(TFindArgs& args) override {
        TStep s = Take("find", nullptr);
        return s.Find ? s.Find(args) : false;
    }
    bool ExportDialog(TExportArgs& args) override {
        TStep s = Take("export", nullptr);
        return s.Export ? s.Export(args) : false;
    }
    bool UrlHistoryWindow(const std::vector<TUrlHistoryLine>& lines) override {
        TStep s = Take("history", nullptr);
        return s.History ? s.History(lines) : false;
    }
    bool CloseCountdown(int, const std::string& actionText) override {
        return Take("countdown", &actionText).Answer;
    }
    bool PasswordDialog(std::string&) override { return Take("password", nullptr).Answer; }
    bool ChooseFolder(std::string& dir) override {
        TStep s = Take("folder", nullptr);
        if (s.Answer) dir = s.Text;
        return s.Answer;
    }
    bool ChooseOpenFile(std::string& file) override {
        TStep s = Take("openfile", nullptr);
        if (s.Answer) file = s.Text;
        return s.Answer;
    }
    bool ChooseSaveFile(const std::string&, std::string&) override { return Take("savefile", nullptr).Answer; }
    // The scripted URL list replaces urls only on a yes answer; ExpectBatch turns an empty list
    // into a cancel.
    bool BatchDialog(std::vector<std::string>& urls) override {
        TStep s = Take("batch", nullptr);
        if (s.Answer) urls = s.List;
        return s.Answer;
    }
    // With no callback, as on a kind mismatch, no links are chosen and false is returned.
    bool LinkPicker(const std::vector<TPageLink>& links, const std::string&, std::vector<std::string>& chosen) override {
        TStep s = Take("links", nullptr);
        if (s.Links) return s.Links(links, chosen);
        return false;
    }
    // The wizard's Text carries the mode flag: ExpectWizard stores "changed" there, and only that
    // exact text sets ModeChanged.
    TWizardResult FunctionWizard() override {
        TStep s = Take("wizard", nullptr);
        TWizardResult r;
        r.Saved = s.Answer;
        r.ModeChanged = s.Text == "changed";
        return r;
    }
    // Welcome is never scripted and only counts calls in welcomes, so it uses up no step and does
    // not run WhileOpen.
    void Welcome() override { ++welcomes; }
    void About() override { Take("about", nullptr); }
    // The fill callback may edit the result even when the step's answer is false, so a cancelled
    // options dialog can still hand back changed values.
    bool OptionsDialog(TOptionResult& result) override {
        TStep s = Take("options", nullptr);
        if (s.Options) s.Options(result);
        return s.Answer;
    }
    int welcomes = 0;

    void ExpectBatch(std::vector<std::string> urls) { Add("batch", "", !urls.empty()).List = std::move(urls); }
    void ExpectLinkPicker(std::function<bool(const std::vector<TPageLink>&, std::vector<std::string>&)> fill) {
        Add("links", "", true).Links = std::move(fill);
    }
    void ExpectWizard(bool saved, bool modeChanged) { Add("wizard", modeChanged ? "changed" : "", saved); }
    void ExpectOptions(bool confirmed, std::function<void(TOptionResult&)> fill) {
        Add("options", "", confirmed).Options = std::move(fill);
    }

    // Runs between the question and its answer, as the window's timers do while a
    // modal dialog is open.
    std::function<void()> WhileOpen;

private:
    // One queued answer. Kind must match the question asked. Text is the expected question for
    // message kinds, or the returned path for choosers. Each Expect method sets at most one
    // callback field.
    struct TStep {
        std::string Kind, Text;
        bool Answer = false;
        TJobFill Job;
        TClassFill Class;
        TTicksFill Ticks;
        TFindFill Find;
        TExportFill Export;
        THistoryFill History;
        std::vector<std::string> List;
        std::function<bool(const std::vector<TPageLink>&, std::vector<std::string>&)> Links;
        std::function<void(TOptionResult&)> Options;
    };
    // Returns the queued step so the Expect methods can attach their callback; a deque's push_back
    // keeps references to existing elements valid, and the reference is used at once.
    TStep& Add(const std::string& kind, const std::string& text, bool answer) {
        TStep step;
        step.Kind = kind;
        step.Text = text;
        step.Answer = answer;
        steps_.push_back(std::move(step));
        return steps_.back();
    }
    TStep Take(const std::string& kind, const std::string* text) {
        // WhileOpen runs before the queue is checked, so timer work a test injects happens even
        // when the question is unexpected.
        if (WhileOpen) WhileOpen();
        if (steps_.empty()) {
            ADD_FAILURE() << "unexpected " << kind << (text ? ": " + *text : std::string());
            // A default step answers false and has no callbacks, so every dialog behaves as if
            // cancelled.
            return TStep{};
        }
        TStep s = std::move(steps_.front());
        steps_.pop_front();
        EXPECT_EQ(s.Kind, kind) << "asked " << kind << (text ? ": " + *text : std::string());
        // Only message-style questions compare text; for choosers and dialogs the step's Text is
        // not a question and is never compared.
        if (text && (kind == "confirm" || kind == "inform" || kind == "askbox" || kind == "countdown")) {
            EXPECT_EQ(s.Text, *text);
        }
        return s;
    }
    std::deque<TStep> steps_;
};

// ---- the window ----

class TRecordingMainView : public TMainView {
public:
    // Records hide and restore in calls, in order, and tracks visibility so WindowVisible reflects
    // the last of them; the other overrides only set or count fields.
    void RestoreWindow() override { visible = true; calls.push_back("restore"); }
    void HideWindow() override { visible = false; calls.push_back("hide"); }
    bool WindowVisible() const override { return visible; }
    void SetRefreshTimer(bool on) override { refreshTimer = on; }
    void StartCloseTimer() override { closeTimerStarts++; }
    void PostCloseRequest() override { closeRequests++; }
    void QuitApplication() override { quit = true; }
    void SetClipboardText(const std::string& text) override { clipboard = text; }
    std::string ClipboardText() const override { return clipboard; }
    void OpenPath(const std::string& path) override { opened.push_back(path); }
    void ShowDownloadPane() override {}
    void ApplyViewOptions() override { viewApplied++; }
    void ApplyFontAndColours() override { coloursApplied++; }
    void ShowDropWindow(bool show) override { dropShown = show; }
    void SetActivity(bool a) override { active = a; }
    void ShowSpeed(int64_t bps) override { speeds.push_back(bps); }
    void SetDropProgress(int percent) override { dropPercent = percent; }
    void Notify(const std::string& summary, const std::string& body) override { notes.push_back(summary + ":" + body); }
    void InhibitSleep(bool on) override { inhibit = on; }

    bool visible = true, refreshTimer = false, quit = false, dropShown = false, active = false, inhibit = false;
    int closeTimerStarts = 0, closeRequests = 0, viewApplied = 0, coloursApplied = 0, dropPercent = 0;
    std::string clipboard;
    std::vector<std::string> calls, opened, notes;
    std::vector<int64_t> speeds;
};

// ---- the download pane ----

class TRecordingFrameView : public TDownloadFrameView {
public:
    void ShowClassTree(const TClassItems& items, int32_t selectedID) override {
        tree = items;
        treeSelected = selectedID;
    }
    // Each Begin must be closed by its End before another Begin; a nested Begin fails the test
    // through inChange.
    void BeginResetRows() override { EXPECT_FALSE(inChange); inChange = true; }
    // Resets and removals drop the selection and focus, because the rows they pointed to may be
    // gone; insertions keep them.
    void EndResetRows() override { inChange = false; resets++; selected.clear(); focused = -1; }
    void BeginInsertRows(int, int) override { EXPECT_FALSE(inChange); inChange = true; }
    void EndInsertRows() override { inChange = false; inserts++; }
    void BeginRemoveRows(int, int) override { EXPECT_FALSE(inChange); inChange = true; }
    void EndRemoveRows() override { inChange = false; removes++; selected.clear(); focused = -1; }
    // Every changed row is appended, so a row changed twice shows up twice.
    void RowChanged(int row) override { changed.push_back(row); }
    std::vector<int> SelectedRows() const override { return selected; }
    int FocusedRow() const override { return focused; }
    void SetSelection(const std::vector<int>& rows, int f) override { selected = rows; focused = f; }
    void ShowDetailPane(TDetailPane p) override { pane = p; }
    void SetConnectionNodes(int count) override { connectionNodes = count; }
    int SelectedConnectionNode() const override { return connectionNode; }
    // A connectionNode of -1 stands for the graph node being selected, which is also its starting
    // value.
    void SelectGraphNode() override { connectionNode = -1; }
    void SetBlockView(const std::vector<uint8_t>& map) override { blockView = map; }
    void ClearLog() override { log.clear(); }
    // Log lines build up across calls until ClearLog.
    void AppendLog(const std::vector<TLogLine>& lines) override { log.insert(log.end(), lines.begin(), lines.end()); }
    void SetDetails(const std::vector<std::pair<std::string, std::string>>& items) override { details = items; }
    void FrameGone() override { gone = true; }

    // Test-side helper that sets the selection as a user's click would, focusing the first row, or
    // none (-1) when rows is empty.
    void Select(std::vector<int> rows) {
        selected = rows;
        focused = rows.empty() ? -1 : rows.front();
    }

    TClassItems tree;
    int32_t treeSelected = 0;
    bool inChange = false, gone = false;
    int resets = 0, inserts = 0, removes = 0;
    std::vector<int> changed, selected;
    int focused = -1;
    TDetailPane pane = TDetailPane::Graph;
    int connectionNodes = 0, connectionNode = -1;
    std::vector<uint8_t> blockView;
    std::vector<TLogLine> log;
    std::vector<std::pair<std::string, std::string>> details;
};

// ---- job drivers ----

struct TFakeDrivers;

// Stands in for a download worker; no thread runs, and the job record changes only when the test
// calls Progress, Complete or End.
class TFakeDriver : public TJobDriver {
public:
    TFakeDriver(TDLMangeData& job, TFakeDrivers& world);
    ~TFakeDriver() override;
    void Configure(TDriverSettings) override {}
    bool OpenJob(int, bool) override { return true; }
    void StartThread() override;
    void StopAll() override;
    // A driver that was never started counts as ended, so only StartThread makes it look busy.
    bool Ended() const override { return !started || ended; }
    bool AllIdle() const override { return idle; }
    std::vector<uint8_t> CopyBlockMap() const override { return map; }
    std::vector<std::vector<std::string>> CopyConnLogs() const override { return logs; }

    // The worker's side, under the record's Lock as the real one.
    void Progress(int64_t done, int64_t size);
    void Complete();
    void End();

    TDLMangeData& job;
    TFakeDrivers& world;
    bool started = false, ended = false, idle = true;
    std::vector<uint8_t> map;
    std::vector<std::vector<std::string>> logs;
};

// Registry of live fake drivers by JobID; the factory captures this, so a TFakeDrivers must
// outlive every driver it creates.
struct TFakeDrivers {
    std::map<int32_t, TFakeDriver*> live;
    // When false, StopAll does nothing, so the job stays running until the test calls End.
    bool endOnStop = true;
    TDriverFactory Factory() {
        return [this](TDLMangeData& job, const std::string&) { return std::make_unique<TFakeDriver>(job, *this); };
    }
    // Throws std::runtime_error when no driver is registered for the ID, for example after that
    // driver was destroyed.
    TFakeDriver& Live(int32_t id) {
        auto it = live.find(id);
        if (it == live.end()) throw std::runtime_error("no driver for job " + std::to_string(id));
        return *it->second;
    }
};

// Registers under the job's ID, replacing any earlier driver for the same job.
inline TFakeDriver::TFakeDriver(TDLMangeData& j, TFakeDrivers& w) : job(j), world(w) { world.live[job.JobID] = this; }
// Unregisters only if the entry still points here, so destroying an old driver does not remove a
// newer one made for the same job.
inline TFakeDriver::~TFakeDriver() {
    auto it = world.live.find(job.JobID);
    if (it != world.live.end() && it->second == this) world.live.erase(it);
}
inline void TFakeDriver::StartThread() {
    started = true;
    idle = false;
}
inline void TFakeDriver::StopAll() {
    if (!world.endOnStop) return;
    End();
}
// Writes under the record's recursive mutex, so the done and total sizes change together for any
// reader that takes the same lock.
inline void TFakeDriver::Progress(int64_t done, int64_t size) {
    std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
    job.DoneSize = done;
    job.FileSize = size;
    job.ActiveCount = 1;
}
// Marks success: DoneSize is set to FileSize, so the size from the last Progress call becomes the
// final size, and the driver turns ended and idle.
inline void TFakeDriver::Complete() {
    std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
    job.DoneSize = job.FileSize;
    job.Completed = 1;
    job.Running = 0;
    job.ThreadEnded = 1;
    ended = true;
    idle = true;
}
// Like Complete, but it sets neither Completed nor the sizes, which leaves the job ended but not
// completed.
inline void TFakeDriver::End() {
    std::lock_guard<std::recursive_mutex> g(job.Lock.Mutex);
    job.Running = 0;
    job.ThreadEnded = 1;
    ended = true;
    idle = true;
}

} // namespace tq::test
