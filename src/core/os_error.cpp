#include "core/os_error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace ql {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, possibly not in buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string last_os_error_text() { return os_error_text(errno); }

} // namespace ql
