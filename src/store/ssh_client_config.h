#pragma once
// The Host sections of an OpenSSH client configuration file, read the simple way the import
// needs: Host, HostName, User, Port and IdentityFile; every other keyword (Match and Include
// among them) is ignored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct HostBlock {
    std::string name; // the first word of the Host line without "*" or "?"; empty when none
    std::string host_name;
    std::string user;
    std::optional<std::string> identity_file;
    std::uint16_t port = 22;
};

std::vector<HostBlock> parse_ssh_client_config(std::string_view text);

// "~/rest" becomes the profile folder joined with rest; every other value is kept as it is.
std::string expand_identity_file(const std::string& value, const std::filesystem::path& profile);

} // namespace ql
