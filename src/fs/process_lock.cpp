/*
 * Takes the mutex first and the file lock second, and lets go in the reverse order, so fd_ is
 * changed only by the thread that owns mutex_.
 */
#include "fs/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace ql {

ProcessLock::ProcessLock(std::function<std::filesystem::path()> lock_file) : lock_file_(std::move(lock_file)) {}

Fd ProcessLock::open_lock_file() const {
    const auto path = lock_file_();
    int fd;
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

void ProcessLock::lock() {
    mutex_.lock();
    fd_ = open_lock_file();
    if (fd_.get() < 0) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {}
}

bool ProcessLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    fd_ = open_lock_file();
    // A lock file that cannot be opened still counts as acquired, on the mutex alone; a failed
    // flock gives both back.
    if (fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        fd_.close();
        mutex_.unlock();
        return false;
    }
    return true;
}

void ProcessLock::unlock() {
    fd_.close(); // closing the only descriptor releases the flock
    mutex_.unlock();
}

} // namespace ql
