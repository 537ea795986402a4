#pragma once
// The arguments of one local shell (`params` of local_connect). Every key may be missing; null
// counts as absent for the three texts.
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

    bool operator==(const LocalParams&) const = default;
};

Result<LocalParams> local_params_from_value(const Json& value);

} // namespace ql
