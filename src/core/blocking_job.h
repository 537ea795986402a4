#pragma once
// A command's blocking work on the runtime's blocking pool, awaited by the command's task. An
// exception escaping the work is the task's abnormal end: it becomes the error text of a failed
// task, and the process goes on.
#include <atomic>
#include <cstdint>
#include <exception>
#include <fmt/format.h>

#include "core/result.h"
#include "core/runtime.h"

namespace ql {

inline std::string failed_task_text(std::uint64_t id, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return fmt::format("task {} panicked with message {}", id, e.what());
    } catch (...) {
        return fmt::format("task {} panicked", id);
    }
}

// work returns a Result<T>; so does the awaited job.
template <class F>
auto run_blocking_job(asio::thread_pool& pool, F work) -> Task<std::invoke_result_t<F&>> {
    static std::atomic<std::uint64_t> next_id{1};
    const std::uint64_t id = next_id.fetch_add(1);
    std::exception_ptr failure;
    try {
        auto job = run_blocking(pool, std::move(work));
        co_return co_await std::move(job);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return err(failed_task_text(id, failure));
}

} // namespace ql
