/*
 * Holds an exclusive flock on a named lock file through a descriptor that each object opens for
 * itself, and fd_ being non-negative is the only sign that the lock is held. Lock opens the file
 * and then either blocks in flock or polls it with non-blocking tries and growing naps until a
 * deadline. Unlock and the destructor close the descriptor, and moves hand the descriptor over,
 * leaving -1 behind.
 */
#include "platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tq {

TFileLock::TFileLock(std::string fileName) : fileName_(std::move(fileName)) {}

TFileLock::~TFileLock() { Unlock(); }

// The moved-from object ends with fd_ at -1, so its destructor's Unlock does nothing and the lock
// stays with this object.
TFileLock::TFileLock(TFileLock&& other) noexcept
    : fileName_(std::move(other.fileName_)), error_(std::move(other.error_)),
      fd_(std::exchange(other.fd_, -1)) {}

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
    if (this != &other) {
        // Releases any lock this object holds before taking over the other's, so its descriptor is
        // not leaked.
        Unlock();
        fileName_ = std::move(other.fileName_);
        error_ = std::move(other.error_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool TFileLock::Lock(std::optional<std::chrono::milliseconds> timeout) {
    // Returns before reopening, because a second descriptor of the same file would block on this
    // object's own flock.
    if (fd_ >= 0) return true;
    error_.clear();
    // O_NOFOLLOW: a planted link must not make us create or lock a file elsewhere.
    const int fd = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = "cannot open the lock file \"" + fileName_ + "\": " + std::strerror(errno);
        return false;
    }
    int rc;
    if (!timeout) {
        // A signal (EINTR) restarts the blocking wait; any other failure leaves rc nonzero with
        // errno set.
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    } else {
        // Holders keep the lock for a few milliseconds: short naps, growing to 20 ms.
        const auto deadline = std::chrono::steady_clock::now() + *timeout;
        auto nap = std::chrono::microseconds(200);
        for (;;) {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
            // Any error other than contention or interruption ends the loop at once and is
            // reported with its own text.
            if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                // Marks the exit as a time-out so the report below names the wait; a zero timeout
                // gets here after its single try.
                errno = EWOULDBLOCK;
                break;
            }
            std::this_thread::sleep_for(nap);
            // Naps run 200, 400, 800, 1600 µs and so on, then stay at 20 ms; the last nap can pass
            // the deadline by up to one nap.
            nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(20));
        }
    }
    if (rc != 0) {
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            char waited[32];
            // Shows the wait in seconds with one decimal, e.g. 1500 ms gives "1.5 s".
            std::snprintf(waited, sizeof waited, "%.1f s", timeout ? double(timeout->count()) / 1000 : 0.0);
            error_ = "\"" + fileName_ + "\" stays locked by another program (waited " + waited + ")";
        } else {
            error_ = "cannot lock \"" + fileName_ + "\": " + std::strerror(err);
        }
        return false;
    }
    fd_ = fd;
    return true;
}

void TFileLock::Unlock() {
    if (fd_ < 0) return;
    // Closing the only descriptor of the open file releases the flock.
    ::close(fd_);
    fd_ = -1;
}

} // namespace tq
