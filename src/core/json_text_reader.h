#pragma once
// A pull reader over JSON text that knows where it stands: every error it builds ends with
// " at line L column C" (both from 1, the column counted in characters). Objects and arrays that a
// record reader enters take one of 128 nesting levels; skipped values nest without limit and
// without recursion. Keys are delivered in text order, repeats included, so record readers can
// refuse duplicates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql {

struct JsonNumber {
    enum class Kind { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0; // Unsigned
    std::int64_t i = 0;  // Negative (also "-0")
    double f = 0;        // Float: written with a fraction or exponent, or too wide for 64 bits

    // "integer `5`", "integer `-1`", "floating point `22.0`"
    std::string describe() const;
};

class JsonTextReader {
public:
    static constexpr int max_depth = 128;

    // The text is not copied: it must outlive the reader. `levels`: the nesting levels arrays and
    // objects may take (max_depth for the records).
    explicit JsonTextReader(std::string_view text, int levels = max_depth) : text_(text), depth_(levels) {}

    // Skips white space (space, tab, line feed, carriage return); the next byte, none at the end.
    std::optional<char> peek();

    Result<void> read_null();
    Result<bool> read_bool();
    Result<JsonNumber> read_number();
    Result<std::string> read_string();
    // One complete value of any kind, syntax checked, nothing kept.
    Result<void> skip_value();

    // "invalid type: {the next value described}, expected {expected}" with the position; a syntax
    // error of that value, or "EOF while parsing a value", comes instead when there is one.
    std::string invalid_type(std::string_view expected);

    // Arrays: begin_array() consumes '[' and takes a nesting level ("recursion limit exceeded" when
    // none is left). array_next() tells whether an
    // element follows ("trailing comma", "expected `,` or `]`", "EOF while parsing a list"); when
    // it returns false the ']' is consumed and the level given back. end_array() requires the
    // closing bracket at once ("trailing comma", "trailing characters").
    Result<void> begin_array();
    Result<bool> array_next(bool& first);
    Result<void> end_array();

    // Objects: as arrays ("expected `,` or `}`", "key must be a string", "EOF while parsing an
    // object"); object_next() leaves the reader at a key. read_key() reads it, read_colon() the ':'
    // after it, so a record can refuse a repeated key before its value is looked at.
    Result<void> begin_object();
    Result<bool> object_next(bool& first);
    Result<std::string> read_key();
    Result<void> read_colon();

    // After the outermost value only white space may follow ("trailing characters").
    Result<void> expect_end();

    // message + " at line L column C": at the last byte read, or at the next byte to read.
    std::string error(std::string_view message) const;
    std::string peek_error(std::string_view message);

    std::size_t offset() const { return pos_; }
    int remaining_depth() const { return depth_; }

private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };
    Position position_at(std::size_t end) const;
    std::string at(std::string_view message, std::size_t end) const;
    Result<void> enter();
    void leave() { ++depth_; }
    Result<void> read_ident(std::string_view rest);
    Result<std::uint32_t> read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = max_depth;
};

} // namespace ql
