/*
 * Reads snippet lists from JSON text or from a parsed value, and writes them, through one Codec
 * and one field table, so both sources follow the same rules.
 */
#include "records/snippet.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<Snippet>> snippet_from_json(JsonTextReader& reader) {
    return Codec<std::vector<Snippet>>::text(reader);
}

Result<std::vector<Snippet>> snippet_list_from_value(const Json& value) {
    return Codec<std::vector<Snippet>>::value(value);
}

void serialize_snippet(const Snippet& snippet, std::string& out) { record::write_record_json(out, snippet); }

void json_field_snippets(JsonObjectWriter& object, const std::vector<Snippet>& snippets) {
    Codec<std::vector<Snippet>>::write(object.field("snippets"), snippets);
}

} // namespace ql
