#pragma once
// SSH wire encoding (RFC 4251): big-endian uint32, length-prefixed strings, mpints.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ql::wire {

using Bytes = std::vector<std::uint8_t>;

// Reads from a byte span; every read fails (nullopt) rather than run past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::optional<std::uint8_t> byte();
    std::optional<std::uint32_t> u32();
    std::optional<std::span<const std::uint8_t>> string();
    std::optional<std::string_view> text();
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

void put_u32(Bytes& out, std::uint32_t v);
void put_string(Bytes& out, std::span<const std::uint8_t> s);
void put_string(Bytes& out, std::string_view s);
// An mpint from unsigned big-endian magnitude bytes (leading zeros dropped, sign byte added).
void put_mpint(Bytes& out, std::span<const std::uint8_t> magnitude);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> s) {
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

} // namespace ql::wire
