#pragma once
// The local scan of the agent's logs over the last 24 hours, kept incremental by a process-wide
// cache: per log file the bytes already consumed (always up to a line feed) and the records taken
// from them, so a scan reads only what was appended since the one before.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/usage_totals.h"
#include "usage/usage_tally.h"
#include "usage/utc_instant.h"

namespace ql {

inline constexpr std::int64_t kUsageWindowSeconds = 86'400;

struct UsageFileState {
    std::vector<UsageRecord> records; // in the order of their lines
    std::uint64_t offset = 0;         // 0, or just after a line feed
    UtcInstant oldest{INT64_MAX, 0};  // the earliest record instant, so retention can skip a file
};

class UsageCache {
public:
    explicit UsageCache(std::function<UtcInstant()> clock = utc_now) : clock_(std::move(clock)) {}

private:
    friend Result<UsageTotals> usage_today_scan(UsageCache& cache, const std::optional<std::filesystem::path>& profile);

    std::function<UtcInstant()> clock_;
    std::mutex mutex_;
    std::map<std::string, UsageFileState> files_; // by the path as the walk found it
    // What is counted per key of the records as they stand. Appended records are added to it, so
    // a larger later copy of a key replaces the one counted; it is rebuilt when a record leaves.
    UsageTally tally_;
    bool tally_valid_ = false;
};

// The files under folder whose extension is exactly "jsonl", in walk order. Links to folders are
// followed, but each folder is walked once, so a link cycle cannot make the walk go on forever.
std::vector<std::string> collect_jsonl_files(const std::filesystem::path& folder);

// The usage of the 24 hours before now, from the logs under {profile}/.claude/projects. "no home
// dir" without a profile; all zeros with `found` false when the folder is missing.
Result<UsageTotals> usage_today_scan(UsageCache& cache, const std::optional<std::filesystem::path>& profile);

} // namespace ql
