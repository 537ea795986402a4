#include "fs/file_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/os_error.h"
#include "core/wipe.h"

namespace ql {

namespace {

// Why a descriptor that is not a regular file is not read.
std::string not_regular_text(mode_t mode) {
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
}

Error too_large(std::size_t max_bytes) {
    std::string text = max_bytes >= (std::size_t(1) << 20) ? fmt::format("larger than {} MiB", max_bytes >> 20)
                                                            : fmt::format("larger than {} bytes", max_bytes);
    return Error(std::move(text), ErrorKind::TooLarge);
}

} // namespace

Result<std::optional<std::string>> read_regular_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes,
                                                               struct stat* info) {
    // O_NONBLOCK: the open of a pipe does not wait for a writer; it changes nothing for files.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return err(last_os_error_text());
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error_text());
    if (!S_ISREG(st.st_mode)) return err(not_regular_text(st.st_mode));
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return err(too_large(max_bytes));
    if (info) *info = st;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    // The buffer is never grown past its reservation: a key's bytes leave no copy behind in a
    // freed block. One byte more than the cap tells a file that grew while it was read.
    for (;;) {
        if (bytes.size() == bytes.capacity()) {
            if (bytes.size() > max_bytes) {
                wipe_string(bytes);
                return err(too_large(max_bytes));
            }
            std::string larger;
            larger.reserve(std::min(max_bytes + 1, std::max<std::size_t>(bytes.capacity() * 2, 4096)));
            larger.append(bytes);
            wipe_string(bytes);
            bytes = std::move(larger);
        }
        const std::size_t room = std::min(bytes.capacity(), max_bytes + 1) - bytes.size();
        const std::size_t at = bytes.size();
        bytes.resize(at + room);
        const ssize_t n = ::read(fd.get(), bytes.data() + at, room);
        if (n < 0) {
            const int error = errno;
            bytes.resize(at);
            if (error == EINTR) continue;
            wipe_string(bytes);
            return err(os_error_text(error));
        }
        bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
        if (bytes.size() > max_bytes) {
            wipe_string(bytes);
            return err(too_large(max_bytes));
        }
    }
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, struct stat* info) {
    auto bytes = TRY(read_regular_file_if_exists(path, max_bytes, info));
    if (!bytes) return err(Error(os_error_text(ENOENT), ErrorKind::NoSuchFile));
    return std::move(*bytes);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, bool regular_only) {
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer; it changes nothing for files.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0)));
    if (fd.get() < 0) return err(last_os_error_text());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error_text());
    if (regular_only && !S_ISREG(st.st_mode)) return err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return read_all(fd.get(), S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0);
}

} // namespace ql
