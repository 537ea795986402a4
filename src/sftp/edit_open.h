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

// The copy's name: the text after the path's last "/"; "file" when that is empty, "." or "..",
// or holds "\", ":" or a control character, so the copy always lies directly in its own folder.
std::string edit_copy_name(std::string_view remote_path);

// Replies with the copy's local path. Errors: "no such sftp session", "temp dir: {}", "open
// remote failed: {}", "create temp failed: {}", "download failed: {}", "flush failed: {}",
// "open editor: {}" (the complete copy then stays, unwatched).
Task<Result<Json>> sftp_edit_open_command(Args args, CommandContext& ctx, SftpManager& sftp);

} // namespace ql
