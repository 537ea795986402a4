#pragma once
// A name for a running process that no later process takes: the boot, the process id and the
// moment the kernel started it. A process id alone comes back once its process has ended.
#include <string>
#include <string_view>

namespace ql {

// "{boot id}:{pid}:{start}" of this process; the same text for its whole life.
const std::string& this_process_name();

// Whether the process a name stands for is still running (on this machine, since its boot). A
// name that does not read as one is of no running process.
bool process_is_running(std::string_view name);

} // namespace ql
