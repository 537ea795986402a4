#pragma once
// sftp_edit_open: a remote file downloaded into a fresh private folder, opened with the
// desktop's default application, and watched so that each save goes back to the server.
#include <string>
#include <string_view>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_manager.h"

namespace ql {

// The largest file that is copied for editing; a larger one is refused before its copy is made.
inline constexpr std::uint64_t kEditCopyLimit = 256u << 20;

// The copy's name: the text after the path's last "/"; "file" when that is empty, "." or "..",
// or holds "\", ":" or a control character, so the copy always lies directly in its own folder.
std::string edit_copy_name(std::string_view remote_path);

// Whether a copy of this name would be run, not shown, by the handler of its type (a launcher,
// a script, a program or an installer: ".desktop", ".sh", ".py", ".exe", …; letter case aside).
// Such a copy opens in the desktop's text editor instead of its type's default application.
bool edit_copy_runs_code(std::string_view name);

// Replies with the copy's local path. Errors: "no such sftp session", "temp dir: {}", "open
// remote failed: {}", "too large to edit: {} bytes, more than 256 MiB", "create temp failed:
// {}", "download failed: {}" (also "download failed: the file grew past 256 MiB"), "flush
// failed: {}", "open editor: {}" (the complete copy then stays, unwatched).
Task<Result<Json>> sftp_edit_open_command(Args args, CommandContext& ctx, SftpManager& sftp);

} // namespace ql
