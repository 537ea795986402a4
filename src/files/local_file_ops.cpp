/*
 * Carries out the local pane's changes with direct system calls or the platform helpers. Each
 * command takes its arguments through TRY, which returns early on an error, and answers with JSON
 * null on success. Failures come back from the helpers as a bare cause, and the command puts the
 * operation and, except for reveal, the path in front. Only trashing rewrites its path first,
 * through resolve_trash_path.
 */
#include "files/local_file_ops.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "platform/opener.h"
#include "platform/trash.h"

namespace ql {

namespace {

// Moves from onto to, replacing a file there but never a folder: a folder at `to`, even an
// empty one, fails with "File exists" and both stay as they were.
Result<void> rename_item(const std::string& from, const std::string& to) {
    struct stat st;
    // lstat does not follow links, so a link to a folder counts as a plain item here and the
    // rename replaces the link itself.
    const bool onto_folder = ::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (onto_folder) {
        // A plain rename would let a folder take the place of an empty one; this flag makes the
        // kernel refuse. If the target has gone since the lstat, the move simply succeeds.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        // A file system without the flag: the target is there, so this is the refusal.
        return err(os_error_text(errno == EINVAL ? EEXIST : errno));
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return err(last_os_error_text());
}

} // namespace

Result<std::filesystem::path> resolve_trash_path(const std::string& path) {
    if (path.empty()) return err("cannot resolve an empty path");
    std::filesystem::path full = path;
    if (full.is_relative()) {
        // Given a null buffer, getcwd allocates one of the right size, which is freed once the
        // path has been copied out of it.
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return err(fmt::format("cannot read the current folder: {}", last_os_error_text()));
        full = std::filesystem::path(cwd) / full;
        std::free(cwd);
    }
    // "a/b/" and "a/b/." name b; ".." at the end names no item.
    while ((!full.has_filename() || full.filename() == ".") && full.has_relative_path()) full = full.parent_path();
    const auto name = full.filename();
    if (name.empty() || name == "." || name == ".." || !full.has_relative_path())
        return err(fmt::format("cannot resolve {}: it has no parent folder", path));
    // Only the folder is resolved. If `/home/u/link` points to `/data`, then `/home/u/link/x`
    // gives `/data/x`, whether or not x exists or is itself a link.
    char* parent = ::realpath(full.parent_path().c_str(), nullptr);
    if (!parent) return err(fmt::format("cannot resolve the folder of {}: {}", path, last_os_error_text()));
    std::filesystem::path resolved = std::filesystem::path(parent) / name;
    std::free(parent);
    return resolved;
}

Result<Json> local_mkdir_command(const Args& args, CommandContext&) {
    const std::string path = TRY(args.text("path"));
    // The process's umask narrows these permissions.
    if (::mkdir(path.c_str(), 0777) != 0) return err(fmt::format("mkdir {}: {}", path, last_os_error_text()));
    return Json(nullptr);
}

Result<Json> local_rename_command(const Args& args, CommandContext&) {
    const std::string from = TRY(args.text("from"));
    const std::string to = TRY(args.text("to"));
    if (auto r = rename_item(from, to); !r) return err(fmt::format("rename {}: {}", from, r.error()));
    return Json(nullptr);
}

Result<Json> local_trash_command(const Args& args, CommandContext&) {
    const std::string path = TRY(args.text("path"));
    // Both failures, resolving and trashing, share this prefix with the path as the caller wrote
    // it.
    auto fail = [&](const std::string& cause) { return err(fmt::format("trash {}: {}", path, cause)); };
    auto full = resolve_trash_path(path);
    if (!full) return fail(full.error());
    if (auto r = move_to_trash(*full); !r) return fail(r.error());
    return Json(nullptr);
}

Result<Json> local_reveal_command(const Args& args, CommandContext&) {
    const std::string path = TRY(args.text("path"));
    if (auto r = reveal_in_file_manager(path); !r) return err(fmt::format("explorer: {}", r.error()));
    return Json(nullptr);
}

} // namespace ql
