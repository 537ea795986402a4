// Events to the pages: one bounded queue per window, sent in batches; the output pumps wait for room.
#include "desktop/gtk_shell.h"

namespace ql::webview {

// Serialised once, on the emitter's thread, then fanned out to every window on the GTK thread.
void GtkShell::emit(std::string_view name, Json payload) {
    auto event = std::make_shared<PageEvent>();
    event->text = json_dump(Json::array({name, std::move(payload)}));
    post_event(std::string(name), std::move(event));
}

void GtkShell::emit_bytes(std::string_view name, Json payload, std::span<const std::uint8_t> bytes) {
    auto event = std::make_shared<PageEvent>();
    event->text = json_dump(Json::array({name, std::move(payload)}));
    event->bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    event->has_bytes = true;
    post_event(std::string(name), std::move(event));
}

void GtkShell::post_event(std::string name, std::shared_ptr<const PageEvent> event) {
    flow_.posted(event->size());
    post([this, name = std::move(name), event = std::move(event)] {
        flow_.arrived(event->size());
        for (auto& [label, w] : windows_) enqueue(w, name, event);
    });
}

Task<void> GtkShell::room() { return flow_.room(); }
bool GtkShell::has_room() const { return flow_.has_room(); }

// A page that has taken none of its waiting events for a while no longer holds back the
// emitters (which would stop every other window's output with it).
gboolean GtkShell::watch_stalled_pages(gpointer self) {
    const auto now = WindowQueue::Clock::now();
    for (auto& [label, w] : static_cast<GtkShell*>(self)->windows_) w->events->watch(now);
    return G_SOURCE_CONTINUE;
}

void GtkShell::enqueue(Window* w, std::string_view name, std::shared_ptr<const PageEvent> event) {
    if (w->events->offer(name, std::move(event))) flush(w);
}

void GtkShell::flush(Window* w) {
    while (w->alive && w->events->can_send()) {
        if (w->page_extension) send_bytes_batch(w);
        else send_batch(w);
    }
}

void GtkShell::send_batch(Window* w) {
    static constexpr std::string_view kCall = "window.__QUORLANE_DELIVER__([";
    std::string script(kCall);
    w->events->take_batch(script, kEventBatchBytes - kCall.size());
    script += "])";
    auto* token = new std::pair<Window*, unsigned>(w, w->epoch);
    webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        &GtkShell::on_delivered, token);
}

namespace {

GVariant* bytestring(std::string&& data) {
    auto* owned = new std::string(std::move(data));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return v;
}

} // namespace

// One message: the header (a JSON array, as bytes, so that no text of a payload can break the
// message) and the events' bytes.
void GtkShell::send_bytes_batch(Window* w) {
    std::string header = "[";
    std::string blob;
    w->events->take_bytes_batch(header, blob, kEventBatchBytes);
    header += ']';
    GVariant* params = g_variant_new("(@ay@ay)", bytestring(std::move(header)), bytestring(std::move(blob)));
    WebKitUserMessage* message = webkit_user_message_new(kPageEventsMessage, params);
    auto* token = new std::pair<Window*, unsigned>(w, w->epoch);
    webkit_web_view_send_message_to_page(w->view, message, nullptr, &GtkShell::on_bytes_delivered, token);
}

namespace {

// The window a batch went to and its epoch then; the token is freed.
std::pair<Window*, unsigned> sent_to(gpointer token) {
    auto* t = static_cast<std::pair<Window*, unsigned>*>(token);
    auto out = *t;
    delete t;
    return out;
}

} // namespace

void GtkShell::on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    auto [w, epoch] = sent_to(data);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (v) g_object_unref(v);
    if (error) g_error_free(error);
    batch_done(w, epoch);
}

// A batch the page could not take (its process ended, say) counts as taken, as a failed script
// does: what follows it is not held back.
void GtkShell::on_bytes_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    auto [w, epoch] = sent_to(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (reply) g_object_unref(reply);
    if (error) g_error_free(error);
    batch_done(w, epoch);
}

void GtkShell::batch_done(Window* w, unsigned epoch) {
    if (!w->alive || w->epoch != epoch) return;
    w->events->delivered();
    w->shell->flush(w);
}

gboolean GtkShell::on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), kPageExtensionHello) != 0) return FALSE;
    w->page_extension = true;
    return TRUE;
}

// Window-scoped event, through the same queue so it keeps its place after earlier events.
void GtkShell::send_to(Window* w, std::string_view name, Json payload) {
    auto event = std::make_shared<PageEvent>();
    event->text = json_dump(Json::array({name, std::move(payload)}));
    enqueue(w, name, std::move(event));
}

} // namespace ql::webview
