#include "local/local_params.h"

#include <fmt/format.h>

#include "core/json_value.h"

namespace ql {
namespace {

constexpr std::size_t kFieldCount = 5;

// Field i in declared order: shell, cwd, cols, rows, startup.
Result<void> read_field(LocalParams& p, std::size_t field, const Json& v) {
    switch (field) {
    case 0: p.shell = TRY(json_read_optional_text(v)); break;
    case 1: p.cwd = TRY(json_read_optional_text(v)); break;
    case 2: p.cols = TRY(json_read_u32(v)); break;
    case 3: p.rows = TRY(json_read_u32(v)); break;
    case 4: p.startup = TRY(json_read_optional_text(v)); break;
    }
    return {};
}

std::optional<std::size_t> field_of(const std::string& key) {
    static constexpr std::string_view keys[kFieldCount] = {"shell", "cwd", "cols", "rows", "startup"};
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (keys[i] == key) return i;
    return std::nullopt;
}

} // namespace

Result<LocalParams> local_params_from_value(const Json& value) {
    LocalParams p;
    if (value.is_object()) {
        // The parsed object presents its keys in ascending byte order: the first faulty value in
        // that order is the one reported.
        for (const auto& [key, member] : value.items())
            if (auto field = field_of(key)) TRY(read_field(p, *field, member));
        return p;
    }
    if (value.is_array()) {
        const std::size_t given = value.size();
        for (std::size_t i = 0; i < std::min(given, kFieldCount); ++i) TRY(read_field(p, i, value[i]));
        if (given > kFieldCount) return err(fmt::format("invalid length {}, expected fewer elements in array", given));
        return p;
    }
    return err(invalid_type_text(value, "struct LocalParams"));
}

} // namespace ql
