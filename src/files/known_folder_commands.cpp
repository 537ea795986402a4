#include "files/known_folder_commands.h"

#include <sys/stat.h>

#include "files/local_list.h"
#include "platform/known_folders.h"

namespace ql {

namespace {

Json folder_or_null(const std::optional<std::filesystem::path>& folder) {
    return folder ? Json(path_to_string_lossy(*folder)) : Json(nullptr);
}

} // namespace

Result<Json> local_home_command(const Args&, CommandContext&) {
    auto home = profile_dir();
    if (!home) return err("no home dir");
    return Json(path_to_string_lossy(*home));
}

Result<Json> local_special_dirs_command(const Args&, CommandContext&) {
    auto home = profile_dir();
    if (!home) return err("no home dir");
    return Json{{"home", path_to_string_lossy(*home)},
                {"desktop", folder_or_null(desktop_dir())},
                {"downloads", folder_or_null(downloads_dir())}};
}

Result<Json> local_drives_command(const Args&, CommandContext&) {
    // One tree on this system; the root is kept only when it can be read, like a drive.
    Json roots = Json::array();
    struct stat st;
    if (::stat("/", &st) == 0) roots.push_back("/");
    return roots;
}

} // namespace ql
