#pragma once
// The whole content of servers.toml. Every key has a default; an empty document is the default
// Config. Reading yields a whole record or one error, never a part.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/folder.h"
#include "records/server.h"
#include "records/settings.h"
#include "records/snippet.h"

namespace ql {

struct Config {
    std::uint32_t version = 1;
    Settings settings;
    std::vector<Folder> folders;
    std::vector<Server> servers;
    std::vector<Snippet> snippets;

    bool operator==(const Config&) const = default;
};

// Version 1, default settings, empty lists.
Config default_config();

// Parses servers.toml text (a UTF-8 byte-order mark is skipped) and reads its root table. The error
// is the TOML reader's report: "TOML parse error at line L, column C", the source line with '^'
// marks under the offending item, then the message.
Result<Config> config_from_toml_text(std::string_view text);

// The servers.toml text of a record, in the file's fixed layout (keybinds sorted, so saving the
// same record twice gives the same bytes). Fails only on a text that is not UTF-8, which no TOML
// file can hold.
Result<std::string> config_to_toml_text(const Config& config);

// The load_config reply: {"version":1,"settings":{...},"folders":[...],"servers":[...],"snippets":[...]}
void serialize_config(const Config& config, std::string& out);

} // namespace ql
