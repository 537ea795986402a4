#include "records/snippet.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<Snippet>> snippet_from_json(JsonTextReader& reader) {
    return Codec<std::vector<Snippet>>::text(reader);
}

Result<Snippet> snippet_from_value(const Json& value) { return record::record_from_value<Snippet>(value); }

Result<std::vector<Snippet>> snippet_list_from_value(const Json& value) {
    return Codec<std::vector<Snippet>>::value(value);
}

void serialize_snippet(const Snippet& snippet, std::string& out) { record::write_record_json(out, snippet); }

void json_field_snippets(JsonObjectWriter& object, const std::vector<Snippet>& snippets) {
    Codec<std::vector<Snippet>>::write(object.field("snippets"), snippets);
}

TomlResult<std::vector<Snippet>> snippet_from_toml(const toml::array& items) {
    return Codec<std::vector<Snippet>>::toml_elements(items);
}

TomlResult<Snippet> snippet_from_toml_table(const toml::table& table) {
    return record::toml_table_form<Snippet>(toml_ordered_entries(table));
}

TomlResult<Snippet> snippet_from_toml_seq(const toml::array& elements) { return record::toml_seq_form<Snippet>(elements); }

TomlResult<std::vector<Snippet>> toml_read_snippet_list(const toml::node& item) {
    return Codec<std::vector<Snippet>>::toml(item);
}

} // namespace ql
