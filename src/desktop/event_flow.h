#pragma once
// Bounds the bytes of events queued on their way to the pages. A producer on another thread (a
// shell's output pump, an SSH session's pump) waits while the queue is full, so a flood of output
// holds back the shell, or the SSH window, instead of growing memory; nothing is dropped.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace ql {

class EventFlow {
public:
    explicit EventFlow(std::size_t capacity) : capacity_(capacity) {}

    // Waits until `bytes` fit (an event larger than the whole capacity passes once the queue is
    // empty), then counts them as queued until the returned hold is released.
    class Hold;
    std::shared_ptr<Hold> acquire(std::size_t bytes);
    // Counts without waiting: for the thread that drains the queue, which must never wait on itself.
    std::shared_ptr<Hold> count(std::size_t bytes);
    // From now on nobody waits (shutdown).
    void close();
    std::size_t queued() const;

    class Hold {
    public:
        Hold(EventFlow& flow, std::size_t bytes) : flow_(flow), bytes_(bytes) {}
        ~Hold() { flow_.release(bytes_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        EventFlow& flow_;
        std::size_t bytes_;
    };

private:
    void release(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t queued_ = 0;
    bool closed_ = false;
};

} // namespace ql
