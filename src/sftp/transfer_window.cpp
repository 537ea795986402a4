#include "sftp/transfer_window.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/fatal.h"
#include "sftp/sftp_transfer.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;

bool is_progress(std::string_view name) { return name == "sftp-progress"; }

// Hands the events of a batch's files on in file order. `head` is the file whose events pass;
// the others' wait in their slot (one per file in the window, reused kFilesInFlight files on).
class EventOrder {
public:
    EventOrder(EventSink& out, std::size_t files) : out_(out), files_(files) {
        for (Slot& s : slots_) s.sink.order = this;
    }
    EventOrder(const EventOrder&) = delete;
    EventOrder& operator=(const EventOrder&) = delete;

    // Only for a file below head() + kFilesInFlight: the slot's earlier file is released.
    EventSink& sink(std::size_t file) {
        std::lock_guard lock(mutex_);
        Slot& s = slot(file);
        s.reset(file);
        return s.sink;
    }

    // The first file not finished yet.
    std::size_t head() const {
        std::lock_guard lock(mutex_);
        return head_;
    }

    // The file has returned: nothing more comes from it.
    void finish(std::size_t file) {
        std::lock_guard lock(mutex_);
        slot(file).finished = true;
        while (head_ < files_ && slot(head_).file == head_ && slot(head_).finished) {
            release(slot(head_));
            ++head_;
        }
        if (head_ < files_ && slot(head_).file == head_) promote(slot(head_));
    }

private:
    struct FileSink final : EventSink {
        void emit(std::string_view name, Json payload) override { order->take(file, name, std::move(payload)); }
        EventOrder* order = nullptr;
        std::size_t file = 0;
    };

    struct Slot {
        FileSink sink;
        std::size_t file = std::size_t(-1);
        bool finished = false;
        // While files before it run: its first progress event, its newest since, then the rest.
        std::vector<std::pair<std::string, Json>> held;
        // Shown after running ahead: progress comes no closer than kProgressSpacing; the
        // newest event that came too soon waits here for the file's next event.
        bool paced = true;
        std::optional<Json> newest;
        Clock::time_point last_sent{};

        void reset(std::size_t f) {
            sink.file = file = f;
            finished = false;
            held.clear();
            paced = true;
            newest.reset();
        }
    };

    Slot& slot(std::size_t file) { return slots_[file % kFilesInFlight]; }

    void send(std::string_view name, Json payload) {
        try {
            out_.emit(name, std::move(payload));
        } catch (...) {
        }
    }

    // What the file sent after its newest progress: that progress first.
    void send_after_newest(Slot& s, std::string_view name, Json payload) {
        if (s.newest) send("sftp-progress", *std::exchange(s.newest, std::nullopt));
        send(name, std::move(payload));
    }

    void take(std::size_t file, std::string_view name, Json payload) {
        std::lock_guard lock(mutex_);
        Slot& s = slot(file);
        if (file != head_) {
            // Keep the first progress event; a later one replaces the newest one held.
            const bool replaces = is_progress(name) && s.held.size() >= 2 && is_progress(s.held.back().first);
            if (replaces) s.held.back().second = std::move(payload);
            else s.held.emplace_back(std::string(name), std::move(payload));
            return;
        }
        if (s.paced) return send(name, std::move(payload));
        if (!is_progress(name)) return send_after_newest(s, name, std::move(payload));
        const auto now = Clock::now();
        if (now - s.last_sent < kProgressSpacing.get()) {
            s.newest = std::move(payload);
            return;
        }
        s.newest.reset();
        s.last_sent = now;
        send(name, std::move(payload));
    }

    // A finished file: everything it sent, in order.
    void release(Slot& s) {
        if (s.newest) send("sftp-progress", *std::exchange(s.newest, std::nullopt));
        for (auto& [name, payload] : std::exchange(s.held, {})) send(name, std::move(payload));
    }

    // A file that ran ahead and is now the one shown: its first event now, its newest progress
    // when something follows it or the spacing has passed.
    void promote(Slot& s) {
        if (s.held.empty()) return;
        auto held = std::exchange(s.held, {});
        s.paced = false;
        s.last_sent = Clock::now();
        send(held.front().first, std::move(held.front().second));
        for (std::size_t k = 1; k < held.size(); ++k) {
            if (is_progress(held[k].first)) s.newest = std::move(held[k].second);
            else send_after_newest(s, held[k].first, std::move(held[k].second));
        }
    }

    EventSink& out_;
    const std::size_t files_;
    mutable std::mutex mutex_;
    std::array<Slot, kFilesInFlight> slots_;
    std::size_t head_ = 0;
};

Task<std::vector<Result<void>>> run_window(std::vector<std::uint64_t> sizes, EventOrder& order, FilePrepare prepare,
                                           FileStart start) {
    auto strand = co_await asio::this_coro::executor;
    const std::size_t n = sizes.size();
    std::vector<Result<void>> outcomes(n);
    asio::steady_timer wake(strand, Clock::time_point::max());
    std::size_t next = 0, running = 0;
    std::uint64_t bytes = 0;
    auto room_for = [&](std::size_t i) {
        if (running == 0) return true;
        return i < order.head() + kFilesInFlight && bytes + sizes[i] <= kBytesInFlight;
    };
    while (next < n || running > 0) {
        while (next < n && room_for(next)) {
            const std::size_t i = next++;
            if (prepare) co_await prepare(i);
            ++running;
            bytes += sizes[i];
            auto ended = [&, i](std::exception_ptr failure, Result<void> outcome) {
                outcomes[i] = failure ? err(exception_text(failure, "transfer failed", ": ")) : std::move(outcome);
                --running;
                bytes -= sizes[i];
                order.finish(i);
                wake.cancel();
            };
            asio::co_spawn(strand, start(i, order.sink(i)), asio::bind_executor(strand, std::move(ended)));
        }
        if (running == 0) continue;
        wake.expires_at(Clock::time_point::max());
        std::error_code woken;
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
    co_return outcomes;
}

} // namespace

Task<std::vector<Result<void>>> transfer_in_window(EventSink& events, std::vector<std::uint64_t> sizes,
                                                   FilePrepare prepare, FileStart start) {
    EventOrder order(events, sizes.size());
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto running = asio::co_spawn(strand, run_window(std::move(sizes), order, std::move(prepare), std::move(start)),
                                  asio::use_awaitable);
    co_return co_await std::move(running);
}

} // namespace ql
