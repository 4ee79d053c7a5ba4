#pragma once
// An exclusive lock on a lock file (flock), for writers in several processes and
// threads at once: every lock object opens the file itself, so two objects exclude each
// other whether they live in one process or in two. Not re-entrant: one object, or one
// thread, must not ask twice for a lock it holds through another object.

#include <chrono>
#include <optional>
#include <string>

namespace tq {

class TFileLock {
public:
    TFileLock() = default;
    // Remembers the lock file; nothing is opened or locked yet.
    explicit TFileLock(std::string fileName);
    ~TFileLock();  // releases the lock
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    TFileLock(TFileLock&& other) noexcept;
    TFileLock& operator=(TFileLock&& other) noexcept;

    // Takes the lock, creating the file (0600, never through a symbolic link) when it is
    // missing. Without a time-out it waits as long as it takes; with one, it gives up
    // after it (zero: one try). False with Error() set when the file cannot be opened or
    // the time ran out. True at once when this object holds the lock already.
    bool Lock(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void Unlock();
    bool Locked() const { return fd_ >= 0; }
    const std::string& FileName() const { return fileName_; }
    // Why the last Lock failed, in words that name the file.
    const std::string& Error() const { return error_; }

private:
    std::string fileName_;
    std::string error_;
    int fd_ = -1;
};

} // namespace tq
