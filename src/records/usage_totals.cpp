/*
 * Writes a usage record as one JSON object with its members in a fixed order; each field() call
 * supplies the destination for the value written with it, and end() comes last.
 */
#include "records/usage_totals.h"

#include "core/json_writer.h"

namespace ql {

std::string serialize_usage_totals(const UsageTotals& t) {
    std::string out;
    JsonObjectWriter object(out);
    json_write_u64(object.field("input"), t.input);
    json_write_u64(object.field("output"), t.output);
    json_write_u64(object.field("cacheRead"), t.cacheRead);
    json_write_u64(object.field("cacheWrite"), t.cacheWrite);
    json_write_f64(object.field("costUsd"), t.costUsd);
    json_write_u64(object.field("messages"), t.messages);
    json_write_bool(object.field("found"), t.found);
    object.end();
    return out;
}

} // namespace ql
