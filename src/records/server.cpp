#include "records/server.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

std::string default_auth() { return "key"; }
std::string default_term() { return "xterm-256color"; }

std::size_t server_field_name(std::string_view key) { return record::field_index<Server>(key); }

Result<Server> server_from_value(const Json& value) { return record::record_from_value<Server>(value); }

Result<Server> server_from_json(JsonTextReader& reader) { return record::record_from_json<Server>(reader); }

Result<std::vector<Server>> server_list_from_json(JsonTextReader& reader) {
    return Codec<std::vector<Server>>::text(reader);
}

void serialize_server(const Server& server, std::string& out) { record::write_record_json(out, server); }

void json_field_servers(JsonObjectWriter& object, const std::vector<Server>& servers) {
    Codec<std::vector<Server>>::write(object.field("servers"), servers);
}

TomlResult<std::vector<Server>> server_from_toml(const toml::array& items) {
    return Codec<std::vector<Server>>::toml_elements(items);
}

TomlResult<Server> server_from_toml_table(const toml::table& table) {
    return record::toml_table_form<Server>(toml_ordered_entries(table));
}

TomlResult<Server> server_from_toml_seq(const toml::array& elements) { return record::toml_seq_form<Server>(elements); }

TomlResult<std::vector<Server>> toml_read_server_list(const toml::node& item) {
    return Codec<std::vector<Server>>::toml(item);
}

} // namespace ql
