#pragma once
// export_bundle and import_bundle: each call hands the whole job to the blocking pool and waits
// for it without holding a runtime worker. The commands themselves touch no file and no lock.
#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace ql {

Task<Result<Json>> export_bundle_command(Args args, CommandContext& ctx);
Task<Result<Json>> import_bundle_command(Args args, CommandContext& ctx);

// What the export dialog lists before an export with keys: the key files it would pack and those
// it would refuse, with why ({"files":[{"path","refs"}],"refused":[{"path","reason"}]}).
Task<Result<Json>> export_key_files_command(Args args, CommandContext& ctx);

} // namespace ql
