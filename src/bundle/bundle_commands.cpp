#include "bundle/bundle_commands.h"

#include <atomic>
#include <fmt/format.h>

#include "bundle/bundle_read.h"
#include "bundle/bundle_write.h"
#include "platform/secret_store.h"

namespace ql {

namespace {

std::atomic<std::uint64_t> next_job{1};

// The password's own copy for the job; the argument's copies are wiped at once.
SecretString take_password(Args& args, std::string& password) {
    SecretString owned(password);
    wipe_string(password);
    auto& object = const_cast<Json&>(args.raw());
    if (auto it = object.find("password"); it != object.end() && it->is_string())
        wipe_string(it->get_ref<std::string&>());
    return owned;
}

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

// Runs work on the blocking pool and resumes the caller on its own executor with the outcome. It
// stands in for run_blocking, whose initiation lambda (holding the work) is a temporary of its
// co_await expression, which GCC 12 may destroy twice. Here the work stays in the caller's frame
// and only references cross: the caller is suspended until the work is done.
template <class F>
Task<Result<Json>> on_blocking_pool(asio::thread_pool& pool, F& work) {
    auto initiate = [&pool, &work](auto handler) {
        asio::post(pool, [&work, handler = std::move(handler)]() mutable {
            Result<Json> outcome = work();
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        });
    };
    auto waiting = asio::async_initiate<decltype(asio::use_awaitable), void(Result<Json>)>(initiate, asio::use_awaitable);
    Result<Json> outcome = co_await std::move(waiting);
    co_return outcome;
}

// One job per call. An exception escaping the job is its abnormal end, answered with the
// runtime's text for a failed task.
template <class F>
Task<Result<Json>> run_job(CommandContext& ctx, F work) {
    const std::uint64_t id = next_job.fetch_add(1);
    auto guarded = [id, &work]() -> Result<Json> {
        try {
            return work();
        } catch (const std::exception& e) {
            return err(fmt::format("task {} panicked with message {}", id, e.what()));
        } catch (...) {
            return err(fmt::format("task {} panicked", id));
        }
    };
    auto job = on_blocking_pool(ctx.runtime.blocking_pool(), guarded);
    Result<Json> outcome = co_await std::move(job);
    co_return outcome;
}

} // namespace

Task<Result<Json>> export_bundle_command(Args args, CommandContext& ctx) {
    auto file = read_bundle_file(args);
    if (!file) co_return err(file.error());
    auto include_keys = args.boolean("includeKeys");
    if (!include_keys) co_return err(include_keys.error());
    auto work = [bundle_file = std::move(*file), include_keys = *include_keys]() -> Result<Json> {
        return Json(to_json(TRY(write_bundle(bundle_file.path, bundle_file.password.view(), include_keys))));
    };
    auto job = run_job(ctx, std::move(work));
    Result<Json> outcome = co_await std::move(job);
    co_return outcome;
}

Task<Result<Json>> import_bundle_command(Args args, CommandContext& ctx) {
    auto file = read_bundle_file(args);
    if (!file) co_return err(file.error());
    auto work = [bundle_file = std::move(*file)]() -> Result<Json> {
        return Json(to_json(TRY(read_bundle(bundle_file.path, bundle_file.password.view()))));
    };
    auto job = run_job(ctx, std::move(work));
    Result<Json> outcome = co_await std::move(job);
    co_return outcome;
}

} // namespace ql
