/*
 * Hands paths to the desktop through GIO, as a file: URI or a GFile. Revealing an item first asks
 * the file manager over the session bus and, if that fails, opens a folder through
 * open_with_default_app. GIO reports failures as a GError, which is either turned into text by
 * error_text or dropped when a fallback follows.
 */
#include "platform/opener.h"

#include <fmt/format.h>
#include <gio/gio.h>

namespace ql {

namespace {

// Takes ownership of error, which must not be null: the text is copied out before the free, and
// the caller must not use error afterwards.
std::string error_text(GError* error) {
    std::string text = fmt::format("{} (os error {})", error->message ? error->message : "unknown error", error->code);
    g_error_free(error);
    return text;
}

// A file: URI for the path (a relative path is taken from the current folder).
std::string uri_of(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

} // namespace

Result<void> open_with_default_app(const std::string& path) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri_of(path).c_str(), nullptr, &error)) return err(error_text(error));
    return {};
}

Result<void> open_with_text_editor(const std::string& path) {
    GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!app)
        return err(fmt::format("No application is registered for text files (os error {})", int(G_IO_ERROR_NOT_SUPPORTED)));
    GFile* file = g_file_new_for_path(path.c_str());
    // A one-element list on the stack, so there is no list to free; only the file's own reference
    // is released.
    GList files{file, nullptr, nullptr};
    GError* error = nullptr;
    const bool launched = g_app_info_launch(app, &files, nullptr, &error);
    g_object_unref(file);
    g_object_unref(app);
    if (!launched) return err(error_text(error));
    return {};
}

Result<void> reveal_in_file_manager(const std::string& path) {
    const std::string uri = uri_of(path);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const char* uris[] = {uri.c_str(), nullptr};
        // With NO_AUTO_START the bus does not start a file manager that is not running; the call
        // fails and the fallback below takes over. The wait for a reply is limited to 5000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            static_cast<GDBusCallFlags>(G_DBUS_CALL_FLAGS_NO_AUTO_START), 5000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // Reached when either the bus or the call failed. That error is dropped, since the fallback
    // reports its own result.
    g_clear_error(&error);
    // The folder that holds the item, or the nearest one that exists: like the file manager
    // asked to select a missing item, this still shows a window.
    GFile* folder = g_file_new_for_path(path.c_str());
    // The search starts at the parent, not the item. For /a/b/c.txt with /a/b missing it tests
    // /a/b, then stops at /a; at the root there is no parent and the loop ends. folder owns one
    // reference throughout, handed from child to parent.
    for (GFile* parent; (parent = g_file_get_parent(folder));) {
        g_object_unref(folder);
        folder = parent;
        if (g_file_query_file_type(folder, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) break;
    }
    char* folder_path = g_file_get_path(folder);
    std::string target = folder_path ? folder_path : path;
    g_free(folder_path);
    g_object_unref(folder);
    return open_with_default_app(target);
}

} // namespace ql
