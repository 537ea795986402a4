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

// A line longer than this gives no record: it is skipped up to its line end, never held whole.
inline constexpr std::size_t kMaxUsageLineBytes = 16u << 20;

struct UsageFileState {
    std::vector<UsageRecord> records; // in the order of their lines
    std::uint64_t offset = 0;         // 0, just after a line feed, or inside a line being skipped
    UtcInstant oldest{INT64_MAX, 0};  // the earliest record instant, so retention can skip a file
    bool skipping = false;            // the offset is inside a line longer than kMaxUsageLineBytes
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
// followed (logs moved to another disk keep counting), but each folder is walked once, a link to
// a folder that holds `folder` (the root, the profile) is not followed, and the walk stops at
// kMaxUsageDepth levels below folder and after kMaxUsageFolders folders.
inline constexpr int kMaxUsageDepth = 32;
inline constexpr std::size_t kMaxUsageFolders = 10'000;
std::vector<std::string> collect_jsonl_files(const std::filesystem::path& folder);

// The usage of the 24 hours before now, from the logs under {profile}/.claude/projects. "no home
// dir" without a profile; all zeros with `found` false when the folder is missing.
Result<UsageTotals> usage_today_scan(UsageCache& cache, const std::optional<std::filesystem::path>& profile);

} // namespace ql
