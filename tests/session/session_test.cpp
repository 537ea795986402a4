/*
 * Follows session input from the page's commands to the receiver an input loop would await. A
 * command finds its session by id in the SessionManager, which sends through a handle, and recv
 * yields each message, then nullopt once the channel has ended. The tests go from the bare channel
 * to the registry, then to the event payloads and the ssh_* commands. Receives run as coroutines
 * on a Runtime while the test thread holds their futures, and the receive helpers bound that wait,
 * so a missed wake-up shows as a failure and not a hang.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base64.h"
#include "session/session_events.h"
#include "session/session_input.h"
#include "session/session_manager.h"
#include "support/test_app.h"

namespace ql::test {
namespace {

using namespace std::chrono_literals;

// Awaits the receiver's next message on the runtime: the message, or nullopt once closed.
std::optional<SessionInput> next_input(Runtime& rt, SessionInputReceiver& rx, std::chrono::milliseconds timeout = 5s) {
    auto f = asio::co_spawn(rt.io(), rx.recv(), asio::use_future);
    if (f.wait_for(timeout) != std::future_status::ready) {
        // Nullopt also means a closed channel, so the timeout has to be recorded here. ASSERT
        // macros cannot do it: they return void, and this function returns a value.
        ADD_FAILURE() << "receiver did not wake";
        return std::nullopt;
    }
    return f.get();
}

bool channel_closed(Runtime& rt, SessionInputReceiver& rx) {
    auto f = asio::co_spawn(rt.io(), rx.recv(), asio::use_future);
    // The order matters: get() would block on a future that is not ready. A message still queued
    // makes this false and is used up by the check, so drain the channel first.
    return f.wait_for(5s) == std::future_status::ready && !f.get().has_value();
}

std::string bytes_of(const SessionInput& in) {
    // A message of another kind makes std::get throw, which fails the test that expected data.
    const auto& b = std::get<SessionInput::Data>(in.kind).bytes;
    return std::string(b.begin(), b.end());
}

SessionInput data(std::string_view text) { return SessionInput{SessionInput::Data{{text.begin(), text.end()}}}; }

TEST(SessionChannel, DeliversWhatWasSentBeforeTheLastHandleWentThenEnds) {
    Runtime rt(2, 1);
    auto [handle, rx] = make_session_channel();
    SessionHandle copy = handle;
    EXPECT_TRUE(handle.send(data("a")));
    EXPECT_TRUE(copy.send(SessionInput{SessionInput::Resize{0, 0}}));
    // Overwriting the handle drops one sender and the block below destroys the other. Both
    // messages are still queued at that point, so the end may only show after them.
    handle = SessionHandle();
    { SessionHandle gone = std::move(copy); }
    auto first = next_input(rt, rx);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytes_of(*first), "a");
    auto second = next_input(rt, rx);
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<SessionInput::Resize>(second->kind));
    EXPECT_TRUE(channel_closed(rt, rx));
}

TEST(SessionChannel, WakesAWaitingReceiverAndFailsSendsOnceItHasGone) {
    Runtime rt(2, 1);
    auto [handle, rx] = make_session_channel();
    auto pending = asio::co_spawn(rt.io(), rx.recv(), asio::use_future);
    // Gives the receive time to suspend on the empty channel. Were it slower than this, the
    // message would simply be found queued and the test would still pass.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(handle.send(data("late")));
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(bytes_of(*pending.get()), "late");
    { SessionInputReceiver gone = std::move(rx); }
    EXPECT_FALSE(handle.send(data("x")));
    // A handle that never had a channel reports a failed send too, so callers need no separate
    // check.
    EXPECT_FALSE(SessionHandle().send(data("x")));
}

TEST(SessionChannel, AWaitingReceiveCanBeCancelled) {
    Runtime rt(1, 1);
    auto [handle, rx] = make_session_channel();
    asio::cancellation_signal cancel;
    std::promise<std::string> outcome;
    // co_spawn passes the slot bound to the completion handler on to the coroutine. A cancelled
    // receive completes with an exception, a normal one with a null exception_ptr.
    asio::co_spawn(rt.io(), rx.recv(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<SessionInput>) {
                       outcome.set_value(e ? "aborted" : "value");
                   }));
    std::this_thread::sleep_for(20ms);
    // A cancellation signal is not thread-safe, so it is emitted on the io context that runs the
    // receive, not from the test thread.
    asio::post(rt.io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "aborted");
    // The channel itself is unharmed.
    EXPECT_TRUE(handle.send(data("after")));
    // The cancelled receive must not swallow the next message or leave the receiver unusable.
    EXPECT_EQ(bytes_of(*next_input(rt, rx)), "after");
}

TEST(SessionManager, AnIdThatEndedBeforeItsRegistrationIsNeverRegistered) {
    Runtime rt(2, 1);
    SessionManager m;
    auto [handle, rx] = make_session_channel();
    m.remove("early");
    EXPECT_TRUE(m.ended_early("early"));
    // The insert uses up the early mark: it drops the handle instead of storing it, and the id is
    // then no longer remembered as ended.
    m.insert("early", std::move(handle));
    EXPECT_FALSE(m.contains("early"));
    EXPECT_FALSE(m.ended_early("early"));
    EXPECT_TRUE(channel_closed(rt, rx)); // the input loop ends
}

TEST(SessionManager, ASecondInsertReplacesAndClosesTheFirstChannel) {
    Runtime rt(2, 1);
    SessionManager m;
    auto [h1, rx1] = make_session_channel();
    auto [h2, rx2] = make_session_channel();
    m.insert("s", std::move(h1));
    // The manager held the only handle of the first channel, so replacing the entry is what closes
    // rx1.
    m.insert("s", std::move(h2));
    EXPECT_TRUE(channel_closed(rt, rx1));
    EXPECT_EQ(m.send("s", data("x")), SessionManager::SendOutcome::Sent);
    EXPECT_EQ(bytes_of(*next_input(rt, rx2)), "x");
    m.remove("s");
    EXPECT_FALSE(m.contains("s"));
    // Only an id that was not registered when removed counts as ended early. This one was
    // registered.
    EXPECT_FALSE(m.ended_early("s"));
    EXPECT_TRUE(channel_closed(rt, rx2));
}

TEST(SessionManager, RemembersTheNewest256EarlyEndsEachOnce) {
    SessionManager m;
    m.remove("first");
    m.remove("first"); // once in the order queue, not twice
    for (int i = 0; i < 255; ++i) m.remove(fmt::format("id-{}", i));
    // "first" and id-0 to id-254 make exactly 256 ids. Had the repeated remove queued "first"
    // twice, there would be 257 entries and it could already be gone.
    EXPECT_TRUE(m.ended_early("first"));
    m.remove("id-255"); // the 257th distinct id pushes the oldest out
    EXPECT_FALSE(m.ended_early("first"));
    EXPECT_TRUE(m.ended_early("id-0"));
    EXPECT_TRUE(m.ended_early("id-255"));

    auto [h, rx] = make_session_channel();
    // A forgotten id registers like a new one, while id-0 below is still remembered and is
    // refused. The handle is copied, as both inserts use it.
    m.insert("first", h);
    EXPECT_TRUE(m.contains("first"));
    m.insert("id-0", h);
    EXPECT_FALSE(m.contains("id-0"));
}

TEST(SessionManager, RemoveAfterADisconnectOnlyRemembersTheId) {
    SessionManager m;
    auto [h, rx] = make_session_channel();
    m.insert("s", std::move(h));
    // take removes the entry and hands it out, so a second take finds nothing and the later remove
    // meets an unregistered id. Remembered ids do not count in size().
    ASSERT_TRUE(m.take("s"));
    EXPECT_FALSE(m.take("s"));
    m.remove("s");
    EXPECT_TRUE(m.ended_early("s"));
    EXPECT_EQ(m.size(), 0u);
}

TEST(SessionEvents, PayloadsCarryTheIdAndStandardPaddedBase64) {
    // 0xfb is 11111011, which splits into 111110 (62, '+') and 110000 (48, 'w') plus two pads. The
    // URL-safe alphabet would give '-' here, so the byte tells the two apart.
    const std::uint8_t one[] = {0xfb};
    const std::uint8_t three[] = {'a', 'b', 'c'};
    const Json p1 = ssh_data_payload("id-1", one);
    EXPECT_EQ(p1, (Json{{"sessionId", "id-1"}, {"b64", "+w=="}}));
    EXPECT_EQ(p1.dump(), R"({"sessionId":"id-1","b64":"+w=="})"); // the page's text, in declared order
    EXPECT_EQ(ssh_data_payload("id-1", three)["b64"], "YWJj");
    EXPECT_EQ(ssh_closed_payload("id-2", "eof"), (Json{{"sessionId", "id-2"}, {"reason", "eof"}}));

    TestApp t;
    // The id is in no registry, yet both events must reach the sink, in the order they were
    // emitted.
    emit_ssh_data(t.app.events(), "never-registered", three);
    emit_ssh_closed(t.app.events(), "never-registered", "closed");
    const auto events = t.sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "ssh-data");
    EXPECT_EQ(events[1].name, "ssh-closed");
    EXPECT_EQ(events[1].payload["reason"], "closed");
}

// The session commands against a registered channel that the test reads itself.
class SessionCommands : public ::testing::Test {
protected:
    TestApp<> t;
    // Refers into t, so t has to stay declared before it.
    SessionManager& manager = t.app.state<SessionManager>();
    // Optional so that a test can destroy the receiver early, as an input loop that ends would.
    std::optional<SessionInputReceiver> rx;

    void SetUp() override {
        auto [handle, receiver] = make_session_channel();
        rx.emplace(std::move(receiver));
        // The manager gets the only handle, so removing the entry later also ends the channel.
        manager.insert("s1", std::move(handle));
    }
};

TEST_F(SessionCommands, SendDecodesStrictBase64BeforeLookingAnythingUp) {
    // In turn: missing padding, data after a pad, a space, leftover bits that are not zero, and
    // characters outside the alphabet. 'R' is 010001, and its last four bits should be zero, as
    // they are in "YQ==".
    for (const char* bad : {"abc", "ab=c", "a b=", "YR==", "!!!!"}) {
        auto r = t.call("ssh_send", {{"sessionId", "s1"}, {"b64", bad}});
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("bad base64: ")) << r.error();
        // An unknown id still gets the base64 error, which shows that decoding comes before the
        // lookup.
        auto unknown = t.call("ssh_send", {{"sessionId", "nobody"}, {"b64", bad}});
        EXPECT_TRUE(unknown.error().starts_with("bad base64: ")) << bad;
    }
    EXPECT_FALSE(rx->try_recv());

    EXPECT_EQ(t.call("ssh_send", {{"sessionId", "s1"}, {"b64", ""}}), Json(nullptr));
    auto empty = next_input(t.runtime, *rx);
    ASSERT_TRUE(empty);
    EXPECT_EQ(bytes_of(*empty), "");
}

TEST_F(SessionCommands, KeystrokesKeepTheirOrderAcrossManyCalls) {
    std::vector<std::future<Result<Json>>> answers;
    constexpr int kCalls = 500;
    std::vector<std::shared_ptr<std::promise<Result<Json>>>> promises;
    for (int i = 0; i < kCalls; ++i) {
        // A promise can only be moved. Sharing it lets the callback be copied and keeps the
        // promise alive until the answer comes.
        auto p = std::make_shared<std::promise<Result<Json>>>();
        answers.push_back(p->get_future());
        dispatch(t.app, Invocation{"ssh_send", {{"sessionId", "s1"}, {"b64", base64_encode(fmt::format("{:04}", i))}}, "main",
                                   Responder([p](Result<Json> r) { p->set_value(std::move(r)); })});
    }
    // Reading starts only after all 500 answers, so the channel has to hold every message without
    // a reader.
    for (auto& a : answers) EXPECT_EQ(a.get(), Json(nullptr));
    for (int i = 0; i < kCalls; ++i) {
        auto in = next_input(t.runtime, *rx);
        ASSERT_TRUE(in);
        // The padded numbers run from 0000 to 0499, so a lost, doubled or swapped message shows at
        // the first index it affects.
        ASSERT_EQ(bytes_of(*in), fmt::format("{:04}", i));
    }
}

TEST_F(SessionCommands, ResizeIsPassedOnUnchanged) {
    EXPECT_EQ(t.call("ssh_resize", {{"sessionId", "s1"}, {"cols", 0}, {"rows", 0}}), Json(nullptr));
    // 65616 is 65536 + 80, so a cut to 16 bits would arrive as 80. The row count is the largest
    // unsigned 32-bit value.
    EXPECT_EQ(t.call("ssh_resize", {{"sessionId", "s1"}, {"cols", 65616}, {"rows", 4294967295u}}), Json(nullptr));
    auto a = std::get<SessionInput::Resize>(next_input(t.runtime, *rx)->kind);
    auto b = std::get<SessionInput::Resize>(next_input(t.runtime, *rx)->kind);
    EXPECT_EQ(a.cols, 0u);
    EXPECT_EQ(a.rows, 0u);
    EXPECT_EQ(b.cols, 65616u);
    EXPECT_EQ(b.rows, 4294967295u);
}

TEST_F(SessionCommands, UnknownAndClosedSessionsAnswerWithTheirErrors) {
    EXPECT_EQ(t.call("ssh_send", {{"sessionId", "nobody"}, {"b64", "YQ=="}}).error(), "no such session");
    EXPECT_EQ(t.call("ssh_resize", {{"sessionId", "nobody"}, {"cols", 1}, {"rows", 1}}).error(), "no such session");
    // Disconnecting an unknown session is a success, unlike sending to it or resizing it.
    EXPECT_EQ(t.call("ssh_disconnect", {{"sessionId", "nobody"}}), Json(nullptr));

    rx.reset(); // the input loop has released its receiver, the entry is still there
    EXPECT_EQ(t.call("ssh_send", {{"sessionId", "s1"}, {"b64", "YQ=="}}).error(), "session closed");
    EXPECT_EQ(t.call("ssh_resize", {{"sessionId", "s1"}, {"cols", 1}, {"rows", 1}}).error(), "session closed");
}

TEST_F(SessionCommands, DisconnectUnregistersAndSendsClose) {
    EXPECT_EQ(t.call("ssh_disconnect", {{"sessionId", "s1"}}), Json(nullptr));
    EXPECT_FALSE(manager.contains("s1"));
    // The entry has already gone, but Close was sent through its handle first. With that handle
    // dropped, the channel then ends.
    auto close = next_input(t.runtime, *rx);
    ASSERT_TRUE(close);
    EXPECT_TRUE(std::holds_alternative<SessionInput::Close>(close->kind));
    EXPECT_TRUE(channel_closed(t.runtime, *rx));
    EXPECT_EQ(t.call("ssh_disconnect", {{"sessionId", "s1"}}), Json(nullptr));
    EXPECT_EQ(t.call("ssh_send", {{"sessionId", "s1"}, {"b64", "YQ=="}}).error(), "no such session");
}

} // namespace
} // namespace ql::test
