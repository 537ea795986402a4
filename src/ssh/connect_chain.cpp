#include "ssh/connect_chain.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>

#include "core/wipe.h"
#include "fs/config_location.h"
#include "platform/secret_store.h"
#include "ssh/agent_auth.h"
#include "ssh/host_name.h"
#include "store/resolve_server.h"
#include "ssh/key_file.h"
#include "ssh/peer_text.h"
#include "ssh/ssh_key.h"
#include "store/resolve_server.h"

namespace ql {
namespace {

constexpr std::string_view kKeyExchange =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
constexpr std::string_view kHostKeyOrder[] = {"ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                              "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
constexpr std::string_view kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr std::string_view kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr std::string_view kCompression = "none,zlib,zlib@openssh.com";
// Which signatures the client may make with its own keys; RSA keys sign with SHA-2 when the
// server announces it (server-sig-algs), SHA-1 "ssh-rsa" only as the last resort.
constexpr std::string_view kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// The settings of the SSH client table, as far as libssh lets them be set. libssh keeps the
// names of each list it knows and drops the others.
Result<void> apply_settings(ssh_session s, const ConnectParams& p, const std::string& host_keys) {
    const auto set_text = [&](ssh_options_e option, std::string_view value) -> Result<void> {
        std::string v(value);
        if (ssh_options_set(s, option, v.c_str()) != SSH_OK) return err(peer_text(ssh_get_error(s)));
        return {};
    };
    int process_config = 0;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    if (!p.user.empty()) TRY(set_text(SSH_OPTIONS_USER, p.user));
    // Our own limits bound the connect; libssh's own would cut a slow step short with its text.
    long timeout = 24 * 3600;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    TRY(set_text(SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange));
    TRY(set_text(SSH_OPTIONS_HOSTKEYS, host_keys));
    TRY(set_text(SSH_OPTIONS_CIPHERS_C_S, kCiphers));
    TRY(set_text(SSH_OPTIONS_CIPHERS_S_C, kCiphers));
    TRY(set_text(SSH_OPTIONS_HMAC_C_S, kMacs));
    TRY(set_text(SSH_OPTIONS_HMAC_S_C, kMacs));
    TRY(set_text(SSH_OPTIONS_COMPRESSION_C_S, kCompression));
    TRY(set_text(SSH_OPTIONS_COMPRESSION_S_C, kCompression));
    TRY(set_text(SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes));
    std::uint64_t rekey_bytes = 1ull << 30;
    ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
    // libssh takes seconds here (and counts in int milliseconds: 3,600,000 s would overflow and
    // rekey after every packet).
    std::uint32_t rekey_seconds = 3600u;
    ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
    return {};
}

// Identification, key exchange and the host-key check over the connection's socket. The error
// is the SSH client's description; the caller tells a changed key apart by the state's flag.
Result<void> handshake(LoopContext& ctx, const ConnectParams& p, const KnownHostsStore& store,
                       HostKeyCheckState& state) {
    ssh_session s = ctx.session();
    TRY(apply_settings(s, p, host_key_algorithm_offer(known_hosts_algorithms(store, p.host, p.port))));
    if (ssh_connect(s) != SSH_OK) return err(peer_text(ssh_get_error(s)));
    auto accepted = check_server_key(s, p.host, p.port, store, state);
    if (!accepted || !*accepted) {
        ssh_disconnect(s);
        return err(accepted ? std::string("the server's host key was refused") : accepted.error().text());
    }
    return {};
}

Task<Result<std::shared_ptr<SshConnection>>> tcp_and_handshake(const ConnectParams& p, const ConnectEnvironment& env,
                                                               std::shared_ptr<HostKeyCheckState> state) {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(ex);
    // GCC 12 may destroy temporaries of a co_await expression twice: every awaited operation is
    // built in a statement of its own, and awaited from a local.
    const std::string service = std::to_string(p.port);
    auto resolving = resolver.async_resolve(p.host, service, asio::experimental::as_tuple(asio::use_awaitable));
    auto [rerr, endpoints] = co_await std::move(resolving);
    if (rerr) co_return err(rerr.message());
    asio::ip::tcp::socket socket(ex);
    auto connecting = asio::async_connect(socket, endpoints, asio::experimental::as_tuple(asio::use_awaitable));
    auto [cerr, endpoint] = co_await std::move(connecting);
    (void)endpoint;
    if (cerr) co_return err(cerr.message());
    std::error_code ec;
    // No Nagle: each small SSH packet would otherwise wait for the peer's delayed ACK, and
    // through jump tunnels those waits add up (a three-hop connect took 2.3 s instead of 0.7 s).
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    Fd fd(socket.release(ec));
    if (ec) co_return err(ec.message());
    auto conn = SshConnection::over_socket(std::move(fd));
    std::function<Result<void>(LoopContext&)> work = [&p, &env, state](LoopContext& ctx) {
        return handshake(ctx, p, env.known_hosts, *state);
    };
    auto shaking = conn->call<Result<void>>(std::move(work));
    auto done = co_await std::move(shaking);
    if (!done) co_return err("the connection has ended");
    if (!*done) co_return std::unexpected(std::move(done->error()));
    co_return conn;
}

void wipe_secrets(ConnectParams& p) {
    for (auto* secret : {&p.password, &p.passphrase}) {
        if (*secret) wipe_bytes((*secret)->data(), (*secret)->size());
        secret->reset();
    }
}

// Kept out of the coroutines: locks and moves there are easy to get wrong with GCC 12.
std::optional<std::string> take_text(std::mutex& mutex, std::optional<std::string>& cell) {
    std::lock_guard lock(mutex);
    std::optional<std::string> out = std::move(cell);
    cell.reset();
    return out;
}

} // namespace

ChainConnection::~ChainConnection() {
    handle.reset();
    while (!jump_handles.empty()) jump_handles.pop_back();
}

std::string host_key_changed_error(const ConnectParams& params, HostKeyCheckState& state) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(state.changed_mutex);
        text = std::exchange(state.changed_key_text, std::nullopt);
    }
    return fmt::format("HOST_KEY_CHANGED:{}:{}:{}", params.host, params.port, text.value_or(""));
}

std::string host_key_algorithm_offer(const std::vector<std::string>& stored) {
    auto is_stored = [&](std::string_view alg) {
        for (const auto& s : stored) {
            if (s == alg) return true;
            // An RSA host key is stored as "ssh-rsa" whichever signature was negotiated.
            if (s == "ssh-rsa" && (alg == "rsa-sha2-512" || alg == "rsa-sha2-256")) return true;
        }
        return false;
    };
    std::vector<std::string_view> order;
    for (auto alg : kHostKeyOrder)
        if (is_stored(alg)) order.push_back(alg);
    // SHA-1 signatures only for a host already known by an RSA key: anyone else can sign with
    // SHA-2, and a forged SHA-1 signature must not be enough to pass as a new host.
    for (auto alg : kHostKeyOrder)
        if (!is_stored(alg) && alg != "ssh-rsa") order.push_back(alg);
    std::string out;
    for (auto alg : order) {
        if (!out.empty()) out += ',';
        out += alg;
    }
    return out;
}

Result<bool> check_server_key(ssh_session session, std::string_view host, std::uint16_t port,
                              const KnownHostsStore& store, HostKeyCheckState& state) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || !raw) return false;
    SshKey key(raw);
    auto fingerprint = key_fingerprint(key.get());
    if (!fingerprint) return false;
    const std::string algorithm = key_algorithm_name(key.get());

    auto match = TRY(known_hosts_check(store, host, port, algorithm, *fingerprint));
    // A host whose keys are stored for other algorithms only: a new key type is not trusted on
    // first sight, or a man in the middle could simply present one.
    if (match == KnownHostMatch::NotFound && !known_hosts_algorithms(store, host, port).empty())
        match = KnownHostMatch::Different;

    const auto note_unsaved = [&](Result<void> saved) {
        if (saved) return;
        std::lock_guard lock(state.unsaved_mutex);
        state.unsaved_key_error = std::move(saved.error());
    };
    switch (match) {
    case KnownHostMatch::Same:
        // Accepted earlier in this run but not saved: the file gets another chance.
        if (known_hosts_kept_unsaved(store, host, port, algorithm))
            note_unsaved(known_hosts_learn(store, host, port, algorithm, *fingerprint));
        return true;
    case KnownHostMatch::NotFound:
        note_unsaved(known_hosts_learn(store, host, port, algorithm, *fingerprint));
        {
            std::lock_guard lock(state.first_seen_mutex);
            state.first_seen_fingerprint = *fingerprint;
        }
        return true;
    case KnownHostMatch::Different:
        state.key_changed = true;
        {
            std::lock_guard lock(state.changed_mutex);
            state.changed_key_text = fmt::format("{} {}", algorithm, *fingerprint);
        }
        return false;
    }
    return false;
}

Result<void> authenticate_user(LoopContext& ctx, const ConnectParams& params, const ConnectEnvironment& env) {
    ssh_session s = ctx.session();
    const auto verdict = [&](int rc, std::string_view method) -> Result<void> {
        if (rc == SSH_AUTH_SUCCESS) return {};
        if (rc == SSH_AUTH_ERROR) return err("auth error: " + peer_text(ssh_get_error(s)));
        return err(fmt::format("authentication failed ({})", method)); // denied, or partial success
    };
    if (params.auth == "password") {
        std::string password = params.password.value_or("");
        const int rc = ssh_userauth_password(s, params.user.c_str(), password.c_str());
        wipe_bytes(password.data(), password.size());
        return verdict(rc, "password");
    }
    if (params.auth == "key") {
        if (!params.keyPath) return err("keyPath is required for key auth");
        const auto path = resolve_key_path(*params.keyPath, env.config_folder);
        std::optional<std::string_view> passphrase;
        if (params.passphrase) passphrase = *params.passphrase;
        // On the loop thread, which the connect's end (its time limit, or its caller giving up)
        // abandons: the derivation stops there instead of running on for minutes.
        KeyDecodeLimits limits;
        limits.openssh.stop = [&ctx] { return ctx.abandoned(); };
        auto key = load_private_key(path, passphrase, limits);
        if (!key) {
            if (key.error().kind() == ErrorKind::NeedsPassphrase && params.passphraseError) return err(*params.passphraseError);
            return err(fmt::format("failed to load key {}: {}", path.string(), key.error()));
        }
        return verdict(ssh_userauth_publickey(s, params.user.c_str(), key->get()), "key");
    }
    if (params.auth == "agent") return auth_with_agent(ctx, params.user, env.agent_socket);
    return err(fmt::format("unsupported auth method: {}", params.auth));
}

Task<Result<ChainConnection>> connect_chain(const ConnectParams& params, std::vector<std::string>& visited,
                                            const ConnectEnvironment& env) {
    auto host_ok = check_host_name(params.host);
    if (!host_ok) co_return std::unexpected(std::move(host_ok.error()));
    auto state = std::make_shared<HostKeyCheckState>();
    ChainConnection chain;
    std::shared_ptr<SshConnection> conn;

    if (!params.jumpServerId) {
        auto connecting = with_timeout(tcp_and_handshake(params, env, state), kHopConnectLimit.get());
        auto direct = co_await std::move(connecting);
        if (!direct) co_return err("connect timed out (15s)");
        if (!*direct) {
            if (state->key_changed) co_return err(host_key_changed_error(params, *state));
            co_return err("connect failed: " + direct->error());
        }
        conn = std::move(**direct);
    } else {
        const std::string& jump_id = *params.jumpServerId;
        if (!visited.empty()) {
            if (std::find(visited.begin(), visited.end(), jump_id) != visited.end())
                co_return err(fmt::format("jump host cycle detected ({})", jump_id));
            if (visited.size() > 15) co_return err("jump host chain too deep");
        }
        visited.push_back(jump_id);
        auto jump_params = env.resolve_server(jump_id);
        if (!jump_params) co_return err(fmt::format("jump host: {}", jump_params.error()));
        auto jump_connecting = connect_chain(*jump_params, visited, env);
        auto jump = co_await std::move(jump_connecting);
        wipe_secrets(*jump_params); // the jump host is signed in (or failed): its secret is done
        if (!jump) co_return std::unexpected(std::move(jump.error()));
        chain.jump_handles = std::move(jump->jump_handles);
        auto jump_conn = std::move(jump->handle);
        chain.jump_handles.push_back(jump_conn);

        auto opening = jump_conn->open_tunnel(params.host, params.port, "127.0.0.1", 0);
        auto tunnel = co_await std::move(opening);
        if (!tunnel) co_return err(fmt::format("jump tunnel to {}:{} failed: {}", params.host, params.port, tunnel.error()));
        conn = SshConnection::over_socket(std::move(*tunnel));
        std::function<Result<void>(LoopContext&)> work = [&params, &env, state](LoopContext& ctx) {
            return handshake(ctx, params, env.known_hosts, *state);
        };
        auto shaking = conn->call<Result<void>>(std::move(work));
        auto done = co_await std::move(shaking);
        if (!done || !*done) {
            if (state->key_changed) co_return err(host_key_changed_error(params, *state));
            co_return err("connect via jump failed: " + (done ? done->error().text() : std::string("the connection has ended")));
        }
    }

    // The job may outlive this frame: the connect's time limit ends the frame while a key is still
    // being derived on the loop. So it signs in with copies of its own, whose secrets are wiped
    // when the last holder lets go, whether the job ran or not.
    std::shared_ptr<ConnectParams> own_params(new ConnectParams(params), [](ConnectParams* p) {
        wipe_secrets(*p);
        delete p;
    });
    auto own_env = std::make_shared<const ConnectEnvironment>(env);
    std::function<Result<void>(LoopContext&)> sign_in = [own_params, own_env](LoopContext& ctx) {
        return authenticate_user(ctx, *own_params, *own_env);
    };
    auto signing = conn->call<Result<void>>(std::move(sign_in));
    auto signed_in = co_await std::move(signing);
    if (!signed_in) co_return err("auth error: Could not reach the event loop");
    if (!*signed_in) co_return std::unexpected(std::move(signed_in->error()));
    conn->start_polling();

    chain.first_seen_fingerprint = take_text(state->first_seen_mutex, state->first_seen_fingerprint);
    chain.unsaved_key_error = take_text(state->unsaved_mutex, state->unsaved_key_error);
    chain.handle = std::move(conn);
    co_return chain;
}

Task<Result<ChainConnection>> connect_with_timeout(const ConnectParams& params, const ConnectEnvironment& env) {
    std::vector<std::string> visited;
    auto connecting = with_timeout(connect_chain(params, visited, env), kConnectLimit.get());
    auto outcome = co_await std::move(connecting);
    if (!outcome) co_return err("connection timed out (60s)");
    co_return std::move(*outcome);
}

} // namespace ql

namespace ql {

ConnectEnvironment default_connect_environment() {
    ConnectEnvironment env;
    env.known_hosts = default_known_hosts_store();
    env.resolve_server = [](std::string_view id) { return resolve_server_params_for_connect(id); };
    env.config_folder = config_dir();
    if (const char* sock = std::getenv("SSH_AUTH_SOCK")) env.agent_socket = sock;
    return env;
}

Task<Result<ChainConnection>> connect_saved_server(asio::thread_pool& blocking, std::string server_id) {
    auto resolve = [id = std::move(server_id)] { return resolve_server_params_for_connect(id); };
    auto resolving = run_blocking(blocking, std::move(resolve));
    auto resolved = co_await std::move(resolving);
    ConnectParams params = CO_TRY(std::move(resolved));
    auto connecting = connect_with_timeout(params);
    auto connected = co_await std::move(connecting);
    for (std::optional<std::string>* secret : {&params.password, &params.passphrase}) {
        if (*secret) wipe_string(**secret);
        secret->reset();
    }
    co_return connected;
}

Task<Result<ChainConnection>> connect_with_timeout(const ConnectParams& params) {
    // The environment lives in this frame for the whole connect.
    const ConnectEnvironment env = default_connect_environment();
    auto connecting = connect_with_timeout(params, env);
    co_return co_await std::move(connecting);
}

} // namespace ql
