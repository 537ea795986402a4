#pragma once
// Listing one folder of this computer for the local pane, in the order both panes share.
#include <filesystem>
#include <string>
#include <vector>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "records/file_entry.h"

namespace ql {

// A system path as UTF-8 text: bytes that are not UTF-8 become U+FFFD.
std::string path_to_string_lossy(std::filesystem::path path);

// The requested path and a name joined as the listing reports them: one "/" between them unless
// the path already ends with one. The requested text is not normalised.
std::string join_listing_path(std::string_view folder, std::string_view name);

// Every entry but "." and "..", hidden ones included, described by the entry itself (lstat: a
// link is never a folder), sorted by sort_dir_entries. A failure in the middle of the walk
// ends it quietly with what was read. Error: "read_dir {path}: {os error}".
Result<std::vector<FileEntry>> list_local_folder(const std::string& path);

// Seconds since 1970 rounded down; 0 for anything before.
std::uint64_t unix_seconds_floor(std::int64_t seconds);

Result<Json> local_list_command(const Args& args, CommandContext& ctx);

} // namespace ql
