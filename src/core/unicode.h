#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ql {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Trims Unicode white space from both ends of UTF-8 text (invalid sequences are kept).
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Counts code points in UTF-16 units (what Windows-shaped limits are measured in).
std::size_t utf16_length(std::string_view utf8);

// Whether text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

} // namespace ql
