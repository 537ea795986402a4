#pragma once
// Host keys accepted while known_hosts could not be written (read-only folder, full disk). They
// are kept for the rest of the run, so a later connect compares the key it is shown with the
// one accepted, instead of taking every key as new. Process-wide, by the file's path and the
// entry key ("host:port:algorithm"); one mutex, held for one operation.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

void remember_unsaved_host_key(const std::filesystem::path& file, std::string_view entry_key,
                               std::string_view fingerprint);
// Once the key is in the file after all.
void drop_unsaved_host_key(const std::filesystem::path& file, std::string_view entry_key);
// The fingerprint accepted under entry_key, if only this run holds it.
std::optional<std::string> unsaved_host_key(const std::filesystem::path& file, std::string_view entry_key);
// The algorithms of the keys kept for host and port ("host:port:" is the entry keys' prefix).
std::vector<std::string> unsaved_host_key_algorithms(const std::filesystem::path& file, std::string_view host_port);
// Every key kept for host and port, whatever the algorithm (the user forgot the host's key).
void forget_unsaved_host_keys(const std::filesystem::path& file, std::string_view host_port);

} // namespace ql
