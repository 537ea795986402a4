#pragma once
// The agent's usage over the last 24 hours on a saved server, read over SFTP: the logs in the
// project folders directly inside {start folder}/.claude/projects, each read whole or, above
// 8 MiB, its last 8 MiB. Nothing is kept from one call to the next.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"
#include "records/usage_totals.h"
#include "sftp/sftp_client.h"
#include "usage/utc_instant.h"

namespace ql {

inline constexpr std::uint64_t kRemoteTailBytes = 8u << 20;
// How long a terminal session's live connection is given before the scan connects anew.
inline const TimeLimit kUsageReuseLimit{"usage_reuse", std::chrono::seconds(30)};

// "{start}/.claude/projects" with the start folder's trailing slashes removed.
std::string remote_logs_folder(std::string_view start);

// Never fails: a folder or file that cannot be listed, opened or read is skipped; a logs folder
// that cannot be listed gives zeros with `found` false.
Task<UsageTotals> scan_remote_usage(SftpClient& sftp, std::function<UtcInstant()> clock = utc_now);

Task<Result<Json>> usage_remote_command(Args args, CommandContext& ctx);

} // namespace ql
