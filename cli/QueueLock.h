#pragma once
// The lock a process holds on the FTP data directory while it works on the transfer
// queue (queue and sync): one process at a time, the others leave the queue alone.

#include "foundation/PathUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace tq::cli {

class TQueueLock {
public:
    // The data directory exists (the lock file lies in it).
    explicit TQueueLock(const std::string& dataDir) {
        fd_ = ::open(JoinLocalPath(dataDir, "QueueData.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~TQueueLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    TQueueLock(const TQueueLock&) = delete;
    TQueueLock& operator=(const TQueueLock&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace tq::cli
