#include <sys/stat.h>

#include "fs/config_location.h"
#include "fs/path_text.h"
#include "platform/opener.h"
#include "store/config_commands.h"

namespace ql {

Result<Json> config_path_command(const Args&, CommandContext&) { return Json(path_text(config_file_path())); }

Result<Json> open_config_command(const Args& args, CommandContext&) {
    const bool reveal = TRY(args.boolean("reveal"));
    const auto path = config_file_path();
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // The file itself only when it is there and asked for; else the folder that holds it.
    const auto target = (!reveal && exists) || !path.has_parent_path() ? path : path.parent_path();
    TRY(open_with_default_app(path_text(target)));
    return Json(nullptr);
}

} // namespace ql
