/*
 * Builds the rejection text, such as "command foo not found".
 */
#include "command/invocation.h"

#include <fmt/format.h>

namespace ql {

std::string command_not_found_text(std::string_view name) { return fmt::format("command {} not found", name); }

} // namespace ql
