#pragma once
// The session events: "ssh-data" (one chunk of a session's output: bytes, base64 as JSON),
// "ssh-closed" (the session's end and its reason) and "ssh-stalled" (its server has stopped
// answering, or answers again). Any thread may emit them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/json.h"

namespace ql {

// The most output one "ssh-data" event carries.
inline constexpr std::size_t kMaxBatchBytes = 65536;

inline constexpr std::string_view kReasonEof = "eof";
inline constexpr std::string_view kReasonClosed = "closed";
inline constexpr std::string_view kReasonDisconnected = "disconnected";

// The payloads: {"sessionId", "b64"} and {"sessionId", "reason"}.
Json ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes);
Json ssh_closed_payload(std::string_view session_id, std::string_view reason);

// Emits for any id, registered or not; a failing emit is ignored.
void emit_ssh_data(EventSink& events, std::string_view session_id, std::span<const std::uint8_t> bytes);
void emit_ssh_closed(EventSink& events, std::string_view session_id, std::string_view reason);
// {"sessionId", "stalled"}: true once a keepalive has gone unanswered, false when the server
// answers again.
void emit_ssh_stalled(EventSink& events, std::string_view session_id, bool stalled);

} // namespace ql
