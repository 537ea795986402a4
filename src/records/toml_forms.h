#pragma once
// The TOML readers of the records, over items parsed by toml++. Tables are walked in document
// order (rebuilt from source positions, since toml++ keeps keys sorted), so the first faulty value
// in the file is the one reported. Most callers want config_from_toml_text (records/config.h).
#include <string>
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

TomlResult<Config> config_from_toml_table(const toml::table& root);
TomlResult<Config> config_from_toml_seq(const toml::array& elements);

TomlResult<Settings> settings_from_toml(const toml::node& item);
TomlResult<Settings> settings_from_toml_table(const toml::table& table);
TomlResult<Settings> settings_from_toml_seq(const toml::array& elements);

// The list readers of the Config keys: the item under `folders`, `servers`, `snippets`.
TomlResult<std::vector<Folder>> toml_read_folder_list(const toml::node& item);
TomlResult<std::vector<Server>> toml_read_server_list(const toml::node& item);
TomlResult<std::vector<Snippet>> toml_read_snippet_list(const toml::node& item);
TomlResult<std::vector<Forward>> toml_read_forward_list(const toml::node& item);

// The elements of an array read as records, each by its kind (table, inline table, array form).
TomlResult<std::vector<Folder>> folder_from_toml(const toml::array& items);
TomlResult<std::vector<Server>> server_from_toml(const toml::array& items);
TomlResult<std::vector<Snippet>> snippet_from_toml(const toml::array& items);

// One record in its table form or its array form.
TomlResult<Folder> folder_from_toml_table(const toml::table& table);
TomlResult<Folder> folder_from_toml_seq(const toml::array& elements);
TomlResult<Server> server_from_toml_table(const toml::table& table);
TomlResult<Server> server_from_toml_seq(const toml::array& elements);
TomlResult<Snippet> snippet_from_toml_table(const toml::table& table);
TomlResult<Snippet> snippet_from_toml_seq(const toml::array& elements);
// One forward, dispatched on the element's kind.
TomlResult<Forward> forward_from_toml(const toml::node& element);
TomlResult<Forward> forward_from_toml_table(const toml::table& table);
TomlResult<Forward> forward_from_toml_seq(const toml::array& elements);

TomlResult<std::vector<std::string>> toml_string_list_items(const toml::node& item);
TomlResult<TextMap> toml_string_map_entries(const toml::node& item);

} // namespace ql
