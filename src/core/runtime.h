#pragma once
// The shared asynchronous runtime: an io_context run by worker threads for tasks, and a separate
// thread pool for blocking work, so file walks and crypto never stall the workers.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ql {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
public:
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // Starts a detached task; an escaping exception is swallowed (tasks answer with values).
    void spawn(Task<void> task);

    // Stops the workers and the blocking pool and joins them.
    void shutdown();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

// The text for a blocking job that ended by an exception: "task {id} panicked", with the
// exception's message when it has one.
std::string failed_task_text(std::uint64_t id, std::exception_ptr failure);
// Numbers the blocking jobs of the process, from 1.
std::uint64_t next_blocking_job();

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

// The one way to run blocking work from a task: runs f on the blocking pool and resumes the
// caller on its own executor with f's result. An exception escaping f is the job's abnormal end:
// when f returns a Result it becomes that Result's error (failed_task_text), else it is rethrown
// in the caller. Pass a named callable: `auto job = run_blocking(pool, std::move(work));` (the
// co_await rule of docs/architecture.md).
template <class F>
auto run_blocking(asio::thread_pool& pool, F f) {
    using R = std::invoke_result_t<F&>;
    using Outcome = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct Job {
        F work;
        std::uint64_t id;
        std::exception_ptr failure;
        std::optional<Outcome> outcome;
        void run() {
            try {
                if constexpr (std::is_void_v<R>) { work(); outcome.emplace(); }
                else outcome.emplace(work());
            } catch (...) {
                if constexpr (is_result_v<R>) outcome.emplace(err(failed_task_text(id, std::current_exception())));
                else failure = std::current_exception();
            }
        }
    };
    Job* job = new Job{std::move(f), next_blocking_job(), nullptr, std::nullopt};
    auto init = [&pool, job](auto handler) {
        asio::post(pool, [handler = std::move(handler), job]() mutable {
            job->run();
            auto home = asio::get_associated_executor(handler);
            asio::post(home, [handler = std::move(handler)]() mutable { std::move(handler)(); });
        });
    };
    return [](Job* job, auto init) -> Task<R> {
        std::unique_ptr<Job> owned(job);
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init), asio::use_awaitable);
        if (owned->failure) std::rethrow_exception(owned->failure);
        if constexpr (!std::is_void_v<R>) co_return std::move(*owned->outcome);
    }(job, std::move(init));
}

// Awaits work, giving up after a limit: nullopt on time-out (the work is cancelled).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> work, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(work) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
    co_return std::nullopt;
}

// Suspends the calling task for a while.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

} // namespace ql
