#pragma once
#include <string_view>

namespace ql {

inline constexpr int kFatalExitCode = 101;

// A broken invariant: the message goes to stderr and the process exits with code 101.
[[noreturn]] void fatal(std::string_view message);

} // namespace ql
