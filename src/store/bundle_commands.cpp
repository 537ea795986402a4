/*
 * Runs a bundle export or import as one blocking-pool job per call. The command checks its
 * arguments first, moves the password into a SecretString, and gives the job its own path,
 * password and flag, so the job refers to nothing in the arguments. The job's JSON or error comes
 * back through run_job as the command's answer. Calls share only the job counter.
 */
#include "store/bundle_commands.h"

#include <atomic>
#include <fmt/format.h>

#include "lib/app.h"
#include "platform/secret_store.h"
#include "store/bundle_read.h"
#include "store/bundle_write.h"

namespace ql {

namespace {

// Used only to number jobs in the error texts; atomic because commands may start on different
// threads.
std::atomic<std::uint64_t> next_job{1};

// The password's own copy for the job; the argument's copies are wiped at once.
SecretString take_password(Args& args, std::string& password) {
    // Copied before the wipe, which destroys the text it is copied from.
    SecretString owned(password);
    wipe_string(password);
    // The arguments are open to reading only, so the cast is what lets the wipe reach the password
    // inside their JSON. Taking it by reference matters: a copy would be wiped in its place.
    auto& object = const_cast<Json&>(args.raw());
    if (auto it = object.find("password"); it != object.end() && it->is_string())
        wipe_string(it->get_ref<std::string&>());
    return owned;
}

// Runs one job on the blocking pool. An exception escaping the job is its abnormal end, answered
// with the runtime's text for a failed task.
template <class F>
Task<Result<Json>> run_job(App& app, F work) {
    const std::uint64_t id = next_job.fetch_add(1);
    co_return co_await run_blocking(app.runtime().blocking_pool(),
                                    [id, work = std::move(work)]() mutable -> Result<Json> {
                                        try {
                                            return work();
                                        } catch (const std::exception& e) {
                                            // Job 7 throwing "disk" answers "task 7 panicked with
                                            // message disk".
                                            return err(fmt::format("task {} panicked with message {}", id, e.what()));
                                        } catch (...) {
                                            return err(fmt::format("task {} panicked", id));
                                        }
                                    });
}

} // namespace

Task<Result<Json>> export_bundle_command(Args args, App& app) {
    auto path = args.text("path");
    if (!path) co_return err(path.error());
    auto password_arg = args.text("password");
    if (!password_arg) co_return err(password_arg.error());
    SecretString password = take_password(args, *password_arg);
    // Read after the password is taken, so a call refused for a bad flag has had its password
    // wiped already.
    auto include_keys = args.boolean("includeKeys");
    if (!include_keys) co_return err(include_keys.error());
    co_return co_await run_job(app, [path = std::move(*path), password = std::move(password),
                                     include_keys = *include_keys]() -> Result<Json> {
        // TRY returns from the lambda, not the coroutine: a failed write becomes the job's result
        // and reaches the caller through run_job.
        return Json(to_json(TRY(write_bundle(path, password.view(), include_keys))));
    });
}

Task<Result<Json>> import_bundle_command(Args args, App& app) {
    auto path = args.text("path");
    if (!path) co_return err(path.error());
    auto password_arg = args.text("password");
    if (!password_arg) co_return err(password_arg.error());
    SecretString password = take_password(args, *password_arg);
    co_return co_await run_job(app, [path = std::move(*path), password = std::move(password)]() -> Result<Json> {
        return Json(to_json(TRY(read_bundle(path, password.view()))));
    });
}

} // namespace ql
