#pragma once
// usage_today and usage_remote: the agent's usage over the last 24 hours, on this computer or on
// a saved server.
#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace ql {

class UsageCache;

// The local scan runs on the blocking pool; its failure is the reply's text, never the process's end.
Task<Result<Json>> usage_today_command(Args args, CommandContext& ctx, UsageCache& cache);

} // namespace ql
