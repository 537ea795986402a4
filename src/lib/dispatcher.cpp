#include "lib/dispatcher.h"

#include <exception>
#include <fmt/format.h>

#include "core/fatal.h"
#include "core/json_bounded.h"
#include "lib/app.h"
#include "lib/command_table.h"

namespace ql {
namespace {

std::string failure_text(std::string_view name, std::exception_ptr e) {
    return exception_text(e, fmt::format("command {} failed", name), ": ");
}

Task<Result<Json>> run_async(const Command* command, Args args, App& app) {
    CO_TRY(check_args(*command, args));
    co_return co_await command->async(std::move(args), app);
}

Result<Json> call_sync_body(const Command* command, const Args& args, App& app) {
    try {
        if (auto checked = check_args(*command, args); !checked) return err(std::move(checked.error()));
        return command->sync(args, app);
    } catch (...) {
        return err(failure_text(command->name, std::current_exception()));
    }
}

// A sync body sees its arguments as const; they may hold a secret (set_secret), so their texts
// are wiped here once it is done. An async body owns its copy and wipes it itself.
Result<Json> run_sync(const Command* command, Args& args, App& app) {
    Result<Json> outcome = call_sync_body(command, args, app);
    args.wipe_texts();
    return outcome;
}

// Answers on the blocking pool, in the order of the pool's strand; then done.
void post_blocking(App& app, const Command* command, Args args, Responder responder, TurnQueue::Done done) {
    asio::post(app.blocking_executor(), [command, args = std::move(args), &app, responder = std::move(responder),
                                         done = std::move(done)]() mutable {
        responder.answer(run_sync(command, args, app));
        if (done) done();
    });
}

// A task on the runtime (the ordered strand for Ordered commands) that answers, then calls done.
void spawn_task(App& app, const Command* command, Args args, Responder responder, TurnQueue::Done done) {
    auto on_done = [responder = std::move(responder), name = command->name, done = std::move(done)](std::exception_ptr e,
                                                                                                  Result<Json> outcome) {
        if (e) outcome = err(failure_text(name, e));
        responder.answer(std::move(outcome));
        if (done) done();
    };
    if (command->mode == RunMode::Ordered) {
        asio::co_spawn(app.ordered_executor(), run_async(command, std::move(args), app), std::move(on_done));
        return;
    }
    std::optional<asio::any_io_executor> home;
    if (command->home) home = command->home(args, app);
    if (!home) home = app.runtime().executor();
    asio::co_spawn(*home, run_async(command, std::move(args), app), std::move(on_done));
}

} // namespace

bool invoke_handler(App& app, Invocation& call) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    run_command(app, *command, call);
    return true;
}

void run_command(App& app, const Command& c, Invocation& call) {
    const Command* command = &c;
    Args args(call.name, std::move(call.args));
    const ConfigTurn turn = command->mode == RunMode::Blocking ? ConfigTurn::Whole : command->turn;
    if (turn == ConfigTurn::None) {
        if (command->mode == RunMode::Sync) call.responder.answer(run_sync(command, args, app));
        else spawn_task(app, command, std::move(args), call.responder, nullptr);
        return;
    }
    // A configuration command waits for the turns of those that arrived before it. A sync one
    // whose turn comes at once still answers before the dispatcher returns; one that had to
    // wait runs on the blocking pool, never on the thread that ended the turn before it.
    app.config_turns().push([command, args = std::move(args), &app, responder = call.responder,
                             turn](TurnQueue::Done done, bool on_caller) mutable {
        if (command->mode == RunMode::Sync && on_caller) {
            responder.answer(run_sync(command, args, app));
            return false;
        }
        if (command->mode == RunMode::Sync || command->mode == RunMode::Blocking) {
            post_blocking(app, command, std::move(args), std::move(responder), std::move(done));
            return true;
        }
        if (turn == ConfigTurn::Start) {
            spawn_task(app, command, std::move(args), std::move(responder), nullptr);
            return false;
        }
        spawn_task(app, command, std::move(args), std::move(responder), std::move(done));
        return true;
    });
}

void dispatch(App& app, Invocation call) {
    if (invoke_handler(app, call)) return;
    wipe_json_texts(call.args); // an unknown command's arguments may hold a secret all the same
    call.responder.reject(command_not_found_text(call.name));
}

} // namespace ql
