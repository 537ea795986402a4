#pragma once
// The one error of a failed TOML record read: the message, the offending item's place in the
// document when known, and the keys that lead to it (outermost first; array elements add none).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct TomlSpan {
    std::uint32_t line = 0; // from 1; the column counts characters
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
};

struct TomlError {
    std::string message;
    std::optional<TomlSpan> span;
    std::vector<std::string> key_path;

    // Keeps a place already set: the innermost item that knows its place wins.
    void take_position(const std::optional<TomlSpan>& place) {
        if (!span && place) span = place;
    }
    void prepend_key(std::string_view key) { key_path.insert(key_path.begin(), std::string(key)); }
};

template <class T>
using TomlResult = std::expected<T, TomlError>;

// toml++ builds tables recursively, so a key of tens of thousands of dotted parts exhausts the
// stack. Keys and table headers hold on one line each, so refusing a line with more than this many
// dots outside strings and comments bounds the depth long before that, and no real file comes near.
inline constexpr std::size_t toml_max_dots_per_line = 512;
std::optional<TomlError> toml_nesting_guard(std::string_view document);

// With a place: "TOML parse error at line L, column C", a gutter, the source line, '^' marks under
// the item, then the message. Without one: the message, then "in `a.b`" when there is a key path.
std::string render_toml_error(const TomlError& error, std::string_view document);

} // namespace ql
