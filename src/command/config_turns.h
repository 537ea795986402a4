#pragma once
// The order of the commands that read or write the configuration (servers.toml, known_hosts, the
// keyring): each takes its turn in the order the commands arrived. A command that reads it only
// on some paths (a connect whose key needs a stored passphrase) takes no turn when it arrives;
// before it reads, it waits for the turns taken until then, so it sees what a save or a stored
// secret before it wrote, and a connect that reads nothing never waits behind a slow keyring.
#include <functional>

#include "core/runtime.h"

namespace ql {

class ConfigTurns {
public:
    virtual ~ConfigTurns() = default;
    // Calls go, on any thread, once every turn taken so far has ended (at once when none is).
    virtual void after_earlier(std::function<void()> go) = 0;
};

// Resumes the calling task, on its own executor, once the turns taken so far have ended.
Task<void> earlier_config_turns(ConfigTurns& turns);

} // namespace ql
