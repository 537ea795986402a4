// fuzz-sources: usage/usage_line.cpp usage/usage_tally.cpp usage/model_prices.cpp usage/utc_instant.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/unicode.h"
#include "usage/usage_tally.h"

namespace {

// What one line should yield by the plain reading of the rules. has_model is kept apart from model
// because a missing model and an empty one both leave the text empty.
struct Reference {
    ql::UtcInstant instant;
    ql::UsageCounts counts;
    std::string id, request_id, model;
    bool has_model = false;
};

// An absent key and an unusable value both count as 0, so a bad count never rejects a line; only
// the checks in reference() do.
std::uint64_t count_of(const ql::Json& usage, const char* key) {
    auto it = usage.find(key);
    if (it == usage.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return 0; // negative, fractional, too large for 64 bits, or not a number
}

// `present` separates an empty string from no string: "" sets it true, 5 or a missing key sets it
// false, and the returned text is empty in both cases.
std::string text_of(const ql::Json& object, const char* key, bool* present = nullptr) {
    auto it = object.find(key);
    const bool text = it != object.end() && it->is_string();
    if (present) *present = text;
    return text ? it->get<std::string>() : std::string();
}

// The line rules read with a full JSON parser, for the one-pass reader to agree with.
std::optional<Reference> reference(std::string_view line) {
    // With exceptions off, malformed text comes back as a discarded value, which the next check
    // turns into "no record".
    const ql::Json v = ql::Json::parse(line, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    bool has_ts = false;
    const std::string ts = text_of(v, "timestamp", &has_ts);
    if (!has_ts) return std::nullopt;
    const auto instant = ql::parse_rfc3339_lenient(ts);
    if (!instant) return std::nullopt;
    // Only an absent "message" falls back to the line itself. A "message" of null is present, so
    // it is chosen and then refused as a non-object.
    const ql::Json& message = v.contains("message") ? v["message"] : v;
    if (!message.is_object() || !message.contains("usage")) return std::nullopt;
    Reference r{*instant};
    // A "usage" that is present but not an object still gives a record, with the counts left as
    // initialised.
    if (const ql::Json& u = message["usage"]; u.is_object())
        r.counts = {count_of(u, "input_tokens"), count_of(u, "output_tokens"), count_of(u, "cache_creation_input_tokens"),
                    count_of(u, "cache_read_input_tokens")};
    r.id = text_of(message, "id");
    r.model = text_of(message, "model", &r.has_model);
    // The request id sits on the outer object even when id and model come from the nested message.
    r.request_id = text_of(v, "requestId");
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ql::UsageTally tally;
    // Runs before the filter below, so invalid UTF-8 and NUL bytes reach the tally too.
    ql::accumulate_usage_lines(text, {INT64_MIN, 0}, tally);
    (void)tally.totals();

    // The JSON parser checks UTF-8, skips a byte-order mark and ends its input at a NUL byte; the
    // comparison leaves those texts out.
    if (!ql::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return 0;
    // One reader serves all lines, so anything a line leaves behind in it shows up as a mismatch
    // on a later one.
    ql::UsageLineReader reader;
    ql::for_each_log_line(text, [&](std::string_view line) {
        if (line.starts_with("\xef\xbb\xbf")) return;
        const ql::UsageLine* got = reader.read(line);
        const auto want = reference(line);
        // Compares acceptance alone: it aborts when just one side took the line.
        if (!got != !want) std::abort();
        if (!got) return;
        // The model text is compared only when has_model is set, so the reader may leave anything
        // there otherwise.
        if (got->instant != want->instant || !(got->counts == want->counts) || got->id != want->id ||
            got->request_id != want->request_id || got->has_model != want->has_model ||
            (got->has_model && got->model != want->model))
            std::abort();
    });
    return 0;
}
