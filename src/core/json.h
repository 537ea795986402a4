#pragma once
// Parsed JSON values: command arguments, replies and event payloads. Object keys are kept sorted,
// which gives the reading order of command arguments.
#include <nlohmann/json.hpp>

namespace ql {

using Json = nlohmann::json;

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_dump(const Json& value);

} // namespace ql
