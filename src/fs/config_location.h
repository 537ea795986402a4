#pragma once
// Where servers.toml lives: beside the executable when anything of that name is there (portable
// use), else Quorlane/servers.toml under the roaming application-data folder. Computed afresh on
// every call, so a portable file placed while the program runs takes effect at the next call.
#include <filesystem>

namespace ql {

// May create the per-user folder (also when the caller only shows the path).
std::filesystem::path config_file_path();
// The folder of servers.toml: also home of known_hosts and of imported key files under keys/.
std::filesystem::path config_dir();
// The program's own known_hosts, the sibling of servers.toml.
std::filesystem::path known_hosts_path();

} // namespace ql
