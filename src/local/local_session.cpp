#include "local/local_session.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/limits.h"
#include "local/local_output_pump.h"

namespace ql {
namespace {

// How long a shell asked to end (SIGHUP) may take before its process group is killed.
constexpr TimeLimit kShellExitGrace{"local_shell_exit_grace", Millis(1000)};

// Blocks in flight from the reader to the pump: enough to keep both busy, few enough that a
// flood the UI cannot take in waits in the shell instead of in memory, where a Ctrl+C discards
// it (a pty read gives at most a few KiB, so this is some 64 KiB).
constexpr std::size_t kOutputQueueBlocks = 16;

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

struct LocalSession {
    std::string id;
    BlockQueue output{kOutputQueueBlocks}; // pty_reader -> local_output_pump
    BlockQueue to_writer;                  // local_input_loop -> pty_writer (never waits)
    LocalSessionFlags flags;
};

void pty_reader(PtyReader reader, std::shared_ptr<LocalSession> s) {
    {
        PtyReader owned = std::move(reader);
        std::vector<std::uint8_t> buffer(kPtyReadBlock);
        for (;;) {
            auto n = owned.read(buffer);
            if (!n) {
                s->flags.read_failed.store(true);
                break;
            }
            if (*n == 0) break;
            if (!s->output.push(Block(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n)))) break;
        }
    }
    s->output.close_sender();
}

void pty_writer(PtyWriter writer, std::shared_ptr<LocalSession> s) {
    {
        PtyWriter owned = std::move(writer);
        for (;;) {
            auto next = s->to_writer.pop();
            if (next.status != BlockQueue::Status::Block) break;
            if (!owned.write_all(next.block)) break;
        }
    }
    s->to_writer.close_receiver();
}

void output_pump_thread(CommandContext& ctx, SessionManager& sessions, std::shared_ptr<LocalSession> s, [[maybe_unused]] std::shared_ptr<LiveToken> token) {
    local_output_pump(s->output, ctx.events, sessions, s->id, s->flags);
    s->output.close_receiver();
}

Task<void> local_input_loop(SessionInputReceiver input, std::shared_ptr<LocalSession> s, std::unique_ptr<Pty> pty,
                            ChildProcess child, asio::thread_pool& blocking, [[maybe_unused]] std::shared_ptr<LiveToken> token) {
    for (bool running = true; running;) {
        std::optional<SessionInput> next;
        try {
            next = co_await input.recv();
        } catch (...) {
            break;
        }
        if (!next) break;
        if (auto* data = std::get_if<SessionInput::Data>(&next->kind)) {
            if (!s->to_writer.push(std::move(data->bytes))) running = false;
        } else if (auto* size = std::get_if<SessionInput::Resize>(&next->kind)) {
            (void)pty->resize(PtySize{static_cast<std::uint16_t>(size->rows), static_cast<std::uint16_t>(size->cols)});
        } else {
            s->flags.close_requested.store(true);
            child.hangup();
            running = false;
        }
    }
    // However the loop ended, the shell is ended and reaped before the pty closes: after a
    // failed read nothing could ever reach it again, and a shell left waiting would hold the
    // pty, the threads and the process forever.
    const auto grace = kShellExitGrace.get();
    auto reap = [&child, grace] { return child.terminate_and_reap(grace); };
    auto reaping = run_blocking(blocking, std::move(reap));
    co_await std::move(reaping);
    s->to_writer.close_sender();
    pty.reset(); // wakes the reader if a background job still holds the tty
}

} // namespace

SessionHandle start_local_session(CommandContext& ctx, SessionManager& sessions, const std::string& session_id, std::unique_ptr<Pty> pty,
                                  ChildProcess child, PtyReader reader, PtyWriter writer,
                                  std::optional<Block> first_input) {
    auto s = std::make_shared<LocalSession>();
    s->id = session_id;
    // Held by the pump thread and the input loop: the two parts that use the application.
    auto token = std::make_shared<LiveToken>();
    if (first_input) s->to_writer.push(std::move(*first_input));

    std::thread(pty_reader, std::move(reader), s).detach();
    std::thread(output_pump_thread, std::ref(ctx), std::ref(sessions), s, token).detach();
    std::thread(pty_writer, std::move(writer), s).detach();

    auto [handle, receiver] = make_session_channel();
    ctx.runtime.spawn(local_input_loop(std::move(receiver), s, std::move(pty), std::move(child),
                                         ctx.runtime.blocking_pool(), token));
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
