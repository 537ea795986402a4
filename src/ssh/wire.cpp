/*
 * Decodes and builds SSH wire values over plain byte buffers. The reader moves one position
 * forward through a span it does not own, and string() and text() build on u32(), so a failed read
 * leaves the position where it was. The put functions append to the caller's buffer.
 */
#include "ssh/wire.h"

namespace ql::wire {

std::optional<std::uint8_t> Reader::byte() {
    if (remaining() < 1) return std::nullopt;
    return data_[pos_++];
}

std::optional<std::uint32_t> Reader::u32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = (std::uint32_t(data_[pos_]) << 24) | (std::uint32_t(data_[pos_ + 1]) << 16) |
                      (std::uint32_t(data_[pos_ + 2]) << 8) | std::uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return v;
}

std::optional<std::span<const std::uint8_t>> Reader::string() {
    // u32() has already moved past the length when the body proves short. With a length of 5 and 3
    // bytes left, the position returns to before the length.
    auto save = pos_;
    auto len = u32();
    if (!len || remaining() < *len) {
        pos_ = save;
        return std::nullopt;
    }
    auto s = data_.subspan(pos_, *len);
    pos_ += *len;
    return s;
}

std::optional<std::string_view> Reader::text() {
    auto s = string();
    if (!s) return std::nullopt;
    return as_text(*s);
}

void put_u32(Bytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void put_string(Bytes& out, std::span<const std::uint8_t> s) {
    put_u32(out, std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void put_string(Bytes& out, std::string_view s) { put_string(out, as_bytes(s)); }

// Magnitude 00 80 is written as 00 00 00 02 00 80: the zero byte keeps the set top bit from
// reading as a minus sign. All zeros give length 0 and no body.
void put_mpint(Bytes& out, std::span<const std::uint8_t> magnitude) {
    std::size_t i = 0;
    while (i < magnitude.size() && magnitude[i] == 0) ++i;
    auto m = magnitude.subspan(i);
    const bool sign_byte = !m.empty() && (m[0] & 0x80);
    put_u32(out, std::uint32_t(m.size() + (sign_byte ? 1 : 0)));
    if (sign_byte) out.push_back(0);
    out.insert(out.end(), m.begin(), m.end());
}

} // namespace ql::wire
