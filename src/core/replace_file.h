#pragma once
// The one atomic file replacement: a reader of the target sees either its old or its new bytes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fd.h"

namespace ql {

struct ReplaceFailure {
    enum Step { Write, Sync, Rename } step;
    std::string cause; // the system's text
};

// Writes bytes into file (a temporary the caller has just created at temp, beside target),
// flushes and closes it, renames it onto target and makes the rename durable. On failure the
// target is untouched and the temporary is removed.
std::expected<void, ReplaceFailure> replace_file(Fd file, const std::filesystem::path& temp,
                                                 const std::filesystem::path& target, std::string_view bytes);

} // namespace ql
