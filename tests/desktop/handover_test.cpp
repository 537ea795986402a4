#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/handover.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

using namespace std::chrono_literals;

TEST(HandOverFrames, RoundTripKeepsEveryByte) {
    HandOver m{"/home/u/dir|with|bars", {"/usr/bin/quorlane", "--cwd", "a|b", "", std::string("nul\0inside", 10), "ünï"}};
    auto back = decode_handover(encode_handover(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->cwd, m.cwd);
    EXPECT_EQ(back->args, m.args);
}

TEST(HandOverFrames, RefusesMalformedInput) {
    std::string good = encode_handover(HandOver{"/x", {"a", "bc"}});
    EXPECT_FALSE(decode_handover(""));
    EXPECT_FALSE(decode_handover(std::string("\0\0\0\0", 4)));          // no texts at all
    EXPECT_FALSE(decode_handover(good.substr(0, good.size() - 1)));      // cut short
    EXPECT_FALSE(decode_handover(good + "x"));                           // trailing bytes
    EXPECT_FALSE(decode_handover(std::string("\xff\xff\xff\xff", 4)));   // absurd count
    EXPECT_FALSE(decode_handover(std::string("\0\0\0\1\xff\xff\xff\xff", 8))); // absurd length
}

class Recorder {
public:
    void add(HandOver m) {
        std::lock_guard lock(mutex_);
        got_.push_back(std::move(m));
        cv_.notify_all();
    }
    std::vector<HandOver> wait_for(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return got_.size() >= n; });
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<HandOver> got_;
};

TEST(SingleInstance, LaterLaunchHandsOverToTheRunningOne) {
    test::TempProfile profile;
    Recorder heard;
    SingleInstance first;
    auto role = first.start(profile.runtime_dir(), "com.example.test", HandOver{"/a", {"first"}},
                            [&](HandOver m) { heard.add(std::move(m)); });
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, SingleInstance::Role::Primary);
    struct stat st{};
    ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SingleInstance second;
    HandOver later{"/b", {"quorlane", "--cwd", "/srv/a|b c"}};
    auto second_role = second.start(profile.runtime_dir(), "com.example.test", later, nullptr);
    ASSERT_TRUE(second_role) << second_role.error();
    EXPECT_EQ(*second_role, SingleInstance::Role::HandedOver);
    auto got = heard.wait_for(1, 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cwd, "/b");
    EXPECT_EQ(got[0].args, later.args);

    // Once the first stops, the next launch runs the instance itself.
    first.stop();
    SingleInstance third;
    auto third_role = third.start(profile.runtime_dir(), "com.example.test", later, nullptr);
    ASSERT_TRUE(third_role);
    EXPECT_EQ(*third_role, SingleInstance::Role::Primary);
}

TEST(SingleInstance, AnUnreachableInstanceLetsTheLaunchGoOn) {
    test::TempProfile profile;
    // Someone holds the lock but nobody listens (an instance still starting or ending).
    auto lock = profile.runtime_dir() / "com.example.test-sim.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SingleInstance launch;
    auto role = launch.start(profile.runtime_dir(), "com.example.test", HandOver{"/", {}}, nullptr);
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, SingleInstance::Role::Further);
    ::close(fd);
}

TEST(SingleInstance, IgnoresPeersOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempProfile profile;
    Recorder heard;
    SingleInstance running;
    ASSERT_TRUE(running.start(profile.runtime_dir(), "com.example.test", HandOver{"/", {}},
                              [&](HandOver m) { heard.add(std::move(m)); }));
    // Loosen the modes as a careless setup might, so that only the peer check stands in the way.
    ::chmod(profile.root().c_str(), 0755);
    ::chmod(profile.runtime_dir().c_str(), 0755);
    ::chmod(running.socket_path().c_str(), 0666);

    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, running.socket_path().c_str(), sizeof addr.sun_path - 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
        std::string msg = encode_handover(HandOver{"/evil", {"quorlane", "--cwd", "/injected"}});
        // The running instance may hang up before we finish: that is a refusal too.
        if (::send(s, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size())) _exit(0);
        ::shutdown(s, SHUT_WR);
        char ack = 0;
        _exit(::read(s, &ack, 1) == 1 ? 6 : 0); // no acknowledgement may come back
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(heard.wait_for(1, 300ms).empty());
}

} // namespace
} // namespace ql
