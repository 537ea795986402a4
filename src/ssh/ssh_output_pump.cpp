/*
 * Decodes the framed output of a shell channel from a descriptor and feeds it, batch by batch, to
 * the session engine's pumps. Both entry points read through the same source and batch rules: one
 * hands batches to a caller's function, the other serves a whole session and releases its
 * connection at the end. An end frame or a failed read becomes the reason the pump stops.
 */
#include "ssh/ssh_output_pump.h"

#include <asio/experimental/as_tuple.hpp>

#include "session/session_events.h"
#include "session/session_manager.h"
#include "ssh/connect_chain.h"
#include "ssh/shell_frames.h"

namespace ql {
namespace {

// One read can bring in 262,144 bytes, four times the 65,536 at which a batch is handed on.
constexpr std::size_t kReadBuffer = 256 * 1024;

// The shell channel's frames as the pump reads them: each data frame is one message.
class ShellOutput final : public OutputSource {
public:
    ShellOutput(const asio::any_io_executor& ex, Fd output) : reader_(ex, output.release()), buffer_(kReadBuffer) {}

    Task<std::optional<std::string_view>> read(OutputBatch& batch) override {
        // as_tuple returns a failure as a value instead of throwing, so a read stopped by
        // cancel_read comes back through ec and yields kReasonClosed.
        auto reading = reader_.async_read_some(asio::buffer(buffer_), asio::experimental::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await std::move(reading);
        if (n > 0) {
            if (auto end = feed(batch, n)) co_return end;
        }
        if (ec) co_return kReasonClosed; // the loop's side is gone: the channel's messages have ended
        co_return std::nullopt;
    }

    void cancel_read() override {
        asio::error_code ignored;
        reader_.cancel(ignored);
    }

private:
    std::optional<std::string_view> feed(OutputBatch& batch, std::size_t n) {
        using Kind = ShellFrameEvent::Kind;
        std::optional<std::string_view> end;
        // Data ahead of an end frame is kept: a read holding Data, Data, Eof adds both pieces to
        // the batch, then returns kReasonEof.
        frames_.feed(std::string_view(reinterpret_cast<const char*>(buffer_.data()), n), [&](const ShellFrameEvent& e) {
            if (e.kind == Kind::Eof) end = kReasonEof;
            else if (e.kind != Kind::Data) end = kReasonClosed;
            if (end) return false;
            batch.add(std::span(reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size()), e.first, e.last);
            return true;
        });
        return end;
    }

    asio::posix::stream_descriptor reader_; // owns the descriptor
    std::vector<std::uint8_t> buffer_;
    ShellFrameDecoder frames_;
};

} // namespace

BatchRules ssh_batch_rules() { return BatchRules{kSshIdleFlush.get(), kSshBatchAge.get(), false}; }

Task<std::string_view> pump_shell_output(Fd output, std::shared_ptr<SessionCloseSignal> signal,
                                         std::function<void(std::span<const std::uint8_t>)> flush,
                                         std::shared_ptr<OutputWindow> window, EventSink* pages) {
    auto ex = co_await asio::this_coro::executor;
    ShellOutput source(ex, std::move(output));
    // The source is a local of this coroutine, so the pump is awaited here, which keeps the source
    // alive until the pump has finished.
    auto pump = pump_output(source, ssh_batch_rules(), std::move(signal), std::move(flush), std::move(window), pages);
    co_return co_await std::move(pump);
}

Task<void> ssh_output_pump(EventSink& events, SessionManager& sessions, std::string session_id,
                           std::shared_ptr<ChainConnection> connection, Fd output,
                           std::shared_ptr<SessionCloseSignal> signal, AbortHandle input_loop,
                           std::vector<AbortHandle> forwards) {
    auto ex = co_await asio::this_coro::executor;
    auto source = std::make_shared<ShellOutput>(ex, std::move(output));
    // Captures by reference are valid because both parameters live in this coroutine's frame,
    // which outlasts the awaited pump.
    std::function<void()> ending = [&input_loop, &forwards] {
        input_loop.abort();
        for (auto& f : forwards) f.abort();
    };
    auto pump = session_output_pump(events, sessions, std::move(session_id), std::move(source), ssh_batch_rules(),
                                    std::move(signal), std::move(ending));
    co_await std::move(pump);
    // Without this reset the parameter would hold the connection until the frame is destroyed.
    connection.reset();
}

} // namespace ql
