#pragma once
// Reading a whole file as UTF-8 text, telling "does not exist" apart from every other failure.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "fs/file_bytes.h"

namespace ql {

// The text, nullopt when nothing exists at the path, or the cause of the failure: the OS error
// text, "stream did not contain valid UTF-8", or one of read_regular_file_if_exists's (a pipe,
// a device or a folder is never read; a file over max_bytes is refused).
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes = kTextFileLimit);

inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

} // namespace ql
