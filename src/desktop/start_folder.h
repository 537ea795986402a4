#pragma once
// The start folder of a launch: found among the arguments (`--cwd X` or `--cwd=X`) and cleaned of
// the quoting artefacts a shell verb leaves on it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// The first `--cwd` folder among the arguments (the program's path first), not yet cleaned.
std::optional<std::string> cwd_from_args(const std::vector<std::string>& args);

// Trims white space and undoes the `"%V\."` form of the verbs' command line.
std::string normalize_folder_arg(std::string_view text);

} // namespace ql
