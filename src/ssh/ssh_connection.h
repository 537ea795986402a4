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

#include "core/result.h"
#include "core/runtime.h"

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
    // Descriptors shut down when the connection is abandoned, so blocking calls return.
    virtual void add_abort_fd(int fd) = 0;
    virtual void remove_abort_fd(int fd) = 0;
    virtual bool abandoned() const = 0;
};

class SshConnection {
public:
    // A connection over a connected stream socket (TCP or a tunnel's local end); takes the fd.
    static std::shared_ptr<SshConnection> over_socket(int fd);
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

    // Signed in: from now on the loop polls instead of waiting for jobs.
    void start_polling();

    // Opens a direct-tcpip channel and bridges it to a socketpair; returns the other end, a
    // stream that carries the channel's bytes (for the next hop of a chain, or a forward).
    Task<Result<int>> open_tunnel(std::string host, std::uint16_t port, std::string originator,
                                  std::uint16_t originator_port);

    // Opens a session channel, sends the request for the named subsystem and bridges the
    // channel to a socketpair; returns the other end. The request's answer is not awaited: a
    // refusal closes the stream. Errors: "open channel failed: {}", "request {name} failed: {}".
    Task<Result<int>> open_subsystem_stream(std::string name);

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
Task<std::optional<R>> SshConnection::poll_until(std::function<std::optional<R>(LoopContext&)> fn) {
    // Not a coroutine itself: the work is handed straight to the loop, nothing lives in a frame.
    auto work = std::make_shared<std::function<std::optional<R>(LoopContext&)>>(std::move(fn));
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
        [loop = loop_, work](auto handler) {
            using H = decltype(handler);
            auto done = std::make_shared<detail::Completion<R, H>>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            done->handler.emplace(std::move(handler));
            if (slot.is_connected()) {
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
Task<std::optional<R>> SshConnection::call(std::function<R(LoopContext&)> fn) {
    return poll_until<R>([fn = std::move(fn)](LoopContext& ctx) -> std::optional<R> { return fn(ctx); });
}

} // namespace ql
