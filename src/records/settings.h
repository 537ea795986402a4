#pragma once
// The UI's settings: 26 keys, each with a default, none required. The back-end only stores them:
// values are checked for type and range, never for meaning.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "records/text_map.h"

namespace ql {

std::string default_theme();        // "tokyo-night"
std::string default_font();         // "JetBrains Mono"
std::string default_cursor_style(); // "bar"
std::string default_right_click();  // "smart"

struct Settings {
    std::string theme = default_theme();
    std::string font = default_font();
    std::uint32_t fontSize = 14;
    std::uint32_t scrollback = 10000;
    std::string cursorStyle = default_cursor_style();
    bool cursorBlink = true;
    bool copyOnSelect = false;
    float lineHeight = 1.0f;
    std::uint32_t termPadBottom = 0;
    std::string rightClick = default_right_click();
    std::string defaultShell;
    bool restoreSessions = true;
    std::string startupMode;
    std::vector<std::string> pinnedServers;
    TextMap keybinds;
    bool autoReconnect = true;
    bool visualBell = false;
    bool agentDetect = true;
    bool notifyEnabled = true;
    bool notifyAgentsOnly = true;
    bool pasteUpload = false;
    std::string webhookUrl;
    std::uint32_t webhookDelayMin = 0;
    std::uint32_t webhookRepeatMin = 0;
    bool remoteUsage = true;
    bool quickApprove = false;

    bool operator==(const Settings&) const = default;
};

// Every key at its default.
Settings default_settings();

// The `settings` value of a save_settings call (an object, or an array in key order); absent keys
// take their defaults. Args::record("settings", settings_from_value) adds the argument wording
// ("invalid args `settings` for command `save_settings`: ...", and the missing-key text).
Result<Settings> settings_from_value(const Json& value);

} // namespace ql
