#pragma once
// The worker thread of an FTP session driver, on a TWorkerThread: its event loop carries
// the driver's client and sockets, and OnWork runs pass after pass on it, every
// kPassIntervalMs (keep-alive, watchdog and log are paced by that) and at once when
// PassSoon asks (a command ended: the next one starts without waiting for the timer).
// OnWork returning 1 parks the thread until Resume or a stop.

#include "platform/WorkerThread.h"

#include <atomic>
#include <functional>

namespace tq {

class TFTPThread {
public:
    static constexpr uint32_t kPassIntervalMs = 50;

    TFTPThread() = default;
    ~TFTPThread();  // requests a stop and joins
    TFTPThread(const TFTPThread&) = delete;
    TFTPThread& operator=(const TFTPThread&) = delete;

    // Runs on the thread. Its result 1 parks the thread.
    std::function<int()> OnWork;
    // Turned true by Stop: waits inside a pass (TCustomFtpCli::StopFlag) end at once.
    std::atomic<bool> StopRequested{false};

    void Start();
    // From any thread: a parked thread runs its passes again.
    void Resume();
    // From any thread: the next pass runs as soon as the current event is handled.
    void PassSoon();
    // Cooperative: the current pass ends, waits that pump the loop end, the thread ends.
    void Stop();
    void Join();
    bool Parked() const { return parked_.load(); }
    bool Finished() const { return finished_.load(); }
    // The thread's loop; valid from construction on.
    TEventLoop* Loop() { return &worker_.Loop(); }

private:
    void RunPass();  // on the worker

    TWorkerThread worker_;
    TimerId timer_ = 0;        // worker only
    bool inPass_ = false;      // worker only: a pass runs (its waits pump the loop)
    bool passPosted_ = false;  // worker only
    std::atomic<bool> parked_{false};
    std::atomic<bool> finished_{false};
};

} // namespace tq
