// The output pump's batching and end reasons, fed real frames through a socketpair.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "ssh/shell_channel.h"
#include "ssh/ssh_output_pump.h"
#include "support/time_limit.h"

namespace ql {
namespace {

using namespace std::chrono_literals;

// A frame is the type byte, the length in four bytes with the lowest first, then the bytes
// themselves. A length of 70000 is 0x11170 and goes out as 70 11 01 00.
std::string data_frame(std::string_view bytes) {
    std::string f(1, char(ShellFrame::Data));
    const auto n = std::uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i) f.push_back(char((n >> (8 * i)) & 0xff));
    f += bytes;
    return f;
}

// Runs one pump on one end of a socketpair while the test plays the loop on the other. The flush
// callback captures this object, so the destructor closes the feed and shuts the runtime down
// while the mutex and the list still exist.
struct PumpRun {
    Runtime runtime{2, 1};
    int feed = -1; // the loop's end
    std::shared_ptr<SessionCloseSignal> signal = std::make_shared<SessionCloseSignal>();
    std::mutex mutex;
    std::condition_variable flushed;
    std::vector<std::string> flushes;
    std::future<std::string_view> reason;

    PumpRun() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        feed = pair[0];
        // The strand keeps two threads from running the pump's steps at the same time.
        auto strand = asio::make_strand(runtime.io());
        reason = asio::co_spawn(strand,
                                pump_shell_output(pair[1], signal,
                                                  [this](std::span<const std::uint8_t> b) {
                                                      std::lock_guard lock(mutex);
                                                      // The span owns nothing, so the bytes are copied for
                                                      // the test to look at later.
                                                      flushes.emplace_back(b.begin(), b.end());
                                                      flushed.notify_all();
                                                  }),
                                asio::use_future);
    }
    ~PumpRun() {
        if (feed >= 0) ::close(feed);
        runtime.shutdown();
    }
    // A stream socket may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL
    // turns a closed peer into a failed assertion instead of a SIGPIPE that ends the test binary.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(feed, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            bytes.remove_prefix(std::size_t(n));
        }
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return flushes;
    }
    // Waits until `n` events have been flushed.
    bool wait_flushes(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate counts flushes already in the list, so one that came before the wait is
        // not missed.
        return flushed.wait_for(lock, 10s, [&] { return flushes.size() >= n; });
    }
    // Waits until the pump has read everything sent (the socket's queue toward it is empty).
    void wait_read() {
        for (int i = 0; i < 10000; ++i) {
            int queued = 0;
            ASSERT_EQ(::ioctl(feed, SIOCOUTQ, &queued), 0);
            if (queued == 0) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the pump read nothing for 10 s";
    }
    // get() empties the future, so this can be called once per run.
    std::string_view end(std::chrono::seconds limit = 10s) {
        EXPECT_EQ(reason.wait_for(limit), std::future_status::ready);
        return reason.get();
    }
};

TEST(OutputPump, LoneByteLeavesAfterIdleWait) {
    PumpRun run;
    run.send(data_frame("x"));
    ASSERT_TRUE(run.wait_flushes(1)) << "the idle wait let nothing go";
    EXPECT_EQ(run.snapshot(), std::vector<std::string>{"x"});
    // An end frame is the type byte alone, with no length behind it.
    run.send(std::string(1, char(ShellFrame::Eof)));
    EXPECT_EQ(run.end(), "eof");
    // With nothing pending, the end adds no empty event.
    EXPECT_EQ(run.snapshot().size(), 1u);
}

TEST(OutputPump, OneLargeMessageIsOneEvent) {
    PumpRun run;
    // More than two length bytes can express, so the third one counts too.
    std::string big(70000, 'a');
    run.send(data_frame(big));
    run.send(std::string(1, char(ShellFrame::Close)));
    EXPECT_EQ(run.end(), "closed");
    auto f = run.snapshot();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].size(), 70000u);
}

TEST(OutputPump, EndReasonsFlushWhatIsPending) {
    struct Case {
        const char* name;
        std::string tail;    // sent right behind the 100 bytes, in the same write
        bool close_stream;   // the loop's side goes away
        bool raise_signal;   // the user's close request
        std::string_view reason;
    };
    const Case cases[] = {
        {"eof", std::string(1, char(ShellFrame::Eof)), false, false, "eof"},
        {"close", std::string(1, char(ShellFrame::Close)), false, false, "closed"},
        {"stream ends", "", true, false, "closed"},
        {"close request", "", false, true, "disconnected"},
    };
    // No idle flush: whatever is pending at the end was read and held until then.
    test::ScopedLimit idle(kSshIdleFlush, 1h);
    // Each case needs its own pump, since a pump ends only once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRun run;
        run.send(data_frame(std::string(100, 'p')) + c.tail);
        // The exchange leaves -1 behind, so the destructor does not close the same number a second
        // time, when it might already belong to another descriptor.
        if (c.close_stream) ::close(std::exchange(run.feed, -1));
        if (c.raise_signal) {
            run.wait_read(); // the request comes after the bytes were read
            run.signal->raise();
        }
        EXPECT_EQ(run.end(), c.reason);
        std::string all;
        // Joined because the rule here is that no byte is lost, not how many events carry them.
        for (auto& f : run.snapshot()) all += f;
        EXPECT_EQ(all, std::string(100, 'p'));
    }
}

TEST(OutputPump, CloseRequestBeforeTheWaitIsKept) {
    PumpRun run;
    // The pump may not have run at all yet, so this passes only if the signal remembers that it
    // was raised.
    run.signal->raise();
    EXPECT_EQ(run.end(), "disconnected");
}

// The flush rules on a clock the test sets: messages that come within the idle wait and the
// batch age share one event; a message that finds the batch old enough ends it. In order either way.
TEST(OutputPump, TrickleIsBatchedByTheIdleWaitAndTheBatchAge) {
    struct Case {
        const char* name;
        Millis idle, age;
        std::size_t events;
    };
    // With both limits at an hour nothing but the Eof frame flushes, so the 60 pieces make one
    // event. With an age of 0 ms each piece finds the batch old enough, which makes 60.
    const Case cases[] = {
        {"within the idle wait and the batch age: one event", 1h, 1h, 1},
        {"each message past the batch age: an event each", 1h, 0ms, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the run, so the limits hold from the pump's first step and are put back
        // only after the run is gone.
        test::ScopedLimit idle(kSshIdleFlush, c.idle), age(kSshBatchAge, c.age);
        PumpRun run;
        std::string expected;
        for (int i = 0; i < 60; ++i) {
            std::string piece = std::to_string(i) + ";";
            expected += piece;
            run.send(data_frame(piece));
        }
        run.send(std::string(1, char(ShellFrame::Eof)));
        EXPECT_EQ(run.end(), "eof");
        auto f = run.snapshot();
        std::string all;
        for (auto& s : f) all += s;
        EXPECT_EQ(all, expected);
        EXPECT_EQ(f.size(), c.events);
    }
}

TEST(OutputPump, FloodArrivesWholeAndInOrder) {
    PumpRun run;
    std::string expected;
    // Writes from its own thread, since send blocks whenever the socket's buffer is full.
    std::thread writer([&] {
        std::string batch;
        for (int i = 0; i < 200000; ++i) {
            std::string piece = std::to_string(i) + "\n";
            batch += data_frame(piece);
            // Batches are cut between frames, but the socket may hand them over in other pieces,
            // so the pump also meets frames split in the middle.
            if (batch.size() > 100000) {
                run.send(batch);
                batch.clear();
            }
        }
        // The end frame travels right behind the last data, so that data must still be flushed
        // before the pump ends.
        batch += char(ShellFrame::Eof);
        run.send(batch);
    });
    for (int i = 0; i < 200000; ++i) expected += std::to_string(i) + "\n";
    writer.join();
    EXPECT_EQ(run.end(), "eof");
    std::string all;
    for (auto& s : run.snapshot()) {
        // The margin allows for a batch that ends slightly past the limit; the longest message
        // here, "199999\n", has 7 bytes.
        EXPECT_LE(s.size(), kMaxBatchBytes + 64);
        all += s;
    }
    EXPECT_EQ(all, expected);
}

} // namespace
} // namespace ql
