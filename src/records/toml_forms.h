#pragma once
// The TOML readers of the records, over items parsed by toml++. Tables are walked in document
// order (rebuilt from source positions, since toml++ keeps keys sorted), so the first faulty value
// in the file is the one reported. Most callers want config_from_toml_text (records/config.h).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "records/config.h"
#include "records/toml_error.h"

namespace ql {

// The entries of a table in document order.
std::vector<std::pair<const toml::key*, const toml::node*>> toml_ordered_entries(const toml::table& table);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "sequence", "map"
// (tables and date-times), "Option value" (no item).
std::string describe_toml_item(const toml::node* item);

// The whole of servers.toml, its root table read as a Config.
TomlResult<Config> config_from_toml_table(const toml::table& root);

// servers.toml in the layout config_to_toml_text writes, read without the general reader; nullopt
// for any text outside that layout. Only a result that writes back to the same text stands
// (config_from_toml_text checks).
std::optional<Config> config_from_written_toml(std::string_view text);

// The item of a list of texts, and of a table of texts.
TomlResult<std::vector<std::string>> toml_string_list_items(const toml::node& item);
TomlResult<TextMap> toml_string_map_entries(const toml::node& item);

} // namespace ql
