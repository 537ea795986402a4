#include "sftp/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace ql {

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

Task<Result<std::unique_ptr<LocalFile>>> LocalFile::open_read(asio::thread_pool& pool, std::string path) {
    auto work = [path] () -> Result<int> {
        // Non-blocking open so that a FIFO cannot hang the transfer; reads block again after.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return err(last_os_error_text());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    };
    auto fd = co_await run_blocking(pool, std::move(work));
    const int opened = CO_TRY(std::move(fd));
    co_return std::unique_ptr<LocalFile>(new LocalFile(pool, opened));
}

Task<Result<std::unique_ptr<LocalFile>>> LocalFile::create(asio::thread_pool& pool, std::string path, int mode) {
    auto work = [path, mode]() -> Result<int> {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) return err(last_os_error_text());
        return fd;
    };
    auto fd = co_await run_blocking(pool, std::move(work));
    const int opened = CO_TRY(std::move(fd));
    co_return std::unique_ptr<LocalFile>(new LocalFile(pool, opened));
}

Task<Result<std::string>> LocalFile::read(std::size_t n) {
    auto work = [fd = fd_, n]() -> Result<std::string> {
        std::string out(n, '\0');
        for (;;) {
            const ssize_t got = ::read(fd, out.data(), n);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return err(last_os_error_text());
            out.resize(std::size_t(got));
            return out;
        }
    };
    co_return co_await run_blocking(pool_, std::move(work));
}

Task<Result<void>> LocalFile::write(std::string_view bytes) {
    auto work = [fd = fd_, bytes]() -> Result<void> {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + pos, bytes.size() - pos);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return err(last_os_error_text());
            if (put == 0) return err("write zero");
            pos += std::size_t(put);
        }
        return {};
    };
    co_return co_await run_blocking(pool_, std::move(work));
}

Task<Result<void>> LocalFile::finish() {
    const int fd = std::exchange(fd_, -1);
    auto work = [fd]() -> Result<void> {
        if (fd >= 0 && ::close(fd) != 0) return err(last_os_error_text());
        return {};
    };
    co_return co_await run_blocking(pool_, std::move(work));
}

} // namespace ql
