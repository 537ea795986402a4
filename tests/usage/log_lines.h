#pragma once
// Log lines as the agent writes them, for the usage tests.
#include <cstdint>
#include <ctime>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "usage/utc_instant.h"

namespace ql::test {

// "2025-01-02T03:04:05.678Z"
inline std::string stamp(UtcInstant t) {
    const time_t secs = static_cast<time_t>(t.seconds);
    tm parts{};
    gmtime_r(&secs, &parts);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return fmt::format("{}.{:03}Z", text, t.nanos / 1'000'000);
}

// One line with its line feed: a Sonnet response of one input token and `output` output tokens.
inline std::string log_line(UtcInstant t, std::uint64_t output, std::string_view id = "", std::string_view rid = "") {
    return fmt::format(R"({{"timestamp":"{}","requestId":"{}","message":{{"id":"{}","model":"claude-sonnet-4","usage":{{"input_tokens":1,"output_tokens":{}}}}}}})",
                       stamp(t), rid, id, output) +
           "\n";
}

} // namespace ql::test
