#include "ftp/TFTPThreadUnit.h"

namespace tq {

TFTPThread::~TFTPThread() {
    Stop();
    Join();
}

void TFTPThread::Start() {
    worker_.Start();
    worker_.Post([this] {
        timer_ = worker_.Loop().AddTimer(kPassIntervalMs, [this] { RunPass(); }, true);
        RunPass();
    });
}

void TFTPThread::Resume() {
    worker_.Post([this] {
        parked_ = false;
        RunPass();
    });
}

void TFTPThread::PassSoon() {
    auto schedule = [this] {
        if (passPosted_) return;
        passPosted_ = true;
        worker_.Loop().Post([this] {
            passPosted_ = false;
            RunPass();
        });
    };
    // On the worker itself (a command just ended) one post is enough.
    if (worker_.Loop().IsLoopThread())
        schedule();
    else
        worker_.Post(schedule);
}

void TFTPThread::RunPass() {
    // A pass that waits pumps the loop: the timer must not start another inside it.
    if (inPass_ || parked_ || StopRequested || !OnWork) return;
    inPass_ = true;
    int r = 0;
    try {
        r = OnWork();
    } catch (const std::exception&) {
        r = 0;  // a failing pass does not end the thread
    }
    inPass_ = false;
    if (r == 1 && !StopRequested) parked_ = true;
}

void TFTPThread::Stop() {
    StopRequested = true;
    worker_.Stop();
}

void TFTPThread::Join() {
    worker_.Join();
    finished_ = true;
}

} // namespace tq
