#pragma once
// Each saved server's secret (its password, or its key's passphrase) lives in the platform's
// credential store under the server id, never in servers.toml. Nothing is cached: every call asks
// the store again. Error texts: "keyring: {}", "keyring get: {}", "keyring set: {}".
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/secret_store.h"

namespace ql {

inline constexpr std::size_t kMaxSecretIdBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

// The stored secret (possibly empty), nullopt when none is stored, or the error text.
Result<std::optional<SecretString>> secret_get(std::string_view server_id);
// Creates or replaces the secret of a server.
Result<void> secret_set(std::string_view server_id, std::string_view secret);
// Deletes the secret of a server; a missing one counts as deleted.
Result<void> secret_delete(std::string_view server_id);

// The process's credential store (the system's unless replaced); replace_secret_store returns
// the previous one. Tests put an in-memory store or a private keyring in place.
std::shared_ptr<SecretStore> current_secret_store();
std::shared_ptr<SecretStore> replace_secret_store(std::shared_ptr<SecretStore> store);

} // namespace ql
