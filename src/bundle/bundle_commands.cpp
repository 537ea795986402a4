/*
 * Reads and checks a command's arguments in the coroutine, then moves a job that owns its data to
 * the blocking pool and awaits its result. Argument errors return before a job is started; errors
 * from the bundle work come back as the job's result. For export and import, the path and password
 * leave the arguments first, after which the argument texts are wiped.
 */
#include "bundle/bundle_commands.h"

#include "bundle/bundle_read.h"
#include "bundle/bundle_write.h"
#include "core/runtime.h"
#include "core/wipe.h"
#include "platform/secret_store.h"

namespace ql {

namespace {

// The password's own copy for the job; the arguments' texts are wiped at once (the path is
// read before).
SecretString take_password(Args& args, std::string& password) {
    SecretString owned(password);
    wipe_string(password);
    args.wipe_texts();
    return owned;
}

// Moved whole into the job, so the path and password live as long as the work that uses them.
struct BundleFile {
    std::string path;
    SecretString password;
};

// The two arguments both commands start with, in their reading order.
Result<BundleFile> read_bundle_file(Args& args) {
    std::string path = TRY(args.text("path"));
    std::string password = TRY(args.text("password"));
    return BundleFile{std::move(path), take_password(args, password)};
}

} // namespace

Task<Result<Json>> export_bundle_command(Args args, CommandContext& ctx) {
    auto file = read_bundle_file(args);
    if (!file) co_return err(file.error());
    // Read after the texts were wiped, so a new text argument would have to be read before
    // take_password runs.
    auto include_keys = args.boolean("includeKeys");
    if (!include_keys) co_return err(include_keys.error());
    // Captures by value and by move: the job runs on another thread and refers to nothing in args.
    auto work = [bundle_file = std::move(*file), include_keys = *include_keys]() -> Result<Json> {
        return Json(to_json(TRY(write_bundle(bundle_file.path, bundle_file.password.view(), include_keys))));
    };
    auto job = run_blocking(ctx.runtime.blocking_pool(), std::move(work));
    Result<Json> outcome = co_await std::move(job);
    co_return outcome;
}

Task<Result<Json>> import_bundle_command(Args args, CommandContext& ctx) {
    auto file = read_bundle_file(args);
    if (!file) co_return err(file.error());
    auto work = [bundle_file = std::move(*file)]() -> Result<Json> {
        return Json(to_json(TRY(read_bundle(bundle_file.path, bundle_file.password.view()))));
    };
    auto job = run_blocking(ctx.runtime.blocking_pool(), std::move(work));
    Result<Json> outcome = co_await std::move(job);
    co_return outcome;
}

Task<Result<Json>> export_key_files_command(Args, CommandContext& ctx) {
    auto work = []() -> Result<Json> { return to_json(TRY(plan_key_files())); };
    auto job = run_blocking(ctx.runtime.blocking_pool(), std::move(work));
    Result<Json> outcome = co_await std::move(job);
    co_return outcome;
}

} // namespace ql
