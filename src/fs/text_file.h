#pragma once
// Reading a whole file as UTF-8 text, telling "does not exist" apart from every other failure.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace ql {

// The text, nullopt when nothing exists at the path, or the cause of the failure: the OS error
// text, or "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

} // namespace ql
