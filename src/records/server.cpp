/*
 * Gives servers their JSON reading and writing by handing each call to the record engine, which
 * follows the Server field table, so keys, order and natures are changed there and not here.
 */
#include "records/server.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

// Called by the member initialiser of Server, so a record without auth takes this value.
std::string default_auth() { return "key"; }
std::string default_term() { return "xterm-256color"; }

std::size_t server_field_name(std::string_view key) { return record::field_index<Server>(key); }

Result<Server> server_from_value(const Json& value) { return record::record_from_value<Server>(value); }

Result<std::vector<Server>> server_list_from_json(JsonTextReader& reader) {
    return Codec<std::vector<Server>>::text(reader);
}

void serialize_server(const Server& server, std::string& out) { record::write_record_json(out, server); }

void json_field_servers(JsonObjectWriter& object, const std::vector<Server>& servers) {
    Codec<std::vector<Server>>::write(object.field("servers"), servers);
}

} // namespace ql
