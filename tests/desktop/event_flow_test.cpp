#include "desktop/event_flow.h"

#include "core/json.h"
#include "session/session_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace ql {
namespace {

std::shared_ptr<const std::string> text(std::size_t n, char c = 'x') { return std::make_shared<const std::string>(n, c); }

// A page that loaded, listens to the session events and is ready.
void make_ready(WindowQueue& q) {
    q.page_loading();
    q.listen("ssh-data", true);
    q.listen("ssh-closed", true);
    q.listen("window:close-requested", true);
    q.page_ready();
}

// Sends every waiting event as the shell does; the texts of the batches, in order.
std::string drain(WindowQueue& q) {
    std::string all;
    while (q.can_send()) {
        std::string batch;
        q.take_batch(batch, 1 << 20);
        q.delivered();
        all += batch + ";";
    }
    return all;
}

TEST(WindowQueue, PageThatTakesItsEventsLosesNothingAndHoldsBackTheEmitters) {
    EventFlow flow(100);
    WindowQueue q(flow);
    make_ready(q);
    for (char c : std::string("abcdef")) EXPECT_TRUE(q.offer("ssh-data", text(30, c)));
    EXPECT_EQ(q.queued_bytes(), 180u) << "beyond the bound: nothing is dropped for a page that takes its events";
    EXPECT_FALSE(flow.has_room());
    EXPECT_EQ(flow.queued(), 180u);

    // Four calls on their way at most; the page runs them in order.
    std::string sent;
    for (int i = 0; i < kBatchesInFlight; ++i) {
        ASSERT_TRUE(q.can_send());
        q.take_batch(sent, 1);
        sent += ";";
    }
    EXPECT_FALSE(q.can_send());
    EXPECT_EQ(q.queued_bytes(), 180u) << "what is on its way still counts";
    q.delivered();
    q.delivered();
    q.delivered();
    EXPECT_EQ(q.queued_bytes(), 90u);
    EXPECT_TRUE(flow.has_room());
    sent += drain(q);
    EXPECT_EQ(sent, std::string(30, 'a') + ";" + std::string(30, 'b') + ";" + std::string(30, 'c') + ";" +
                        std::string(30, 'd') + ";" + std::string(30, 'e') + "," + std::string(30, 'f') + ";");
    q.delivered();
    EXPECT_EQ(q.queued_bytes(), 0u);
    EXPECT_EQ(q.dropped_events(), 0u);
}

// Pages that nobody waits for keep what fits, then drop session output (never other events).
TEST(WindowQueue, PageThatDoesNotTakeItsEventsKeepsItsBound) {
    struct Case {
        const char* name;
        void (*setup)(WindowQueue&);
    };
    const Case cases[] = {
        {"never ready", [](WindowQueue& q) { q.page_loading(); }},
        {"stalled", [](WindowQueue& q) {
             make_ready(q);
             q.offer("ssh-data", text(10));
             std::string batch;
             q.take_batch(batch, 100); // never comes back
             q.watch(WindowQueue::Clock::now() + kStalledPage - 1s);
             ASSERT_FALSE(q.stalled());
             q.watch(WindowQueue::Clock::now() + kStalledPage + 1ms);
             ASSERT_TRUE(q.stalled());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventFlow flow(100);
        WindowQueue q(flow);
        c.setup(q);
        const std::size_t before = q.queued_bytes();
        int kept = 0;
        for (int i = 0; i < 50; ++i) kept += q.offer("ssh-data", text(30));
        EXPECT_LE(q.queued_bytes(), 100u);
        EXPECT_EQ(std::size_t(kept), (100 - before) / 30);
        EXPECT_EQ(q.dropped_events(), std::size_t(50 - kept));
        EXPECT_EQ(q.dropped_bytes(), std::size_t(50 - kept) * 30);
        EXPECT_TRUE(q.offer("ssh-closed", text(40))) << "a session's end is never dropped";
        EXPECT_TRUE(q.offer("window:close-requested", text(40)));
        EXPECT_TRUE(flow.has_room()) << "nobody waits for this page";
    }
}

TEST(WindowQueue, StalledPageThatComesBackHoldsBackAgain) {
    EventFlow flow(100);
    WindowQueue q(flow);
    make_ready(q);
    for (int i = 0; i < 5; ++i) q.offer("ssh-data", text(30));
    std::string batch;
    q.take_batch(batch, 40);
    EXPECT_FALSE(flow.has_room());
    q.watch(WindowQueue::Clock::now() + kStalledPage + 1ms);
    EXPECT_TRUE(flow.has_room());
    q.delivered();
    EXPECT_FALSE(q.stalled());
    EXPECT_EQ(q.queued_bytes(), 120u);
    EXPECT_FALSE(flow.has_room());
}

TEST(WindowQueue, ReadyPageGetsOnlyTheEventsItListensTo) {
    EventFlow flow(1000);
    WindowQueue q(flow);
    q.page_loading();
    EXPECT_TRUE(q.offer("ssh-data", text(5, 'e'))) << "before the page is ready, it may still listen";
    q.listen("sftp-progress", true);
    q.listen("window:close-requested", true);
    q.page_ready();
    EXPECT_FALSE(q.offer("ssh-data", text(5)));
    EXPECT_TRUE(q.offer("sftp-progress", text(5, 'p')));
    EXPECT_EQ(q.dropped_events(), 0u) << "not listened is not dropped at the bound";
    EXPECT_EQ(drain(q), "eeeee,ppppp;");

    // The last listener goes and one comes again: what came in between is still queued.
    q.listen("sftp-progress", false);
    EXPECT_EQ(q.listeners("sftp-progress"), 0);
    EXPECT_TRUE(q.offer("sftp-progress", text(5)));
    EXPECT_EQ(q.listeners("window:close-requested"), 1);

    // A new document listens afresh; what waits is for it.
    q.page_loading();
    EXPECT_EQ(q.listeners("window:close-requested"), 0);
    q.page_ready();
    EXPECT_FALSE(q.offer("sftp-progress", text(5)));
    EXPECT_EQ(drain(q), "xxxxx;");
}

TEST(WindowQueue, DeadPageOrClosedWindowKeepsNothing) {
    EventFlow flow(100);
    WindowQueue gone(flow), closed(flow);
    for (WindowQueue* q : {&gone, &closed}) {
        make_ready(*q);
        q->offer("ssh-data", text(80));
        std::string batch;
        q->take_batch(batch, 100);
        q->offer("ssh-data", text(80));
    }
    EXPECT_FALSE(flow.has_room());
    gone.page_gone();
    closed.closed();
    EXPECT_EQ(flow.queued(), 0u);
    EXPECT_TRUE(flow.has_room());
    EXPECT_FALSE(gone.offer("ssh-closed", text(1)));
    EXPECT_FALSE(closed.offer("ssh-closed", text(1)));
    gone.delivered(); // a late call of the dead page releases nothing twice
    EXPECT_EQ(flow.queued(), 0u);
    make_ready(gone); // the page loads again
    EXPECT_TRUE(gone.offer("ssh-closed", text(1)));
}

// An event with bytes, as the shell makes it from an emit.
std::shared_ptr<const PageEvent> with_bytes(std::string name, Json payload, std::string bytes) {
    auto e = std::make_shared<PageEvent>();
    e->text = json_dump(Json::array({name, std::move(payload)}));
    e->bytes = std::move(bytes);
    e->has_bytes = true;
    return e;
}

// Script text carries the bytes as the base64 every JSON sink gets; the page extension's header
// gives their length instead, and the bytes follow in the blob.
TEST(PageEvent, ScriptAndHeaderForms) {
    const std::string bytes("\x00\x01\xff\x1b[0m", 7);
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    Json id = Json::object();
    id["sessionId"] = "s-1";
    auto output = with_bytes("ssh-data", id, bytes);
    std::string script, header;
    output->append_script(script);
    output->append_header(header);
    EXPECT_EQ(script, json_dump(Json::array({"ssh-data", ssh_data_payload("s-1", span)})));
    EXPECT_EQ(header, R"(["ssh-data",{"sessionId":"s-1"},7])");
    EXPECT_EQ(output->script_size(), script.size());

    auto bare = with_bytes("x", Json::object(), "ab");
    script.clear();
    bare->append_script(script);
    EXPECT_EQ(script, R"(["x",{"b64":"YWI="}])");

    auto plain = std::make_shared<PageEvent>();
    plain->text = R"(["ssh-closed",{"sessionId":"s-1","reason":"eof"}])";
    script.clear();
    header.clear();
    plain->append_script(script);
    plain->append_header(header);
    EXPECT_EQ(script, plain->text);
    EXPECT_EQ(header, plain->text);
}

TEST(WindowQueue, BytesBatchKeepsOrderAndItsBound) {
    EventFlow flow(1 << 20);
    WindowQueue q(flow);
    make_ready(q);
    Json id = Json::object();
    id["sessionId"] = "s";
    ASSERT_TRUE(q.offer("ssh-data", with_bytes("ssh-data", id, std::string(100, 'a'))));
    ASSERT_TRUE(q.offer("ssh-closed", text(10, 'c')));
    ASSERT_TRUE(q.offer("ssh-data", with_bytes("ssh-data", id, std::string(50, 'b'))));
    ASSERT_TRUE(q.offer("ssh-data", with_bytes("ssh-data", id, std::string(500, 'z'))));
    const std::size_t queued = q.queued_bytes();

    std::string header, blob;
    q.take_bytes_batch(header, blob, 300);
    EXPECT_EQ(header, R"(["ssh-data",{"sessionId":"s"},100],cccccccccc,["ssh-data",{"sessionId":"s"},50])");
    EXPECT_EQ(blob, std::string(100, 'a') + std::string(50, 'b')) << "the bytes in the order of their events";
    EXPECT_EQ(q.queued_bytes(), queued) << "on its way, still counted";

    // An event larger than the bound goes alone.
    header.clear();
    blob.clear();
    q.take_bytes_batch(header, blob, 300);
    EXPECT_EQ(blob.size(), 500u);
    q.delivered();
    q.delivered();
    EXPECT_EQ(q.queued_bytes(), 0u);
    EXPECT_FALSE(q.can_send());
}

TEST(EventFlow, TextOnItsWayToTheWindowsCounts) {
    EventFlow flow(100);
    WindowQueue q(flow);
    flow.posted(60);
    EXPECT_TRUE(flow.has_room());
    flow.posted(60);
    EXPECT_FALSE(flow.has_room()) << "the GTK thread is behind: it counts against every window";
    EXPECT_EQ(flow.queued(), 120u);
    flow.arrived(60);
    flow.arrived(60);
    EXPECT_TRUE(flow.has_room());
    EXPECT_EQ(flow.queued(), 0u);
}

// Pumps waiting for room are suspended, not parked: with one worker thread, many waiters leave
// it free for other work, all go on once there is room, and a cancelled wait ends at once.
// A page that takes its events with a full queue, and a runtime of one worker.
struct FullWindow {
    EventFlow flow{100};
    WindowQueue q{flow};
    Runtime runtime{1, 1};
    FullWindow() {
        make_ready(q);
        q.offer("ssh-data", text(200));
    }
    ~FullWindow() { runtime.shutdown(); }
};

TEST(EventFlow, WaitersAreSuspendedNotParked) {
    FullWindow full;
    auto& [flow, q, runtime] = full;
    std::atomic<int> resumed = 0;
    for (int i = 0; i < 8; ++i) {
        runtime.spawn([](EventFlow& f, std::atomic<int>& n) -> Task<void> {
            co_await f.room();
            ++n;
        }(flow, resumed));
    }
    auto other = asio::co_spawn(runtime.io(), []() -> Task<int> { co_return 42; }(), asio::use_future);
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "the only worker is parked";
    EXPECT_EQ(other.get(), 42);

    // Raced against a timer, as a pump races it against its session's end.
    auto cancelled = asio::co_spawn(runtime.io(), [](EventFlow& f) -> Task<int> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
        auto room = f.room();
        auto timeout = t.async_wait(asio::use_awaitable);
        auto r = co_await (std::move(room) || std::move(timeout));
        co_return int(r.index());
    }(flow), asio::use_future);
    ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), 1);
    EXPECT_EQ(resumed.load(), 0);

    std::string batch;
    q.take_batch(batch, 1000);
    q.delivered();
    for (int i = 0; i < 200 && resumed.load() < 8; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(resumed.load(), 8);
}

TEST(EventFlow, CloseWakesBlockedAndSuspendedWaiters) {
    FullWindow full;
    auto& [flow, q, runtime] = full;
    std::atomic<bool> suspended_done = false;
    runtime.spawn([](EventFlow& f, std::atomic<bool>& done) -> Task<void> {
        co_await f.room();
        done = true;
    }(flow, suspended_done));
    // A pump on a runtime of its own, whose only thread waits with it.
    auto blocked = std::async(std::launch::async, [&] {
        asio::io_context io;
        asio::co_spawn(io, flow.room(), asio::detached);
        io.run();
    });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    flow.close();
    EXPECT_EQ(blocked.wait_for(5s), std::future_status::ready);
    for (int i = 0; i < 200 && !suspended_done; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(suspended_done);
    EXPECT_TRUE(flow.has_room()) << "after close nobody waits, full or not";
}

} // namespace
} // namespace ql
