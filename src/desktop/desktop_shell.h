#pragma once
// The desktop shell: native windows with one web view each, the bridge between their pages and
// the dispatcher, and the host services the pages use (dialogs, clipboard, opener, notifications).
// Everything but post() and emit() runs on the main thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "app_config.h"
#include "command/invocation.h"
#include "command/main_thread.h"
#include "core/event_sink.h"
#include "desktop/window_host.h"

namespace ql {

struct ShellOptions {
    // Lets WebKitWebDriver drive the main view; only for the end-to-end tests and benchmarks.
    bool automation = false;
};

class DesktopShell : public MainThread, public EventSink, public WindowHost {
public:
    // Needs gtk_init first.
    static std::shared_ptr<DesktopShell> create(const AppContext& context, ShellOptions options);

    // Where the pages' command calls go (the dispatcher); set before the first window opens.
    using Dispatch = std::function<void(Invocation)>;
    virtual void attach(Dispatch dispatch) = 0;
    // Where the panes' acknowledgements of parsed output go ("session:ack": session id, bytes).
    using OutputAck = std::function<void(std::string_view session_id, std::size_t bytes)>;
    virtual void attach_output_ack(OutputAck ack) = 0;
    // Creates the windows of the context (window "main").
    virtual void open_context_windows() = 0;
    // Runs the event loop until the last window is gone.
    virtual void run_loop() = 0;
};

} // namespace ql
