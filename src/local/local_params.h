#pragma once
// The argument of local_connect: which shell, where, how large, and what to type first.
// (Kept here until the records engine reads it with the other records.)
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace ql {

struct LocalParams {
    std::optional<std::string> shell;
    std::optional<std::string> cwd;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<std::string> startup;
};

// From the JSON value of the argument: an object (keys in sorted order, unknown keys skipped) or
// an array of the fields in declared order (any shorter array; a longer one is refused).
Result<LocalParams> local_params_from_value(const Json& value);

} // namespace ql
