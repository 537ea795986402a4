#pragma once
// Reading primitive values out of parsed JSON, with the error texts every record and command
// argument reader shares: "invalid type: {met}, expected {what}", "invalid value: ...".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ql {

// "string \"a\"", "integer `5`", "floating point `22.0`", "boolean `true`", "sequence", "map", "null".
std::string describe_json_value(const Json& value);

// The text of a string description: double quotes with backslash escapes.
std::string quote_for_message(std::string_view text);

// Shortest decimal that reads back to the same double, with ".0" on whole numbers, never an exponent.
std::string float_for_message(double value);

std::string invalid_type_text(const Json& value, std::string_view expected);

// The nearest 32-bit float, sign kept; beyond the 32-bit range an infinity (no undefined cast).
float narrow_to_f32(double value);

Result<std::string> json_read_text(const Json& value);
Result<std::optional<std::string>> json_read_optional_text(const Json& value);
Result<bool> json_read_bool(const Json& value);
Result<std::uint16_t> json_read_u16(const Json& value);
Result<std::uint32_t> json_read_u32(const Json& value);
Result<float> json_read_f32(const Json& value);
Result<std::vector<std::string>> json_read_text_list(const Json& value);

} // namespace ql
