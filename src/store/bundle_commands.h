#pragma once
// export_bundle and import_bundle: each call hands the whole job to the blocking pool and waits
// for it without holding a runtime worker. The commands themselves touch no file and no lock.
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "command/args.h"

namespace ql {

class App;

Task<Result<Json>> export_bundle_command(Args args, App& app);
Task<Result<Json>> import_bundle_command(Args args, App& app);

} // namespace ql
