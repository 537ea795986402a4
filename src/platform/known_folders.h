#pragma once
// The current user's known folders: the profile is $HOME (else the passwd entry's home), the
// roaming application data is $XDG_CONFIG_HOME (else ~/.config).
#include <filesystem>
#include <optional>

namespace ql {

std::optional<std::filesystem::path> profile_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
// The running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executable_path();

} // namespace ql
