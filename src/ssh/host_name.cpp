#include "ssh/host_name.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace ql {
namespace {

// The next code point of valid UTF-8 text.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto b = static_cast<unsigned char>(text[at]);
    const int extra = b < 0x80 ? 0 : b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
    char32_t c = extra == 0 ? b : b & (0x3f >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    at += std::size_t(extra) + 1;
    return c;
}

} // namespace

Result<void> check_host_name(std::string_view host) {
    bool ok = !host.empty() && is_valid_utf8(host);
    for (std::size_t at = 0; ok && at < host.size();) {
        const char32_t c = next_code_point(host, at);
        if (c < 0x20 || (c >= 0x7f && c < 0xa0) || is_unicode_white_space(c)) ok = false;
    }
    if (ok) return {};
    return err(fmt::format("invalid host: {:?}", host));
}

} // namespace ql
