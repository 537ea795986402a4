#pragma once
// The event text waiting for the pages, bounded per window. Each window's queue (WindowQueue, on
// the GTK thread) keeps the events its page will take, in emission order; EventFlow (any thread)
// adds up what every queue holds, so that a session's output pump can wait, suspended, until the
// windows whose pages take their events have room. An emit itself
// never waits: the GTK thread emits too, and a runtime thread must never be parked.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"

namespace ql {

// At most this much event text waits for one window's page (plus one batch per session that
// was reading when the bound was reached).
inline constexpr std::size_t kWindowQueueBytes = 8 * 1024 * 1024;
// Calls run in the page in the order they were made, so a few may be on their way at once.
inline constexpr int kBatchesInFlight = 4;
// A page that has taken none of its waiting events for this long counts as stalled.
inline constexpr std::chrono::seconds kStalledPage{5};

// Session output: the only event a window that does not take its events drops at its bound.
// Every other event is small and rare (a session's end, a close request) and is always kept.
inline constexpr std::string_view kDroppableEvent = "ssh-data";

// One event as the pages take it, serialised once for every window: its JSON text
// `[name, payload]`, and for an event that carries bytes (a session's output) the bytes beside it.
// A batch reaches a page either as script text, where those bytes are base64 under "b64" at the
// end of the payload, or through the page extension as bytes, where its header entry is
// `[name, payload, length]` and the bytes follow in a blob of their own.
struct PageEvent {
    std::string text;
    std::string bytes;
    bool has_bytes = false;

    // What the event counts against the bounds.
    std::size_t size() const { return text.size() + bytes.size(); }
    // Its length as script text.
    std::size_t script_size() const { return text.size() + (has_bytes ? 9 + (bytes.size() + 2) / 3 * 4 : 0); }
    void append_script(std::string& out) const;
    void append_header(std::string& out) const;
};

class EventFlow {
public:
    explicit EventFlow(std::size_t window_bound = kWindowQueueBytes) : bound_(window_bound) {}
    EventFlow(const EventFlow&) = delete;
    EventFlow& operator=(const EventFlow&) = delete;

    std::size_t window_bound() const { return bound_; }

    // Text an emitter serialised and posted to the GTK thread, which has not yet reached the
    // windows' queues: it counts against every window until then.
    void posted(std::size_t bytes);
    void arrived(std::size_t bytes);

    // A window's queue reports what it holds, and whether emitters wait for it (its page takes
    // its events). Only the queues call these.
    unsigned add_window();
    void report(unsigned window, std::size_t queued, bool holds);
    void remove_window(unsigned window);

    // Every window whose page takes its events has room (and so does the way to them).
    bool has_room() const;
    // Returns once there is room, suspending: for a pump on the runtime. Cancellable (a pump that
    // races it against its session's end).
    Task<void> room();
    // Shutdown: nobody waits any more, now or later.
    void close();

    // All the text counted as waiting: on its way to the GTK thread and in every window's queue.
    std::size_t queued() const;

private:
    struct Entry {
        std::size_t queued = 0;
        bool holds = false;
    };
    bool room_now() const; // under the lock
    void wake_if_room(std::unique_lock<std::mutex>& lock);

    const std::size_t bound_;
    mutable std::mutex mutex_;
    struct Waiter {
        std::uint64_t id;
        std::function<void()> resume; // on the pump's own executor
    };
    std::vector<Waiter> waiters_; // suspended pumps
    std::uint64_t next_waiter_ = 0;
    std::map<unsigned, Entry> windows_;
    unsigned next_window_ = 0;
    std::size_t in_transit_ = 0;
    bool closed_ = false;
};

// One window's queue of events, on the GTK thread. It decides what the window keeps: once its
// page is ready, only events whose name the page has listened to since it loaded; while the page
// is not ready or has stalled (nobody waits for it), session output beyond the bound is dropped
// and counted. Nothing is dropped for a page that takes its events: the emitters wait for it.
class WindowQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit WindowQueue(EventFlow& flow);
    ~WindowQueue();
    WindowQueue(const WindowQueue&) = delete;
    WindowQueue& operator=(const WindowQueue&) = delete;

    // The page's life.
    void page_loading(); // a new document: not ready, nothing on its way, no listeners yet
    void page_ready();
    void page_gone();    // its process ended: nothing is kept until the next load
    void closed();       // the window is gone
    void listen(std::string_view name, bool on);

    bool ready() const { return ready_; }
    bool stalled() const { return stalled_; }
    int listeners(std::string_view name) const;

    // Queues one event for the page; false when this window does not keep it.
    bool offer(std::string_view name, std::shared_ptr<const PageEvent> event);
    bool offer(std::string_view name, std::shared_ptr<const std::string> text);

    // A batch may go now: the page is ready, events wait, and few calls are on their way.
    bool can_send() const;
    // Appends the next events as script text, comma-separated, while the batch stays under
    // `limit` bytes (always at least one), and counts the batch as on its way.
    void take_batch(std::string& out, std::size_t limit);
    // The same for the page extension: the events' header entries, comma-separated, and their
    // bytes one after the other in `blob`; `limit` bounds the header and the bytes together.
    void take_bytes_batch(std::string& header, std::string& blob, std::size_t limit);
    // The oldest batch on its way was run by the page.
    void delivered();
    // Marks the page stalled when it has taken none of its waiting events since kStalledPage.
    void watch(Clock::time_point now);

    std::size_t queued_bytes() const { return queued_; }
    std::size_t dropped_events() const { return dropped_events_; }
    std::size_t dropped_bytes() const { return dropped_bytes_; }

private:
    bool holds() const { return ready_ && !stalled_ && !gone_ && !closed_; }
    void report();
    // Takes events while `add` says the batch has room for the next (always at least one).
    template <class Add> void take(Add&& add);
    void drop_all();

    EventFlow& flow_;
    const unsigned id_;
    std::deque<std::shared_ptr<const PageEvent>> pending_;
    std::deque<std::size_t> sent_; // bytes of each batch on its way, oldest first
    std::map<std::string, int, std::less<>> listeners_; // a name stays once listened, at 0 after
    std::size_t queued_ = 0;       // pending and on their way
    std::size_t dropped_events_ = 0, dropped_bytes_ = 0;
    Clock::time_point progress_at_{};
    bool ready_ = false;
    bool stalled_ = false;
    bool gone_ = false;
    bool closed_ = false;
};

} // namespace ql
