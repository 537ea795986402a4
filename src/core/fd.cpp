/*
 * Closes descriptors and moves whole buffers through them, retrying interrupted calls and
 * returning other failures as the OS error text. The span overload of write_all only views its
 * bytes as text for the other one.
 */
#include "core/fd.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "core/os_error.h"
#include "core/wipe.h"

namespace ql {

int Fd::close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    // Cleared even when ::close fails, so a second call does nothing and returns 0.
    fd_ = -1;
    return r;
}

Result<void> write_all(int fd, std::string_view bytes) {
    bool socket = true;
    while (!bytes.empty()) {
        // send() on a socket, so that a peer gone away is EPIPE rather than SIGPIPE.
        ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
        // The first send on a pipe or file fails with ENOTSOCK; this same pass and later ones then
        // use ::write.
        if (n < 0 && socket && errno == ENOTSOCK) socket = false;
        if (!socket) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        if (n == 0) return err("failed to write whole buffer");
        // After a short write of 4 of 10 bytes, the loop goes on with the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_all(int fd, std::size_t size_hint) {
    std::string bytes;
    if (size_hint > 0) bytes.reserve(size_hint);
    constexpr std::size_t kChunk = 65536;
    char buffer[kChunk];
    struct WipeBuffer {
        char* p;
        // Runs on the error return too, so no read data stays on the stack.
        ~WipeBuffer() { wipe_bytes(p, kChunk); }
    } wipe{buffer};
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace ql
