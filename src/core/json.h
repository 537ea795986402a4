#pragma once
// Parsed JSON values: command arguments, replies and event payloads. Objects keep their keys in
// the order they were written, so replies and events go out in their declared order; readers
// whose error precedence follows the keys' byte order walk sorted_items().
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace ql {

using Json = nlohmann::ordered_json;

// An object's members in ascending byte order of their keys.
inline std::vector<std::pair<const std::string*, const Json*>> sorted_items(const Json& object) {
    std::vector<std::pair<const std::string*, const Json*>> out;
    out.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(&it.key(), &it.value());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return out;
}

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_dump(const Json& value);

} // namespace ql
