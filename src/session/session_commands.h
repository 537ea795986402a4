#pragma once
// The commands that drive an open session by id: keystrokes, window size, disconnect.
// Each does its lookup and send with no suspension, so calls run in arrival order.
#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "session/session_manager.h"

namespace ql {

Task<Result<Json>> ssh_send_command(Args args, CommandContext& ctx, SessionManager& manager);
Task<Result<Json>> ssh_resize_command(Args args, CommandContext& ctx, SessionManager& manager);
Task<Result<Json>> ssh_disconnect_command(Args args, CommandContext& ctx, SessionManager& manager);

} // namespace ql
