#pragma once
// The little-endian u32 of the length-prefixed frames our own pipes and sockets carry (SSH's
// own wire format is big-endian and lives with it).
#include <cstdint>
#include <string>

namespace ql {

inline void append_u32_le(std::string& out, std::uint32_t v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    out.append(b, 4);
}

inline std::uint32_t read_u32_le(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

} // namespace ql
