// The window of unacknowledged output: waits while full until the low water mark, gives up on a
// session nobody acknowledges, and wakes a suspended pump without blocking a runtime thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/limits.h"
#include "session/output_window.h"
#include "support/time_limit.h"

namespace ql::test {
namespace {

using namespace std::chrono_literals;

TEST(OutputWindow, HoldsFromTheHighWaterMarkUntilTheLowOne) {
    ScopedLimit stall(kOutputStall, 1h); // no give-up on a slow machine
    OutputWindow w(1000, 250);
    // Nobody has acknowledged anything yet: nothing is held back, but it is counted.
    w.emitted(5000);
    w.wait_for_room();
    EXPECT_FALSE(w.paced());
    w.acked(4000);
    EXPECT_TRUE(w.paced());
    EXPECT_EQ(w.unacked(), 1000u);
    w.acked(1000);
    w.emitted(999);
    w.wait_for_room(); // below the high mark: no wait
    w.emitted(1);
    std::atomic<bool> through{false};
    std::thread pump([&] {
        w.wait_for_room();
        through = true;
    });
    w.acked(500); // 500 waiting: still above the low mark
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(through);
    EXPECT_TRUE(w.behind());
    w.acked(250); // 250: room again
    pump.join();
    EXPECT_TRUE(through);
    EXPECT_EQ(w.unacked(), 250u);
    EXPECT_TRUE(w.paced());
    // More acknowledged than counted (acks of output from before a reset) never wraps.
    w.acked(10000);
    EXPECT_EQ(w.unacked(), 0u);
}

TEST(OutputWindow, ASessionNobodyAcknowledgesIsLetGoUntilItsNextAck) {
    ScopedLimit stall(kOutputStall, 100ms);
    OutputWindow w(1000, 250);
    w.acked(0);
    w.emitted(5000);
    w.wait_for_room(); // returns after the stall, not never
    EXPECT_FALSE(w.paced());
    w.emitted(100000);
    w.wait_for_room();
    EXPECT_EQ(w.unacked(), 0u);
    w.acked(10); // a pane shows it again: paced afresh
    EXPECT_TRUE(w.paced());
    // Acknowledgements that keep coming are progress: each starts the wait for the next afresh,
    // so a give-up comes only a whole stall after the last one. On a clock the test sets: no
    // give-up while the stall is an hour, then one a moment after the last acknowledgement once it
    // is short (a wait that an acknowledgement did not start afresh would still run its hour).
    stall.set(1h);
    w.emitted(1000);
    std::atomic<bool> started{false}, through{false};
    std::thread pump([&] {
        started = true;
        w.wait_for_room();
        through = true;
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 6; ++i) w.acked(10);
    EXPECT_TRUE(w.paced());
    EXPECT_FALSE(through);
    stall.set(1ms);
    w.acked(10);
    for (int i = 0; i < 30000 && !through; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(through) << "the wait an acknowledgement started did not take the stall in force";
    if (!through) w.close();
    pump.join();
    EXPECT_FALSE(w.paced()) << "let go after the stall that followed the last acknowledgement";
}

TEST(OutputWindow, ASuspendedPumpIsWokenByAnAckOrTheClose) {
    ScopedLimit stall(kOutputStall, 1h); // only the ack or the close may wake it
    asio::io_context io;
    auto strand = asio::make_strand(io);
    OutputWindow w(100, 10);
    w.acked(0);
    std::vector<int> order;
    for (int round : {1, 2}) {
        w.emitted(100);
        std::promise<void> done;
        asio::co_spawn(strand, [&]() -> Task<void> {
            co_await w.room();
            order.push_back(round);
            done.set_value();
        }, asio::detached);
        std::thread runner([&] { io.run(); });
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(order.empty() || order.back() != round);
        if (round == 1) w.acked(95);
        else w.close();
        done.get_future().wait();
        runner.join();
        io.restart();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The page acknowledges `chunk` bytes every 20 ms for `ms`; `backlog` keeps it from running dry.
void drain(OutputWindow& w, std::size_t chunk, int ms, bool backlog) {
    for (int t = 0; t < ms; t += 20) {
        if (backlog) w.emitted(chunk);
        else w.emitted(chunk), w.acked(chunk); // nothing left waiting: the page ran dry
        if (backlog) w.acked(chunk);
        std::this_thread::sleep_for(20ms);
    }
}

TEST(OutputWindow, TheMarkFollowsThePacePagesTakeOutputAt) {
    OutputWindow w;
    EXPECT_EQ(w.high_water(), kOutputHighWater); // no pace known yet
    w.emitted(kOutputHighWater);
    w.acked(0);
    // About 2 MB/s: some 300 KiB in kOutputAhead (less when the sleeps run long), not the ceiling.
    drain(w, 40 * 1024, 700, true);
    const std::size_t measured = w.high_water();
    EXPECT_LT(measured, 360u * 1024);
    EXPECT_GE(measured, kOutputFloor);
    // Held at the measured mark.
    w.acked(w.unacked() - measured);
    std::atomic<bool> through{false};
    std::thread pump([&] {
        w.wait_for_room();
        through = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(through);
    EXPECT_TRUE(w.behind());
    EXPECT_LE(w.batch_limit(), std::max(kMaxBatchBytes, measured / 2));
    w.acked(w.unacked());
    pump.join();
    // A trickle the page takes at once says nothing of what it could take: the mark stays.
    drain(w, 100, 500, false);
    EXPECT_GE(w.high_water(), measured * 9 / 10);
    // A page that keeps up with far more raises it again, up to the ceiling (far more: so that it
    // does, however long the sleeps run).
    w.emitted(kOutputHighWater);
    drain(w, 64u << 20, 700, true);
    EXPECT_EQ(w.high_water(), kOutputHighWater);
}

TEST(OutputWindows, AcksReachTheOpenSessionOnly) {
    OutputWindows all;
    auto w = all.open("s1");
    all.ack("s1", 0);
    w->emitted(300);
    all.ack("s1", 100);
    all.ack("nope", 100);
    EXPECT_EQ(w->unacked(), 200u);
    all.close("s1");
    EXPECT_EQ(all.find("s1"), nullptr);
    all.ack("s1", 100);
    EXPECT_EQ(w->unacked(), 200u);
    w->emitted(1 << 30);
    w->wait_for_room(); // closed: nobody waits
}

} // namespace
} // namespace ql::test
