/*
 * Turns the lines of a log text into one set of totals. accumulate_usage_lines reads each line,
 * drops those before the cutoff or with all counts zero, and hands the rest to UsageTally::add.
 * Lines without a key are summed at once; keyed ones are held apart, since a later copy may
 * replace them, and are summed only in totals().
 */
#include "usage/usage_tally.h"

#include <algorithm>
#include <cstring>

namespace ql {
namespace {

void add_to(UsageTotals& t, const UsageCounts& c, double cost) {
    add_saturating(t.input, c.input);
    add_saturating(t.output, c.output);
    add_saturating(t.cacheWrite, c.cache_write);
    add_saturating(t.cacheRead, c.cache_read);
    t.costUsd += cost;
    add_saturating(t.messages, 1);
}

} // namespace

std::optional<UsageRecord> build_usage_record(UsageLineReader& reader, std::string_view text) {
    const UsageLine* line = reader.read(text);
    if (!line || line->counts.all_zero()) return std::nullopt;
    return UsageRecord{line->dedup_key(), line->counts, usage_cost(line->counts, line->prices()), line->instant};
}

// Copies the key into the current block and returns a view of that copy. The index needs this
// because add may be given a temporary string, as accumulate_usage_lines does.
std::string_view UsageTally::keep(std::string_view key) {
    constexpr std::size_t kBlock = 64 * 1024;
    // Both sizes start at 0, so the first key opens a block and back() below has one to use.
    if (key.size() > block_size_ - block_used_) {
        block_size_ = std::max(kBlock, key.size());
        key_blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
        block_used_ = 0;
    }
    char* at = key_blocks_.back().get() + block_used_;
    std::memcpy(at, key.data(), key.size());
    block_used_ += key.size();
    return {at, key.size()};
}

void UsageTally::add(std::string_view key, const UsageCounts& counts, double cost) {
    if (key.empty()) {
        add_to(keyless_, counts, cost);
        return;
    }
    const auto it = index_.find(key);
    if (it == index_.end()) {
        index_.emplace(keep(key), keyed_.size());
        keyed_.push_back({counts, cost});
        return;
    }
    Copy& counted = keyed_[it->second];
    // Counts and cost are replaced together, so they stay those of one line: outputs 5, 90, 40
    // leave the second.
    if (counts.output > counted.counts.output) counted = {counts, cost};
}

void UsageTally::clear() {
    keyless_ = {};
    keyed_.clear();
    index_.clear();
    key_blocks_.clear();
    block_used_ = block_size_ = 0;
}

UsageTotals UsageTally::totals() const {
    UsageTotals t = keyless_;
    for (const Copy& c : keyed_) add_to(t, c.counts, c.cost);
    return t;
}

void accumulate_usage_lines(std::string_view text, UtcInstant cutoff, UsageTally& tally) {
    UsageLineReader reader;
    for_each_log_line(text, [&](std::string_view l) {
        const UsageLine* line = reader.read(l);
        if (!line || line->instant < cutoff || line->counts.all_zero()) return;
        tally.add(line->dedup_key(), line->counts, usage_cost(line->counts, line->prices()));
    });
}

} // namespace ql
