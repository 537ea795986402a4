#pragma once
// The shared asynchronous runtime: an io_context run by worker threads for tasks, and a separate
// thread pool for blocking work, so file walks and crypto never stall the workers.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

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

// Runs f on the blocking pool and resumes the caller on its own executor with f's result.
template <class F>
auto run_blocking(asio::thread_pool& pool, F f) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&pool, f = std::move(f)](auto handler) mutable {
                asio::post(pool, [handler = std::move(handler), f = std::move(f)]() mutable {
                    f();
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, std::move(handler));
                });
            },
            asio::use_awaitable);
    } else {
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
            [&pool, f = std::move(f)](auto handler) mutable {
                asio::post(pool, [handler = std::move(handler), f = std::move(f)]() mutable {
                    R result = f();
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            asio::use_awaitable);
    }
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
