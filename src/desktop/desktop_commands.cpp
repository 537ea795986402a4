/*
 * Carries out the page's commands that touch the desktop or its windows. Most do their work and
 * answer directly. Opening an SFTP window is a coroutine that goes to the main thread twice
 * through on_main_thread, first to raise a window that is already open and then to create one,
 * with the server lookup in between on its own executor. Without a window host the badge command
 * succeeds and does nothing, while the open command fails.
 */
#include "desktop/desktop_commands.h"

#include <fmt/format.h>
#include <memory>

#include "desktop/badge.h"
#include "desktop/explorer_verbs.h"
#include "desktop/sftp_window.h"

namespace ql {
namespace {

// Runs fn on the main thread and resumes the caller on its own executor with the result. Not a
// coroutine itself: fn travels as an argument of the initiation, which keeps it out of a frame.
template <class F>
auto on_main_thread(MainThread& main, F fn) {
    using R = std::invoke_result_t<F&>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [&main](auto handler, F work) {
            // Shared because two steps need the one handler: the main thread reads its executor,
            // and the posted step completes it.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            main.post([shared, work = std::move(work)]() mutable {
                R result = work();
                auto ex = asio::get_associated_executor(*shared);
                // Calling the handler right here would resume the coroutine on the main thread, so
                // it is posted to its own executor.
                asio::post(ex, [shared, result = std::move(result)]() mutable { std::move(*shared)(std::move(result)); });
            });
        },
        asio::use_awaitable, std::move(fn));
}

} // namespace

Result<Json> take_initial_cwd_command(const Args&, CommandContext&, InitialFolder& initial) {
    auto folder = initial.take();
    // Answers null when there is no folder.
    return folder ? Json(*folder) : Json();
}

Result<Json> set_context_menu_command(const Args& args, CommandContext&) {
    bool enabled = TRY(args.boolean("enabled"));
    TRY(set_context_menu(VerbTargets::for_user(), enabled));
    return Json();
}

Result<Json> context_menu_installed_command(const Args&, CommandContext&) {
    return Json(context_menu_installed(VerbTargets::for_user()));
}

Result<Json> set_taskbar_badge_command(const Args& args, CommandContext&, WindowHost* host) {
    std::uint32_t count = TRY(args.u32("count"));
    // The count is read first, so a malformed one is an error even when there is no window to
    // mark.
    if (!host || !host->exists("main")) return Json();
    if (count == 0) {
        TRY(host->set_icon_overlay("main", std::nullopt));
        return Json();
    }
    // Every count above zero gets the same disc; the number itself is not drawn.
    RgbaImage32 overlay = draw_badge_overlay();
    TRY(host->set_icon_overlay("main", std::span<const std::uint8_t>(overlay)));
    return Json();
}

Task<Result<Json>> open_sftp_window_command(Args args, CommandContext& ctx, WindowHost* host) {
    std::string server_id = CO_TRY(args.text("serverId"));
    if (!host) co_return err("open sftp window: this driver has no windows");
    // Made from the server id alone, which is how a second call for the same server finds the
    // first one's window.
    std::string label = sftp_window_label(server_id);

    // Named, not temporaries inside the co_await expressions: GCC 12 mishandles those.
    auto raise_open = [host, label] {
        if (!host->exists(label)) return false;
        host->raise(label);
        return true;
    };
    bool raised = co_await on_main_thread(ctx.main_thread, std::move(raise_open));
    if (raised) co_return Json();

    // A failed lookup ends the command, but a server that is not found still gets a window, titled
    // without name and host.
    auto server = CO_TRY(find_server_label(server_id));
    WindowSpec spec{label,
                    sftp_window_page(server_id),
                    server ? sftp_window_title(server->name, server->host, true) : sftp_window_title({}, {}, false),
                    kSftpWidth,
                    kSftpHeight,
                    kSftpMinWidth,
                    kSftpMinHeight};
    auto create = [host, spec] { return host->open(spec); };
    Result<void> opened = co_await on_main_thread(ctx.main_thread, std::move(create));
    if (!opened) co_return err(fmt::format("open sftp window: {}", opened.error()));
    co_return Json();
}

} // namespace ql
