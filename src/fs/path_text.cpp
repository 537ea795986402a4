/*
 * Turns bytes that may not be UTF-8 into text that is. Valid input is copied as it stands;
 * otherwise the bytes are walked one sequence at a time.
 */
#include "fs/path_text.h"

#include <cstdint>

#include "core/unicode.h"

namespace ql {

namespace {

// Length of the valid UTF-8 sequence at i, or 0.
std::size_t valid_sequence_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = (b0 & 0xe0) == 0xc0 ? 2 : (b0 & 0xf0) == 0xe0 ? 3 : (b0 & 0xf8) == 0xf0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    return is_valid_utf8(s.substr(i, len)) ? len : 0;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = valid_sequence_at(bytes, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character right after a bad byte survives; E2 82
            // cut off at the end gives two marks.
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

} // namespace ql
