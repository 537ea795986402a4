#pragma once
// Folders that only their owner may enter: the configuration folder, the paste folder.
#include <filesystem>
#include <system_error>

namespace ql {

// Creates folder and each missing parent with mode 0700 (less the umask). Folders that exist
// keep their modes. True when folder is a folder afterwards; else ec holds the cause.
bool create_private_dirs(const std::filesystem::path& folder, std::error_code& ec);

} // namespace ql
