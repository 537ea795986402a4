/*
 * Turns the callback of after_earlier() into an awaitable that resumes on the waiting task's
 * executor.
 */
#include "command/config_turns.h"

namespace ql {

Task<void> earlier_config_turns(ConfigTurns& turns) {
    auto init = [&turns](auto handler) {
        // std::function needs a copyable callable, and the handler may be move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        turns.after_earlier([shared] {
            auto home = asio::get_associated_executor(*shared);
            asio::post(home, [shared] { std::move (*shared)(); });
        });
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init), asio::use_awaitable);
}

} // namespace ql
