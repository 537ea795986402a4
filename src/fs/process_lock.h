#pragma once
// A lock that serialises a read-modify-write of shared files across threads and across
// processes on one profile (a second window, the headless driver, a script): an in-process mutex,
// then an exclusive flock on a lock file beside the files it guards. Not re-entrant.
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/fd.h"

namespace ql {

class ProcessLock {
public:
    // The lock file is asked for at each acquire (the profile may move between calls).
    explicit ProcessLock(std::function<std::filesystem::path()> lock_file);
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Never fails: when the lock file cannot be opened (its folder is missing, say) only the
    // in-process part is held, and the write that follows reports its own error.
    void lock();
    bool try_lock();
    void unlock();

private:
    Fd open_lock_file() const;

    std::mutex mutex_;
    std::function<std::filesystem::path()> lock_file_;
    Fd fd_; // guarded by mutex_
};

} // namespace ql
