#pragma once
// Parsing text from outside the process (request lines, page messages) with bounded nesting:
// copying, dumping and comparing a value recurse once per level of arrays and objects.
#include <optional>
#include <string_view>

#include "core/json.h"

namespace ql {

inline constexpr int kJsonMaxNesting = 256;

// The value of text, or nothing when it is not JSON or nests deeper than max_depth. The parse
// stops at the first level too deep, so no deeper value is ever built.
std::optional<Json> json_parse_bounded(std::string_view text, int max_depth = kJsonMaxNesting);

} // namespace ql
