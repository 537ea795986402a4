#include "records/folder.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<Folder>> folder_from_json(JsonTextReader& reader) { return Codec<std::vector<Folder>>::text(reader); }

void json_field_folders(JsonObjectWriter& object, const std::vector<Folder>& folders) {
    Codec<std::vector<Folder>>::write(object.field("folders"), folders);
}

TomlResult<std::vector<Folder>> folder_from_toml(const toml::array& items) {
    return Codec<std::vector<Folder>>::toml_elements(items);
}

TomlResult<Folder> folder_from_toml_table(const toml::table& table) {
    return record::toml_table_form<Folder>(toml_ordered_entries(table));
}

TomlResult<Folder> folder_from_toml_seq(const toml::array& elements) { return record::toml_seq_form<Folder>(elements); }

TomlResult<std::vector<Folder>> toml_read_folder_list(const toml::node& item) {
    return Codec<std::vector<Folder>>::toml(item);
}

} // namespace ql
