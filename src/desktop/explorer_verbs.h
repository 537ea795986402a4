#pragma once
// "Open in Quorlane" on folders, folder backgrounds and drives: three keys of the per-user key
// tree, plus a file-manager action file so that the entry shows in the desktop's file manager.
#include <array>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/key_tree.h"

namespace ql {

struct ContextMenuEntry {
    std::string_view key;
    std::string_view placeholder;
};

inline constexpr std::array<ContextMenuEntry, 3> CONTEXT_MENU_ENTRIES{{
    {R"(Software\Classes\Directory\shell\Quorlane)", "%1"},
    {R"(Software\Classes\Directory\Background\shell\Quorlane)", "%V"},
    {R"(Software\Classes\Drive\shell\Quorlane)", "%V"},
}};

inline constexpr std::string_view kContextMenuLabel = "Open in Quorlane";

struct VerbTargets {
    KeyTree keys;
    std::filesystem::path action_file; // the file manager's action for the same verb

    // The current user's key tree and $XDG_DATA_HOME/file-manager/actions/quorlane-open.desktop.
    static VerbTargets for_user();
};

// `"exe" --cwd "{placeholder}\."`
std::string verb_command_line(std::string_view exe, std::string_view placeholder);

// The running executable's full path, or "current_exe: {os error}".
Result<std::string> current_exe_path();

Result<void> set_context_menu(const VerbTargets& targets, bool enabled);
bool context_menu_installed(const VerbTargets& targets);

} // namespace ql
