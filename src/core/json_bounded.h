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

// The same for text that may carry secrets (a command's arguments): each string of the value is
// built once, in a buffer of its final size, and nothing else holds a copy of its bytes; a parse
// that fails wipes what it had built. Nesting is bounded as above (recursion per level is that of
// the parse itself). The caller wipes the input text and, once done, the value (wipe_json_texts).
std::optional<Json> json_parse_secret(std::string_view text);

// Overwrites every string of value, at any depth, with zeros and empties it (keys are names and
// stay).
void wipe_json_texts(Json& value);

// Wipes a value's strings when the scope ends, on every way out.
class ScopedJsonWipe {
public:
    explicit ScopedJsonWipe(Json& value) : value_(value) {}
    ~ScopedJsonWipe() { wipe_json_texts(value_); }
    ScopedJsonWipe(const ScopedJsonWipe&) = delete;
    ScopedJsonWipe& operator=(const ScopedJsonWipe&) = delete;

private:
    Json& value_;
};

} // namespace ql
