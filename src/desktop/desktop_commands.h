#pragma once
// Bodies of the shell's commands: the start folder, the verbs, the badge and the SFTP windows.
#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "desktop/start_folder.h"
#include "desktop/window_host.h"

namespace ql {

Result<Json> take_initial_cwd_command(const Args& args, CommandContext& ctx, InitialFolder& folder);
Result<Json> set_context_menu_command(const Args& args, CommandContext& ctx);
Result<Json> context_menu_installed_command(const Args& args, CommandContext& ctx);
// The window host is null in the headless driver, which has no windows.
Result<Json> set_taskbar_badge_command(const Args& args, CommandContext& ctx, WindowHost* host);
Task<Result<Json>> open_sftp_window_command(Args args, CommandContext& ctx, WindowHost* host);

} // namespace ql
