/*
 * Supplies the default texts of the settings and reads a settings value through the field table.
 */
#include "records/settings.h"

#include "records/record_specs.h"

namespace ql {

std::string default_theme() { return "tokyo-night"; }
std::string default_font() { return "JetBrains Mono"; }
std::string default_cursor_style() { return "bar"; }
std::string default_right_click() { return "smart"; }

// Settings{} runs the member initialisers, which call the four functions above.
Settings default_settings() { return Settings{}; }

Result<Settings> settings_from_value(const Json& value) { return record::record_from_value<Settings>(value); }

} // namespace ql
