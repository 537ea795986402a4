#include "core/runtime.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fmt/format.h>

#include "core/fatal.h"

namespace ql {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)),
      blocking_(blocking_threads ? blocking_threads : std::max(4u, std::thread::hardware_concurrency())) {
    // Sessions write to sockets and pipes whose far end may close at any moment (a server, a
    // forwarded peer, an agent, a shell): such a write must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    blocking_.stop();
    blocking_.join();
}

std::string failed_task_text(std::uint64_t id, std::exception_ptr failure) {
    return exception_text(failure, fmt::format("task {} panicked", id), " with message ");
}

std::uint64_t next_blocking_job() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace ql
