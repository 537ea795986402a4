#pragma once
// The arguments of one SSH connect: from the `params` argument of ssh_connect, or built by server
// resolution from a saved server. Never stored, so it has no TOML form and no writer. It may hold
// a password or passphrase: never log it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "records/forward.h"
#include "records/server.h"

namespace ql {

struct ConnectParams {
    ConnectParams() = default;
    ConnectParams(const ConnectParams&) = default;
    ConnectParams(ConnectParams&&) = default;
    ConnectParams& operator=(const ConnectParams&) = default;
    ConnectParams& operator=(ConnectParams&&) = default;
    // Wipes the password and the passphrase, also of a record a reader gave up on half-way.
    ~ConnectParams();

    std::string host; // required
    std::uint16_t port = 22;
    std::string user; // required
    std::string auth; // required: "password", "key" or "agent" (not checked here)
    std::optional<std::string> serverId;
    std::optional<std::string> password;
    std::optional<std::string> keyPath;
    std::optional<std::string> passphrase;
    std::string term = default_term();
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<std::string> startup;
    std::optional<std::string> cwd;
    bool applyQuorPreset = false;
    std::optional<std::string> jumpServerId;
    std::vector<Forward> forwards;
    // Not a field of either form: set by the secret lookup, in place of `passphrase`, when the
    // credential store could not be read for a key. The key is tried without a passphrase; one
    // that needs it fails with this text.
    std::optional<std::string> passphraseError;

    bool operator==(const ConnectParams&) const = default;
};

// An object (keys in sorted order, unknown ones skipped) or an array of the 16 values in order.
Result<ConnectParams> connect_params_from_value(const Json& value);

} // namespace ql
