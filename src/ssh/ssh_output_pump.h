#pragma once
// An SSH terminal session on the session engine (session/session_pump.h): its output source reads
// the shell channel's frames from the socketpair, and batches are handed on at 65,536 bytes, when
// a message arrives 16 ms or more after the first pending byte, or after 5 ms without any
// channel message.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/abortable_task.h"
#include "core/event_sink.h"
#include "core/fd.h"
#include "core/limits.h"
#include "core/runtime.h"
#include "session/output_window.h"
#include "session/session_events.h"
#include "session/session_pump.h"

namespace ql {

inline const TimeLimit kSshIdleFlush{"ssh_idle_flush", std::chrono::milliseconds(5)};
inline const TimeLimit kSshBatchAge{"ssh_batch_age", std::chrono::milliseconds(16)};

// The two limits above, as they are in force now.
BatchRules ssh_batch_rules();

// Reads the shell channel's frames (run it on a strand) from `output` and hands each batch to
// `flush`, until the channel ends or the signal is raised. Returns the reason: "eof", "closed"
// or "disconnected". See pump_output.
Task<std::string_view> pump_shell_output(Fd output, std::shared_ptr<SessionCloseSignal> signal,
                                         std::function<void(std::span<const std::uint8_t>)> flush,
                                         std::shared_ptr<OutputWindow> window = nullptr, EventSink* pages = nullptr);

struct ChainConnection;
class SessionManager;

// The session's output pump: pumps until the session ends, then (in this order) aborts the input
// loop and every forward listener, emits "ssh-closed", removes the session from the
// SessionManager and lets its connection go. Run it on a strand (AbortHandle::spawn does).
Task<void> ssh_output_pump(EventSink& events, SessionManager& sessions, std::string session_id,
                           std::shared_ptr<ChainConnection> connection, Fd output,
                           std::shared_ptr<SessionCloseSignal> signal, AbortHandle input_loop,
                           std::vector<AbortHandle> forwards);

} // namespace ql
