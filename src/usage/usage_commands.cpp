/*
 * Runs the local usage scan as one job on the blocking pool and replies with its totals as JSON;
 * the job holds the cache by reference, so the cache must outlive it.
 */
#include "usage/usage_commands.h"

#include "core/runtime.h"
#include "platform/known_folders.h"
#include "records/usage_totals.h"
#include "usage/usage_cache.h"

namespace ql {

Task<Result<Json>> usage_today_command(Args, CommandContext& ctx, UsageCache& cache) {
    auto work = [&cache]() -> Result<Json> {
        const UsageTotals totals = TRY(usage_today_scan(cache, profile_dir()));
        return Json::parse(serialize_usage_totals(totals));
    };
    auto job = run_blocking(ctx.runtime.blocking_pool(), std::move(work));
    co_return co_await std::move(job);
}

} // namespace ql
