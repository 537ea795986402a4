// The start trace inside the page: its own stages of the first load, read back once it drew.
#include "desktop/gtk_shell.h"
#include "desktop/start_trace.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/json.h"

namespace ql::webview {
namespace {

// Epoch times, so they can be put on the process's scale. The page's entry first draws the window's
// frame into #root; the UI's first render is committed when something else takes its place, and the
// animation frame after that is where it is painted.
constexpr const char* kPageTraceScript = R"JS((() => {
  const t = {};
  const at = () => performance.timeOrigin + performance.now();
  t['page script start'] = at();
  let done;
  window.__qlStartTrace = new Promise((r) => { done = r; });
  document.addEventListener('DOMContentLoaded', () => { t['page DOMContentLoaded (scripts run)'] = at(); });
  let frame = false;
  const seen = new MutationObserver(() => {
    const root = document.getElementById('root');
    const first = root && root.firstElementChild;
    if (!first) return;
    if (first.classList.contains('start-frame')) {
      if (!frame) t['page start frame placed'] = at();
      frame = true;
      return;
    }
    seen.disconnect();
    t['page first render committed'] = at();
    requestAnimationFrame(() => {
      t['page first frame'] = at();
      requestAnimationFrame(() => {
        t['page second frame'] = at();
        const nav = performance.getEntriesByType('navigation')[0];
        if (nav) {
          t['page html request'] = performance.timeOrigin + nav.requestStart;
          t['page html received'] = performance.timeOrigin + nav.responseEnd;
        }
        for (const p of performance.getEntriesByType('paint')) t['page ' + p.name] = performance.timeOrigin + p.startTime;
        done(t);
      });
    });
  });
  seen.observe(document, { childList: true, subtree: true });
})();)JS";

// Runs when the awaited call has ended, so these lines come out after "load finished" even where
// their times are earlier; the number tells the order, not the position.
void print_page_stages(GObject* view, GAsyncResult* result, gpointer) {
    GError* e = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &e);
    if (!value) {
        // A failed call costs the trace only the page's stages; the error, when there is one, is
        // ours to free.
        trace_start(fmt::format("page stages unreadable: {}", e ? e->message : "?"));
        if (e) g_error_free(e);
        return;
    }
    // The text is an allocation of its own, so the value can be released before parsing, and the
    // text right after it.
    char* text = jsc_value_to_json(value, 0);
    g_object_unref(value);
    // With exceptions turned off, bad or empty text gives a discarded value rather than a throw
    // through GLib's C code, and the object check below turns it away.
    Json stages = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!stages.is_object()) return trace_start("page stages unreadable");
    std::vector<std::pair<double, std::string>> sorted;
    for (auto it = stages.begin(); it != stages.end(); ++it)
        if (it.value().is_number()) sorted.emplace_back(ms_since_process_start(it.value().get<double>()), it.key());
    // The object's own order says nothing about time; pairs compare by time first and by name on a
    // tie.
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [ms, name] : sorted) trace_start_at(ms, name);
}

void on_mapped(GtkWidget*, gpointer) { trace_start("page view mapped"); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // The event is the index, so the order must follow WebKitLoadEvent, from 0 for started to 3
    // for finished.
    static constexpr const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    trace_start(names[event]);
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The load can finish before the first render. Awaiting the promise holds the answer back
    // until the script resolves it in the second animation frame, when its table is filled.
    webkit_web_view_call_async_javascript_function(view, "return await window.__qlStartTrace;", -1, nullptr, nullptr,
                                                   nullptr, nullptr, print_page_stages, nullptr);
}

} // namespace

// Call this before the load begins: the script only reaches documents created after it is added,
// and the handlers only hear later signals. With tracing off the hooks still run, but trace_start
// and trace_start_at print nothing.
void trace_page_stages(WebKitWebView* view) {
    // Injecting at document start puts the promise and the observer in place before the page's own
    // scripts can fill #root.
    WebKitUserScript* script = webkit_user_script_new(kPageTraceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    // The content manager keeps its own reference, so ours can go.
    webkit_user_script_unref(script);
    g_signal_connect(view, "map", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

} // namespace ql::webview
