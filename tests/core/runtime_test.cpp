/*
 * Runs small coroutines on a real Runtime and checks where blocking work executes, how its
 * exceptions come back, and how timeouts end. Each test spawns one coroutine, which reports
 * through a promise, and the test thread waits on the matching future. The wait is bounded to 10
 * seconds and asserted before get(), so a coroutine that never finishes fails the test instead of
 * hanging it.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "core/runtime.h"

namespace ql {
namespace {

using namespace std::chrono_literals;

using Hops = std::tuple<std::thread::id, std::thread::id, std::thread::id, std::string>;

Task<void> hop_to_pool(Runtime& rt, std::promise<Hops>& done) {
    const auto before = std::this_thread::get_id();
    std::string captured(1000, 'x'); // a capture with a destructor must survive the hops
    std::thread::id inside;
    auto work = [captured, &inside] {
        // Writes into the suspended coroutine's frame. That is sound because the coroutine reads
        // the value only after the await has finished.
        inside = std::this_thread::get_id();
        return captured + "!";
    };
    std::string out = co_await run_blocking(rt.blocking_pool(), std::move(work));
    done.set_value({before, inside, std::this_thread::get_id(), out});
}

Task<void> race_timeouts(std::promise<std::pair<bool, std::optional<int>>>& done) {
    // The lambda captures nothing, so its task does not depend on the closure object. 5 seconds
    // against a limit of 50 ms must give an empty optional; the next call swaps the proportions
    // and must keep its 7.
    auto slow = co_await with_timeout([]() -> Task<int> { co_await sleep_for(5s); co_return 1; }(), 50ms);
    auto fast = co_await with_timeout([]() -> Task<int> { co_return 7; }(), 5s);
    done.set_value({slow.has_value(), fast});
}

TEST(Runtime, BlockingWorkRunsOnThePoolAndResumesOnTheRuntime) {
    Runtime rt(2, 2);
    std::promise<Hops> done;
    rt.spawn(hop_to_pool(rt, done));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [before, inside, after, out] = f.get();
    // Only the pool thread is compared with the other two. The threads before and after the await
    // are not compared with each other, so resuming on a different runtime thread is accepted.
    EXPECT_NE(inside, before);
    EXPECT_NE(inside, after);
    EXPECT_EQ(out, std::string(1000, 'x') + "!");
}

// A work that returns a Result answers an escaping exception with the failed-task text; any
// other work's exception reaches the caller.
Task<void> failing_jobs(Runtime& rt, std::promise<std::pair<Result<int>, std::string>>& done) {
    // The declared return type selects the behaviour: Result<int> here turns the throw into an
    // error value, while the plain int below lets it escape from co_await.
    auto valued = [] () -> Result<int> { throw std::runtime_error("disk gone"); };
    auto valued_job = run_blocking(rt.blocking_pool(), std::move(valued));
    Result<int> answered = co_await std::move(valued_job);
    std::string rethrown;
    try {
        auto plain = []() -> int { throw std::runtime_error("no memory"); };
        auto plain_job = run_blocking(rt.blocking_pool(), std::move(plain));
        co_await std::move(plain_job);
    } catch (const std::exception& e) {
        rethrown = e.what();
    }
    done.set_value({std::move(answered), std::move(rethrown)});
}

TEST(Runtime, AnExceptionOfBlockingWorkIsAnErrorOrReachesTheCaller) {
    Runtime rt(2, 2);
    std::promise<std::pair<Result<int>, std::string>> done;
    rt.spawn(failing_jobs(rt, done));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [answered, rethrown] = f.get();
    ASSERT_FALSE(answered);
    // Only the start and end are checked, which leaves the part between them free to vary.
    EXPECT_TRUE(answered.error().starts_with("task ")) << answered.error();
    EXPECT_TRUE(answered.error().ends_with(" panicked with message disk gone")) << answered.error();
    EXPECT_EQ(rethrown, "no memory");
}

TEST(Runtime, TimeoutGivesUpOnSlowWorkAndKeepsFastResults) {
    Runtime rt(2, 1);
    std::promise<std::pair<bool, std::optional<int>>> done;
    rt.spawn(race_timeouts(done));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [slow, fast] = f.get();
    EXPECT_FALSE(slow);
    EXPECT_EQ(fast, 7);
}

} // namespace
} // namespace ql
