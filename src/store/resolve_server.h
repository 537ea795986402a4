#pragma once
// A saved server's id turned into connection parameters with its stored secret, for the features
// that connect on their own (jump hosts, SFTP, paste images, remote usage). Reads servers.toml
// afresh without config_lock; a short blocking call.
#include <string_view>

#include "core/result.h"
#include "records/connect_params.h"

namespace ql {

// Fixed terminal values (xterm-256color, 80x24, no forwards, cwd or startup, no preset); the
// secret as `password` for auth "password", as `passphrase` for auth "key". Errors: "server not
// found", or the load's and the credential store's texts unchanged.
Result<ConnectParams> resolve_server_params(std::string_view server_id);

// The same for a connect: for auth "key" a credential store that cannot be read is no error, its
// text goes into `passphraseError` (most keys need no passphrase; one that does fails with it).
Result<ConnectParams> resolve_server_params_for_connect(std::string_view server_id);

} // namespace ql
