#include "core/fd.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "core/os_error.h"

namespace ql {

int Fd::close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
}

Result<void> write_all(int fd, std::string_view bytes) {
    bool socket = true;
    while (!bytes.empty()) {
        // send() on a socket, so that a peer gone away is EPIPE rather than SIGPIPE.
        ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
        if (n < 0 && socket && errno == ENOTSOCK) socket = false;
        if (!socket) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        if (n == 0) return err("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace ql
