#pragma once
// What every command body receives besides its arguments: the runtime, the event sink, the main
// thread, the ordered strand and the configuration's turns. The managers a body needs (sessions, SFTP sessions, …) are
// passed to it as further parameters by the command table, never looked up here.
#include <asio.hpp>

#include "command/config_turns.h"
#include "command/main_thread.h"
#include "core/event_sink.h"
#include "core/runtime.h"

namespace ql {

using OrderedExecutor = asio::strand<asio::io_context::executor_type>;

struct CommandContext {
    Runtime& runtime;
    EventSink& events;
    MainThread& main_thread;
    // Runs tasks one after another in the order they were started: the session input commands
    // go through it so that keystrokes reach a session in the order they were typed.
    OrderedExecutor& ordered;
    // For a body that reads the configuration on some of its paths only (config_turns.h).
    ConfigTurns& config_turns;
};

} // namespace ql
