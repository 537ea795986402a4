/*
 * Looks a server up by id in a freshly loaded config and copies its record, plus any stored
 * secret, into connection parameters. Both public functions run the same lookup and differ in one
 * flag, which decides whether a failed secret read for a "key" server ends the call or travels on
 * inside the result. A load failure or an unknown id ends the call in either mode, before the
 * credential store is asked.
 */
#include "store/resolve_server.h"

#include <algorithm>

#include "store/config_file.h"
#include "store/secrets.h"

namespace ql {

namespace {

Result<ConnectParams> resolve(std::string_view server_id, bool defer_key_secret) {
    const Config config = TRY(load_config_file());
    auto it = std::find_if(config.servers.begin(), config.servers.end(),
                           [&](const Server& s) { return s.id == server_id; });
    if (it == config.servers.end()) return err("server not found");
    const Server& server = *it;

    ConnectParams params;
    params.host = server.host;
    params.port = server.port;
    params.user = server.user;
    params.auth = server.auth;
    params.serverId = server.id;
    params.keyPath = server.keyRef;
    params.jumpServerId = server.jump;
    // Only these two auth kinds use a secret; "agent" and anything else never ask the store.
    if (server.auth == "password" || server.auth == "key") {
        auto secret = secret_get(server.id);
        // A "password" server fails here in both modes. A secret that was read but is absent is no
        // error and leaves both secret fields untouched.
        if (!secret && !(defer_key_secret && server.auth == "key")) return std::unexpected(std::move(secret.error()));
        if (!secret) params.passphraseError = std::move(secret.error());
        else if (*secret) (server.auth == "password" ? params.password : params.passphrase) = (*secret)->str();
    }
    return params;
}

} // namespace

Result<ConnectParams> resolve_server_params(std::string_view server_id) { return resolve(server_id, false); }

Result<ConnectParams> resolve_server_params_for_connect(std::string_view server_id) { return resolve(server_id, true); }

} // namespace ql
