#pragma once
// Reading one line of the agent's JSONL logs. Lines run to tens of kilobytes of message text of
// which only a few keys matter, so the line is checked as JSON in one pass that keeps just those
// keys and steps over every other value without building it.
//
// It is a JSON scanner of its own, beside JsonTextReader, for speed alone: the same reading written
// on JsonTextReader takes more than twice the CPU time on the same lines (BM_UsageLines in
// bench/usage_scan_bench, which runs both and fails when they count differently), and reading the
// lines is about half of a cold scan.
#include <string>
#include <string_view>

#include "usage/model_prices.h"
#include "usage/utc_instant.h"

namespace ql {

// What a counted shape of line carries: `timestamp` (an RFC 3339 text), the message object (the
// value of `message`, else the line itself) with `usage`, `id` and `model`, and the line's
// `requestId`. Texts that are absent or not JSON strings read as empty; `model` as absent.
struct UsageLine {
    UtcInstant instant;
    UsageCounts counts;
    std::string id;
    std::string request_id;
    std::string model;
    bool has_model = false;

    // "{id}:{requestId}" when either is non-empty, else "" (no key: never de-duplicated).
    std::string dedup_key() const;
    ModelPrices prices() const { return model_prices(has_model ? std::string_view(model) : "sonnet"); }
};

// Reads lines one after another, reusing its buffers.
class UsageLineReader {
public:
    // False when the line is not one JSON object with a readable `timestamp` and a message object
    // that has `usage`. A token count is kept only when it is a JSON integer from 0 to 2^64-1.
    // Of keys written twice in one object, the last one holds. The line read stays valid until
    // the next call.
    const UsageLine* read(std::string_view line);

private:
    bool read_into(std::string_view line, UsageLine& out);

    UsageLine line_;
    std::string key_;
    std::string timestamp_;
    std::string self_id_, self_model_;
    std::string stack_;
};

// Cuts text after each line feed (a CR before it goes too; a last piece without one is a line as
// well), trims Unicode white space and calls fn with each line that is not blank.
template <class F>
void for_each_log_line(std::string_view text, F&& fn);

} // namespace ql

#include "core/unicode.h"

namespace ql {

template <class F>
void for_each_log_line(std::string_view text, F&& fn) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
        line = trim_unicode(line);
        if (!line.empty()) fn(line);
    }
}

} // namespace ql
