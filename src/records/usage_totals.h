#pragma once
// Today's token usage of the coding agent, the reply of usage_today and usage_remote.
#include <cstdint>
#include <string>

namespace ql {

struct UsageTotals {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cacheRead = 0;
    std::uint64_t cacheWrite = 0;
    double costUsd = 0.0;
    std::uint64_t messages = 0;
    bool found = false; // the log folder was found and listed

    bool operator==(const UsageTotals&) const = default;
};

// {"input":1200,...,"costUsd":0.4521,"messages":12,"found":true}; a cost that is not finite is null.
std::string serialize_usage_totals(const UsageTotals& totals);

} // namespace ql
