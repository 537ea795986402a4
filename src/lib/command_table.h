#pragma once
// The 51 front-end commands: name, how each runs, and its body.
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "lib/app.h"

namespace ql {

using SyncBody = Result<Json> (*)(const Args&, App&);
using AsyncBody = Task<Result<Json>> (*)(Args, App&);
// Where an async body runs, read from its arguments on the main thread before it starts: the
// executor of what it works on (an SFTP session's client), so that its requests need no hand-off
// on the way; nullopt (or none) for the runtime.
using AsyncHome = std::optional<asio::any_io_executor> (*)(const Args&, App&);

enum class RunMode {
    Sync,    // on the main thread, answered before the dispatcher returns
    Blocking, // a sync body that waits on the keyring or a disk flush: on the blocking pool, one
              // after another in arrival order, so the main thread never waits for it
    Async,   // a task on the shared runtime
    Ordered, // a task on the runtime's ordered executor (session input: keeps arrival order)
};

// Commands that read or write the configuration (servers.toml, known_hosts, the secrets) take
// turns in arrival order, whatever their run mode; every Blocking command takes one.
enum class ConfigTurn {
    None,
    Whole, // the turn lasts until the command has answered
    Start, // starts once the earlier turns have ended and gives its own back at once (it reads the
           // configuration first, then waits on the network)
};

enum class ArgKind { Text, OptionalText, Bool, U16, U32, TextList, Record };

// One argument: its key and kind. A record's fields are checked by the body's own read, which
// is always its first step (every record-taking command has that one argument).
struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct Command {
    std::string_view name;
    RunMode mode;
    std::span<const ArgSpec> args; // in reading order
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
    ConfigTurn turn = ConfigTurn::None;
    AsyncHome home = nullptr;
};

// Reads every argument in order; the first missing or ill-typed one is the call's rejection.
Result<void> check_args(const Command& command, const Args& args);

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// A body names what it needs after its arguments: the command context, then each service as
// `M&` (placed by setup_app_state or the main; a missing one is a broken invariant) or as `M*`
// (null when this driver has none, e.g. the window host in the headless driver). The table
// points at sync_body<f> / async_body<f>, which fetch those services from the App and call f.
template <class M>
M& wired(App& app, std::type_identity<M&>) {
    return app.state<M>();
}
template <class M>
M* wired(App& app, std::type_identity<M*>) {
    return app.find<M>().get();
}

template <class... S>
Result<Json> call_sync(Result<Json> (*body)(const Args&, CommandContext&, S...), const Args& args, App& app) {
    return body(args, app.context(), wired(app, std::type_identity<S>{})...);
}
template <class... S>
Task<Result<Json>> call_async(Task<Result<Json>> (*body)(Args, CommandContext&, S...), Args args, App& app) {
    return body(std::move(args), app.context(), wired(app, std::type_identity<S>{})...);
}

template <auto Body>
Result<Json> sync_body(const Args& args, App& app) {
    return call_sync(Body, args, app);
}
template <auto Body>
Task<Result<Json>> async_body(Args args, App& app) {
    return call_async(Body, std::move(args), app);
}
template <class... S>
std::optional<asio::any_io_executor> call_home(std::optional<asio::any_io_executor> (*home)(const Args&, S...),
                                               const Args& args, App& app) {
    return home(args, wired(app, std::type_identity<S>{})...);
}
template <auto Home>
std::optional<asio::any_io_executor> async_home(const Args& args, App& app) {
    return call_home(Home, args, app);
}


} // namespace ql
