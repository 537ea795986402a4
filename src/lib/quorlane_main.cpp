// quorlane: the desktop program. Start-up hands the main thread to the GTK event loop.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app_config.h"
#include "core/fatal.h"
#include "core/limits.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "desktop/desktop_shell.h"
#include "desktop/handover.h"
#include "desktop/start_folder.h"
#include "desktop/start_trace.h"
#include "lib/app.h"
#include "store/config_file.h"
#include "lib/dispatcher.h"
#include "session/session_manager.h"
#include "platform/clipboard_gtk.h"
#include "platform/core_dumps.h"

namespace ql {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<AppContext> context;
    bool panicked = false;
};

// The context is large; it is built on a thread of its own with a generous stack.
AppContext build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, +[](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        try {
            j->context = build_context(embedded_assets());
        } catch (...) {
            j->panicked = true;
        }
        return nullptr;
    }, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", os_error_text(rc)));
    if (int jr = pthread_join(thread, nullptr); jr != 0) fatal(fmt::format("failed to join the context thread: {}", os_error_text(jr)));
    if (job.panicked || !job.context) {
        std::fputs("the generated context panicked during creation\n", stderr);
        _exit(kFatalExitCode);
    }
    return std::move(*job.context);
}

std::string working_folder() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

void on_second_instance(App& app, DesktopShell& shell, const HandOver& later) {
    if (auto folder = cwd_from_args(later.args)) app.events().emit("open-cwd", Json(normalize_folder_arg(*folder)));
    if (shell.exists("main")) shell.raise("main");
}

} // namespace

[[noreturn]] void run(int argc, char** argv) {
    keep_secrets_out_of_core_dumps(); // before any thread: every later one inherits it
    trace_start("main");
    return_large_buffers_when_freed();
    std::vector<std::string> args(argv, argv + argc);
    bool automation = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") automation = true;
        // Tests shorten time limits the same way as with the headless driver.
        if (args[i] == "--limit" && i + 1 < args.size()) set_time_limit_override(args[i + 1]);
    }
    std::optional<std::string> initial_cwd;
    if (auto folder = cwd_from_args(args)) initial_cwd = normalize_folder_arg(*folder);

    // One instance per user: a later launch hands its arguments over and ends here.
    AppIdentity identity;
    SingleInstance single;
    std::shared_ptr<DesktopShell> shell;
    App* app_ptr = nullptr;
    // Hand-overs that arrive while we are still starting wait for the application.
    std::mutex early_mutex;
    std::vector<HandOver> early;
    auto deliver = [&](HandOver later) {
        shell->post([&, later = std::move(later)] { on_second_instance(*app_ptr, *shell, later); });
    };
    // A place for the hand-over that is not safe (another user's folder or lock) only costs the
    // hand-over: this launch then runs on its own, as a further instance.
    auto role = single.start_or_go_alone(identity.identifier, HandOver{working_folder(), args}, [&](HandOver later) {
        // The listener thread: the window work belongs to the main thread.
        std::lock_guard lock(early_mutex);
        if (!app_ptr) early.push_back(std::move(later));
        else deliver(std::move(later));
    }, stderr);
    if (role == SingleInstance::Role::HandedOver) _exit(0);

    trace_start("single instance");
    AppContext context = build_context_on_thread();
    trace_start("context built");

    if (!gtk_init_check(&argc, &argv)) fatal("error while running the application: cannot open the display");
    trace_start("gtk initialised");
    shell = DesktopShell::create(context, ShellOptions{automation});
    trace_start("shell created");
    static Runtime runtime;
    static App app(runtime, *shell, *shell);
    setup_app_state(app);
    // A save killed midway leaves its temporary beside the file: gone before it can pile up.
    asio::post(runtime.blocking_pool(), remove_config_leftovers);
    app.state<InitialFolder>().set(std::move(initial_cwd));
    app.place<WindowHost>(std::static_pointer_cast<WindowHost>(shell));
    app.place<Clipboard>(make_gtk_clipboard());
    shell->attach([](Invocation call) { dispatch(app, std::move(call)); });
    shell->attach_output_ack([](std::string_view id, std::size_t bytes) { app.state<SessionManager>().output_windows().ack(id, bytes); });
    {
        std::lock_guard lock(early_mutex);
        app_ptr = &app;
        for (auto& later : early) deliver(std::move(later));
        early.clear();
    }

    trace_start("app state placed");
    shell->open_context_windows();
    trace_start("main loop");
    shell->run_loop();

    single.stop();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

} // namespace ql

int main(int argc, char** argv) { ql::run(argc, argv); }
