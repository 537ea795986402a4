/*
 * Builds the JSON for a session's output, end and stall events and hands it to the EventSink. The
 * emit functions swallow every exception, including one thrown while the payload is built, so a
 * caller such as the output pump goes on to its next step.
 */
#include "session/session_events.h"

namespace ql {

Json ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    Json payload = Json::object();
    payload["sessionId"] = std::string(session_id);
    put_base64(payload, bytes);
    return payload;
}

Json ssh_closed_payload(std::string_view session_id, std::string_view reason) {
    Json payload = Json::object();
    payload["sessionId"] = std::string(session_id);
    payload["reason"] = std::string(reason);
    return payload;
}

// The bytes go to the sink beside a payload that holds just the id; ssh_data_payload instead
// writes them into the JSON.
void emit_ssh_data(EventSink& events, std::string_view session_id, std::span<const std::uint8_t> bytes) {
    try {
        Json payload = Json::object();
        payload["sessionId"] = std::string(session_id);
        events.emit_bytes("ssh-data", std::move(payload), bytes);
    } catch (...) {
    }
}

// The pump removes the session right after this call, so an exception let out here would skip that
// removal.
void emit_ssh_closed(EventSink& events, std::string_view session_id, std::string_view reason) {
    try {
        events.emit("ssh-closed", ssh_closed_payload(session_id, reason));
    } catch (...) {
    }
}

void emit_ssh_stalled(EventSink& events, std::string_view session_id, bool stalled) {
    try {
        Json payload = Json::object();
        payload["sessionId"] = std::string(session_id);
        payload["stalled"] = stalled;
        events.emit("ssh-stalled", std::move(payload));
    } catch (...) {
    }
}

} // namespace ql
