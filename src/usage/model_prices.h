#pragma once
// The price table of the agent's models, in US dollars per token, and the cost of one response.
#include <cstdint>
#include <string_view>

namespace ql {

struct ModelPrices {
    double input = 0;
    double output = 0;
    double cache_write = 0;
    double cache_read = 0;
};

// Opus when the lower-cased name contains "opus", else Haiku when it contains "haiku", else
// Sonnet (also for other vendors' models). Lower-casing is Unicode's full mapping.
ModelPrices model_prices(std::string_view model);

struct UsageCounts {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_write = 0; // cache_creation_input_tokens
    std::uint64_t cache_read = 0;  // cache_read_input_tokens

    bool all_zero() const { return (input | output | cache_write | cache_read) == 0; }
    bool operator==(const UsageCounts&) const = default;
};

// ((input × p_in + output × p_out) + cache write × p_write) + cache read × p_read, in that order.
double usage_cost(const UsageCounts& counts, const ModelPrices& prices);

} // namespace ql
