#pragma once
// Reading a whole file as bytes (key files and export files are not necessarily text).
#include <filesystem>
#include <string>

#include "core/result.h"

namespace ql {

// The file's bytes, or the OS error text ("{description} (os error {n})"). With regular_only, a
// path that is not a regular file (a folder, a pipe, a device) fails without being read, so a
// stray reference can never block the caller.
Result<std::string> read_file_bytes(const std::filesystem::path& path, bool regular_only = false);

// Reads an open descriptor to its end and closes it.
Result<std::string> read_open_file(int fd, std::size_t size_hint = 0);

} // namespace ql
