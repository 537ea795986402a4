// Reading one log line, the price table and the totals of a text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "usage/usage_tally.h"

namespace ql {
namespace {

UtcInstant at(std::string_view text) { return *parse_rfc3339_lenient(text); }

TEST(Rfc3339, LenientForms) {
    struct Case {
        const char* text;
        std::optional<UtcInstant> want;
    };
    const UtcInstant base = at("2025-01-02T00:00:00Z");
    const Case cases[] = {
        {"2025-01-02T00:00:00Z", UtcInstant{1735776000, 0}},
        {"2025-01-02T09:00:00+09:00", base},
        {"2025-01-01T19:30:00-04:30", base},
        {"2025-01-02t00:00:00z", base},
        {"2025-01-02 00:00:00Z", base},
        {"2025-01-02 00:00:00 UTC", base},
        {"2025-01-02T00:00:00utc", base},
        {"2025-01-02T00:00:00.5Z", UtcInstant{base.seconds, 500'000'000}},
        {"2025-01-02T00:00:00.123456789123Z", UtcInstant{base.seconds, 123'456'789}},
        {"2024-02-29T00:00:00Z", UtcInstant{1709164800, 0}},
        {"1969-12-31T23:59:59Z", UtcInstant{-1, 0}},
        {"2025-01-01T23:59:60Z", base}, // a leap second
        {"2025-01-02", std::nullopt},
        {"yesterday", std::nullopt},
        {"2025-01-02T00:00:00", std::nullopt},
        {"2025-01-02T00:00:00.Z", std::nullopt},
        {"2025-01-02T00:00:00+0900", std::nullopt},
        {"2025-02-30T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2025-01-02T24:00:00Z", std::nullopt},
        {"2025-01-02X00:00:00Z", std::nullopt},
        {"2025-01-02T00:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_lenient(c.text), c.want) << c.text;
}

TEST(ModelPrices, FamiliesAndCost) {
    const UsageCounts worked{1000, 500, 2000, 10000};
    EXPECT_DOUBLE_EQ(usage_cost(worked, model_prices("claude-opus-4-1")), 0.105);
    EXPECT_DOUBLE_EQ(usage_cost({1'000'000, 1'000'000, 0, 0}, model_prices("claude-sonnet-4")), 18.0);
    EXPECT_DOUBLE_EQ(usage_cost({2000, 1000, 0, 0}, model_prices("Claude-3-5-HAIKU")), 0.0056);
    EXPECT_DOUBLE_EQ(model_prices("gpt-4o").output, 15e-6);
    EXPECT_DOUBLE_EQ(model_prices("opus-vs-haiku").output, 75e-6);
    // Full Unicode lower-casing: the Kelvin sign maps to "k".
    EXPECT_DOUBLE_EQ(model_prices("claude-HAI\u212AU").output, 4e-6);
    EXPECT_DOUBLE_EQ(model_prices("\u00c9OPUS").output, 75e-6);
}

struct Want {
    bool counted;
    UsageCounts counts{};
    std::string key{};
    double cost = 0;
};

std::string usage_json(const char* in, const char* out, const char* cw = "0", const char* cr = "0") {
    return fmt::format(R"({{"input_tokens":{},"output_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{}}})",
                       in, out, cw, cr);
}

TEST(UsageRecord, LineCases) {
    const std::string ts = R"("timestamp":"2025-01-02T00:00:00Z")";
    const std::string u10 = usage_json("10", "20", "30", "40");
    const double sonnet10 = usage_cost({10, 20, 30, 40}, model_prices("sonnet"));
    struct Case {
        std::string line;
        Want want;
    };
    const Case cases[] = {
        // The worked figure.
        {fmt::format(R"({{{},"requestId":"r1","message":{{"id":"m1","model":"claude-opus-4-1","usage":{}}}}})", ts,
                     usage_json("1000", "500", "2000", "10000")),
         {true, {1000, 500, 2000, 10000}, "m1:r1", 0.105}},
        // No model, a model of another vendor, a model that is not text: Sonnet.
        {fmt::format(R"({{{},"message":{{"usage":{}}}}})", ts, u10), {true, {10, 20, 30, 40}, "", sonnet10}},
        {fmt::format(R"({{{},"message":{{"model":"gpt-5","usage":{}}}}})", ts, u10), {true, {10, 20, 30, 40}, "", sonnet10}},
        {fmt::format(R"({{{},"message":{{"model":7,"usage":{}}}}})", ts, u10), {true, {10, 20, 30, 40}, "", sonnet10}},
        // The line object serves as the message when it has no `message`; requestId stays on the line.
        {fmt::format(R"({{{},"id":"m2","requestId":"r2","model":"haiku","usage":{}}})", ts, usage_json("1000", "0")),
         {true, {1000, 0, 0, 0}, "m2:r2", 0.0008}},
        // A `message` that is not an object, or has no `usage`, or a null one.
        {fmt::format(R"({{{},"message":"hello","usage":{}}})", ts, u10), {false}},
        {fmt::format(R"({{{},"message":{{"id":"m3"}},"usage":{}}})", ts, u10), {false}},
        {fmt::format(R"({{{},"message":null}})", ts), {false}},
        // Counts that are not plain non-negative 64-bit integers read as 0.
        {fmt::format(R"({{{},"message":{{"usage":{}}}}})", ts, usage_json("-5", "3.0", "\"7\"", "2e3")), {false}},
        {fmt::format(R"({{{},"message":{{"usage":{}}}}})", ts, usage_json("-5", "3.0", "18446744073709551616", "9")),
         {true, {0, 0, 0, 9}, "", 9 * 0.3e-6}},
        {fmt::format(R"({{{},"message":{{"usage":{}}}}})", ts, usage_json("18446744073709551615", "0")),
         {true, {UINT64_MAX, 0, 0, 0}, "", usage_cost({UINT64_MAX, 0, 0, 0}, model_prices("sonnet"))}},
        {fmt::format(R"({{{},"message":{{"usage":[1,2]}}}})", ts), {false}}, // all four zero
        // Key halves: id alone, requestId alone.
        {fmt::format(R"({{{},"message":{{"id":"m1","usage":{}}}}})", ts, u10), {true, {10, 20, 30, 40}, "m1:", sonnet10}},
        {fmt::format(R"({{{},"requestId":"r1","message":{{"id":5,"usage":{}}}}})", ts, u10),
         {true, {10, 20, 30, 40}, ":r1", sonnet10}},
        // Time stamps: missing, not text, not parsing.
        {fmt::format(R"({{"message":{{"usage":{}}}}})", u10), {false}},
        {fmt::format(R"({{"timestamp":1735776000,"message":{{"usage":{}}}}})", u10), {false}},
        {fmt::format(R"({{"timestamp":"2025-01-02","message":{{"usage":{}}}}})", u10), {false}},
        // Not one JSON object.
        {fmt::format(R"({{{},"message":{{"usage":{}}}}} x)", ts, u10), {false}},
        {fmt::format(R"({{{},"message":{{"usage":{}}})", ts, u10), {false}},
        {fmt::format(R"([{{{},"message":{{"usage":{}}}}}])", ts, u10), {false}},
        {fmt::format(R"({{{},"message":{{"usage":{},"content":")", ts, u10) + "\x01\"}}", {false}}, // a raw control byte
        {fmt::format(R"({{{},"message":{{"usage":{},"content":"\ud800"}}}})", ts, u10), {false}},
        {fmt::format(R"({{{},"message":{{"usage":{},"content":[01]}}}})", ts, u10), {false}},
        // Escaped keys and texts read as their values; of a key written twice the last holds.
        {fmt::format(R"({{"time\u0073tamp":"2025-01-02T00:00:00Z","message":{{"\u0069d":"m\"1","usage":{}}}}})", u10),
         {true, {10, 20, 30, 40}, "m\"1:", sonnet10}},
        {fmt::format(R"({{{},"message":{{"usage":{},"usage":{}}}}})", ts, usage_json("1", "1"), u10),
         {true, {10, 20, 30, 40}, "", sonnet10}},
        // Other keys, deep values and blanks between tokens are stepped over.
        {fmt::format(R"( {{ {} , "type" : "assistant", "x":[[[{{"a":[true,false,null,-1.5e+3,"\u00e9\n"]}}]]],)"
                     "\t\"message\" : {{ \"content\":[{{\"type\":\"text\",\"text\":\"\\ud83d\\ude00\"}}], \"usage\" : {} }} }}",
                     ts, u10),
         {true, {10, 20, 30, 40}, "", sonnet10}},
    };
    UsageLineReader reader;
    for (const Case& c : cases) {
        const auto record = build_usage_record(reader, c.line);
        ASSERT_EQ(record.has_value(), c.want.counted) << c.line;
        if (!record) continue;
        EXPECT_EQ(record->counts, c.want.counts) << c.line;
        EXPECT_EQ(record->key, c.want.key) << c.line;
        EXPECT_DOUBLE_EQ(record->cost, c.want.cost) << c.line;
        EXPECT_EQ(record->instant, at("2025-01-02T00:00:00Z"));
    }
}

std::string log_line(std::string_view ts, std::string_view id, std::string_view rid, std::uint64_t in, std::uint64_t out,
                     std::string_view model = "claude-sonnet-4") {
    return fmt::format(R"({{"timestamp":"{}","requestId":"{}","message":{{"id":"{}","model":"{}","usage":{{"input_tokens":{},"output_tokens":{}}}}}}})",
                       ts, rid, id, model, in, out);
}

TEST(AccumulateUsageLines, SplittingCutoffAndCopies) {
    const UtcInstant cutoff = at("2025-01-02T00:00:00Z");
    const std::string text = "\r\n   \n" + log_line("2025-01-02T00:00:00Z", "", "", 1, 1) + "\r\n" +  // on the cutoff
                             log_line("2025-01-01T23:59:59.999Z", "", "", 100, 100) + "\n" +     // just before it
                             "  " + log_line("2025-01-02T09:00:00+09:00", "", "", 2, 2) + " \t\n" +
                             "not json\n" + log_line("2025-01-02T01:00:00Z", "", "", 4, 4);      // no final LF
    UsageTally tally;
    accumulate_usage_lines(text, cutoff, tally);
    const UsageTotals t = tally.totals();
    EXPECT_EQ(t.input, 7u);
    EXPECT_EQ(t.output, 7u);
    EXPECT_EQ(t.messages, 3u);
    EXPECT_FALSE(t.found);
}

TEST(AccumulateUsageLines, EachKeyCountsByItsLargestCopy) {
    const UtcInstant cutoff = at("2025-01-01T00:00:00Z");
    const char* ts = "2025-01-02T00:00:00Z";
    // Copies of one streamed response, the output count growing; a zero copy first that must not
    // shadow the real ones; a tie keeps the first met; keyless lines all count.
    const std::string first = log_line(ts, "m1", "r1", 0, 0) + "\n" + log_line(ts, "m1", "r1", 500, 10) + "\n" +
                              log_line(ts, "m1", "r1", 500, 300) + "\n" + log_line(ts, "m2", "r2", 7, 40) + "\n" +
                              log_line(ts, "", "", 1, 1) + "\n" + log_line(ts, "", "", 1, 1) + "\n";
    // A second file of the same call: a smaller late copy of m1, a tie for m2 with other counts.
    const std::string second = log_line(ts, "m1", "r1", 500, 200) + "\n" + log_line(ts, "m2", "r2", 9, 40) + "\n";
    UsageTally tally;
    accumulate_usage_lines(first, cutoff, tally);
    accumulate_usage_lines(second, cutoff, tally);
    const UsageTotals t = tally.totals();
    EXPECT_EQ(t.output, 300u + 40u + 2u);
    EXPECT_EQ(t.input, 500u + 7u + 2u);
    EXPECT_EQ(t.messages, 4u);
    EXPECT_DOUBLE_EQ(t.costUsd, usage_cost({500, 300, 0, 0}, model_prices("sonnet")) +
                                    usage_cost({7, 40, 0, 0}, model_prices("sonnet")) +
                                    2 * usage_cost({1, 1, 0, 0}, model_prices("sonnet")));
}

TEST(UsageTally, SumsSaturate) {
    UsageTally tally;
    tally.add("", {UINT64_MAX - 1, 5, 0, UINT64_MAX}, 1.0);
    tally.add("", {3, 5, 1, 1}, 1.0);
    tally.add("k", {UINT64_MAX, 0, 0, 0}, 1.0);
    const UsageTotals t = tally.totals();
    EXPECT_EQ(t.input, UINT64_MAX);
    EXPECT_EQ(t.output, 10u);
    EXPECT_EQ(t.cacheWrite, 1u);
    EXPECT_EQ(t.cacheRead, UINT64_MAX);
    EXPECT_EQ(t.messages, 3u);
    EXPECT_DOUBLE_EQ(t.costUsd, 3.0);
}

} // namespace
} // namespace ql
