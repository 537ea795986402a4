/*
 * Trims the command before testing it, so " tmux " gets the suffix while "tmuxa" stays as typed.
 */
#include "ssh/startup_preset.h"

#include "core/unicode.h"

namespace ql {

std::string apply_startup_preset(std::string_view startup, bool apply_preset) {
    std::string t(trim_unicode(startup));
    if (apply_preset && (t == "tmux" || (t.size() > 4 && t.starts_with("tmux ")))) t += kTmuxPresetSuffix;
    return t;
}

} // namespace ql
