/*
 * Makes private folders for edit copies, under the runtime directory or else the temporary one.
 * The root is created if needed and checked on each call, before a fresh subfolder is made in it.
 */
#include "platform/edit_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/os_error.h"
#include "core/uuid.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// A folder that only we can enter: a real folder (no link), owned by us, no group or other bits.
Result<void> check_private(const fs::path& dir) {
    struct stat st {};
    // lstat does not follow a link, so a link to a folder is refused.
    if (::lstat(dir.c_str(), &st) != 0) return err(last_os_error_text());
    if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return err(dir.string() + " belongs to another user");
    // Mode 0755 leaves 055 here and is refused; 0700 leaves 0.
    if ((st.st_mode & 077) != 0) return err(dir.string() + " is open to other users");
    return {};
}

Result<fs::path> private_folder(const fs::path& dir) {
    // An existing folder is accepted only if the check below passes.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error_text());
    TRY(check_private(dir));
    return dir;
}

} // namespace

Result<fs::path> edit_copies_root() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        // An unsuitable runtime directory falls through to the temporary one, but a failure inside
        // a suitable one is returned.
        if (check_private(run)) return private_folder(fs::path(run) / "quorlane-edit");
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return private_folder(tmp / ("quorlane-edit-" + std::to_string(::geteuid())));
}

Result<fs::path> make_edit_folder() {
    auto root = edit_copies_root();
    if (!root) return err("temp dir: " + root.error());
    const fs::path dir = *root / uuid_v4();
    // Here an existing folder is an error, so the result is always new.
    if (::mkdir(dir.c_str(), 0700) != 0) return err("temp dir: " + last_os_error_text());
    return dir;
}

} // namespace ql
