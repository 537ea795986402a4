#pragma once
// Where the local copies of remotely edited files live: a per-user folder with mode 0700 —
// "quorlane-edit" in $XDG_RUNTIME_DIR when that is a private folder of ours, else our own
// "quorlane-edit-{uid}" in the temporary folder — never a shared, guessable path that another
// user could have made first. Its owner and mode are checked each time.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ql {

// The root folder, created when missing. Errors: the cause, "{} (os error {})" or a plain text.
Result<std::filesystem::path> edit_copies_root();

// A fresh folder for one copy, named by a new UUID, mode 0700. Errors: "temp dir: {}".
Result<std::filesystem::path> make_edit_folder();

} // namespace ql
