// The connection's loop thread and the coroutines that hand it work.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

#include "core/fatal.h"
#include "core/runtime.h"
#include "ssh/ssh_connection.h"

namespace ql::test {
namespace {

// A caller resumes on another worker as soon as its job has answered, possibly while the worker
// that queued the job is still inside the hand-over; dropping the connection right then must be
// safe. Several callers at once on a runtime of several workers make that overlap frequent
// (under the sanitizers every overlap is a reported use after free, without them a crash).
TEST(SshConnectionLoop, ACallerMayDropTheConnectionTheMomentItsJobAnswers) {
    Runtime runtime{4, 1};
    auto round = []() -> Task<int> {
        int answered = 0;
        for (int i = 0; i < 1500; ++i) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) co_return -1;
            auto conn = SshConnection::over_socket(Fd(pair[0]));
            std::function<int(LoopContext&)> job = [](LoopContext&) { return 1; };
            auto asking = conn->call<int>(std::move(job));
            auto value = co_await std::move(asking);
            conn.reset(); // closes pair[0], which the connection took
            ::close(pair[1]);
            if (value) answered += *value;
        }
        co_return answered;
    };
    std::vector<std::future<int>> callers;
    for (int c = 0; c < 6; ++c) callers.push_back(asio::co_spawn(runtime.io(), round(), asio::use_future));
    for (auto& caller : callers) EXPECT_EQ(caller.get(), 1500);
}

// Gets the loop's context from a job (where a loop-only call passes) and makes the same call from
// this thread.
void call_poll_within_off_the_loop() {
    Runtime runtime{1, 1};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::exit(1);
    auto conn = SshConnection::over_socket(Fd(pair[0]));
    std::function<LoopContext*(LoopContext&)> job = [](LoopContext& ctx) {
        ctx.poll_within(std::chrono::milliseconds(1));
        return &ctx;
    };
    auto ctx = asio::co_spawn(runtime.io(), conn->call<LoopContext*>(std::move(job)), asio::use_future).get();
    if (!ctx) std::exit(2);
    (*ctx)->poll_within(std::chrono::milliseconds(1));
    std::exit(0);
}

// Loop-only calls are checked in the tests' builds: on the loop they pass, from any other thread
// they end the process naming the call.
TEST(SshConnectionLoopDeathTest, ALoopOnlyCallOffTheLoopThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(call_poll_within_off_the_loop(), ::testing::ExitedWithCode(kFatalExitCode),
                "off its loop thread: poll_within");
}

} // namespace
} // namespace ql::test
