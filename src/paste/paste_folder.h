#pragma once
// What the paste commands share: where pastes go on this computer, the time stamp in their
// names, the local write, and the names made from the UI's extension or a picked file's path.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql {

// The profile's .quorlane/pastes, or "no home dir". Creates nothing.
Result<std::filesystem::path> paste_dir();

// Local time "%Y%m%d-%H%M%S%.3f" (milliseconds truncated), e.g. 20261216-053012.045.
std::string paste_time_stamp();
std::string format_paste_time_stamp(std::time_t seconds, long nanoseconds);

// Creates the paste folder with its parents and writes the file there, replacing one of that
// name whole (a failed write leaves it as it was); replies with its full path. Errors: "no home dir", "create dir: {}", "write: {}".
Result<std::string> write_local_paste(std::string_view name, const std::vector<std::uint8_t>& bytes);

// The UI's extension when it is 1 to 5 ASCII letters or digits, else "png".
std::string paste_extension(std::string_view ext);

// The last name of a picked file's path, "\" and "/" both separating, trailing separators and
// "." ignored; "image.png" when there is none (a root, a path ending in "..").
std::string picked_file_name(std::string_view path);

} // namespace ql
