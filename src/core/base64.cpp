#include "core/base64.h"

#include <array>
#include <bit>
#include <cstring>
#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Symbols for each 12-bit value, two at a time: one table load per pair of output symbols.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t v = 0; v < table.size(); ++v) table[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return table;
}
constexpr auto kPairs = make_pair_table();

std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
}

// Whole 3-byte groups only; returns the bytes consumed.
std::size_t encode_groups_scalar(const std::uint8_t* in, std::size_t n, char* dst) {
    std::size_t i = 0;
    // Six bytes give eight symbols; the load reads eight, so it stops two short of the end.
    for (; i + 8 <= n; i += 6, dst += 8) {
        const std::uint64_t v = load_be64(in + i);
        std::memcpy(dst, kPairs[v >> 52].data(), 2);
        std::memcpy(dst + 2, kPairs[(v >> 40) & 0xfff].data(), 2);
        std::memcpy(dst + 4, kPairs[(v >> 28) & 0xfff].data(), 2);
        std::memcpy(dst + 6, kPairs[(v >> 16) & 0xfff].data(), 2);
    }
    for (; i + 3 <= n; i += 3, dst += 4) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(dst, kPairs[v >> 12].data(), 2);
        std::memcpy(dst + 2, kPairs[v & 0xfff].data(), 2);
    }
    return i;
}

#if defined(__x86_64__)
// 24 bytes to 32 symbols per step: the 6-bit fields are spread into bytes with two multiplies,
// then mapped to the alphabet by range. Reads 28 bytes per step (two 16-byte loads).
__attribute__((target("avx2"))) std::size_t encode_groups_avx2(const std::uint8_t* in, std::size_t n, char* dst) {
    // Per 32-bit lane: bytes b, a, c, b of one 3-byte group a b c.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Offset to add per range: A-Z, a-z, 0-9 (ten entries), '+', '/'.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t i = 0;
    for (; i + 28 <= n; i += 24, dst += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        const __m256i s0s2 = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
        const __m256i s1s3 = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
        const __m256i sextets = _mm256_or_si256(s0s2, s1s3);
        __m256i range = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(sextets, _mm256_set1_epi8(25)));
        const __m256i symbols = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), symbols);
    }
    return i;
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init(); // may run before the library's own constructor has
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// Writes (n + 2) / 3 * 4 symbols, padding included.
void encode_into(const std::uint8_t* in, std::size_t n, char* dst) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (has_avx2()) i = encode_groups_avx2(in, n, dst);
#endif
    i += encode_groups_scalar(in + i, n - i, dst + i / 3 * 4);
    dst += i / 3 * 4;
    const std::size_t rest = n - i;
    if (rest == 0) return;
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
}

std::string invalid_symbol(std::uint8_t byte, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

} // namespace

void base64_encode_append(std::span<const std::uint8_t> in, std::string& out) {
    const std::size_t start = out.size();
    const std::size_t encoded = (in.size() + 2) / 3 * 4;
    // Every byte is written below: no zero fill first. (GCC 12 may pass the grown capacity as
    // the size, so the length returned is our own.)
    out.resize_and_overwrite(start + encoded, [&](char* buf, std::size_t) {
        encode_into(in.data(), in.size(), buf + start);
        return start + encoded;
    });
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
