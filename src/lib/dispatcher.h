#pragma once
// The one entry of every front-end command call.
#include <string>

#include "command/invocation.h"

namespace ql {

class App;

// Runs the command named by the call; false (without touching the call) for a name that is not
// one of the 51. Must be called on the main thread.
bool invoke_handler(App& app, Invocation& call);

struct Command;
// Runs one command of the table (or one built like it) for the call.
void run_command(App& app, const Command& command, Invocation& call);

// invoke_handler, with the platform's rejection of an unknown name.
void dispatch(App& app, Invocation call);

} // namespace ql
