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
#include <cstdio>
#include <functional>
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

// A launch that is gone before the acknowledgement starts on its own: the running instance must
// not open its arguments as well.
TEST(SingleInstance, AHandOverWhoseAcknowledgementFailsIsNotActedOn) {
    test::TempProfile profile;
    Recorder heard;
    SingleInstance running;
    ASSERT_TRUE(running.start(profile.runtime_dir(), "com.example.test", HandOver{"/", {}},
                              [&](HandOver m) { heard.add(std::move(m)); }));
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, running.socket_path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string lost = encode_handover(HandOver{"/lost", {"quorlane"}});
    ASSERT_EQ(::send(s, lost.data(), lost.size(), MSG_NOSIGNAL), ssize_t(lost.size()));
    ::close(s);

    // The listener serves one peer after another: once the next launch is heard, the lost one was done.
    SingleInstance next;
    auto role = next.start(profile.runtime_dir(), "com.example.test", HandOver{"/next", {}}, nullptr);
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, SingleInstance::Role::HandedOver);
    auto got = heard.wait_for(1, 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cwd, "/next");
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

// Runs as another local user (nobody) in a child: what `work` returns is its exit status.
int as_other_user(const std::function<int()>& work) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
        _exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

struct Launch {
    SingleInstance::Role role;
    std::string said; // what it wrote for the user
};

Launch launch(const char* runtime_dir, const std::filesystem::path& tmp_base) {
    std::FILE* said = std::tmpfile();
    SingleInstance instance;
    const auto role = instance.start_or_go_alone("com.example.test", HandOver{"/", {}}, nullptr, said, runtime_dir, tmp_base);
    std::rewind(said);
    std::string text;
    for (int c; (c = std::fgetc(said)) != EOF;) text.push_back(char(c));
    std::fclose(said);
    return {role, text};
}

// Another user must not be able to keep the program from starting: whatever they put where the
// hand-over lives, the launch goes on alone and says why. (As root, who may enter any folder,
// only the owner checks stand in the way, which is what is tested.)
TEST(SingleInstance, AnUnsafePlaceCostsTheHandOverButNeverTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempProfile profile;
    ::chmod(profile.root().c_str(), 0755);
    const auto tmp = profile.root() / "tmp"; // shared like /tmp: sticky, anyone may create in it
    std::filesystem::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    const auto mine = tmp / ("quorlane-" + std::to_string(::getuid()));
    const std::string lock = "com.example.test-sim.lock";

    auto safe = launch(nullptr, tmp);
    EXPECT_EQ(safe.role, SingleInstance::Role::Primary);
    EXPECT_EQ(safe.said, "");
    std::filesystem::remove_all(mine);

    // Without XDG_RUNTIME_DIR: another user made the folder first.
    ASSERT_EQ(as_other_user([&] { return ::mkdir(mine.c_str(), 0700) == 0 ? 0 : 1; }), 0);
    auto taken = launch(nullptr, tmp);
    EXPECT_EQ(taken.role, SingleInstance::Role::Further);
    EXPECT_EQ(taken.said, "quorlane: starting without the hand-over to a running instance: " + mine.string() +
                              " is not a private folder of this user\n");
    std::filesystem::remove_all(mine);

    // A link in its place, to a folder of ours.
    std::filesystem::create_directories(profile.root() / "elsewhere");
    std::filesystem::create_symlink(profile.root() / "elsewhere", mine);
    EXPECT_EQ(launch(nullptr, tmp).role, SingleInstance::Role::Further);
    std::filesystem::remove(mine);

    // A lock planted in our own folder: another user's file, or a link.
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    test::write_file(mine / lock, "");
    ASSERT_EQ(::chown((mine / lock).c_str(), 65534, 65534), 0);
    auto planted = launch(nullptr, tmp);
    EXPECT_EQ(planted.role, SingleInstance::Role::Further);
    EXPECT_NE(planted.said.find((mine / lock).string() + " is not a lock file of this user"), std::string::npos)
        << planted.said;
    std::filesystem::remove(mine / lock);
    std::filesystem::create_symlink("/dev/null", mine / lock);
    auto linked = launch(nullptr, tmp);
    EXPECT_EQ(linked.role, SingleInstance::Role::Further);
    EXPECT_NE(linked.said.find("Too many levels of symbolic links"), std::string::npos) << linked.said;

    // A runtime folder that is not this user's own, or that others may write to.
    const auto run = profile.root() / "run-other";
    std::filesystem::create_directories(run);
    ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    EXPECT_EQ(launch(run.c_str(), tmp).role, SingleInstance::Role::Further);
    ASSERT_EQ(::chown(run.c_str(), ::getuid(), ::getgid()), 0);
    ::chmod(run.c_str(), 0777);
    EXPECT_EQ(launch(run.c_str(), tmp).role, SingleInstance::Role::Further);
    ::chmod(run.c_str(), 0700);
    EXPECT_EQ(launch(run.c_str(), tmp).role, SingleInstance::Role::Primary);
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
