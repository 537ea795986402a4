#include "ssh/ssh_session_start.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/abortable_task.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "core/wipe.h"
#include "fs/config_location.h"
#include "session/session_events.h"
#include "session/session_manager.h"
#include "ssh/connect_chain.h"
#include "ssh/key_file.h"
#include "ssh/live_registry.h"
#include "ssh/port_forward.h"
#include "ssh/shell_channel.h"
#include "ssh/ssh_output_pump.h"
#include "ssh/startup_preset.h"
#include "store/config_file.h"
#include "store/secrets.h"

namespace ql {
namespace {

void wipe(std::optional<std::string>& s) {
    if (s && !s->empty()) wipe_bytes(s->data(), s->size());
    s.reset();
}

// A quick connection's id: "adhoc-", its counter, "-", then user@host:port of the target.
bool quick_connect_id_names(std::string_view id, const ConnectParams& p) {
    constexpr std::string_view prefix = "adhoc-";
    if (!id.starts_with(prefix)) return false;
    id.remove_prefix(prefix.size());
    const auto digits = std::min(id.find_first_not_of("0123456789"), id.size());
    if (digits == 0 || digits == id.size() || id[digits] != '-') return false;
    id.remove_prefix(digits + 1);
    return id == fmt::format("{}@{}:{}", p.user, p.host, p.port);
}

// Fills the secret the sign-in needs from the credential store, when the record lacks it.
Result<void> fill_stored_secret(ConnectParams& p) {
    if (!p.serverId) return {};
    std::optional<std::string>* field = nullptr;
    if (p.auth == "password" && !p.password) field = &p.password;
    else if (p.auth == "key" && !p.passphrase) field = &p.passphrase;
    if (!field) return {};
    // The secret belongs to the saved record: it goes only to the host, port and user saved
    // with it, never to another host that a call (an edited or imported record) names. An
    // unsaved quick connection's id names its own user, host and port, which must be these.
    auto config = load_config_file();
    if (!config) return {};
    const auto saved = std::find_if(config->servers.begin(), config->servers.end(),
                                    [&](const Server& s) { return s.id == *p.serverId; });
    if (saved == config->servers.end() ? !quick_connect_id_names(*p.serverId, p)
                                       : saved->host != p.host || saved->port != p.port || saved->user != p.user)
        return {};
    auto stored = secret_get(*p.serverId);
    if (!stored) {
        // A key may need no passphrase: the sign-in reports this only for one that does.
        if (p.auth != "key") return std::unexpected(std::move(stored.error()));
        p.passphraseError = std::move(stored.error());
        return {};
    }
    if (*stored) *field = std::string((*stored)->view());
    return {};
}

// Whether the key file asks for a passphrase: only then is a stored one looked up. A key that
// cannot be read counts as not asking; the sign-in reports why it could not use it.
bool key_wants_passphrase(const ConnectParams& p) {
    if (!p.keyPath) return false;
    auto key = load_private_key(resolve_key_path(*p.keyPath, config_dir()), std::nullopt, {});
    return !key && key.error().kind() == ErrorKind::NeedsPassphrase;
}

// Whether the start reads servers.toml or the keyring: a jump host is looked up there, and a saved
// server's secret is when the call brings none and the sign-in needs one. Reads the key file.
bool reads_configuration(const ConnectParams& p) {
    if (p.jumpServerId) return true;
    if (!p.serverId) return false;
    if (p.auth == "password") return !p.password;
    if (p.auth == "key") return !p.passphrase && key_wants_passphrase(p);
    return false;
}

// An event the start does not depend on: a failure to send it is not the start's.
void emit_quietly(EventSink& events, const char* name, Json payload) {
    try {
        events.emit(name, std::move(payload));
    } catch (...) {
    }
}

} // namespace

std::string initial_shell_input(const ConnectParams& params) {
    std::string out;
    if (params.cwd) {
        const std::string_view folder = trim_unicode(*params.cwd);
        if (!folder.empty()) {
            out += "cd '";
            for (char c : folder) {
                if (c == '\'') out += "'\\''";
                else out += c;
            }
            out += "'\n";
        }
    }
    if (params.startup) {
        std::string line = apply_startup_preset(*params.startup, params.applyQuorPreset);
        if (!line.empty()) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

Task<Result<std::string>> start_ssh_session(CommandContext& ctx, SessionManager& manager, ConnectParams params) {
    // A start that reads the configuration waits for the commands before it (a save, a stored
    // secret) and reads it on the blocking pool; one that reads nothing (a key without a
    // passphrase) never waits behind them, a keyring that does not answer included.
    auto probe = [&params] { return reads_configuration(params); };
    auto probing = run_blocking(ctx.runtime.blocking_pool(), std::move(probe));
    if (co_await std::move(probing)) {
        auto turn = earlier_config_turns(ctx.config_turns);
        co_await std::move(turn);
        auto fill = [&params] { return fill_stored_secret(params); };
        auto filling = run_blocking(ctx.runtime.blocking_pool(), std::move(fill));
        auto filled = co_await std::move(filling);
        if (!filled) co_return std::unexpected(std::move(filled.error()));
    }
    std::string session_id = uuid_v4();

    const ConnectEnvironment env = default_connect_environment();
    Result<ChainConnection> connected = err("");
    {
        ConnectParams hop = params;
        wipe(params.password);
        wipe(params.passphrase);
        auto work = connect_with_timeout(hop, env);
        connected = co_await std::move(work);
        wipe(hop.password);
        wipe(hop.passphrase);
    }
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    ChainConnection chain = std::move(*connected);

    if (chain.first_seen_fingerprint) {
        Json payload = Json::object();
        payload["host"] = params.host;
        payload["port"] = params.port;
        payload["fingerprint"] = *chain.first_seen_fingerprint;
        emit_quietly(ctx.events, "ssh-first-key", std::move(payload));
    }
    if (chain.unsaved_key_error) {
        Json payload = Json::object();
        payload["sessionId"] = session_id;
        payload["host"] = params.host;
        payload["port"] = params.port;
        payload["error"] = *chain.unsaved_key_error;
        emit_quietly(ctx.events, "ssh-host-key-unsaved", std::move(payload));
    }

    ShellRequest request{params.term, params.cols, params.rows};
    auto opening = open_shell_channel(chain.handle, std::move(request));
    auto limited = with_timeout(std::move(opening), kShellSetupLimit.get());
    auto opened = co_await std::move(limited);
    if (!opened) co_return err("shell setup timed out (20s)");
    if (!*opened) co_return std::unexpected(std::move(opened->error()));
    ShellEnds ends = std::move(**opened);

    const std::string typed = initial_shell_input(params);
    if (!typed.empty()) {
        // A failed write is not the start's failure.
        auto writing = ends.input->write(SessionInput{SessionInput::Data{std::vector<std::uint8_t>(typed.begin(), typed.end())}});
        co_await std::move(writing);
    }

    // The pane tells the user while the server does not answer its keepalives.
    chain.handle->on_answering([events = &ctx.events, session_id](bool answering) {
        emit_ssh_stalled(*events, session_id, !answering);
    });
    auto live = std::make_shared<ChainConnection>(std::move(chain));
    if (params.serverId) register_live_connection(*params.serverId, live);
    std::vector<AbortHandle> forwards = spawn_forwards(ctx, session_id, live, params.forwards);

    auto [handle, receiver] = make_session_channel();
    auto signal = ends.input->close_signal();
    auto ex = ctx.runtime.executor();
    AbortHandle input_loop = AbortHandle::spawn(ex, session_input_loop(std::move(receiver), std::move(ends.input)));

    manager.insert(session_id, std::move(handle));
    AbortHandle::spawn(ex, ssh_output_pump(ctx.events, manager, session_id, std::move(live), std::move(ends.output),
                                           std::move(signal), std::move(input_loop), std::move(forwards)));
    co_return session_id;
}

Task<Result<Json>> ssh_connect_command(Args args, CommandContext& ctx, SessionManager& manager) {
    ConnectParams params = CO_TRY(args.record("params", connect_params_from_value));
    args.wipe_texts(); // the record's secrets live on only in params, which wipes them after use
    auto starting = start_ssh_session(ctx, manager, std::move(params));
    auto id = co_await std::move(starting);
    if (!id) co_return std::unexpected(std::move(id.error()));
    co_return Json(std::move(*id));
}

} // namespace ql
