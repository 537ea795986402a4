#include "ssh/ssh_output_pump.h"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>

#include "session/session_events.h"
#include "session/session_input.h"
#include "session/session_manager.h"
#include "ssh/connect_chain.h"
#include "ssh/shell_channel.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 256 * 1024;

// Splits the byte stream from the loop into channel messages and applies the flush rules.
class FrameBatcher {
public:
    explicit FrameBatcher(std::function<void(std::span<const std::uint8_t>)> flush) : flush_(std::move(flush)) {
        pending_.reserve(kMaxBatchBytes);
        first_byte_at_ = Clock::now();
    }

    // Takes what was read; returns the reason once an end frame is reached.
    std::optional<std::string_view> feed(const std::uint8_t* data, std::size_t len) {
        using Kind = ShellFrameEvent::Kind;
        std::optional<std::string_view> end;
        frames_.feed(std::string_view(reinterpret_cast<const char*>(data), len), [&](const ShellFrameEvent& e) {
            if (e.kind == Kind::Eof) end = kReasonEof;
            else if (e.kind != Kind::Data) end = kReasonClosed;
            if (end) return false;
            if (e.first && pending_.empty()) first_byte_at_ = Clock::now();
            append(reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size());
            if (e.last) message_done();
            return true;
        });
        return end;
    }

    bool has_pending() const { return !pending_.empty(); }
    // A batch is cut at this size; it grows while the page is behind.
    void set_limit(std::size_t bytes) { limit_ = bytes; }
    void flush() {
        if (pending_.empty()) return;
        flush_(pending_);
        pending_.clear();
    }

private:
    void append(const std::uint8_t* data, std::size_t n) { pending_.insert(pending_.end(), data, data + n); }

    void message_done() {
        if (pending_.size() >= limit_) {
            flush();
            return;
        }
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_byte_at_);
        if (!pending_.empty() && age >= kSshBatchAge.get()) flush();
    }

    std::function<void(std::span<const std::uint8_t>)> flush_;
    std::size_t limit_ = kMaxBatchBytes;
    std::vector<std::uint8_t> pending_;
    Clock::time_point first_byte_at_;
    ShellFrameDecoder frames_{ShellFrameDecoder::Direction::ToSession};
};

} // namespace

Task<std::string_view> pump_shell_output(int read_fd, std::shared_ptr<SessionCloseSignal> signal,
                                         std::function<void(std::span<const std::uint8_t>)> flush,
                                         std::shared_ptr<OutputWindow> window, EventSink* pages) {
    // Everything below runs on the caller's executor, a strand: the reads, the idle timer's
    // handler and the close-signal waiter never run at once. No read is ever abandoned, so no
    // bytes are dropped between two waits.
    auto ex = co_await asio::this_coro::executor;
    struct State {
        State(std::function<void(std::span<const std::uint8_t>)> f, const asio::any_io_executor& ex)
            : batcher(std::move(f)), woken(ex, asio::steady_timer::time_point::max()), idle(ex) {}
        FrameBatcher batcher;
        asio::steady_timer woken; // cancelled when the session is to end: stops a wait for room
        bool ended = false;
        bool disconnect = false;
        // The idle wait runs from the last read: the timer is armed once and, woken early, waits
        // out the rest, so a fast stream does not re-arm it (a timer update and a cancelled
        // handler) on every read.
        asio::steady_timer idle;
        bool idle_armed = false;
        Clock::time_point last_read_at;

        static void wait_idle(const std::shared_ptr<State>& self, Clock::duration delay) {
            self->idle_armed = true;
            self->idle.expires_after(delay);
            self->idle.async_wait([self](asio::error_code e) {
                self->idle_armed = false;
                if (e || self->ended || !self->batcher.has_pending()) return;
                const auto quiet = Clock::now() - self->last_read_at;
                const Clock::duration limit = kSshIdleFlush.get();
                if (quiet >= limit) self->batcher.flush();
                else wait_idle(self, limit - quiet);
            });
        }
    };
    auto state = std::make_shared<State>(std::move(flush), ex);
    auto reader = std::make_shared<asio::posix::stream_descriptor>(ex, read_fd);

    asio::co_spawn(
        ex,
        [](std::shared_ptr<SessionCloseSignal> signal, std::shared_ptr<State> state,
           std::shared_ptr<asio::posix::stream_descriptor> reader, std::shared_ptr<OutputWindow> window) -> Task<void> {
            auto waiting = signal->wait();
            const bool raised = co_await std::move(waiting);
            if (!raised || state->ended) co_return;
            state->disconnect = true;
            asio::error_code ignored;
            reader->cancel(ignored);
            state->woken.cancel();
            if (window) window->close(); // a pump waiting for room ends too
        }(signal, state, reader, window),
        asio::detached);

    std::vector<std::uint8_t> buf(kReadBuffer);
    std::string_view reason = kReasonClosed;
    for (;;) {
        if (window) {
            // Suspended, not blocking: the runtime's threads go on with everything else.
            co_await window->room();
            if (state->disconnect) {
                reason = kReasonDisconnected;
                break;
            }
            state->batcher.set_limit(window->batch_limit());
        }
        if (pages && !pages->has_room()) {
            // The pages' room, or the session's end, whichever comes first.
            using namespace asio::experimental::awaitable_operators;
            auto room = pages->room();
            auto ending = state->woken.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            co_await (std::move(room) || std::move(ending));
            if (state->disconnect) {
                reason = kReasonDisconnected;
                break;
            }
        }
        auto reading = reader->async_read_some(asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await std::move(reading);
        state->last_read_at = Clock::now();
        if (n > 0) {
            if (auto end = state->batcher.feed(buf.data(), n)) {
                // The channel's end may overtake the disconnect that caused it.
                reason = state->disconnect ? kReasonDisconnected : *end;
                break;
            }
        }
        if (state->disconnect) {
            reason = kReasonDisconnected;
            break;
        }
        if (ec) break; // the loop's side is gone: the channel's messages have ended
        // Any read restarts the idle wait.
        if (state->batcher.has_pending() && !state->idle_armed) State::wait_idle(state, kSshIdleFlush.get());
    }
    state->ended = true;
    state->idle.cancel();
    signal->cancel();
    state->batcher.flush();
    co_return reason;
}

Task<void> ssh_output_pump(EventSink& events, SessionManager& sessions, std::string session_id, std::shared_ptr<ChainConnection> connection, int read_fd,
                           std::shared_ptr<SessionCloseSignal> signal, AbortHandle input_loop,
                           std::vector<AbortHandle> forwards) {
    auto window = sessions.output_windows().open(session_id);
    std::function<void(std::span<const std::uint8_t>)> flush = [&events, &session_id, window](std::span<const std::uint8_t> bytes) {
        emit_ssh_data(events, session_id, bytes);
        window->emitted(bytes.size());
    };
    auto pump = pump_shell_output(read_fd, signal, std::move(flush), window, &events);
    const std::string_view reason = co_await std::move(pump);
    sessions.output_windows().close(session_id);
    input_loop.abort();
    for (auto& f : forwards) f.abort();
    emit_ssh_closed(events, session_id, reason);
    sessions.remove(session_id);
    connection.reset();
}

Task<void> ssh_input_loop(int write_fd, SessionInputReceiver input, std::shared_ptr<SessionCloseSignal> signal) {
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out(ex, write_fd);
    std::string frame;
    for (;;) {
        auto receiving = input.recv();
        std::optional<SessionInput> next = co_await std::move(receiving);
        if (!next) break;
        frame.clear();
        bool leave = false, must_succeed = false;
        if (auto* data = std::get_if<SessionInput::Data>(&next->kind)) {
            append_shell_data(frame, std::string_view(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()));
            must_succeed = true;
        } else if (auto* size = std::get_if<SessionInput::Resize>(&next->kind)) {
            append_shell_resize(frame, size->cols, size->rows);
        } else {
            signal->raise();
            append_shell_close(frame);
            leave = true;
        }
        auto writing = asio::async_write(out, asio::buffer(frame), asio::experimental::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await std::move(writing);
        (void)n;
        if (leave || (ec && must_succeed)) break;
    }
}

} // namespace ql
