// Events to the pages: one queue per window, sent in batches, with back-pressure on the emitters.
#include "desktop/gtk_shell.h"

namespace ql::webview {

// EventSink: serialised once, then fanned out to every window on the GTK thread. An emitter
// on another thread waits while too much is queued; the GTK thread drains, so it never waits.
void GtkShell::emit(std::string_view name, Json payload) {
    auto text = std::make_shared<const std::string>(json_dump(Json::array({name, std::move(payload)})));
    auto hold = std::this_thread::get_id() == main_thread_id_ ? flow_.count(text->size()) : flow_.acquire(text->size());
    post([this, event = QueuedEvent{std::move(text), std::move(hold)}] {
        for (auto& [label, w] : windows_) enqueue(w, event);
    });
}

// A page that has taken none of its waiting events for a while keeps them, but no longer holds
// back the emitters (which would stop every other window's output with it).
gboolean GtkShell::watch_stalled_pages(gpointer self) {
    const gint64 now = g_get_monotonic_time();
    for (auto& [label, w] : static_cast<GtkShell*>(self)->windows_) {
        const bool waiting = !w->pending.empty() || !w->sent.empty();
        if (w->stalled || !waiting || now - w->progress_at < kStalledPageUs) continue;
        w->stalled = true;
        for (auto& batch : w->sent) batch.clear();
        for (auto& event : w->pending) event.hold.reset();
    }
    return G_SOURCE_CONTINUE;
}

void GtkShell::enqueue(Window* w, QueuedEvent event) {
    if (w->page_gone) return; // nothing would take it, and it would hold back every emitter
    if (w->stalled) event.hold.reset();
    if (w->pending.empty() && w->sent.empty()) w->progress_at = g_get_monotonic_time();
    w->pending.push_back(std::move(event));
    flush(w);
}

void GtkShell::flush(Window* w) {
    while (w->alive && w->ready && w->in_flight < kBatchesInFlight && !w->pending.empty()) send_batch(w);
}

// The batch goes as the literal argument of one call: JSON text is a script expression. (Passing
// it as a function argument instead leaks every argument inside the web view library.)
void GtkShell::send_batch(Window* w) {
    static constexpr std::string_view kCall = "window.__QUORLANE_DELIVER__([";
    std::string script(kCall);
    SentBatch& sent = w->sent.emplace_back();
    w->progress_at = g_get_monotonic_time();
    while (!w->pending.empty() &&
           (script.size() == kCall.size() || script.size() + w->pending.front().text->size() < kEventBatchBytes)) {
        if (script.size() > kCall.size()) script += ',';
        script += *w->pending.front().text;
        if (w->pending.front().hold) sent.push_back(std::move(w->pending.front().hold));
        w->pending.pop_front();
    }
    script += "])";
    ++w->in_flight;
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
    --w->in_flight;
    if (!w->sent.empty()) w->sent.pop_front();
    w->stalled = false;
    w->progress_at = g_get_monotonic_time();
    w->shell->flush(w);
}

// Window-scoped event, through the same queue so it keeps its place after earlier events.
void GtkShell::send_to(Window* w, std::string_view name, Json payload) {
    auto text = std::make_shared<const std::string>(json_dump(Json::array({name, std::move(payload)})));
    auto hold = flow_.count(text->size());
    enqueue(w, QueuedEvent{std::move(text), std::move(hold)});
}

} // namespace ql::webview
