#include "desktop/event_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ql {
namespace {

TEST(EventFlow, ProducerWaitsWhileFullAndResumesAsTheQueueDrains) {
    EventFlow flow(10);
    std::vector<std::shared_ptr<EventFlow::Hold>> held;
    for (int i = 0; i < 3; ++i) held.push_back(flow.acquire(3));
    EXPECT_EQ(flow.queued(), 9u);

    std::atomic<bool> passed = false;
    std::shared_ptr<EventFlow::Hold> fourth;
    std::thread producer([&] {
        fourth = flow.acquire(3);
        passed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(passed) << "12 bytes would exceed the capacity of 10";
    held.erase(held.begin()); // the page took one event
    producer.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(flow.queued(), 9u);
    held.clear();
    fourth.reset();
    EXPECT_EQ(flow.queued(), 0u);
}

TEST(EventFlow, OversizeEventPassesOnAnEmptyQueueAndCloseReleasesWaiters) {
    EventFlow flow(10);
    auto big = flow.acquire(100); // never waits for room it cannot get
    EXPECT_EQ(flow.queued(), 100u);
    auto counted = flow.count(5); // the draining thread counts without waiting
    EXPECT_EQ(flow.queued(), 105u);

    std::thread producer([&] { auto h = flow.acquire(1); });
    std::this_thread::sleep_for(50ms);
    flow.close();
    producer.join();
}

// A producer and a slow consumer: everything arrives, in order, and the queue never holds more
// than the capacity.
TEST(EventFlow, FloodStaysWithinCapacityAndLosesNothing) {
    constexpr std::size_t capacity = 64 * 1024;
    constexpr int events = 20000;
    EventFlow flow(capacity);
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<int, std::shared_ptr<EventFlow::Hold>>> queue;
    std::size_t worst = 0;

    std::thread producer([&] {
        for (int i = 0; i < events; ++i) {
            auto hold = flow.acquire(1000 + (i % 7) * 500);
            std::lock_guard lock(m);
            worst = std::max(worst, flow.queued());
            queue.emplace_back(i, std::move(hold));
            cv.notify_one();
        }
    });
    for (int expected = 0; expected < events; ++expected) {
        std::pair<int, std::shared_ptr<EventFlow::Hold>> item;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !queue.empty(); });
            item = std::move(queue.front());
            queue.pop_front();
        }
        ASSERT_EQ(item.first, expected);
        if (expected % 64 == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_LE(worst, capacity);
    EXPECT_EQ(flow.queued(), 0u);
}

} // namespace
} // namespace ql
