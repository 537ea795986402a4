// The page extension: a module every page's web process loads. It hands the shell's event batches
// to the page as bytes: a terminal's output reaches the page's script as a Uint8Array, not as
// base64 inside script text the engine would first have to read, copy and keep. What it and the
// shell say to each other is in page_extension.h. A batch goes to the bridge script's function
// (which no page script can replace) in the main world of the top frame, and only while that
// frame shows the app's own pages. It also ends its process with the program.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include "desktop/page_extension.h"

// The engine's whole collection, run at once; exported by the engine's library beside its public
// interface, which offers only the hint.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

using ql::kDeliverBytes;
using ql::kPageEventsMessage;
using ql::kPageExtensionHello;
using ql::kTakeBuffer;
constexpr std::string_view kAppOrigin = "quorlane://localhost/";
constexpr const char* kFrameKey = "quorlane-top-frame";

bool is_app_page(WebKitFrame* frame) {
    const char* uri = webkit_frame_get_uri(frame);
    return uri && std::string_view(uri).starts_with(kAppOrigin);
}

// A Uint8Array of `size` bytes to write into: from the bridge, which reuses the buffers the page
// has handed back, or else a new one. The engine's own memory either way: an array over memory of
// ours would have to leave its cage.
JSCValue* buffer_for(JSCContext* context, gsize size) {
    JSCValue* take = jsc_context_get_value(context, kTakeBuffer);
    JSCValue* given = nullptr;
    if (jsc_value_is_function(take)) {
        given = jsc_value_function_call(take, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
        jsc_context_clear_exception(context);
        if (given && !(jsc_value_is_typed_array(given) && jsc_value_typed_array_get_type(given) == JSC_TYPED_ARRAY_UINT8 &&
                       jsc_value_typed_array_get_length(given) == size)) {
            g_object_unref(given);
            given = nullptr;
        }
    }
    g_object_unref(take);
    return given ? given : jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
}

// The engine collects when its own heap has grown enough, but what a busy terminal makes outside
// that heap (the rows it redraws, the events of thousands of small writes) is hardly counted:
// a page of 36 busy panes grew by gigabytes between collections, and a page that went idle
// (every tab closed) kept all of it. While batches arrive, and once after they stop, the engine
// is told every two seconds that garbage waits; it collects on its own time, not in this call.
constexpr guint kCollectHintSeconds = 2;
struct Collector {
    WebKitFrame* frame = nullptr; // the last frame a batch went to (every page shares one heap)
    unsigned delivered = 0;       // batches since the last hint
    guint timer = 0;
};
Collector collector;

void hint_collection() {
    if (!collector.frame) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(collector.frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) JSGarbageCollect(context);
}

// Once the batches stop (every pane quiet, or closed), a whole collection at once: the engine
// collects only as the page allocates, so what closed panes held stayed until the page was busy
// again (1.5 GiB 45 s after closing 36 panes). Its free memory then goes back to the system
// on the allocator's own thread.
void collect_now() {
    if (!collector.frame) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(collector.frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) JSSynchronousGarbageCollectForDebugging(context);
}

gboolean on_collect_tick(gpointer) {
    const bool busy = collector.delivered > 0;
    collector.delivered = 0;
    if (busy) {
        hint_collection();
        return G_SOURCE_CONTINUE;
    }
    collect_now();
    collector.timer = 0; // idle until the next batch
    g_clear_object(&collector.frame);
    return G_SOURCE_REMOVE;
}

void note_batch(WebKitFrame* frame) {
    ++collector.delivered;
    if (collector.frame != frame) {
        g_clear_object(&collector.frame);
        collector.frame = WEBKIT_FRAME(g_object_ref(frame));
    }
    if (!collector.timer) collector.timer = g_timeout_add_seconds(kCollectHintSeconds, on_collect_tick, nullptr);
}

void deliver(WebKitFrame* frame, GVariant* params) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    if (!context) return;
    JSCValue* fn = jsc_context_get_value(context, kDeliverBytes);
    if (jsc_value_is_function(fn)) {
        GVariant* header = g_variant_get_child_value(params, 0);
        GVariant* blob = g_variant_get_child_value(params, 1);
        gsize header_size = 0, blob_size = 0;
        const auto* header_data = static_cast<const char*>(g_variant_get_fixed_array(header, &header_size, 1));
        const void* blob_data = g_variant_get_fixed_array(blob, &blob_size, 1);
        GBytes* header_bytes = g_bytes_new(header_data, header_size);
        JSCValue* header_text = jsc_value_new_string_from_bytes(context, header_bytes);
        JSCValue* bytes = buffer_for(context, blob_size);
        gsize length = 0;
        if (blob_size > 0) std::memcpy(jsc_value_typed_array_get_data(bytes, &length), blob_data, blob_size);
        JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, header_text, JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
        if (result) g_object_unref(result);
        jsc_context_clear_exception(context);
        g_object_unref(bytes);
        g_object_unref(header_text);
        g_bytes_unref(header_bytes);
        g_variant_unref(blob);
        g_variant_unref(header);
    }
    g_object_unref(fn);
    g_object_unref(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kPageEventsMessage) != 0) return FALSE;
    auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kFrameKey));
    GVariant* params = webkit_user_message_get_parameters(message);
    if (frame && is_app_page(frame) && params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ayay)"))) {
        deliver(frame, params);
        note_batch(frame);
    }
    // Answered whether or not the page took it: the shell sends the next batch on the answer.
    webkit_user_message_send_reply(message, webkit_user_message_new(kPageEventsMessage, nullptr));
    return TRUE;
}

// Before the new document's scripts: its top frame is the one batches go to from now on.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    g_object_set_data_full(G_OBJECT(page), kFrameKey, g_object_ref(frame), g_object_unref);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPageExtensionHello, nullptr), nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// The engine learns that the program has gone from the end of its connection, and acts on it on
// the page's main thread only: a program killed while that thread is busy (a long collection,
// a script that never returns) left this process running for minutes, at full CPU. A thread of
// its own waits for the program's end instead and ends this process at once.
void end_with_program() {
    const pid_t program = ::getppid();
    const int fd = int(::syscall(SYS_pidfd_open, program, 0)); // this glibc's header declares it without C linkage
    if (::getppid() != program) _exit(0); // gone before the watch began
    pollfd gone{fd, POLLIN, 0};
    if (fd < 0) {
        // Without pidfds the kernel's signal on the parent's end: the parent is the program's
        // main thread, which spawns the page processes and lives as long as the program.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != program) _exit(0);
        return;
    }
    std::thread([gone]() mutable {
        while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {}
        _exit(0);
    }).detach();
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    end_with_program();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
