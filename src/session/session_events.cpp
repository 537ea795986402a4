#include "session/session_events.h"

#include "core/base64.h"

namespace ql {

Json ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    std::string b64;
    b64.reserve((bytes.size() + 2) / 3 * 4);
    base64_encode_append(bytes, b64);
    Json payload = Json::object();
    payload["sessionId"] = std::string(session_id);
    payload["b64"] = std::move(b64);
    return payload;
}

Json ssh_closed_payload(std::string_view session_id, std::string_view reason) {
    Json payload = Json::object();
    payload["sessionId"] = std::string(session_id);
    payload["reason"] = std::string(reason);
    return payload;
}

void emit_ssh_data(EventSink& events, std::string_view session_id, std::span<const std::uint8_t> bytes) {
    try {
        events.emit("ssh-data", ssh_data_payload(session_id, bytes));
    } catch (...) {
    }
}

void emit_ssh_closed(EventSink& events, std::string_view session_id, std::string_view reason) {
    try {
        events.emit("ssh-closed", ssh_closed_payload(session_id, reason));
    } catch (...) {
    }
}

} // namespace ql
