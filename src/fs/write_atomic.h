#pragma once
// Replaces a file's whole content so that a reader sees either the old or the new content:
// a sibling temporary file is written, flushed to disk, then renamed onto the target.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ql {

// The target with its extension replaced by "tmp" (servers.toml -> servers.tmp,
// known_hosts -> known_hosts.tmp; a leading dot does not start an extension).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Errors: "write {temp}: {cause}", "sync {temp}: {cause}", "replace {target}: {cause}". The
// target keeps its previous content on failure; a temporary file left behind is overwritten by
// the next write.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

} // namespace ql
