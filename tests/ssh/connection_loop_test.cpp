// The connection's loop thread and the coroutines that hand it work.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <vector>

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
            auto conn = SshConnection::over_socket(pair[0]);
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

} // namespace
} // namespace ql::test
