/*
 * Fills 16 bytes from getrandom, stamps the version and variant bits into them and prints them as
 * hyphenated hex.
 */
#include "core/uuid.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

#include "core/fatal.h"
#include "core/os_error.h"

namespace ql {

std::string uuid_v4() {
    std::uint8_t b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("random source failed: " + last_os_error_text());
        }
        got += static_cast<std::size_t>(n);
    }
    // Byte 6 becomes 4x and byte 8 keeps its low six bits under 10, so 0xff turns into 0x4f and
    // 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 15]);
    }
    return out;
}

} // namespace ql
