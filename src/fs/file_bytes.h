#pragma once
// Reading a whole file as bytes (key files and export files are not necessarily text).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

struct stat;

namespace ql {

// What one read may take in: a configuration-like file (servers.toml, known_hosts, the SSH client
// configuration), a private key, an export file.
inline constexpr std::size_t kTextFileLimit = std::size_t(16) << 20;
inline constexpr std::size_t kKeyFileLimit = std::size_t(1) << 20;
inline constexpr std::size_t kExportFileLimit = std::size_t(256) << 20;

// The bytes of a regular file of at most max_bytes, nullopt when nothing exists at the path. The
// open never waits (a named pipe has no writer to wait for) and the descriptor is checked with
// fstat, so a link to a pipe, a device or a folder fails without a read. Errors: the OS error
// text; "Is a directory (os error 21)"; "a named pipe, not a regular file" (likewise a device, a
// socket); "larger than {n} MiB", of kind TooLarge (also for a file that grows past it while it
// is read). The bytes are never copied on the way, so a key read here leaves only the one buffer
// the caller wipes. `info`, when given, receives the fstat of the file that was read.
Result<std::optional<std::string>> read_regular_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes,
                                                               struct stat* info = nullptr);

// The same, with a missing file an error ("No such file or directory (os error 2)", of kind
// NoSuchFile).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      struct stat* info = nullptr);

// The file's bytes, or the OS error text ("{description} (os error {n})"). With regular_only, a
// path that is not a regular file (a folder, a pipe, a device) fails without being read, so a
// stray reference can never block the caller.
Result<std::string> read_file_bytes(const std::filesystem::path& path, bool regular_only = false);

} // namespace ql
