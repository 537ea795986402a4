#pragma once
// The SFTP window's session and folder commands: connect, disconnect, list, mkdir, remove and
// rename. Each takes its arguments, the command context and the SFTP session registry.
#include <optional>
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

// Where a folder command of a session runs: on its client's strand (the connection's loop
// thread), where its requests go out and their replies come in; nullopt for an unknown session,
// whose command fails as it would anywhere. The work after a reply is small there, except a
// large listing's reply, which the listing writes on the runtime.
std::optional<asio::any_io_executor> sftp_session_home(const Args& args, SftpManager& sftp);

Task<Result<Json>> sftp_connect_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_disconnect_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_list_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_mkdir_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_remove_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_rename_command(Args args, CommandContext& ctx, SftpManager& sftp);

} // namespace ql
