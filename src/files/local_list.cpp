/*
 * Reads a folder entry by entry, describes each one without following links, sorts the result and
 * returns it as JSON text. Names are handled in two forms: the raw bytes go to the system calls,
 * while the entries carry the UTF-8 form for display and transport.
 */
#include "files/local_list.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "core/json_text.h"
#include "core/os_error.h"
#include "records/dir_entry_order.h"
#include "fs/path_text.h"

namespace ql {

std::string path_to_string_lossy(std::filesystem::path path) { return path_text(path); }

std::string join_listing_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // `/srv` and `a` give `/srv/a`, `/` and `etc` give `/etc`, and an empty folder leaves the bare
    // name.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// A plain cast would turn -1 into a huge date in the far future.
std::uint64_t unix_seconds_floor(std::int64_t seconds) { return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds); }

Result<std::vector<FileEntry>> list_local_folder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return err(fmt::format("read_dir {}: {}", path, last_os_error_text()));
    // This descriptor belongs to dir and is closed by closedir, so it must not be closed
    // separately.
    const int fd = ::dirfd(dir);
    std::vector<FileEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) break; // the end, or a failure: what was read is the listing
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        FileEntry e;
        e.name = path_to_string_lossy(std::string(name));
        e.path = path_to_string_lossy(join_listing_path(path, name));
        struct stat st;
        // Uses the raw name, since the lossy one may no longer match the item, and looks it up
        // relative to the open folder.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.isDir = S_ISDIR(st.st_mode);
            e.size = static_cast<std::uint64_t>(st.st_size);
            e.mtime = unix_seconds_floor(st.st_mtim.tv_sec);
        } else {
            // A folder we may read but not search: the name and kind are all there is.
            e.isDir = d->d_type == DT_DIR;
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    sort_dir_entries(entries);
    return entries;
}

Result<Json> local_list_command(const Args& args, CommandContext&) {
    const std::string path = TRY(args.text("path"));
    const auto entries = TRY(list_local_folder(path));
    return json_text(serialize_file_entry(entries));
}

} // namespace ql
