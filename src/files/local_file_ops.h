#pragma once
// The local pane's changes to this computer: create a folder, rename or move, trash, reveal.
// Each does one system operation; none checks the path first or asks anything.
#include <filesystem>
#include <string>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"

namespace ql {

// The full path to trash: relative paths from the current folder, the parent made canonical
// (it must exist), the last name joined back unresolved so that a link is trashed itself.
// Errors describe why the path cannot be resolved.
Result<std::filesystem::path> resolve_trash_path(const std::string& path);

// "mkdir {path}: {os error}"; only the last component is made.
Result<Json> local_mkdir_command(const Args& args, CommandContext& ctx);
// "rename {from}: {os error}"; replaces a file at `to`, never a folder.
Result<Json> local_rename_command(const Args& args, CommandContext& ctx);
// "trash {path}: {cause}"
Result<Json> local_trash_command(const Args& args, CommandContext& ctx);
// "explorer: {cause}"; a missing item is no error.
Result<Json> local_reveal_command(const Args& args, CommandContext& ctx);

} // namespace ql
