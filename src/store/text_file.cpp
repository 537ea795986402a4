/*
 * Reads a whole file into memory and accepts it only as valid UTF-8, keeping a missing file
 * (nullopt) apart from an empty one (an empty string).
 */
#include "store/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "core/unicode.h"

namespace ql {

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return err(last_os_error_text());
    }
    std::string text;
    struct stat st;
    // The size is only a hint to save reallocations; the loop reads until end of file, even if the
    // size is wrong or unknown.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            const int error = errno;
            ::close(fd);
            return err(os_error_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole text, since a chunk's end can split a character.
    if (!is_valid_utf8(text)) return err(kNotUtf8Text);
    return std::optional<std::string>(std::move(text));
}

} // namespace ql
