#include "records/forward.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<Forward>> forward_from_value(const Json& value) { return Codec<std::vector<Forward>>::value(value); }

Result<std::vector<Forward>> forward_from_json(JsonTextReader& reader) { return Codec<std::vector<Forward>>::text(reader); }

void json_field_forwards(JsonObjectWriter& object, const std::vector<Forward>& forwards) {
    Codec<std::vector<Forward>>::write(object.field("forwards"), forwards);
}

TomlResult<std::vector<Forward>> toml_read_forward_list(const toml::node& item) {
    return Codec<std::vector<Forward>>::toml(item);
}

TomlResult<Forward> forward_from_toml(const toml::node& element) { return record::record_from_toml<Forward>(element); }

TomlResult<Forward> forward_from_toml_table(const toml::table& table) {
    return record::toml_table_form<Forward>(toml_ordered_entries(table));
}

TomlResult<Forward> forward_from_toml_seq(const toml::array& elements) { return record::toml_seq_form<Forward>(elements); }

} // namespace ql
