#include "fs/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ql {

ProcessLock::ProcessLock(std::function<std::filesystem::path()> lock_file) : lock_file_(std::move(lock_file)) {}

int ProcessLock::open_lock_file() const {
    const auto path = lock_file_();
    int fd;
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void ProcessLock::lock() {
    mutex_.lock();
    fd_ = open_lock_file();
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
}

bool ProcessLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    fd_ = open_lock_file();
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
        mutex_.unlock();
        return false;
    }
    return true;
}

void ProcessLock::unlock() {
    if (fd_ >= 0) ::close(fd_); // closing the only descriptor releases the flock
    fd_ = -1;
    mutex_.unlock();
}

} // namespace ql
