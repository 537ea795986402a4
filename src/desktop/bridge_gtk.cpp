// Message routing: a page's messages to the host operations or to the dispatcher.
#include "desktop/gtk_shell.h"

#include <cstring>
#include <fmt/format.h>

#include "core/json_bounded.h"
#include "core/wipe.h"

namespace ql::webview {

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    gchar* text = jsc_value_to_string(value);
    // The text may carry passwords: parsed without leaving copies, then wiped, and the parsed
    // message is wiped on every way out (what a command keeps it has taken out by then).
    Json message = json_parse_secret(text ? text : "").value_or(Json());
    if (text) wipe_bytes(text, std::strlen(text));
    g_free(text);
    ScopedJsonWipe wipe_message(message);
    if (!w->alive || !message.is_object()) {
        finish_reply(pending, err("bad message"));
        return TRUE;
    }
    w->shell->handle_message(w, message, pending);
    return TRUE;
}

bool GtkShell::caller_allowed(Window* w, const Json& message) {
    // Only the app's own pages, in the windows the capability names, reach the host, and only
    // from their top frame: the frame that sent the message, not only the page, is checked.
    auto key = message.find("k");
    const bool from_top_frame = key != message.end() && key->is_string() && key->get<std::string>() == w->bridge_key;
    return from_top_frame && is_app_uri(webkit_web_view_get_uri(w->view)) && ctx_.capability.window_allowed(w->label);
}

void GtkShell::handle_message(Window* w, Json& message, PendingReply* pending) {
    std::string t = message.value("t", "");
    if (t == "ready") {
        if (caller_allowed(w, message)) {
            w->events->page_ready();
            flush(w);
        }
        finish_reply(pending, Json());
        return;
    }
    if (t == "listen") {
        // The shell sends the page only the events it listens to; only the top frame's bridge
        // may say so (a subframe could otherwise take the page's close request away).
        if (caller_allowed(w, message)) w->events->listen(message.value("event", ""), message.value("on", false));
        finish_reply(pending, Json());
        return;
    }
    if (t != "invoke" || !message.contains("cmd") || !message["cmd"].is_string()) {
        finish_reply(pending, err("bad message"));
        return;
    }
    std::string name = message["cmd"].get<std::string>();
    Json args = message.contains("args") && message["args"].is_object() ? std::move(message["args"]) : Json::object();
    if (!caller_allowed(w, message)) {
        wipe_json_texts(args);
        finish_reply(pending, err(fmt::format("command {} not allowed here", name)));
        return;
    }
    if (name.find(':') != std::string::npos) {
        ScopedJsonWipe wipe_args(args);
        host_operation(w, name, args, pending);
        return;
    }
    std::thread::id main_id = main_thread_id_;
    Responder responder([this, pending, main_id](Result<Json> outcome) {
        if (std::this_thread::get_id() == main_id) {
            finish_reply(pending, outcome);
        } else {
            post([pending, outcome = std::move(outcome)] { finish_reply(pending, outcome); });
        }
    });
    dispatch_(Invocation{std::move(name), std::move(args), w->label, std::move(responder)});
}

} // namespace ql::webview
