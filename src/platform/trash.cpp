/*
 * Wraps GIO's trash call in a Result: the GFile is released before the outcome is examined, and
 * the error text is copied before g_clear_error frees it.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace ql {

Result<void> move_to_trash(const std::filesystem::path& full_path) {
    GFile* file = g_file_new_for_path(full_path.c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string text = error && error->message ? error->message : "the trash refused the item";
    g_clear_error(&error);
    return err(std::move(text));
}

} // namespace ql
