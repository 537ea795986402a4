#pragma once
// Counted log lines turned into totals. The agent logs one response several times while it
// streams, the earlier copies with partial output counts, so each de-duplication key counts once,
// by its copy with the largest output count (the first met on a tie). Sums saturate.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/usage_totals.h"
#include "usage/model_prices.h"
#include "usage/usage_line.h"
#include "usage/utc_instant.h"

namespace ql {

// What the local scan keeps of one counted line.
struct UsageRecord {
    std::string key; // "" when the line has none
    UsageCounts counts;
    double cost = 0;
    UtcInstant instant;
};

// A record from one log line, or nothing when the line is not read or its four counts are zero.
std::optional<UsageRecord> build_usage_record(UsageLineReader& reader, std::string_view line);

class UsageTally {
public:
    // A record without a key always counts; one with a key replaces the copy counted so far when
    // its output count is larger.
    void add(std::string_view key, const UsageCounts& counts, double cost);
    UsageTotals totals() const; // `found` left false
    void clear();

private:
    struct Copy {
        UsageCounts counts;
        double cost;
    };
    // The keys' bytes, in blocks that never move, so the index can hold views of them.
    std::string_view keep(std::string_view key);

    UsageTotals keyless_;
    std::vector<Copy> keyed_; // in the order their keys were first met
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<std::unique_ptr<char[]>> key_blocks_;
    std::size_t block_used_ = 0, block_size_ = 0;
};

// Adds the lines of a log text whose instant is not before cutoff and whose counts are not all
// zero. Lines that cannot be read are skipped.
void accumulate_usage_lines(std::string_view text, UtcInstant cutoff, UsageTally& tally);

// Saturating addition for the sums.
inline void add_saturating(std::uint64_t& sum, std::uint64_t value) {
    sum = value > UINT64_MAX - sum ? UINT64_MAX : sum + value;
}

} // namespace ql
