#pragma once
// A saved entry of the server list: an SSH server, or a local entry standing for a folder. Only
// `name` is required; texts are kept exactly as read and nothing beyond types and the port range
// is checked. The server's secret is never part of the record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_text_reader.h"
#include "core/json_writer.h"
#include "core/result.h"
#include "records/forward.h"

namespace ql {

// The shared defaults of `auth` and `term` (also the `term` default of ConnectParams).
std::string default_auth(); // "key"
std::string default_term(); // "xterm-256color"

struct Server {
    std::string id;                       // "" marks a server never saved
    std::string kind = "ssh";             // "ssh" or "local", not checked
    std::string name;                     // required
    std::optional<std::string> folder;
    std::optional<std::string> path;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::string auth = default_auth();
    std::optional<std::string> keyRef;
    std::optional<std::string> jump;
    std::string term = default_term();
    std::optional<std::string> startup;
    std::optional<std::string> cwd;
    bool applyQuorPreset = false;
    std::vector<Forward> forwards;
    std::optional<std::string> color;
    std::vector<std::string> tags;

    bool operator==(const Server&) const = default;
};

inline constexpr std::size_t server_field_count = 18;

// The field index (0..17) a key names, or server_field_count for a key of no field.
std::size_t server_field_name(std::string_view key);

// From a parsed JSON value (the `save_server` argument): an object, or an array in field order.
Result<Server> server_from_value(const Json& value);

// The JSON array of servers from JSON text at the reader's place (an export's `servers`); errors
// carry the position.
Result<std::vector<Server>> server_list_from_json(JsonTextReader& reader);

// All 18 keys in field order, an absent optional text as null, compact.
void serialize_server(const Server& server, std::string& out);
// ,"servers":[...]
void json_field_servers(JsonObjectWriter& object, const std::vector<Server>& servers);

} // namespace ql
