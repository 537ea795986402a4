/*
 * Declares commands that share one signature, so one table can hold them all as the same kind of
 * function pointer. They return a plain Result instead of a Task, so a call occupies its thread
 * until the work, file access and lock waits included, is done.
 */
#pragma once
// Bodies of the configuration commands (the command table points at them).
#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"

namespace ql {

Result<Json> load_config_command(const Args& args, CommandContext& ctx);
Result<Json> delete_server_command(const Args& args, CommandContext& ctx);
Result<Json> save_folders_command(const Args& args, CommandContext& ctx);
Result<Json> save_server_order_command(const Args& args, CommandContext& ctx);
Result<Json> set_secret_command(const Args& args, CommandContext& ctx);
// Answers null whether or not a line matched the host and port.
Result<Json> forget_host_key_command(const Args& args, CommandContext& ctx);
Result<Json> save_text_file_command(const Args& args, CommandContext& ctx);
Result<Json> save_server_command(const Args& args, CommandContext& ctx);
Result<Json> save_snippets_command(const Args& args, CommandContext& ctx);
Result<Json> save_settings_command(const Args& args, CommandContext& ctx);
Result<Json> open_config_command(const Args& args, CommandContext& ctx);
Result<Json> config_path_command(const Args& args, CommandContext& ctx);
// Answers the number of servers added, 0 when there is no client configuration to read.
Result<Json> import_ssh_config_command(const Args& args, CommandContext& ctx);
Result<Json> copy_secret_command(const Args& args, CommandContext& ctx);
Result<Json> has_secret_command(const Args& args, CommandContext& ctx);

} // namespace ql
