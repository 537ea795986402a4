#pragma once
// Flow control of a session's output: the bytes emitted in "ssh-data" events that the pane has not
// yet reported as parsed ("session:ack"). While the window is full the session's pump reads no
// more from its pty or SSH channel, so a flood waits in the shell or in the SSH window, never in a
// queue of ours or inside the emulator. Pacing starts with a session's first acknowledgement, so a
// session no pane shows is never held back; one whose pane stops acknowledging (its window closed)
// is let go when its full window gets no acknowledgement for kOutputStall, until the next one,
// which starts pacing again with an empty window.
//
// The high water mark follows the pane's measured pace: it holds about kOutputAhead of output at
// the rate the page acknowledges it (between kOutputFloor and the ceiling given), so that what a
// shell wrote before a Ctrl+C is drawn within that time, on a slow page as on a fast one. Until a
// rate is known the ceiling holds.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/limits.h"
#include "core/runtime.h"
#include "session/session_events.h"

namespace ql {

// A batch may grow to this while the page is behind: fewer, larger events cost it less.
inline constexpr std::size_t kBehindBatchBytes = 256 * 1024;

inline constexpr std::size_t kOutputHighWater = 512 * 1024;
inline constexpr std::size_t kOutputLowWater = 384 * 1024;
inline const TimeLimit kOutputStall{"output_stall", std::chrono::milliseconds(2000)};
// Output kept in flight, in time at the page's pace, and the least window whatever the pace.
inline constexpr std::chrono::milliseconds kOutputAhead{150};
inline constexpr std::size_t kOutputFloor = 128 * 1024;
// The pace is measured over spans of at least this long.
inline constexpr std::chrono::milliseconds kOutputRateSpan{200};

class OutputWindow {
public:
    OutputWindow(std::size_t high = kOutputHighWater, std::size_t low = kOutputLowWater);

    void emitted(std::size_t bytes);
    void acked(std::size_t bytes);

    // Returns once there is room, suspending: the pumps run on the runtime.
    Task<void> room();
    // The session ends: nobody waits any more.
    void close();

    std::size_t unacked() const;
    bool paced() const;
    // More than the low water mark is waiting: the page is behind, so batches may grow.
    bool behind() const;
    // The high water mark in force.
    std::size_t high_water() const;
    // The most a pump gathers into one batch now: while the page is behind, up to half the
    // window (fewer, larger events cost it less), so a batch overshoots the mark by little.
    std::size_t batch_limit() const;

private:
    using Clock = std::chrono::steady_clock;
    bool must_wait() const { return paced_ && !closed_ && held_; }
    void give_up();
    void wake();
    void measure(std::size_t bytes, bool emptied); // under the lock
    // The low mark keeps its share of the high one.
    std::size_t low_now() const { return high_now_ * low_ / high_; }

    struct Waiter {
        std::shared_ptr<asio::steady_timer> timer;
    };

    const std::size_t high_;
    const std::size_t low_;
    mutable std::mutex mutex_;
    std::list<Waiter> waiters_;
    std::size_t unacked_ = 0;
    std::uint64_t acks_ = 0; // every acknowledgement counts as progress
    bool held_ = false;      // reached the high water mark, not yet back to the low one
    std::size_t high_now_;   // the mark in force, at most high_
    // The span the pace is being measured over: acknowledged bytes since `span_at_`, and whether
    // the page ran dry meanwhile (it then took what the shell gave, not what it could take).
    Clock::time_point span_at_{};
    std::size_t span_bytes_ = 0;
    bool span_dry_ = false;
    double rate_ = 0; // bytes per second; 0 until measured
    bool paced_ = false; // from the first acknowledgement on
    bool given_up_ = false;
    bool closed_ = false;
};


// The windows of the open sessions, by session id.
class OutputWindows {
public:
    std::shared_ptr<OutputWindow> open(const std::string& session_id);
    void close(const std::string& session_id);
    // An acknowledgement from the page; an unknown or ended session is ignored.
    void ack(std::string_view session_id, std::size_t bytes);
    std::shared_ptr<OutputWindow> find(std::string_view session_id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<OutputWindow>> windows_;
};

} // namespace ql
