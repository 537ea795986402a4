#pragma once
// Handing a path to the desktop, GTK-free: the default application of its type opens a file and
// the file manager shows a folder. GIO launches the handler itself (never through a shell).
#include <string>

#include "core/result.h"

namespace ql {

// Errors read "{message} (os error {code})".
Result<void> open_with_default_app(const std::string& path);

// Opens the file with the desktop's default application for plain text (the user's text editor),
// whatever its own type: for a file whose type's handler would run it. Without a text handler:
// "No application is registered for text files (os error 15)".
Result<void> open_with_text_editor(const std::string& path);

// Shows the item selected in the file manager (its FileManager1 D-Bus interface), else opens
// the folder that holds it (the nearest existing one when the item or its folder is missing).
Result<void> reveal_in_file_manager(const std::string& path);

} // namespace ql
