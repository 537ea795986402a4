#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace ql {

// A path as text for replies and error messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// UTF-8 text with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace ql
