#pragma once
// One SSH connection and the thread that owns it. libssh sessions are not thread-safe, so every
// libssh call for a session runs on its loop thread; other threads hand it work and await the
// result. Before sign-in the loop runs blocking calls one at a time (handshake, authentication);
// afterwards it polls the session, its channels and any watched descriptors in one ssh_event, so
// a shell channel, forwards, jump tunnels and SFTP can share the live connection.
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/fd.h"
#include "core/result.h"
#include "core/runtime.h"
#include "ssh/channel_port.h"

namespace ql {

// Checks that a loop-only call runs on its connection's loop thread, the way a sequence checker
// does: built with QL_LOOP_CHECKS (the tests' builds), a call from another thread is a fatal
// error naming the call; otherwise it costs nothing.
#ifdef QL_LOOP_CHECKS
#define QL_CHECK_ON_LOOP(ctx) (ctx).check_on_loop(__func__)
#else
#define QL_CHECK_ON_LOOP(ctx) ((void)0)
#endif

// What loop jobs see: the session and the loop's watch and tick hooks (loop thread only).
class LoopContext {
public:
    virtual ~LoopContext() = default;
    // Fatal unless called on the loop thread; use QL_CHECK_ON_LOOP.
    virtual void check_on_loop(const char* call) const = 0;
    virtual ssh_session session() = 0;
    // Calls `on_ready` with the poll events when fd becomes ready for `events`. Changes made
    // from inside a callback take effect after the current poll round.
    virtual void watch(int fd, short events, std::function<void(short)> on_ready) = 0;
    virtual void unwatch(int fd) = 0;
    // Runs `tick` after every poll round until it returns false.
    virtual void every_round(std::function<bool()> tick) = 0;
    // The next poll round waits at most `limit`: for a tick that holds work back until then.
    virtual void poll_within(std::chrono::milliseconds limit) = 0;
    // Descriptors (lent: the caller keeps them open until it removes them) shut down when the
    // connection is abandoned, so blocking calls return.
    virtual void add_abort_fd(int fd) = 0;
    virtual void remove_abort_fd(int fd) = 0;
    virtual bool abandoned() const = 0;
    // Runs `ending` once when the loop ends, before the session and its channels are freed.
    virtual void at_end(std::function<void()> ending) = 0;
};

// An asio executor whose functions run on a connection's loop thread, between poll rounds, in
// the order they were posted: what lives on the loop (a channel's client) is reached without a
// socketpair or another thread between. Once the loop has ended they run on `fallback` (a
// strand the caller gives) instead, one after another, so no handler is dropped and a waiting
// task still resumes. Posting never waits.
class LoopExecutor {
public:
    struct Queue;
    LoopExecutor(std::shared_ptr<Queue> queue, asio::any_io_executor fallback)
        : queue_(std::move(queue)), fallback_(std::move(fallback)) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(fallback_, asio::execution::context);
    }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    LoopExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <class F>
    void execute(F f) const {
        post(std::move_only_function<void()>(std::move(f)));
    }
    // Whether the caller runs on the loop thread, where a queued function would run.
    bool running_in_this_thread() const noexcept;
    friend bool operator==(const LoopExecutor& a, const LoopExecutor& b) noexcept {
        return a.queue_ == b.queue_ && a.fallback_ == b.fallback_;
    }
    friend bool operator!=(const LoopExecutor& a, const LoopExecutor& b) noexcept { return !(a == b); }

private:
    void post(std::move_only_function<void()> fn) const;
    std::shared_ptr<Queue> queue_;
    asio::any_io_executor fallback_;
};

class SshConnection {
public:
    // A connection over a connected stream socket (TCP or a tunnel's local end).
    static std::shared_ptr<SshConnection> over_socket(Fd socket);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Runs fn on the loop thread and resumes the caller with its value; nullopt when the
    // connection ended first or the caller was cancelled (which abandons the connection).
    template <class R>
    Task<std::optional<R>> call(std::function<R(LoopContext&)> fn);

    // Runs fn after every poll round until it yields a value (for non-blocking steps).
    template <class R>
    Task<std::optional<R>> poll_until(std::function<std::optional<R>(LoopContext&)> fn);

    // The same for work that must not be given up halfway (a shell's input): the caller's
    // cancellation does not reach it, so it runs until it yields or the connection ends, and
    // the connection is not abandoned. The awaitable holds the loop, not the connection.
    template <class R>
    Task<std::optional<R>> poll_until_done(std::function<std::optional<R>(LoopContext&)> fn);

    // Signed in: from now on the loop polls instead of waiting for jobs.
    void start_polling();

    // Opens a direct-tcpip channel and bridges it to a socketpair; returns the other end, a
    // stream that carries the channel's bytes (for the next hop of a chain, or a forward).
    Task<Result<Fd>> open_tunnel(std::string host, std::uint16_t port, std::string originator,
                                 std::uint16_t originator_port);

    // The executor of this connection's loop thread; `fallback` runs what is posted after the
    // loop has ended (a strand: one at a time, in order).
    LoopExecutor executor(asio::any_io_executor fallback) const;

    // Opens a session channel and sends the request for the named subsystem; the channel is
    // handed over on the loop thread (channel_port.h), to a client that runs on executor(). The
    // request's answer is not awaited: a refusal ends the port. Errors: "open channel failed: {}",
    // "request {name} failed: {}".
    Task<Result<std::shared_ptr<ChannelPort>>> open_subsystem_port(std::string name);

    // `answering` is called on the loop thread with false once a keepalive has gone unanswered
    // for a while (the server has stopped answering), and with true when the server answers
    // again; for as long as the connection lives.
    void on_answering(std::function<void(bool answering)> answering);

    // Shuts the socket down so whatever the loop is doing fails at once.
    void abandon();
    bool alive() const;

private:
    struct Loop;
    struct Job {
        std::function<bool(LoopContext&)> step; // true when done
        std::function<void()> cancel;
    };
    explicit SshConnection(std::shared_ptr<Loop> loop);
    // Static, with the loop by value: once the job is queued the caller may be resumed on
    // another thread and drop this connection (and the initiation that called us) at once.
    static void submit(std::shared_ptr<Loop> loop, Job job);
    static void abandon_loop(Loop& loop);
    static void run_loop(std::shared_ptr<Loop> loop);
    template <class R>
    Task<std::optional<R>> queue_steps(std::function<std::optional<R>(LoopContext&)> fn, bool cancellable);

    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

namespace detail {

// The completion shared by the loop (which finishes the work) and a cancellation (which gives up).
template <class R, class Handler>
struct Completion {
    std::mutex mutex;
    bool done = false;
    std::optional<Handler> handler;

    void finish(std::optional<R> value) {
        std::optional<Handler> h;
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            h.emplace(std::move(*handler));
            handler.reset();
        }
        auto ex = asio::get_associated_executor(*h);
        asio::post(ex, [h = std::move(*h), value = std::move(value)]() mutable {
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(std::move(value));
        });
    }
};

} // namespace detail

template <class R>
Task<std::optional<R>> SshConnection::queue_steps(std::function<std::optional<R>(LoopContext&)> fn, bool cancellable) {
    // Not a coroutine itself: the work is handed straight to the loop, nothing lives in a frame.
    auto work = std::make_shared<std::function<std::optional<R>(LoopContext&)>>(std::move(fn));
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
        [loop = loop_, work, cancellable](auto handler) {
            using H = decltype(handler);
            auto done = std::make_shared<detail::Completion<R, H>>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            done->handler.emplace(std::move(handler));
            if (cancellable && slot.is_connected()) {
                slot.assign([done, weak = std::weak_ptr<Loop>(loop)](asio::cancellation_type) {
                    // Once the loop gives up the job, the finished handler may clear this slot on
                    // another thread, destroying this lambda while it runs: only locals from here.
                    auto completion = done;
                    auto owner = weak.lock();
                    if (owner) abandon_loop(*owner);
                    completion->finish(std::nullopt);
                });
            }
            // The last thing this initiation does: the job may finish, and its caller resume
            // and end, before submit returns.
            submit(loop, Job{[work, done](LoopContext& ctx) {
                           auto v = (*work)(ctx);
                           if (!v) return false;
                           done->finish(std::move(v));
                           return true;
                       },
                       [done] { done->finish(std::nullopt); }});
        },
        asio::use_awaitable);
}

template <class R>
Task<std::optional<R>> SshConnection::poll_until(std::function<std::optional<R>(LoopContext&)> fn) {
    return queue_steps<R>(std::move(fn), /*cancellable=*/true);
}

template <class R>
Task<std::optional<R>> SshConnection::poll_until_done(std::function<std::optional<R>(LoopContext&)> fn) {
    return queue_steps<R>(std::move(fn), /*cancellable=*/false);
}

template <class R>
Task<std::optional<R>> SshConnection::call(std::function<R(LoopContext&)> fn) {
    return poll_until<R>([fn = std::move(fn)](LoopContext& ctx) -> std::optional<R> { return fn(ctx); });
}

} // namespace ql
