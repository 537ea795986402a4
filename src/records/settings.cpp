#include "records/settings.h"

#include "records/record_specs.h"

namespace ql {

std::string default_theme() { return "tokyo-night"; }
std::string default_font() { return "JetBrains Mono"; }
std::string default_cursor_style() { return "bar"; }
std::string default_right_click() { return "smart"; }

Settings default_settings() { return Settings{}; }

Result<Settings> settings_from_value(const Json& value) { return record::record_from_value<Settings>(value); }

void serialize_settings(const Settings& settings, std::string& out) { record::write_record_json(out, settings); }

TomlResult<Settings> settings_from_toml(const toml::node& item) { return record::record_from_toml<Settings>(item); }

TomlResult<Settings> settings_from_toml_table(const toml::table& table) {
    return record::toml_table_form<Settings>(toml_ordered_entries(table));
}

TomlResult<Settings> settings_from_toml_seq(const toml::array& elements) {
    return record::toml_seq_form<Settings>(elements);
}

} // namespace ql
