/*
 * Turns session commands from the caller into messages on a session's input channel. Arguments are
 * read first, then the SessionManager finds the session by id and the message is queued. A success
 * replies with JSON null and means queued, not yet handled by the session.
 */
#include "session/session_commands.h"

#include "core/base64.h"
#include "session/session_manager.h"

namespace ql {
namespace {

Result<Json> outcome_reply(SessionManager::SendOutcome outcome) {
    switch (outcome) {
    case SessionManager::SendOutcome::Sent: return Json(nullptr);
    case SessionManager::SendOutcome::NoSession: return err("no such session");
    case SessionManager::SendOutcome::Closed: return err("session closed");
    }
    // Reached only by a value outside the three enumerators.
    return err("session closed");
}

} // namespace

Task<Result<Json>> ssh_send_command(Args args, CommandContext&, SessionManager& manager) {
    const std::string id = CO_TRY(args.text("sessionId"));
    const std::string b64 = CO_TRY(args.text("b64"));
    auto bytes = base64_decode(b64);
    if (!bytes) co_return err("bad base64: " + bytes.error());
    co_return outcome_reply(manager.send(id, SessionInput{SessionInput::Data{std::move(*bytes)}}));
}

Task<Result<Json>> ssh_resize_command(Args args, CommandContext&, SessionManager& manager) {
    const std::string id = CO_TRY(args.text("sessionId"));
    const std::uint32_t cols = CO_TRY(args.u32("cols"));
    const std::uint32_t rows = CO_TRY(args.u32("rows"));
    co_return outcome_reply(manager.send(id, SessionInput{SessionInput::Resize{cols, rows}}));
}

Task<Result<Json>> ssh_disconnect_command(Args args, CommandContext&, SessionManager& manager) {
    const std::string id = CO_TRY(args.text("sessionId"));
    // Taking the entry out first makes later sends to this id report NoSession. Input queued
    // earlier still comes before Close, and an unknown id, such as a second disconnect, also gets
    // null.
    if (auto handle = manager.take(id)) handle->send(SessionInput{SessionInput::Close{}});
    co_return Json(nullptr);
}

} // namespace ql
