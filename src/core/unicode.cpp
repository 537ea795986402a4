/*
 * Trims white space from UTF-8 text, counts its UTF-16 units, checks its validity and encodes
 * single code points. The reading functions share one strict decoder, whose zero return marks a
 * malformed sequence: trimming stops there, counting takes one replacement character, and
 * validation fails. Trimming returns views into the caller's text, which must outlive them.
 */
#include "core/unicode.h"

#include <cstdint>
#include <cstring>

namespace ql {
namespace {

// Decodes the code point starting at i; returns its length, or 0 for an invalid sequence.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) { cp = b0; return 1; }
    std::size_t len;
    // The smallest code point that needs this length. C0 AF would decode to 0x2f, below 0x80, and
    // is refused as overlong.
    char32_t min;
    if ((b0 & 0xe0) == 0xc0) { len = 2; cp = b0 & 0x1f; min = 0x80; }
    else if ((b0 & 0xf0) == 0xe0) { len = 3; cp = b0 & 0x0f; min = 0x800; }
    else if ((b0 & 0xf8) == 0xf0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20ac.
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

} // namespace

bool is_unicode_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
        return true;
    default:
        // The zero-width space 0x200b lies just past this range and is not trimmed.
        return c >= 0x2000 && c <= 0x200a;
    }
}

std::string_view trim_unicode_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        const std::size_t len = decode_at(text, i, cp);
        if (len == 0 || !is_unicode_white_space(cp)) break;
        i += len;
    }
    return text.substr(i);
}

std::string_view trim_unicode_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xc0) == 0x80 && end - start < 4) --start;
        char32_t cp;
        const std::size_t len = decode_at(text, start, cp);
        // The decoded length must cover exactly the bytes stepped over. For a followed by a stray
        // 0x80 the step is 2 but a decodes as 1, so trimming stops. A zero length never matches
        // either, which keeps an unset cp from being read.
        if (len != end - start || !is_unicode_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::size_t utf16_length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t len = decode_at(s, i, cp);
        // Advancing one byte keeps the loop moving, so each undecodable byte counts as one unit.
        if (len == 0) { len = 1; cp = 0xfffd; }
        // Code points from 0x10000 up take a surrogate pair in UTF-16.
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

// Expects a code point up to 0x10ffff outside the surrogates, as no check is made here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII, most of any log or config text, eight bytes at a time.
        std::uint64_t word;
        // The mask tests the top bit of all eight bytes at once, so byte order does not matter,
        // and memcpy allows any alignment. A shorter tail goes byte by byte.
        if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<std::uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t len = decode_at(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

} // namespace ql
