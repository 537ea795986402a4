// The host operations a page may call, by name, as a table like the command table.
#include "desktop/gtk_shell.h"
#include "local/local_shell.h"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

namespace ql::webview {
namespace {

// Only the automated runs of the tests and benchmarks reach these.
bool is_automation_op(std::string_view name) {
    // host_operation uses this both to admit these names in an automated run and to refuse them
    // otherwise. An automation operation added to the table must be added here too, or it is
    // judged by the capability alone.
    return name == "automation:emit" || name == "automation:answer_dialog" || name == "automation:queued_event_bytes";
}

} // namespace

// Runs one named operation for the page in w. A call passes the gate, then the lookup, then its
// handler. On each path pending is either answered here or handed to the method or callback that
// will answer it, so a handler must not do both.
void GtkShell::host_operation(Window* w, const std::string& name, const Json& args, PendingReply* pending) {
    using Operation = void (*)(GtkShell& shell, Window* w, const Json& args, PendingReply* pending);
    struct Entry {
        std::string_view name;
        // A plain function pointer is enough because the handlers capture nothing; what they need
        // comes in as arguments. Being written inside a member function, they may still use the
        // shell's private members.
        Operation run;
    };
    // Built on the first call and shared by all later ones, so a handler must keep no state of its
    // own here.
    static const Entry kOperations[] = {
        {"window:set_title", [](GtkShell&, Window* w, const Json& args, PendingReply* pending) {
             gtk_window_set_title(GTK_WINDOW(w->win), text_arg(args, "title").c_str());
             finish_reply(pending, Json());
         }},
        {"window:close", [](GtkShell&, Window* w, const Json&, PendingReply* pending) {
             // Answered first, because the page that waits for the reply may go away with its
             // window. gtk_window_close acts like the close button: a delete-event handler can
             // still keep the window open.
             finish_reply(pending, Json());
             gtk_window_close(GTK_WINDOW(w->win));
         }},
        {"window:destroy", [](GtkShell&, Window* w, const Json&, PendingReply* pending) {
             // Unlike window:close this sends no delete-event, so nothing can hold the window
             // back; the reply has to go out before it.
             finish_reply(pending, Json());
             gtk_widget_destroy(w->win);
         }},
        {"window:set_focus", [](GtkShell& shell, Window* w, const Json&, PendingReply* pending) {
             shell.raise(w->label);
             finish_reply(pending, Json());
         }},
        {"app:version", [](GtkShell& shell, Window*, const Json&, PendingReply* pending) {
             finish_reply(pending, Json(std::string(shell.ctx_.identity.version)));
         }},
        {"app:default_shell", [](GtkShell&, Window*, const Json&, PendingReply* pending) {
             // The page titles a new local tab after the shell it will get.
             finish_reply(pending, Json(program_stem(default_shell_program())));
         }},
        {"app:shells", [](GtkShell&, Window*, const Json&, PendingReply* pending) {
             Json list = Json::array();
             // The loop variable is a reference into the temporary list, which lives until the
             // loop ends, so the names can be moved out.
             for (std::string& shell : installed_shells()) list.push_back(Json(std::move(shell)));
             finish_reply(pending, std::move(list));
         }},
        {"clipboard:read_text", [](GtkShell&, Window*, const Json& args, PendingReply* pending) {
             // "primary": the text last selected anywhere on the display, which the middle button pastes.
             GdkAtom selection = text_arg(args, "selection") == "primary" ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
             // The text may have to come from another program, so it arrives later through the
             // main loop, and pending travels as the user data. No text gives null, which the page
             // can tell from an empty string.
             gtk_clipboard_request_text(gtk_clipboard_get(selection), +[](GtkClipboard*, const gchar* text, gpointer p) {
                 finish_reply(static_cast<PendingReply*>(p), text ? Json(std::string(text)) : Json());
             }, pending);
         }},
        {"clipboard:write_text", [](GtkShell&, Window*, const Json& args, PendingReply* pending) {
             std::string text = text_arg(args, "text");
             GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
             gtk_clipboard_set_text(cb, text.data(), gint(text.size()));
             // Asks the clipboard manager to keep the text, which otherwise would be lost when
             // this process ends.
             gtk_clipboard_store(cb);
             finish_reply(pending, Json());
         }},
        {"notification:is_permission_granted", [](GtkShell&, Window*, const Json&, PendingReply* pending) {
             // A fixed answer that agrees with the "granted" below; notify itself asks for no
             // permission.
             finish_reply(pending, Json(true));
         }},
        {"notification:request_permission", [](GtkShell&, Window*, const Json&, PendingReply* pending) {
             finish_reply(pending, Json("granted"));
         }},
        {"notification:send", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             shell.notify(text_arg(args, "title"), text_arg(args, "body"), pending);
         }},
        {"dialog:message", [](GtkShell& shell, Window* w, const Json& args, PendingReply* pending) { shell.dialog(w, "message", args, pending); }},
        {"dialog:ask", [](GtkShell& shell, Window* w, const Json& args, PendingReply* pending) { shell.dialog(w, "ask", args, pending); }},
        {"dialog:confirm", [](GtkShell& shell, Window* w, const Json& args, PendingReply* pending) { shell.dialog(w, "confirm", args, pending); }},
        {"dialog:open", [](GtkShell& shell, Window* w, const Json& args, PendingReply* pending) { shell.dialog(w, "open", args, pending); }},
        {"dialog:save", [](GtkShell& shell, Window* w, const Json& args, PendingReply* pending) { shell.dialog(w, "save", args, pending); }},
        {"opener:open_url", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             std::string url = text_arg(args, "url");
             if (!shell.url_scheme_allowed(url)) {
                 // The return below is needed: launch_uri would answer the same pending a second
                 // time.
                 finish_reply(pending, err(fmt::format("opener: the scheme of `{}` is not allowed", url)));
                 return;
             }
             shell.launch_uri(url, pending);
         }},
        {"opener:open_path", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             std::string path = text_arg(args, "path");
             if (!shell.path_in_scope(path)) {
                 finish_reply(pending, err(fmt::format("opener: `{}` is outside the allowed folders", path)));
                 return;
             }
             gchar* uri = g_filename_to_uri(std::filesystem::canonical(path).c_str(), nullptr, nullptr);
             shell.launch_uri(uri ? uri : "", pending);
             // The URI was copied into the string argument, so it can be freed as soon as the call
             // returns. g_free accepts null.
             g_free(uri);
         }},
        // Flow control: the pane's emulator has parsed `bytes` more of the session's output.
        {"session:ack", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             auto bytes = args.find("bytes");
             // A count that is missing, negative or fractional is ignored, as is the case where no
             // ack handler is set. The page gets its empty reply either way.
             if (shell.output_ack_ && bytes != args.end() && bytes->is_number_unsigned())
                 shell.output_ack_(text_arg(args, "sessionId"), bytes->get<std::size_t>());
             finish_reply(pending, Json());
         }},
        // All the text waiting; with `window`, that window's queue, what it dropped and whether its page
        // takes events.
        {"automation:queued_event_bytes", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             if (!args.contains("window")) {
                 finish_reply(pending, Json(shell.flow_.queued()));
                 return;
             }
             // The window asked about is the one named in the arguments, not the caller's, so one
             // page can inspect the queue of another. An unknown name gives null.
             Window* w = shell.find(text_arg(args, "window"));
             if (!w) {
                 finish_reply(pending, Json());
                 return;
             }
             Json reply = Json::object();
             reply["queued"] = w->events->queued_bytes();
             reply["droppedEvents"] = w->events->dropped_events();
             reply["droppedBytes"] = w->events->dropped_bytes();
             reply["ready"] = w->events->ready();
             reply["stalled"] = w->events->stalled();
             reply["pageExtension"] = w->page_extension;
             finish_reply(pending, reply);
         }},
        {"automation:answer_dialog", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             // The reply to the automated caller is the text of the box, or null if none was open.
             // The page that opened the box gets its own reply through the response handler.
             finish_reply(pending, shell.answer_message_box(args.value("ok", false)));
         }},
        // Test-only: emits `count` copies of an event through the back-end's own sink.
        {"automation:emit", [](GtkShell& shell, Window*, const Json& args, PendingReply* pending) {
             std::string event = text_arg(args, "event");
             // One copy by default; zero or a negative count emits nothing and still gets a reply.
             int count = args.value("count", 1);
             Json payload = args.contains("payload") ? args["payload"] : Json();
             for (int i = 0; i < count; ++i) {
                 // Copied in each round, because emit is given the value by move. With a count of
                 // 3 an object payload carries seq 0, 1 and 2, replacing a seq of its own, so the
                 // receiver can spot a gap or a wrong order. Other payloads go out unchanged.
                 Json p = payload;
                 if (p.is_object()) p["seq"] = i;
                 shell.emit(event, std::move(p));
             }
             finish_reply(pending, Json());
         }},
    };

    // In an automated run these names skip the capability. Without that option they are refused
    // even if the capability lists them, and ordinary names need the capability in both cases.
    bool automation_op = options_.automation && is_automation_op(name);
    if (!automation_op && (is_automation_op(name) || !ctx_.capability.operation_allowed(name))) {
        // The same text as for a name that does not exist, so the page cannot tell a forbidden
        // operation from an unknown one.
        finish_reply(pending, err(command_not_found_text(name)));
        return;
    }
    // Names must match exactly, and the first match wins if one were entered twice.
    auto it = std::find_if(std::begin(kOperations), std::end(kOperations), [&](const Entry& e) { return e.name == name; });
    // An operation the capability allows but this host does not have is as unknown as any other.
    if (it == std::end(kOperations)) {
        finish_reply(pending, err(command_not_found_text(name)));
        return;
    }
    // From here on the handler is responsible for the reply, which may come long after this call
    // has returned.
    it->run(*this, w, args, pending);
}

} // namespace ql::webview
