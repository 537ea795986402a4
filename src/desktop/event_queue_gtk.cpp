// Events to the pages: one bounded queue per window, sent in batches; the output pumps wait for room.
#include "desktop/gtk_shell.h"

namespace ql::webview {

// Serialised once, on the emitter's thread, then fanned out to every window on the GTK thread.
void GtkShell::emit(std::string_view name, Json payload) {
    auto text = std::make_shared<const std::string>(json_dump(Json::array({name, std::move(payload)})));
    flow_.posted(text->size());
    post([this, name = std::string(name), text = std::move(text)] {
        flow_.arrived(text->size());
        for (auto& [label, w] : windows_) enqueue(w, name, text);
    });
}

Task<void> GtkShell::room() { return flow_.room(); }
bool GtkShell::has_room() const { return flow_.has_room(); }
void GtkShell::wait_for_room() { flow_.wait_for_room(); }

// A page that has taken none of its waiting events for a while no longer holds back the
// emitters (which would stop every other window's output with it).
gboolean GtkShell::watch_stalled_pages(gpointer self) {
    const auto now = WindowQueue::Clock::now();
    for (auto& [label, w] : static_cast<GtkShell*>(self)->windows_) w->events->watch(now);
    return G_SOURCE_CONTINUE;
}

void GtkShell::enqueue(Window* w, std::string_view name, std::shared_ptr<const std::string> text) {
    if (w->events->offer(name, std::move(text))) flush(w);
}

void GtkShell::flush(Window* w) {
    while (w->alive && w->events->can_send()) send_batch(w);
}

// The batch goes as the literal argument of one call: JSON text is a script expression. (Passing
// it as a function argument instead leaks every argument inside the web view library.)
void GtkShell::send_batch(Window* w) {
    static constexpr std::string_view kCall = "window.__QUORLANE_DELIVER__([";
    std::string script(kCall);
    w->events->take_batch(script, kEventBatchBytes - kCall.size());
    script += "])";
    auto* token = new std::pair<Window*, unsigned>(w, w->epoch);
    webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        &GtkShell::on_delivered, token);
}

void GtkShell::on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* token = static_cast<std::pair<Window*, unsigned>*>(data);
    Window* w = token->first;
    unsigned epoch = token->second;
    delete token;
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (v) g_object_unref(v);
    if (error) g_error_free(error);
    if (!w->alive || w->epoch != epoch) return;
    w->events->delivered();
    w->shell->flush(w);
}

// Window-scoped event, through the same queue so it keeps its place after earlier events.
void GtkShell::send_to(Window* w, std::string_view name, Json payload) {
    enqueue(w, name, std::make_shared<const std::string>(json_dump(Json::array({name, std::move(payload)}))));
}

} // namespace ql::webview
