#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace ql {

inline constexpr int kFatalExitCode = 101;

// A broken invariant: the message goes to stderr and the process exits with code 101.
[[noreturn]] void fatal(std::string_view message);

// The answer for work that ended by an exception: `head`, followed by `joiner` and the
// exception's message when it is a std::exception.
std::string exception_text(std::exception_ptr failure, std::string_view head, std::string_view joiner);

} // namespace ql
