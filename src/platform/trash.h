#pragma once
// The desktop's trash (the freedesktop trash, through GIO) in place of the Recycle Bin.
#include <filesystem>

#include "core/result.h"

namespace ql {

// Moves the item itself (a link, not its target) to the trash of its volume, with its info file.
// Never deletes: an item that cannot be trashed stays where it is and the error says why.
Result<void> move_to_trash(const std::filesystem::path& full_path);

} // namespace ql
