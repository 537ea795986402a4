#pragma once
// The startup command typed into a new SSH shell, with tmux options added when the server asks
// for the preset: mouse on, no escape delay, true colour.
#include <string>
#include <string_view>

namespace ql {

inline constexpr std::string_view kTmuxPresetSuffix =
    " \\; set -g mouse on \\; set -g escape-time 0 \\; set -ga terminal-overrides ',*:Tc'";

// The command trimmed of white space; with the suffix when the flag is set and the command is
// "tmux" or starts with "tmux " (exact bytes, case-sensitive). Empty for a blank command.
std::string apply_startup_preset(std::string_view startup, bool apply_preset);

} // namespace ql
