#pragma once
// The window's controller on a fresh working folder, with scripted answers, recording
// views and fake drivers; a fake clock drives the timers.

#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFakes.h"
#include "ui/MainFm.h"

#include <cstdlib>
#include <memory>

namespace tq::test {

// A window on a fresh working folder with scripted answers and fake drivers.
class MainFmTest : public ::testing::Test {
protected:
    MainFmTest() : options(tmp.file("registry.db")) {
        ::setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        saveDir = tmp.file("save");
        ForceDirectories(saveDir);
    }

    void Start() {
        main = std::make_unique<TMainFm>(options, desktop, prompts, view, frameView, drivers.Factory());
        main->SetClock([this] { return now; });
        TMainStart start;
        start.DataDir = tmp.file("data");
        start.Pid = 4242;
        ASSERT_TRUE(main->Create(start));
        ASSERT_TRUE(main->FirstShow());
    }
    void Restart() {
        main.reset();
        frameView = TRecordingFrameView();
        Start();
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            now += 200;
            main->RefreshTimer();
        }
    }
    // Adds a job through the new-download command.
    int32_t AddJob(const std::string& url, int startMode = 0) {
        prompts.ExpectJobDialog([&, url, startMode](TDLMangeData& r, const TJobDialogArgs& a) {
            EXPECT_FALSE(a.Editing);
            EXPECT_EQ(a.PresetClassID, kDoneClassID);
            r.URL = url;
            r.FileName = url.substr(url.rfind('/') + 1);
            r.SavePath = saveDir;
            r.StartMode = startMode;
            return true;
        });
        const int before = main->Frame().RowCount();
        main->Execute(TCommand::NewJob);
        EXPECT_EQ(main->Frame().RowCount(), before + 1);
        return main->Frame().RowJob(before)->JobID;
    }
    TGloatData& G() { return main->Manager(); }
    int32_t StateOf(int32_t id) {
        TJobData* j = G().FindJob(id);
        return j ? j->Data->State : -1;
    }
    // Closes as the window does: the close request, the timer's phases, the request again.
    bool CloseCompletely() {
        if (main->CloseQuery()) return true;
        for (int i = 0; i < 200 && !main->ReadyToClose(); ++i) {
            now += 100;
            main->CloseTimer();
        }
        return main->CloseQuery();
    }

    TempDir tmp;
    TQNoption options;
    THeadlessDesktop desktop;
    TScriptedPrompts prompts;
    TRecordingMainView view;
    TRecordingFrameView frameView;
    TFakeDrivers drivers;
    std::unique_ptr<TMainFm> main;
    std::string saveDir;
    uint32_t now = 1000;
};

} // namespace tq::test
