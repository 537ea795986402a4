#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fs/config_location.h"
#include "fs/config_lock.h"
#include "fs/text_file.h"
#include "fs/write_atomic.h"
#include "headless_fixture.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::StoreHeadless;
using test::TempProfile;
using test::write_file;

TEST(AtomicTempPath, ReplacesTheExtensionWithAUniqueTmp) {
    const std::pair<const char*, const char*> cases[] = {
        {"/d/servers.toml", "/d/servers.u1.tmp"},
        {"/d/known_hosts", "/d/known_hosts.u1.tmp"},
        {"/d/.hidden", "/d/.hidden.u1.tmp"},
        {"/d/a.b.c", "/d/a.b.u1.tmp"},
        {"rel", "rel.u1.tmp"},
    };
    for (auto [target, temp] : cases) EXPECT_EQ(atomic_temp_path(target, "u1"), fs::path(temp)) << target;
}

// The folder's files apart from the given ones.
std::vector<std::string> others_in(const fs::path& folder, std::vector<std::string> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (std::find(known.begin(), known.end(), e.path().filename().string()) == known.end())
            out.push_back(e.path().filename().string());
    return out;
}

TEST(WriteAtomic, WritesExactBytesAndLeavesNoTemporaryFile) {
    TempProfile p;
    const fs::path dir = p.root() / "w";
    fs::create_directories(dir);
    for (fs::path target : {dir / "servers.toml", dir / "known_hosts"}) {
        ASSERT_TRUE(write_atomic(target, std::string("a\0b\n", 4)));
        EXPECT_EQ(read_file(target), std::string("a\0b\n", 4));
        ASSERT_TRUE(write_atomic(target, ""));
        EXPECT_TRUE(fs::exists(target));
        EXPECT_EQ(fs::file_size(target), 0u);
    }
    EXPECT_EQ(others_in(dir, {"servers.toml", "known_hosts"}), std::vector<std::string>{});

    // A file with the old fixed temporary name is someone else's: it is never touched.
    write_file(dir / "servers.tmp", "another target");
    fs::permissions(dir / "servers.toml", fs::perms(0640));
    ASSERT_TRUE(write_atomic(dir / "servers.toml", "new"));
    EXPECT_EQ(read_file(dir / "servers.tmp"), "another target");
    EXPECT_EQ(read_file(dir / "servers.toml"), "new");
    EXPECT_EQ(fs::status(dir / "servers.toml").permissions(), fs::perms(0640)); // the mode carries over
}

TEST(WriteAtomic, FailuresNameTheRightPathKeepTheTargetAndRemoveTheTemporaryFile) {
    TempProfile p;
    // The folder does not exist: creating the temporary file fails.
    auto missing = p.root() / "nope" / "servers.toml";
    auto r = write_atomic(missing, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::regex_match(r.error(), std::regex("write " + (p.root() / "nope").string() +
                                                       R"(/servers\.[0-9a-f]{16}\.tmp: No such file or directory \(os error 2\))")))
        << r.error();

    // The target is a non-empty folder: the replace fails and nothing is left behind.
    const fs::path dir = p.root() / "r";
    auto target = dir / "servers.toml";
    write_file(target / "inside", "old");
    r = write_atomic(target, "complete new content");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("replace " + target.string() + ": ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(target / "inside"), "old");
    EXPECT_EQ(others_in(dir, {"servers.toml"}), std::vector<std::string>{});
}

// A writer killed at any moment leaves the target holding one complete version, never a mixture.
TEST(WriteAtomic, KilledWriterNeverLeavesAPartialFile) {
    TempProfile p;
    const auto target = p.root() / "servers.toml";
    const std::string a(256 * 1024, 'a'), b(300 * 1024, 'b');
    ASSERT_TRUE(write_atomic(target, a));
    std::mt19937 rng(42);
    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                if (!write_atomic(target, i % 2 ? a : b)) _exit(3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 20000)(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";
        const std::string now = read_file(target);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}

// What a save killed midway leaves beside servers.toml and known_hosts goes when the program
// starts; files of any other name or kind, and the other writers' temporaries, stay.
TEST(WriteAtomic, LeftoversOfKilledSavesGoAtTheNextStart) {
    StoreHeadless s;
    ASSERT_TRUE(s.call("load_config").ok);
    const fs::path dir = s.config_folder();
    const std::vector<std::string> leftovers{"servers.0123456789abcdef.tmp", "known_hosts.fedcba9876543210.tmp"};
    const std::vector<std::string> others{
        "servers.0123456789ABCDEF.tmp", // not our tag's form
        "servers.0123456789abcde.tmp",  // one digit short
        "servers.backup.tmp",
        "servers.toml.0123456789abcdef.tmp",
        ".servers.toml.0123456789abcdef.tmp", // a text file's draft of the editor
        "servers.aaaaaaaaaaaaaaaa.tmp",       // a link of that form: not a file of ours
    };
    for (const auto& name : leftovers) write_file(dir / name, "half a save");
    for (const auto& name : others) {
        if (name == "servers.aaaaaaaaaaaaaaaa.tmp") fs::create_symlink(dir / "servers.toml", dir / name);
        else write_file(dir / name, "someone else's");
    }
    s.client->finish();

    auto env = s.profile.env();
    for (auto& [k, v] : test::shared_keyring().env()) env[k] = v;
    s.client = std::make_unique<test::HeadlessClient>(env);
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(dir / leftovers[0]) && !fs::exists(dir / leftovers[1]); }, std::chrono::seconds(60)));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
}

TEST(ReadTextFile, TellsMissingApartFromUnreadable) {
    TempProfile p;
    auto r = read_text_file(p.root() / "missing");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());

    write_file(p.root() / "bad", "\xff\xfe" "a\0" "b\0");
    r = read_text_file(p.root() / "bad");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");

    fs::create_directories(p.root() / "dir");
    r = read_text_file(p.root() / "dir");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");

    // Not "does not exist": a path through a file.
    write_file(p.root() / "file", "x");
    r = read_text_file(p.root() / "file" / "child");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(ReadTextFile, OnlyRegularFilesUpToTheLimitAndNeverWaits) {
    TempProfile p;
    const auto fifo = p.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", p.root() / "zero");
    fs::create_symlink(fifo, p.root() / "to_fifo");
    write_file(p.root() / "real", "a = 1\n");
    fs::create_symlink(p.root() / "real", p.root() / "to_real");
    write_file(p.root() / "at_limit", std::string(kTextFileLimit, 'x'));
    write_file(p.root() / "over_limit", std::string(kTextFileLimit + 1, 'x'));
    const struct {
        const char* name;
        std::optional<std::string> error; // nullopt: read
    } cases[] = {
        {"fifo", "a named pipe, not a regular file"},
        {"to_fifo", "a named pipe, not a regular file"},
        {"zero", "a device, not a regular file"},
        {"to_real", std::nullopt}, // a link to a file is read through, as dotfile managers make them
        {"at_limit", std::nullopt},
        {"over_limit", "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        // On a thread of its own: a read that waits for the pipe's writer is let go by one, so a
        // failing case still ends.
        std::atomic<bool> done{false};
        Result<std::optional<std::string>> r = std::optional<std::string>{};
        std::thread reader([&] {
            r = read_text_file(p.root() / c.name);
            done = true;
        });
        const bool returned = test::eventually([&] { return done.load(); }, std::chrono::seconds(30));
        if (!returned) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        reader.join();
        EXPECT_TRUE(returned) << c.name << ": the read waited";
        if (c.error) {
            EXPECT_EQ(r ? std::string("read") : r.error().text(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(r && r->has_value()) << c.name << ": " << (r ? "" : r.error());
        }
    }
    // A smaller limit for the caller that asks for one.
    EXPECT_EQ(read_text_file(p.root() / "real", 4).error(), "larger than 4 bytes");
}

TEST(ConfigLock, HolderThatThrowsReleasesIt) {
    try {
        auto held = lock_config();
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(config_lock().try_lock());
    config_lock().unlock();
}

} // namespace
} // namespace ql
