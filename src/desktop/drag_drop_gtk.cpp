// Files dragged onto a window, reported to its page as "window:drag-drop" events.
#include "desktop/gtk_shell.h"

namespace ql::webview {

// Without paths the page still gets the key, as an empty array. The position is the last one a
// motion or drop stored, so "leave" repeats it.
void GtkShell::send_drag(Window* w, const char* type, bool with_paths) {
    Json paths = Json::array();
    if (with_paths)
        for (auto& p : w->drag_paths) paths.push_back(p);
    send_to(w, "window:drag-drop", Json{{"type", type}, {"paths", paths}, {"position", {{"x", w->drag_x}, {"y", w->drag_y}}}});
}

gboolean GtkShell::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->drag_x = x;
    w->drag_y = y;
    // Motion after a leave means the drag is still over the window, so the waiting "leave" is
    // cancelled.
    if (w->drag_leave_idle) {
        g_source_remove(w->drag_leave_idle);
        w->drag_leave_idle = 0;
    }
    // Held back until on_drag_data has sent "enter" with the paths.
    if (w->drag_entered) w->shell->send_drag(w, "over", true);
    return FALSE; // the web view goes on with its own handling
}

void GtkShell::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                         gpointer data) {
    auto* w = static_cast<Window*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris) return;
    // Replaced, not added to, since data can arrive more than once in a drag.
    w->drag_paths.clear();
    for (gchar** u = uris; *u; ++u) {
        // A URI that is not a local file yields null and is skipped.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            w->drag_paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    if (!w->drag_entered) {
        w->drag_entered = true;
        w->shell->send_drag(w, "enter", true);
    }
    if (w->drag_dropping) {
        w->drag_dropping = false;
        // Cleared so that a leave still waiting in the idle queue finds nothing to report.
        w->drag_entered = false;
        w->shell->send_drag(w, "drop", true);
    }
}

void GtkShell::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // GTK also leaves right before a drop; only a leave without a drop behind it counts.
    if (w->drag_leave_idle) g_source_remove(w->drag_leave_idle);
    w->drag_leave_idle = g_idle_add(+[](gpointer p) -> gboolean {
        auto* win = static_cast<Window*>(p);
        // The source ends with this call, so its id must not be left for a later g_source_remove.
        win->drag_leave_idle = 0;
        if (win->drag_entered && !win->drag_dropping) {
            win->drag_entered = false;
            win->shell->send_drag(win, "leave", false);
        }
        return G_SOURCE_REMOVE;
    }, w);
}

gboolean GtkShell::on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->drag_x = x;
    w->drag_y = y;
    // Only marks the drop; on_drag_data reports it once the paths are there.
    w->drag_dropping = true;
    return FALSE;
}

} // namespace ql::webview
