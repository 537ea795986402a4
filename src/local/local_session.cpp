#include "local/local_session.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <asio/experimental/as_tuple.hpp>

#include "core/limits.h"
#include "session/session_pump.h"

namespace ql {
namespace {

// How long a shell asked to end (SIGHUP) may take before its process group is killed.
constexpr TimeLimit kShellExitGrace{"local_shell_exit_grace", Millis(1000)};

struct LiveSessions {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
};

LiveSessions& live() {
    static LiveSessions instance;
    return instance;
}

struct LiveToken {
    LiveToken() {
        std::lock_guard lock(live().mutex);
        ++live().count;
    }
    ~LiveToken() {
        {
            std::lock_guard lock(live().mutex);
            --live().count;
        }
        live().changed.notify_all();
    }
};

// One shell. Everything here is touched only on the session's strand, but for the child, which
// the end's job on the blocking pool reaps while the input loop waits for it.
struct LocalSession {
    LocalSession(const asio::any_io_executor& ex, std::unique_ptr<Pty> pty, ChildProcess child, PtyReader reader,
                 PtyWriter writer)
        : output(std::move(reader), flags), writer(std::move(writer)), writer_wake(ex), pty(std::move(pty)),
          child(std::move(child)) {}

    LocalSessionFlags flags;
    PtyOutput output;
    PtyWriter writer;
    std::deque<Block> to_writer;  // input loop -> writer (never waits)
    asio::steady_timer writer_wake; // cancelled when a block or the end comes
    bool writer_stopped = false;    // a write failed: further input is refused
    bool input_ended = false;       // no more input comes
    std::unique_ptr<Pty> pty;       // resized by the input loop; its release closes it
    ChildProcess child;

    void wake_writer() { writer_wake.cancel(); }
};

// Writes the queued blocks into the pty, in order, until a write fails or the input has ended.
Task<void> pty_writer(std::shared_ptr<LocalSession> s, [[maybe_unused]] std::shared_ptr<LiveToken> token) {
    for (;;) {
        if (s->to_writer.empty()) {
            if (s->input_ended) break;
            s->writer_wake.expires_at(asio::steady_timer::time_point::max());
            auto waiting = s->writer_wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            co_await std::move(waiting);
            continue;
        }
        Block next = std::move(s->to_writer.front());
        s->to_writer.pop_front();
        auto writing = s->writer.write_all(next);
        if (!co_await std::move(writing)) break;
    }
    s->writer_stopped = true;
    s->to_writer.clear();
}

// The shell's side of the input loop: data to the writer, a resize to the pty, a close to the
// shell's process group.
class LocalInput final : public InputTarget {
public:
    LocalInput(std::shared_ptr<LocalSession> s, asio::thread_pool& blocking, std::shared_ptr<LiveToken> token)
        : s_(std::move(s)), blocking_(blocking), token_(std::move(token)) {}

    Task<bool> write(SessionInput input) override {
        if (auto* data = std::get_if<SessionInput::Data>(&input.kind)) {
            if (s_->writer_stopped) co_return false;
            s_->to_writer.push_back(std::move(data->bytes));
            s_->wake_writer();
            co_return true;
        }
        if (auto* size = std::get_if<SessionInput::Resize>(&input.kind)) {
            (void)s_->pty->resize(PtySize{static_cast<std::uint16_t>(size->rows), static_cast<std::uint16_t>(size->cols)});
            co_return true;
        }
        s_->flags.close_requested.store(true);
        s_->child.hangup();
        co_return false;
    }

    // However the loop ended, the shell is ended and reaped before the pty closes: after a
    // failed read nothing could ever reach it again, and a shell left waiting would hold the
    // pty and the process forever.
    Task<void> input_ended() override {
        const auto grace = kShellExitGrace.get();
        auto reap = [s = s_, grace] { return s->child.terminate_and_reap(grace); };
        auto reaping = run_blocking(blocking_, std::move(reap));
        co_await std::move(reaping);
        s_->input_ended = true;
        s_->writer.close();
        s_->wake_writer();
        s_->output.close(); // ends the output even if a background job still holds the tty
        s_->pty.reset();
    }

private:
    std::shared_ptr<LocalSession> s_;
    asio::thread_pool& blocking_;
    [[maybe_unused]] std::shared_ptr<LiveToken> token_;
};

// Runs `task` holding `token` until it ends.
Task<void> holding([[maybe_unused]] std::shared_ptr<LiveToken> token, Task<void> task) {
    co_await std::move(task);
}

} // namespace

SessionHandle start_local_session(CommandContext& ctx, SessionManager& sessions, const std::string& session_id, std::unique_ptr<Pty> pty,
                                  ChildProcess child, PtyReader reader, PtyWriter writer,
                                  std::optional<Block> first_input) {
    const asio::any_io_executor strand = asio::make_strand(ctx.runtime.io());
    auto s = std::make_shared<LocalSession>(strand, std::move(pty), std::move(child), std::move(reader), std::move(writer));
    // Held by the pump, the input loop and the writer: the parts that use the application.
    auto token = std::make_shared<LiveToken>();
    if (first_input) s->to_writer.push_back(std::move(*first_input));

    auto [handle, receiver] = make_session_channel();
    auto ignore = [](std::exception_ptr) {};
    std::shared_ptr<PtyOutput> output(s, &s->output);
    asio::co_spawn(strand, holding(token, local_output_pump(std::move(output), ctx.events, sessions, session_id)), ignore);
    asio::co_spawn(strand, pty_writer(s, token), ignore);
    auto input = std::make_shared<LocalInput>(s, ctx.runtime.blocking_pool(), token);
    asio::co_spawn(strand, session_input_loop(std::move(receiver), std::move(input)), ignore);
    return handle;
}

std::size_t live_local_sessions() {
    std::lock_guard lock(live().mutex);
    return live().count;
}

bool wait_local_sessions_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(live().mutex);
    return live().changed.wait_for(lock, timeout, [] { return live().count == 0; });
}

} // namespace ql
