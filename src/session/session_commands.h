#pragma once
// The commands that drive an open session by id: keystrokes, window size, disconnect.
// Each does its lookup and send with no suspension, so calls run in arrival order.
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "command/args.h"

namespace ql {

class App;

Task<Result<Json>> ssh_send_command(Args args, App& app);
Task<Result<Json>> ssh_resize_command(Args args, App& app);
Task<Result<Json>> ssh_disconnect_command(Args args, App& app);

} // namespace ql
