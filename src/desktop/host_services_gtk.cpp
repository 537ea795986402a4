// The host services behind the operations: opener, path scopes, notifications, dialogs.
#include "desktop/gtk_shell.h"

#include <fmt/format.h>

namespace ql::webview {

// A text without a scheme is refused before the list is searched. What remains must equal an entry
// of the capability's list.
bool GtkShell::url_scheme_allowed(std::string_view uri) {
    std::string s = scheme_of(uri);
    const auto& ok = ctx_.capability.url_schemes;
    return !s.empty() && std::find(ok.begin(), ok.end(), s) != ok.end();
}

// Returns before the launch is done; the callback answers pending from the main loop. A null
// pending is allowed, and the outcome is then dropped.
void GtkShell::launch_uri(const std::string& uri, PendingReply* pending) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, +[](GObject*, GAsyncResult* r, gpointer p) {
        GError* e = nullptr;
        bool ok = g_app_info_launch_default_for_uri_finish(r, &e);
        // Copied before the error is freed, since the message belongs to it.
        std::string why = e ? e->message : "";
        if (e) g_error_free(e);
        if (auto* pr = static_cast<PendingReply*>(p)) finish_reply(pr, ok ? Result<Json>(Json()) : err("open: " + why));
    }, pending);
}

// The folders "$TEMP", "$APPCONFIG", "$APPDATA" and "$APPLOCALDATA" stand for.
std::optional<std::filesystem::path> GtkShell::scope_root(std::string_view var) {
    // The identifier keeps the configuration and data folders to this application; $TEMP is the
    // shared temporary folder without it.
    std::filesystem::path id(std::string(ctx_.identity.identifier));
    if (var == "$TEMP") return std::filesystem::path(g_get_tmp_dir());
    if (var == "$APPCONFIG") return std::filesystem::path(g_get_user_config_dir()) / id;
    if (var == "$APPDATA" || var == "$APPLOCALDATA") return std::filesystem::path(g_get_user_data_dir()) / id;
    // path_in_scope skips a scope whose variable is not known, so a misspelt one grants nothing.
    return std::nullopt;
}

// Tells whether an existing path lies in one of the capability's folders, after links and ".." are
// resolved.
bool GtkShell::path_in_scope(const std::string& path) {
    std::error_code ec;
    // canonical fails for a path that does not exist, so such a path is out of scope. It also
    // means a link inside an allowed folder is judged by where it leads.
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    for (const std::string& scope : ctx_.capability.path_scopes) {
        auto var = std::string_view(scope).substr(0, scope.find('/'));
        auto root = scope_root(var);
        if (!root) continue;
        // The root is resolved as well: if it were reached through a link, its unresolved form
        // would not match the resolved path. A root that does not exist yet is passed over.
        auto real_root = std::filesystem::canonical(*root, ec);
        if (ec) continue;
        // Compares whole path elements, not characters. Against the root /tmp/a, the path /tmp/a/x
        // gives "x" and is accepted, /tmp/ab gives "../ab" and is refused, and the root itself
        // gives "." and is accepted.
        auto rel = real.lexically_relative(real_root);
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

// A missing key and a value that is no string both give an empty string, so callers cannot tell
// these from an empty text and use their default for all three.
std::string GtkShell::text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Open message boxes, newest last, so an automated run can answer them.
void GtkShell::track_message_box(GtkWidget* box) {
    message_boxes_.push_back(box);
    // The list holds plain pointers and does not keep the boxes alive. Removing a box on "destroy"
    // covers every way it can go, including with its parent window, so answer_message_box finds no
    // dead widget. The shell must outlive the boxes.
    g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* b, gpointer self) {
                         auto& boxes = static_cast<GtkShell*>(self)->message_boxes_;
                         std::erase(boxes, b);
                     }),
                     this);
}

// Test-only: answers the newest message box as its OK or Cancel button would; its text, or null.
Json GtkShell::answer_message_box(bool ok) {
    if (message_boxes_.empty()) return Json();
    GtkWidget* box = message_boxes_.back();
    gchar* text = nullptr;
    // Read before the response is sent, because the response handler from dialog destroys the box.
    // g_object_get hands out a copy, which is freed here.
    g_object_get(box, "text", &text, nullptr);
    Json out = std::string(text ? text : "");
    g_free(text);
    // Runs the response handler before it returns, so by then the page has its answer and the box
    // has left message_boxes_.
    gtk_dialog_response(GTK_DIALOG(box), ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    return out;
}

// Connecting to the session bus blocks, but the Notify call does not: its callback answers
// pending, at the latest after the time-out of 5000 ms.
void GtkShell::notify(const std::string& title, const std::string& body, PendingReply* pending) {
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
        std::string why = e ? e->message : "no session bus";
        if (e) g_error_free(e);
        finish_reply(pending, err("notification: " + why));
        return;
    }
    // Both stay empty, but the call's signature requires them. g_variant_new consumes the
    // builders, so they need no clearing afterwards.
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", std::string(ctx_.identity.product).c_str(), 0u, "",
                                         title.c_str(), body.c_str(), &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* src, GAsyncResult* r, gpointer p) {
                               GError* e = nullptr;
                               GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), r, &e);
                               if (v) g_variant_unref(v);
                               // An empty text stands for success below, which is why the message
                               // is taken from the error before that is freed.
                               std::string why = e ? e->message : "";
                               if (e) g_error_free(e);
                               finish_reply(static_cast<PendingReply*>(p), why.empty() ? Result<Json>(Json()) : err("notification: " + why));
                           },
                           pending);
    // Gives up only our own reference; the call in progress holds one of its own.
    g_object_unref(bus);
}

// Shows the dialog and returns at once. The "response" handler answers pending and then destroys
// the widget, so the main loop keeps running for the other windows meanwhile.
void GtkShell::dialog(Window* w, const std::string& kind, const Json& args, PendingReply* pending) {
    std::string title = text_arg(args, "title");
    if (kind == "message" || kind == "ask" || kind == "confirm") {
        std::string level = text_arg(args, "kind");
        // The level the page asks for comes first: an "ask" with the level "warning" shows the
        // warning icon, and without a level the question icon. A plain "message" falls back to the
        // info icon.
        GtkMessageType type = level == "warning" ? GTK_MESSAGE_WARNING : level == "error" ? GTK_MESSAGE_ERROR
                              : kind == "message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
        // The message goes through "%s" because the parameter is a printf format: a percent sign
        // in the page's text would otherwise be read as a conversion.
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->win), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                type, GTK_BUTTONS_NONE, "%s", text_arg(args, "message").c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
        if (kind == "message") {
            std::string ok = text_arg(args, "okLabel");
            gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
        } else {
            std::string ok = text_arg(args, "okLabel"), cancel = text_arg(args, "cancelLabel");
            // "ask" and "confirm" differ only in their default labels. Both use the same two
            // response codes, so one handler serves them.
            if (kind == "ask") {
                gtk_dialog_add_button(GTK_DIALOG(box), cancel.empty() ? "No" : cancel.c_str(), GTK_RESPONSE_CANCEL);
                gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "Yes" : ok.c_str(), GTK_RESPONSE_OK);
            } else {
                gtk_dialog_add_button(GTK_DIALOG(box), cancel.empty() ? "Cancel" : cancel.c_str(), GTK_RESPONSE_CANCEL);
                gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
            }
        }
        // The handler captures nothing and its one data pointer is taken by pending, so the flag
        // travels on the widget. False is stored as a null pointer, which the handler tests for.
        g_object_set_data(G_OBJECT(box), "ql-message-only", GINT_TO_POINTER(kind == "message"));
        track_message_box(box);
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                             bool message_only = g_object_get_data(G_OBJECT(d), "ql-message-only") != nullptr;
                             // A plain message gives null whichever way it closes. For the others
                             // only the OK button gives true; closing the box counts as a refusal.
                             finish_reply(static_cast<PendingReply*>(p), message_only ? Json() : Json(response == GTK_RESPONSE_OK));
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         pending);
        gtk_widget_show(box);
        return;
    }
    // "open" or "save": the operations table names no other kind.
    bool save = kind == "save";
    // Saving names a single file, so both options are ignored for it.
    bool directory = !save && args.value("directory", false);
    bool multiple = !save && args.value("multiple", false);
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.c_str(), GTK_WINDOW(w->win),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::string def = text_arg(args, "defaultPath");
    if (!def.empty()) {
        std::filesystem::path p(def);
        std::error_code ec;
        // The error code overload treats a path that cannot be examined as not being a folder,
        // where the other would throw.
        if (std::filesystem::is_directory(p, ec)) gtk_file_chooser_set_current_folder(fc, p.c_str());
        else {
            // For "/srv/docs/a.txt" the chooser opens in /srv/docs. When saving, "a.txt" is filled
            // in as a suggestion, as the file need not exist yet; when opening, the file itself is
            // selected. A bare "a.txt" has no parent and leaves the folder as it is.
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
            if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
            else gtk_file_chooser_set_filename(fc, p.c_str());
        }
    }
    if (auto f = args.find("filters"); f != args.end() && f->is_array()) {
        for (const Json& filter : *f) {
            GtkFileFilter* ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, filter.value("name", "").c_str());
            // Extensions come without a dot: "txt" becomes the pattern "*.txt". Entries that are
            // no strings are skipped.
            if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
                for (const Json& ext : *e)
                    if (ext.is_string()) gtk_file_filter_add_pattern(ff, ("*." + ext.get<std::string>()).c_str());
            // The chooser takes over the new filter, so it is not released here.
            gtk_file_chooser_add_filter(fc, ff);
        }
    }
    // Stored on the widget for the same reason as the flag of the message boxes.
    g_object_set_data(G_OBJECT(chooser), "ql-multiple", GINT_TO_POINTER(multiple));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         // Stays null unless the user accepts, so cancelling and closing look the
                         // same to the page.
                         Json answer;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The caller owns both the list and its strings, so each name is
                             // freed once copied and the list after the loop.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             Json list = Json::array();
                             for (GSList* it = files; it; it = it->next) {
                                 list.push_back(std::string(static_cast<char*>(it->data)));
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                             // With "multiple" the page gets an array even for one file; otherwise
                             // it gets the first name as a string, or null if the list is empty.
                             if (g_object_get_data(G_OBJECT(d), "ql-multiple")) answer = list;
                             else if (!list.empty()) answer = list[0];
                         }
                         finish_reply(static_cast<PendingReply*>(p), answer);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(chooser);
}

} // namespace ql::webview
