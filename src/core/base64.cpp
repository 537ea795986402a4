#include "core/base64.h"

#include <array>
#include <fmt/format.h>

namespace ql {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(std::uint8_t byte, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

} // namespace

void base64_encode_append(std::span<const std::uint8_t> in, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + (in.size() + 2) / 3 * 4);
    char* dst = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = kAlphabet[v & 63];
        dst += 4;
    }
    const std::size_t rest = in.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{in[i]} << 16;
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = '=';
        dst[3] = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_encode_append(bytes, out);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> base64_decode_append(std::string_view text, std::vector<std::uint8_t>& out) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();

    // Symbols end at the first "=" (or the end); only padding may follow.
    std::size_t symbols = 0;
    while (symbols < n && src[symbols] != '=') {
        if (kDecode[src[symbols]] == kInvalid) return err(invalid_symbol(src[symbols], symbols));
        ++symbols;
    }
    for (std::size_t i = symbols; i < n; ++i) {
        if (src[i] != '=') {
            if (kDecode[src[i]] == kInvalid) return err(invalid_symbol(src[i], i));
            // Data after padding: the padding itself is out of place.
            return err(invalid_symbol('=', symbols));
        }
    }
    const std::size_t padding = n - symbols;
    const std::size_t leftover = symbols % 4;
    if (leftover == 1) return err(fmt::format("Invalid input length: {}", symbols));
    if (padding != (4 - leftover) % 4) return err(std::string("Invalid padding"));

    const std::size_t start = out.size();
    out.resize(start + symbols / 4 * 3 + (leftover == 0 ? 0 : leftover - 1));
    std::uint8_t* dst = out.data() + start;
    std::size_t i = 0;
    for (; i + 4 <= symbols; i += 4) {
        const std::uint32_t v = (std::uint32_t{kDecode[src[i]]} << 18) | (std::uint32_t{kDecode[src[i + 1]]} << 12) |
                                (std::uint32_t{kDecode[src[i + 2]]} << 6) | kDecode[src[i + 3]];
        dst[0] = static_cast<std::uint8_t>(v >> 16);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
        dst[2] = static_cast<std::uint8_t>(v);
        dst += 3;
    }
    if (leftover == 2) {
        const std::uint8_t last = kDecode[src[i + 1]];
        if (last & 0x0f) {
            out.resize(start);
            return err(fmt::format("Invalid last symbol {}, offset {}.", src[i + 1], i + 1));
        }
        dst[0] = static_cast<std::uint8_t>((kDecode[src[i]] << 2) | (last >> 4));
    } else if (leftover == 3) {
        const std::uint8_t last = kDecode[src[i + 2]];
        if (last & 0x03) {
            out.resize(start);
            return err(fmt::format("Invalid last symbol {}, offset {}.", src[i + 2], i + 2));
        }
        const std::uint32_t v = (std::uint32_t{kDecode[src[i]]} << 12) | (std::uint32_t{kDecode[src[i + 1]]} << 6) | last;
        dst[0] = static_cast<std::uint8_t>(v >> 10);
        dst[1] = static_cast<std::uint8_t>(v >> 2);
    }
    return {};
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    TRY(base64_decode_append(text, out));
    return out;
}

} // namespace ql
