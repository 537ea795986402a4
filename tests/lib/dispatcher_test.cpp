/*
 * Checks the way from an Invocation to its answer: the name is looked up, the arguments are read
 * against the command's list, the body runs as its mode says, and a Responder delivers one result.
 * Some tests send real commands through dispatch() with the fixture's helpers. Others hand
 * run_command() a Command with a real argument list but a probe body, so they see what reached the
 * body without running the real one. Probe bodies report through g_probe, which a test must set
 * before it runs such a command.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "support/recording_sink.h"
#include "lib/app.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "support/test_app.h"

namespace ql {
namespace {

using namespace std::chrono_literals;

using test::InlineMainThread;

// Shared between the waiting test and the Responder's callback. `count` lets only the first reply
// reach the promise, because a second set_value would throw.
struct Answer {
    std::promise<Result<Json>> promise;
    std::atomic<int> count{0};
};

class DispatcherTest : public testing::Test {
protected:
    Runtime runtime;
    RecordingSink sink;
    InlineMainThread main;
    // Declared last because it is built from the three members above; it is therefore also
    // destroyed before them.
    App app{runtime, sink, main};

    // Dispatches and returns the future answer; counts answers.
    std::future<Result<Json>> call(const std::string& name, Json args, std::shared_ptr<Answer> a = nullptr) {
        if (!a) a = std::make_shared<Answer>();
        auto f = a->promise.get_future();
        // The callback holds its own shared_ptr, so the promise outlives this function however
        // late the answer comes.
        dispatch(app, Invocation{name, std::move(args), "main", Responder([a](Result<Json> r) {
                                     if (a->count++ == 0) a->promise.set_value(std::move(r));
                                 })});
        return f;
    }
    // Serves every mode: a sync command has already filled the future when the wait begins, an
    // async one fills it during the wait.
    Result<Json> call_now(const std::string& name, Json args) {
        auto f = call(name, std::move(args));
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready) << name;
        return f.get();
    }
};

TEST_F(DispatcherTest, TableHasTheFiftyTwoCommandsWithTheirModes) {
    int sync = 0, async = 0, blocking = 0;
    // The two counters split the table by kind of body: `sync` takes Sync and Blocking, `async`
    // takes Async and Ordered. So the 27 include the 13 blocking ones, and 27 + 25 gives the 52.
    for (const auto& c : command_table()) {
        (c.mode == RunMode::Sync || c.mode == RunMode::Blocking ? sync : async)++;
        if (c.mode == RunMode::Blocking) {
            ++blocking;
            EXPECT_NE(c.sync, nullptr) << c.name; // a sync body, only run elsewhere
        }
    }
    EXPECT_EQ(sync, 27);
    EXPECT_EQ(async, 25);
    // Those that wait on the keyring or a disk flush never run on the main thread.
    for (auto name : {"load_config", "delete_server", "save_folders", "save_server_order", "set_secret", "forget_host_key",
                      "save_text_file", "save_server", "save_snippets", "save_settings", "import_ssh_config",
                      "copy_secret", "has_secret"})
        EXPECT_EQ(find_command(name)->mode, RunMode::Blocking) << name;
    // The list above has 13 names, so this count proves it complete. A command that becomes
    // Blocking has to be added to the list and to this number.
    EXPECT_EQ(blocking, 13);
}

TEST_F(DispatcherTest, NamesAreExactAndCaseSensitive) {
    for (const char* name : {"Load_config", "load_config ", " load_config", "LOAD_CONFIG", "", "load_confi", "nope"}) {
        auto r = call_now(name, Json::object());
        ASSERT_FALSE(r) << name;
        // The name is echoed unchanged, spaces included; the empty name leaves two spaces in a row
        // in the message.
        EXPECT_EQ(r.error(), std::string("command ") + name + " not found");
    }
    EXPECT_NE(find_command("load_config"), nullptr);
}

TEST_F(DispatcherTest, FirstBadArgumentRejectsTheCall) {
    // The last two cases fix the order: host and port are both wrong, yet only host is reported,
    // as it is read first. 70000 is an integer but above the u16 maximum of 65535, so it is an
    // invalid value, while 1.5 is an invalid type.
    const std::pair<Json, std::string> forget_cases[] = {
        {{{"host", "h"}, {"port", 70000}},
         "invalid args `port` for command `forget_host_key`: invalid value: integer `70000`, expected u16"},
        {{{"host", "h"}, {"port", -1}},
         "invalid args `port` for command `forget_host_key`: invalid value: integer `-1`, expected u16"},
        {{{"host", "h"}, {"port", 1.5}},
         "invalid args `port` for command `forget_host_key`: invalid type: floating point `1.5`, expected u16"},
        {{{"port", "x"}},
         "invalid args `host` for command `forget_host_key`: command forget_host_key missing required key host"},
        {{{"host", 5}, {"port", -1}},
         "invalid args `host` for command `forget_host_key`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& [args, text] : forget_cases) {
        auto r = call_now("forget_host_key", args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
    }
    auto r = call_now("set_secret", {{"serverId", "a"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `secret` for command `set_secret`: command set_secret missing required key secret");
    // Async commands reject from within their task.
    r = call_now("ssh_resize", {{"sessionId", "s"}, {"cols", 80}, {"rows", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `rows` for command `ssh_resize`: invalid type: boolean `true`, expected u32");
}

// A command shaped like a real one, with a body that records what reached it.
struct Probe {
    std::mutex mutex;
    std::vector<std::string> seen;
    // Set by the test once run_command has returned, and read from worker threads, hence atomic.
    std::atomic<bool> dispatcher_returned{false};
    std::atomic<bool> answered_before_return{false};
};
// The probe bodies are free functions without captures, so they find the running test's Probe
// here. It points at a local of that test, so the test must wait for its calls before it ends.
Probe* g_probe = nullptr;

Result<Json> probe_sync(const Args& args, App&) {
    std::lock_guard lock(g_probe->mutex);
    // The outer result is dereferenced unchecked, so tests may pass serverId only as a string,
    // null or not at all.
    g_probe->seen.push_back(args.optional_text("serverId")->value_or("<absent>"));
    return Json(nullptr);
}

// Takes args by value because the task can run after the caller's Invocation is gone; a reference
// would dangle.
Task<Result<Json>> probe_async(Args args, App&) {
    // The text is recorded as it came and never decoded, which lets the ordering test send plain
    // numbers as b64.
    auto b64 = *args.text("b64");
    std::lock_guard lock(g_probe->mutex);
    g_probe->seen.push_back(b64);
    co_return Json(g_probe->dispatcher_returned.load());
}

TEST_F(DispatcherTest, BodyRunsOnlyAfterEveryArgumentReads) {
    Probe probe;
    g_probe = &probe;
    // Pairs the table's own argument list with the probe body, so the real argument rules apply
    // but no host key is touched. Sync mode means the outcome can be read as soon as run_command
    // returns.
    const Command forget{"forget_host_key", RunMode::Sync, find_command("forget_host_key")->args, probe_sync, nullptr};
    Invocation bad{"forget_host_key", {{"host", "h"}, {"port", 70000}, {"manager", 1}}, "main",
                   Responder([](Result<Json>) {})};
    run_command(app, forget, bad);
    Invocation good{"forget_host_key", {{"host", "h"}, {"port", 22}, {"manager", 1}}, "main",
                    Responder([](Result<Json>) {})};
    run_command(app, forget, good);
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.seen.size(), 1u); // only the good call, its extra key ignored
}

TEST_F(DispatcherTest, OptionalTextNullAndAbsentAreAlike) {
    Probe probe;
    g_probe = &probe;
    const Command upload{"upload_clipboard_image", RunMode::Sync, find_command("upload_clipboard_image")->args,
                         probe_sync, nullptr};
    // Absent, null and "s1" in turn; the first two must look the same to the body.
    for (Json args : {Json::object(), Json{{"serverId", nullptr}}, Json{{"serverId", "s1"}}}) {
        Invocation call{"upload_clipboard_image", args, "main", Responder([](Result<Json>) {})};
        run_command(app, upload, call);
    }
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"<absent>", "<absent>", "s1"}));
}

TEST_F(DispatcherTest, SyncAnswersBeforeReturningAsyncAfter) {
    Probe probe;
    g_probe = &probe;
    // The name need not be in the table, since run_command is given the Command itself and looks
    // nothing up.
    const Command sync_cmd{"x", RunMode::Sync, {}, probe_sync, nullptr};
    // A plain bool is enough: the sync answer must come on this thread before run_command returns.
    bool answered = false;
    Invocation s{"x", Json::object(), "main", Responder([&](Result<Json>) { answered = true; })};
    run_command(app, sync_cmd, s);
    EXPECT_TRUE(answered);

    const Command async_cmd{"ssh_send", RunMode::Async, find_command("ssh_send")->args, nullptr, probe_async};
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    std::mutex gate;
    std::unique_lock hold(gate); // workers cannot finish the task before we mark the return
    Invocation a{"ssh_send", {{"sessionId", "s"}, {"b64", "AA=="}}, "main", Responder([&](Result<Json> r) {
                     std::lock_guard wait(gate);
                     // Whether the dispatcher had returned when the answer came.
                     p.set_value(r ? Result<Json>(Json(probe.dispatcher_returned.load())) : r);
                 })};
    run_command(app, async_cmd, a);
    probe.dispatcher_returned = true;
    hold.unlock();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(true));
}

TEST_F(DispatcherTest, OrderedCommandsKeepArrivalOrderAndAnswerOnce) {
    Probe probe;
    g_probe = &probe;
    // Each call records its index from inside the task, so `seen` shows the order in which the
    // bodies ran, not the order of the answers.
    const Command send{"ssh_send", RunMode::Ordered, find_command("ssh_send")->args, nullptr, probe_async};
    constexpr int kCalls = 3000;
    std::atomic<int> answers{0};
    std::promise<void> all;
    for (int i = 0; i < kCalls; ++i) {
        Invocation call{"ssh_send", {{"sessionId", "s"}, {"b64", std::to_string(i)}}, "main",
                        Responder([&](Result<Json>) {
                            // Equality holds for one answer only, so the promise is set once even
                            // if a surplus answer pushes the count to 3001.
                            if (++answers == kCalls) all.set_value();
                        })};
        run_command(app, send, call);
    }
    ASSERT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
    // Leaves time for a surplus answer to arrive before the count is read again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answers.load(), kCalls);
    std::lock_guard lock(probe.mutex);
    ASSERT_EQ(probe.seen.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(probe.seen[i], std::to_string(i));
}

// Off the calling thread, answered after the dispatcher returned, and in arrival order with
// the argument errors of the sync commands.
TEST_F(DispatcherTest, BlockingCommandsRunOffTheCallerInArrivalOrder) {
    Probe probe;
    g_probe = &probe;
    // Blocking mode with a sync body: the same function as in the Sync tests, run on another
    // thread.
    const Command forget{"forget_host_key", RunMode::Blocking, find_command("forget_host_key")->args, probe_sync, nullptr};
    constexpr int kCalls = 200;
    std::mutex mutex;
    std::vector<std::string> answers;
    std::atomic<int> on_caller{0};
    std::promise<void> all;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < kCalls; ++i) {
        // Every tenth call, 3, 13, up to 193, has a bad port. Those 20 rejections must keep their
        // place among the good answers instead of overtaking them.
        Json args = i % 10 == 3 ? Json{{"host", "h"}, {"port", -1}} : Json{{"host", "h"}, {"port", 22}, {"serverId", std::to_string(i)}};
        // `i` is captured by value because the answer may come after the loop has moved on;
        // everything else is shared by reference and outlives the wait below.
        Invocation call{"forget_host_key", args, "main", Responder([&, i](Result<Json> r) {
                            if (std::this_thread::get_id() == caller) ++on_caller;
                            std::lock_guard lock(mutex);
                            answers.push_back(r ? std::to_string(i) : r.error().text());
                            // Checked under the mutex, so exactly one answer sees the size reach
                            // 200.
                            if (answers.size() == kCalls) all.set_value();
                        })};
        run_command(app, forget, call);
    }
    ASSERT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(on_caller, 0);
    std::lock_guard lock(mutex);
    for (int i = 0; i < kCalls; ++i)
        EXPECT_EQ(answers[i], i % 10 == 3 ? "invalid args `port` for command `forget_host_key`: invalid value: integer `-1`, expected u16"
                                          : std::to_string(i));
}

// Asking the App for a state no one placed is a broken invariant; the message names the type.
struct NeverPlaced {};
TEST_F(DispatcherTest, MissingStateNamesItsType) {
    // This style runs the test binary afresh for the child process, since a bare fork would not
    // carry over the other threads of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(app.state<NeverPlaced>(), testing::ExitedWithCode(kFatalExitCode),
                "state not managed for type ql::\\(anonymous namespace\\)::NeverPlaced");
}

TEST(Responder, AnswersExactlyOnceEvenWhenDropped) {
    std::vector<Result<Json>> got;
    {
        Responder r([&](Result<Json> v) { got.push_back(std::move(v)); });
        // Copies share one answer: replying through `copy` uses it up for `r` as well, so the
        // later reject returns false and delivers nothing.
        Responder copy = r;
        EXPECT_TRUE(copy.reply(Json(1)));
        EXPECT_FALSE(r.reject("late"));
    }
    // Both copies are destroyed by now, and neither added an answer, because one had already been
    // given.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(*got[0], Json(1));
    got.clear();
    { Responder dropped([&](Result<Json> v) { got.push_back(std::move(v)); }); }
    // A Responder destroyed unanswered delivers an error itself, so a caller is not left waiting
    // when a command drops its call.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0]);
}

} // namespace
} // namespace ql
