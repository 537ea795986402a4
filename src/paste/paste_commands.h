#pragma once
// The paste-image commands: the clipboard's image, image bytes from the UI and a picked file go
// to the paste folder of this computer (no `serverId`) or of a saved server; and its clearing.
#include <memory>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/clipboard.h"

namespace ql {

// null when the clipboard (none in a program without a display) holds no image.
Task<Result<Json>> upload_clipboard_image_command(Args args, CommandContext& ctx, Clipboard* clipboard);
Task<Result<Json>> upload_image_bytes_command(Args args, CommandContext& ctx);
Task<Result<Json>> upload_local_image_command(Args args, CommandContext& ctx);
// The count of files removed; folders and what they hold stay.
Task<Result<Json>> clear_paste_images_command(Args args, CommandContext& ctx);

} // namespace ql
