#include "fs/file_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/os_error.h"

namespace ql {

Result<std::string> read_file_bytes(const std::filesystem::path& path, bool regular_only) {
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer; it changes nothing for files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    if (fd < 0) return err(last_os_error_text());
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return err(os_error_text(error));
    }
    if (regular_only && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    return read_open_file(fd, S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0);
}

Result<std::string> read_open_file(int fd, std::size_t size_hint) {
    Fd owned(fd);
    return read_all(owned.get(), size_hint);
}

} // namespace ql
