// The record of what the program leaves on servers: private, bounded, per server, a damaged file
// set aside, and only entries that nothing running holds are handed to a session to settle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "platform/process_identity.h"
#include "sftp/remote_temporaries.h"
#include "support/sshd_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

struct Record : ::testing::Test {
    fs::path dir = make_temp_dir("temporary-record");
    fs::path file = dir / kTemporaryRecordName;
    TemporaryRecord record{[this] { return file; }};

    ~Record() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    RemoteTemporary entry(const std::string& server, const std::string& path) { return {server, path, 10, {}, {}}; }
    // A record file as another process left it.
    void write_record(const std::string& entries) {
        std::ofstream(file) << fmt::format(R"({{"version":1,"entries":[{}]}})", entries);
    }
};

std::string this_boot() { return this_process_name().substr(0, this_process_name().find(':')); }

// The name of a process that has ended: a child's, after it exited.
std::string ended_process() {
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return this_boot() + fmt::format(":{}:1", child);
}

TEST_F(Record, IsPrivateBoundedAndHeldUntilReleased) {
    for (std::size_t i = 0; i <= kTemporaryRecordLimit; ++i) ASSERT_TRUE(record.note(entry("a", fmt::format("/t/.f.{}.tmp", i))));
    ASSERT_TRUE(record.note(entry("b", "/t/.g.tmp")));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto all = record.entries();
    ASSERT_EQ(all.size(), kTemporaryRecordLimit) << "the oldest are pushed out";
    EXPECT_EQ(all.front().path, "/t/.f.2.tmp");
    EXPECT_EQ(all.back().server, "b");
    EXPECT_EQ(all.back().owner, this_process_name());

    // Held while a draft of this process has them; released, they are the next session's.
    EXPECT_TRUE(record.unheld("a").empty());
    record.release("a", "/t/.f.7.tmp");
    record.resize("a", "/t/.f.7.tmp", 99);
    const auto unheld = record.unheld("a");
    ASSERT_EQ(unheld.size(), 1u);
    EXPECT_EQ(unheld[0].size, 99u);
    record.forget("a", "/t/.f.7.tmp");
    EXPECT_TRUE(record.unheld("a").empty());
    EXPECT_EQ(record.entries().size(), kTemporaryRecordLimit - 1);
    EXPECT_TRUE(record.unheld("b").empty());
    EXPECT_FALSE(fs::exists(dir / (std::string(kTemporaryRecordName) + ".tmp"))) << "its own temporary is renamed over it";
}

TEST_F(Record, OnlyEntriesOfEndedProcessesAreHandedOut) {
    // A running process's id with another start (the id was taken again since), a process that
    // has ended, a name that is none, and another server's entry.
    write_record(fmt::format(R"({{"server":"s","path":"/x/.a.tmp","size":5,"owner":"{}"}},)"
                             R"({{"server":"s","path":"/x/.b.old","size":7,"earlierOf":"/x/b","owner":"{}"}},)"
                             R"({{"server":"s","path":"/x/.c.tmp","size":5,"owner":"not a process"}},)"
                             R"({{"server":"other","path":"/x/.d.tmp","size":5,"owner":"gone"}})",
                             this_boot() + fmt::format(":{}:0", ::getppid()), ended_process()));
    std::vector<std::string> paths;
    for (const auto& e : record.unheld("s")) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/x/.a.tmp", "/x/.b.old", "/x/.c.tmp"}));
    EXPECT_EQ(record.unheld("s")[1].earlier_of, "/x/b");

    // A running process's entry stays its own.
    ASSERT_TRUE(process_is_running(this_process_name()));
    write_record(fmt::format(R"({{"server":"s","path":"/x/.a.tmp","size":5,"owner":"{}"}})", this_process_name()));
    EXPECT_EQ(record.unheld("s").size(), 1u) << "this process holds no draft of it";
}

TEST_F(Record, ADamagedFileIsSetAsideAndNeverFatal) {
    for (const std::string& damaged : {std::string("{not json"), std::string(R"({"version":2,"entries":[]})"),
                                      std::string(R"({"version":1,"entries":[{"server":1}]})")}) {
        SCOPED_TRACE(damaged);
        std::ofstream(file) << damaged;
        EXPECT_TRUE(record.unheld("s").empty());
        EXPECT_EQ(std::ifstream(dir / (std::string(kTemporaryRecordName) + ".damaged")).good(), true);
        ASSERT_TRUE(record.note(entry("s", "/x/.a.tmp")));
        EXPECT_EQ(record.entries().size(), 1u);
        record.forget("s", "/x/.a.tmp");
    }
    // Something that is no file at all: a link somewhere else is set aside, never followed.
    fs::remove(file);
    fs::create_symlink(dir / "elsewhere", file);
    ASSERT_TRUE(record.note(entry("s", "/x/.a.tmp")));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(file));
}

} // namespace
} // namespace ql::test
