#pragma once
// The local pane's starting points: the profile, desktop and downloads folders and the roots.
// Asked afresh on every call.
#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"

namespace ql {

// The profile folder as text, or "no home dir".
Result<Json> local_home_command(const Args& args, CommandContext& ctx);
// {"home", "desktop", "downloads"}: the last two null when the system has none; "no home dir".
Result<Json> local_special_dirs_command(const Args& args, CommandContext& ctx);
// The roots that can be opened; here the one root "/".
Result<Json> local_drives_command(const Args& args, CommandContext& ctx);

} // namespace ql
