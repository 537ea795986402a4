#pragma once
// A channel of byte blocks between two threads, one sender and one receiver, each of which may
// block. With a capacity the sender waits for room (so a flood cannot outgrow memory: the
// pty stops being read and the shell waits, as on any terminal); without one it never waits.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace ql {

using Block = std::vector<std::uint8_t>;

class BlockQueue {
public:
    explicit BlockQueue(std::size_t capacity = 0) : capacity_(capacity) {}

    // False when the receiver has gone (the block is dropped).
    bool push(Block block) {
        std::unique_lock lock(mutex_);
        if (capacity_) room_.wait(lock, [&] { return !receiver_alive_ || queue_.size() < capacity_; });
        if (!receiver_alive_) return false;
        queue_.push_back(std::move(block));
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // The sender has finished: the receiver sees the end once it has taken every block.
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_alive_ = false;
        }
        ready_.notify_all();
    }

    // The receiver has gone: later pushes fail, a waiting sender is released.
    void close_receiver() {
        std::deque<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            dropped.swap(queue_);
        }
        room_.notify_all();
    }

    enum class Status { Block, Timeout, Disconnected };
    struct Received {
        Status status;
        Block block;
    };

    // The next block, waiting without limit.
    Received pop() { return pop_until(std::nullopt); }
    // The next block, waiting at most until deadline.
    Received pop_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !queue_.empty() || !sender_alive_; };
        if (deadline) {
            if (!ready_.wait_until(lock, *deadline, ready)) return {Status::Timeout, {}};
        } else {
            ready_.wait(lock, ready);
        }
        if (queue_.empty()) return {Status::Disconnected, {}};
        Block block = std::move(queue_.front());
        queue_.pop_front();
        const bool was_full = capacity_ && queue_.size() + 1 == capacity_;
        lock.unlock();
        if (was_full) room_.notify_one();
        return {Status::Block, std::move(block)};
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Block> queue_;
    bool sender_alive_ = true;
    bool receiver_alive_ = true;
};

} // namespace ql
