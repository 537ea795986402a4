#pragma once
// The connect of one server: directly, or through its chain of jump hosts (each reached through
// a direct-tcpip channel of the one before it), each hop's host key checked against the store
// and each hop signed in with its own record. The whole connect is limited to 60 seconds.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"
#include "records/connect_params.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_connection.h"

namespace ql {

inline const TimeLimit kConnectLimit{"ssh_connect", std::chrono::seconds(60)};
inline const TimeLimit kHopConnectLimit{"ssh_hop_connect", std::chrono::seconds(15)};

// What a connect needs of its surroundings.
struct ConnectEnvironment {
    KnownHostsStore known_hosts;
    // A saved server's record by id (for jump hosts), or the store's error text.
    std::function<Result<ConnectParams>(std::string_view id)> resolve_server;
    std::filesystem::path config_folder; // relative key references may live here
    std::string agent_socket;            // the agent's Unix socket, empty when none
};

// This program's surroundings: its known_hosts, saved servers, configuration folder and the
// agent named by SSH_AUTH_SOCK (read at each call).
ConnectEnvironment default_connect_environment();

struct HostKeyCheckState {
    std::atomic<bool> key_changed{false};
    std::mutex changed_mutex;
    std::optional<std::string> changed_key_text;
    std::mutex first_seen_mutex;
    std::optional<std::string> first_seen_fingerprint;
    // Why the accepted key is not in known_hosts (the store's error), when it could not be saved.
    std::mutex unsaved_mutex;
    std::optional<std::string> unsaved_key_error;
};

struct ChainConnection {
    std::vector<std::shared_ptr<SshConnection>> jump_handles; // from the one reached over TCP inwards
    std::shared_ptr<SshConnection> handle;
    std::optional<std::string> first_seen_fingerprint;
    // The target's key was accepted but could not be saved: the store's error. A later connect
    // of this run compares with it all the same; the next run will meet the key as new.
    std::optional<std::string> unsaved_key_error;

    ChainConnection() = default;
    ChainConnection(ChainConnection&&) = default;
    ChainConnection& operator=(ChainConnection&&) = default;
    // The target goes first, then the jump hosts from the nearest outwards, so each connection
    // closes while the tunnel beneath it still stands.
    ~ChainConnection();
};

Task<Result<ChainConnection>> connect_with_timeout(const ConnectParams& params, const ConnectEnvironment& env);
Task<Result<ChainConnection>> connect_with_timeout(const ConnectParams& params);
// A saved server by id (resolve_server_params on `blocking`: it reads servers.toml and the
// credential store, then the connect above); the copies of its stored secret are wiped once the
// connect has used them. Its errors are those two steps' texts.
Task<Result<ChainConnection>> connect_saved_server(asio::thread_pool& blocking, std::string server_id);
Task<Result<ChainConnection>> connect_chain(const ConnectParams& params, std::vector<std::string>& visited,
                                            const ConnectEnvironment& env);

std::string host_key_changed_error(const ConnectParams& params, HostKeyCheckState& state);

// The host-key check of a hop, right after key exchange and before authentication: accept a
// known key, learn an unknown one, refuse a changed one (false), or the store's error when its
// file cannot be read. A key accepted without being in the file (its rewrite failed, now or
// earlier in this run) leaves the rewrite's error in the state. Runs on the loop thread.
Result<bool> check_server_key(ssh_session session, std::string_view host, std::uint16_t port,
                              const KnownHostsStore& store, HostKeyCheckState& state);

// The host-key algorithms to offer, those already stored for the host first.
std::string host_key_algorithm_offer(const std::vector<std::string>& stored);

// Signs the hop's user in with the one method its params name. Runs on the loop thread.
Result<void> authenticate_user(LoopContext& ctx, const ConnectParams& params, const ConnectEnvironment& env);

} // namespace ql
