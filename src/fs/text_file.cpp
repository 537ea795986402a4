#include "fs/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "core/unicode.h"
#include "fs/file_bytes.h"

namespace ql {

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return err(last_os_error_text());
    }
    struct stat st;
    const std::size_t hint = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::string text = TRY(read_open_file(fd, hint));
    if (!is_valid_utf8(text)) return err(kNotUtf8Text);
    return std::optional<std::string>(std::move(text));
}

} // namespace ql
