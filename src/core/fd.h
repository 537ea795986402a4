#pragma once
// The one owner of a file descriptor, and the whole-buffer write every file and socket uses.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace ql {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // The result of close(2): a write may only fail here (on some file systems).
    int close();

private:
    int fd_;
};

// Writes every byte, again after EINTR: the OS error text, or "failed to write whole buffer" when
// the descriptor takes nothing. A closed socket peer is an error (EPIPE), never a signal.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void> write_all(int fd, std::string_view bytes);

// Reads fd to its end (again after EINTR); the OS error text on failure. The read buffer is
// wiped, as key files pass through here.
Result<std::string> read_all(int fd, std::size_t size_hint = 0);

} // namespace ql
