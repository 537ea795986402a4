#pragma once
// The current user's known folders: the profile is $HOME (else the passwd entry's home), the
// roaming application data is $XDG_CONFIG_HOME (else ~/.config), desktop and downloads are the
// XDG user dirs of user-dirs.dirs in that folder.
#include <filesystem>
#include <optional>

namespace ql {

std::optional<std::filesystem::path> profile_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
// Read afresh on each call; nullopt when the file or its entry is missing, or the entry is the
// profile itself (the XDG way of turning a user dir off).
std::optional<std::filesystem::path> desktop_dir();
std::optional<std::filesystem::path> downloads_dir();
// The running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executable_path();

} // namespace ql
