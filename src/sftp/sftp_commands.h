#pragma once
// The SFTP window's session and folder commands: connect, disconnect, list, mkdir, remove and
// rename. Each takes its arguments, the command context and the SFTP session registry.
#include <string>
#include <string_view>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_manager.h"

namespace ql {

// A listed entry's path: "{path}{name}" when path ends in "/", else "{path}/{name}".
std::string join_remote_path(std::string_view path, std::string_view name);

Task<Result<Json>> sftp_connect_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_disconnect_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_list_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_mkdir_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_remove_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_rename_command(Args args, CommandContext& ctx, SftpManager& sftp);

} // namespace ql
