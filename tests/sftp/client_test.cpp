// The SFTP client against the real OpenSSH servers: both subsystems, the failure texts, many
// requests in flight, pipelined file transfers, and servers that refuse or stall.
#include <fmt/format.h>

#include <fstream>
#include <random>

#include "sftp_test_env.h"

namespace ql::test {
namespace {

// The failure text, or "<ok>" for a success.
template <class T>
std::string failure(const Result<T>& r) {
    // An unexpected success becomes text as well, so one comparison covers both outcomes and
    // error() is never asked of a success.
    return r ? std::string("<ok>") : r.error().text();
}


// Each TEST_P below runs once per server command given to INSTANTIATE_TEST_SUITE_P. The server
// runs on the test's own machine, so results can be checked directly in the file system.
class SftpClientTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {}
    SshTestEnv env;
    SftpServer server{GetParam()};
    // Needs server.sshd, so it must stay declared after server.
    fs::path dir = user_dir(server.sshd, "sftp-client");

    ~SftpClientTest() override {
        std::error_code ec;
        // The error_code overload does not throw on a file system error, which matters in a
        // destructor.
        fs::remove_all(dir, ec);
    }

    std::unique_ptr<SftpLink> link() {
        auto l = open_link(env, server);
        // ASSERT cannot be used in a function that returns a value. The failure is recorded here,
        // and the null pointer then stops the test at the caller's ASSERT_TRUE.
        EXPECT_TRUE(l) << l.error();
        return l ? std::move(*l) : nullptr;
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

TEST_P(SftpClientTest, FolderOperationsAndTheirFailureTexts) {
    auto l = link();
    ASSERT_TRUE(l);
    SftpClient& c = *l->client;

    auto home = env.run(c.realpath("."));
    ASSERT_TRUE(home) << home.error();
    EXPECT_TRUE(home->starts_with("/")) << *home;

    ASSERT_TRUE(env.run(c.mkdir(at("made"))));
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    // Only the nine characters of "Failure: " are compared, since the message after them is the
    // server's own wording.
    EXPECT_EQ(failure(env.run(c.mkdir(at("made")))).substr(0, 9), "Failure: ");
    // A missing parent has its own status, distinct from the general failure for a folder that
    // exists. mkdir must not create the parent either, as the next line checks.
    EXPECT_EQ(failure(env.run(c.mkdir(at("none/deeper")))), "No such file: No such file");
    EXPECT_FALSE(fs::exists(dir / "none"));

    write_file(dir / "file.txt", "12345");
    give_to_user(server.sshd, dir / "file.txt");
    auto attrs = env.run(c.stat(at("file.txt")));
    ASSERT_TRUE(attrs) << attrs.error();
    EXPECT_EQ(attrs->size, 5u);
    EXPECT_FALSE(attrs->is_dir());
    EXPECT_EQ(failure(env.run(c.stat(at("missing")))), "No such file: No such file");

    ASSERT_TRUE(env.run(c.rename(at("file.txt"), at("made/moved.txt"))));
    EXPECT_EQ(read_file(dir / "made" / "moved.txt"), "12345");
    // The first rename moved file.txt away, so its old name is now a missing source.
    EXPECT_EQ(failure(env.run(c.rename(at("file.txt"), at("x")))), "No such file: No such file");

    // A refused rmdir must leave the contents alone. The file is removed next, so that the same
    // call can then succeed.
    EXPECT_EQ(failure(env.run(c.rmdir(at("made")))).substr(0, 9), "Failure: ") << "not empty";
    EXPECT_TRUE(fs::exists(dir / "made" / "moved.txt"));
    ASSERT_TRUE(env.run(c.remove(at("made/moved.txt"))));
    ASSERT_TRUE(env.run(c.rmdir(at("made"))));
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_EQ(failure(env.run(c.remove(at("made")))), "No such file: No such file");

    EXPECT_EQ(failure(env.run(c.read_dir(at("nowhere")))), "No such file: No such file");
}

TEST_P(SftpClientTest, ReadsAWholeFolderAcrossBatches) {
    // More entries than one READDIR batch holds.
    for (int i = 0; i < 250; ++i) write_file(dir / fmt::format("f{:03}", i), std::string(std::size_t(i), 'x'));
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "sub", dir / "link");
    auto l = link();
    ASSERT_TRUE(l);
    auto names = env.run(l->client->read_dir(dir.string()));
    ASSERT_TRUE(names) << names.error();
    std::map<std::string, SftpAttributes> by_name;
    // The test relies on no order of entries, so it looks them up by name.
    for (auto& n : *names) by_name[n.filename] = n.attrs;
    // 250 files, then "sub" and "link", then the two dot entries: 254 in all.
    EXPECT_EQ(by_name.size(), 250u + 2 + 2); // "." and ".." too
    // File i holds i bytes, so attributes attached to the wrong name would show up as a wrong
    // size.
    EXPECT_EQ(by_name["f017"].size, 17u);
    EXPECT_TRUE(by_name["sub"].is_dir());
    EXPECT_TRUE(by_name["link"].is_symlink()) << "links are not followed";
    EXPECT_FALSE(by_name["link"].is_dir());
    EXPECT_TRUE(by_name["f017"].mtime.has_value());
}

TEST_P(SftpClientTest, ManyRequestsInFlightFromManyTasks) {
    // The size doubles as an identity: s17 has 17 bytes, so a reply given to the wrong request is
    // noticed.
    for (int i = 0; i < 50; ++i) write_file(dir / fmt::format("s{}", i), std::string(std::size_t(i), 'y'));
    auto l = link();
    ASSERT_TRUE(l);
    std::vector<std::future<Result<SftpAttributes>>> waiting;
    // All 200 requests are spawned before the first answer is collected, so they can overlap on
    // the one client.
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 50; ++i)
            waiting.push_back(asio::co_spawn(env.runtime.io(), l->client->stat(at(fmt::format("s{}", i))), asio::use_future));
    for (std::size_t k = 0; k < waiting.size(); ++k) {
        auto a = waiting[k].get();
        ASSERT_TRUE(a) << a.error();
        // Request k comes from round k / 50 and file k % 50. For example, k = 167 is round 3, file
        // s17, 17 bytes.
        EXPECT_EQ(a->size, k % 50) << "each reply reaches its own request";
    }
}

// Writes through a pipelined window, reads back through the read-ahead, in odd-sized pieces.
TEST_P(SftpClientTest, PipelinedWriteAndReadKeepEveryByte) {
    // 9449529 bytes: 31 writes of 300000 and a last one of 149529. The reads of 100000 do not
    // divide it either, so both directions end on a partial piece.
    const std::string data = random_bytes(9 * 1024 * 1024 + 12345, 7);
    auto l = link();
    ASSERT_TRUE(l);
    // A coroutine cannot use ASSERT macros, which contain a plain return. Failures leave it as a
    // Result and are checked after env.run.
    auto roundtrip = [&]() -> Task<Result<std::string>> {
        auto opened = co_await l->client->open_write(at("big.bin"));
        auto f = CO_TRY(std::move(opened));
        for (std::size_t pos = 0; pos < data.size(); pos += 300000) {
            auto w = co_await f->write(std::string_view(data).substr(pos, 300000));
            CO_TRY(std::move(w));
        }
        // Closed before it is opened again, so that the read-back starts from a finished file and
        // a failed close ends the test.
        auto closed = co_await f->close();
        CO_TRY(std::move(closed));
        auto reopened = co_await l->client->open_read(at("big.bin"));
        auto r = CO_TRY(std::move(reopened));
        std::string back;
        for (;;) {
            auto piece = co_await r->read(100000);
            auto bytes = CO_TRY(std::move(piece));
            // Only an empty piece means the end of the file. A piece may be shorter than asked,
            // but not longer.
            if (bytes.empty()) break;
            if (bytes.size() > 100000) co_return err("read gave more than asked");
            back += bytes;
        }
        // Seek back and read the tail again.
        co_await r->seek(data.size() - 10);
        // Asks for 1000 bytes where 10 are left and must get just those 10. The file had already
        // been read to its end, so the seek also has to clear that state.
        auto tail = co_await r->read(1000);
        if (!tail || *tail != data.substr(data.size() - 10)) co_return err("seek");
        auto done = co_await r->close();
        CO_TRY(std::move(done));
        co_return back;
    };
    auto back = env.run(roundtrip());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->size(), data.size());
    // A plain comparison in EXPECT_TRUE keeps a mismatch from printing megabytes of binary data,
    // as EXPECT_EQ would.
    EXPECT_TRUE(*back == data);
    // Checks the file on disk too, since a fault in writing could be hidden by a matching one in
    // reading.
    EXPECT_TRUE(read_file(dir / "big.bin") == data);
}

// A temporary handed to write in the usual form (the task first, then the co_await) is gone
// before the write runs, and its memory is at once given to a buffer of another pattern: the
// file must still hold the temporary's bytes.
TEST_P(SftpClientTest, AWriteKeepsTheBytesOfATemporary) {
    auto l = link();
    ASSERT_TRUE(l);
    std::string expected;
    std::vector<std::string> reused;
    // With room for all eight strings the vector never reallocates, so no allocation of its own
    // can take the block the temporary has just freed.
    reused.reserve(8);
    auto write_temporaries = [&]() -> Task<Result<void>> {
        auto opened = co_await l->client->open_write(at("temporaries.bin"));
        auto f = CO_TRY(std::move(opened));
        for (unsigned i = 0; i < 8; ++i) {
            // The sizes grow from 2000 to 65000 bytes in steps of 9000, so both small and larger
            // writes are tried.
            const std::size_t n = 2000 + i * 9000;
            // Same length and seed as the temporary below, so both calls must yield the same
            // bytes.
            expected += random_bytes(n, 100 + i);
            // The temporary dies at the end of this statement, before the task is awaited, so the
            // task has to own a copy of the bytes.
            auto writing = f->write(random_bytes(n, 100 + i));
            // The same length as the freed buffer makes it likely that the allocator hands out
            // that very block. A write still pointing there would store '#'.
            reused.emplace_back(n, '#');
            auto written = co_await std::move(writing);
            CO_TRY(std::move(written));
        }
        auto closed = co_await f->close();
        CO_TRY(std::move(closed));
        co_return Result<void>{};
    };
    auto done = env.run(write_temporaries());
    ASSERT_TRUE(done) << done.error();
    const std::string back = read_file(dir / "temporaries.bin");
    EXPECT_EQ(back.size(), expected.size());
    EXPECT_TRUE(back == expected) << "first '#' at " << back.find("####");
}

TEST_P(SftpClientTest, OpenFailuresAndAnEmptyFile) {
    auto l = link();
    ASSERT_TRUE(l);
    EXPECT_EQ(failure(env.run(l->client->open_read(at("absent")))), "No such file: No such file");
    // Opening for writing creates a file but not the folders above it.
    EXPECT_EQ(failure(env.run(l->client->open_write(at("no/such/folder")))), "No such file: No such file");
    write_file(dir / "empty", "");
    auto read_empty = [&]() -> Task<Result<std::string>> {
        auto opened = co_await l->client->open_read(at("empty"));
        auto f = CO_TRY(std::move(opened));
        // Asks for 1 MiB of an empty file. That is a success with no bytes, not an error.
        auto piece = co_await f->read(1 << 20);
        co_return piece;
    };
    auto got = env.run(read_empty());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "");
}

TEST_P(SftpClientTest, ASizeHintNeverCutsAFileShort) {
    const std::string data = random_bytes(700000, 9);
    write_file(dir / "hinted", data);
    auto l = link();
    ASSERT_TRUE(l);
    // Hints of nothing, too little, the exact size and far too much: the data must come out whole
    // with each of them.
    for (std::uint64_t hint : {std::uint64_t(0), std::uint64_t(100), std::uint64_t(data.size()), std::uint64_t(5000000)}) {
        auto read_all = [&]() -> Task<Result<std::string>> {
            auto opened = co_await l->client->open_read(at("hinted"));
            auto f = CO_TRY(std::move(opened));
            f->expect_size(hint);
            std::string back;
            for (;;) {
                auto piece = co_await f->read(262144);
                auto bytes = CO_TRY(std::move(piece));
                // The loop stops at an empty piece, not at a short one. 700000 bytes take at least
                // three reads of 262144, and then the empty one.
                if (bytes.empty()) break;
                back += bytes;
            }
            co_return back;
        };
        auto back = env.run(read_all());
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(*back == data) << "hint " << hint << ": " << back->size();
    }
}

// Test names may hold only letters, digits and underscores, so the parameters, with their dashes
// or slashes, cannot serve as names.
INSTANTIATE_TEST_SUITE_P(Servers, SftpClientTest, ::testing::Values(std::string("internal-sftp"), std::string(kSftpServer)),
                         [](const auto& info) { return info.index == 0 ? "internal" : "sftp_server"; });

// Changes a time limit for one scope. It does not keep the earlier value: the destructor sets
// sftp_request to 10000, so a nested override would also undo the outer one.
struct LimitOverride {
    explicit LimitOverride(const char* assignment) { set_time_limit_override(assignment); }
    ~LimitOverride() { set_time_limit_override("sftp_request=10000"); }
};

TEST(SftpClientStart, RefusedStalledAndReadOnlyServers) {
    SshTestEnv env;
    {
        SftpServer none("");
        auto l = open_link(env, none);
        ASSERT_FALSE(l);
        EXPECT_TRUE(l.error().starts_with("sftp init failed: ")) << l.error();
    }
    {
        // Set before the link is opened, so that the INIT exchange already runs under the 700 ms
        // limit.
        LimitOverride shorter("sftp_request=700");
        SftpServer stalled("/bin/sleep 30");
        const auto start = std::chrono::steady_clock::now();
        auto l = open_link(env, stalled);
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error(), "sftp init failed: Timeout");
        // The bound lies below both the 10 s request limit and the 30 s sleep, so the shorter
        // limit must be what ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    {
        // -R makes OpenSSH's sftp-server read-only: the link opens and folders can be listed, but
        // mkdir and opening for writing are refused.
        SftpServer read_only(std::string(kSftpServer) + " -R");
        fs::path dir = user_dir(read_only.sshd, "sftp-ro");
        auto l = open_link(env, read_only);
        ASSERT_TRUE(l) << l.error();
        EXPECT_EQ(failure(env.run((*l)->client->mkdir((dir / "x").string()))), "Permission denied: Permission denied");
        EXPECT_EQ(failure(env.run((*l)->client->open_write((dir / "y").string()))), "Permission denied: Permission denied");
        EXPECT_TRUE(env.run((*l)->client->read_dir(dir.string())));
        fs::remove_all(dir);
    }
}

// A server that answers INIT and then swallows everything: a request waits until the limit, or
// until the connection ends.
struct HalfServer {
    fs::path tools = make_temp_dir("sftp-stall");
    // The script's head takes the client's 9-byte INIT: four bytes of length, one of type, four of
    // version. After the answer, exec sleep keeps the stream open, so later requests meet silence
    // and not an end of stream.
    std::string script() {
        const fs::path path = tools / "half-server.sh";
        // VERSION 3, no extensions: length 5, type 2, version 3.
        write_file(path, "#!/bin/sh\nhead -c 9 >/dev/null\nprintf '\\000\\000\\000\\005\\002\\000\\000\\000\\003'\nexec sleep 20\n");
        ::chmod(path.c_str(), 0755);
        ::chmod(tools.c_str(), 0755);
        return path.string();
    }
    ~HalfServer() { fs::remove_all(tools); }
};

TEST(SftpClientStart, AStalledRequestTimesOutAndTheSessionStaysUsable) {
    SshTestEnv env;
    LimitOverride shorter("sftp_request=600");
    // Declared before the server, so that it is destroyed after it and the script outlives the
    // server that runs it.
    HalfServer script;
    SftpServer half(script.script());
    auto l = open_link(env, half);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(failure(env.run((*l)->client->stat("/"))), "Timeout");
    // The second request gets its own timeout and not a connection error, so the first one did not
    // end the session.
    EXPECT_EQ(failure(env.run((*l)->client->rename("/a", "/b"))), "Timeout");
}

TEST(SftpClientStart, AConnectionThatEndsFailsTheRequestWaitingAndEveryLaterOne) {
    // The client lives on the connection's loop thread: its end must still answer what waits
    // there (with the stream's failure, long before the 10 s limit), and what comes after.
    SshTestEnv env;
    HalfServer script;
    SftpServer half(script.script());
    auto l = open_link(env, half);
    ASSERT_TRUE(l) << l.error();
    auto& client = *(*l)->client;
    // Nothing waits for this request to go out before the connection is abandoned. The expected
    // text is the same whether it is already in flight or only starting.
    auto waiting = asio::co_spawn(env.runtime.io(), client.stat("/"), asio::use_future);
    // A task on the client's own executor, as the folder commands run, waits there too.
    auto in_place = asio::co_spawn(client.executor(), client.mkdir("/m"), asio::use_future);
    (*l)->chain.handle->abandon();
    // The text tells the causes apart: a request that had run into its limit would say "Timeout".
    EXPECT_EQ(failure(waiting.get()), "I/O: the channel closed");
    EXPECT_EQ(failure(in_place.get()), "I/O: the channel closed");
    // A request started after the end must fail at once with the same text, not wait for a loop
    // that no longer runs.
    EXPECT_EQ(failure(env.run(client.rmdir("/m"))), "I/O: the channel closed");
    // The loop has gone: what is spawned on the client's executor now runs elsewhere, in order.
    auto later = asio::co_spawn(client.executor(), client.read_dir("/"), asio::use_future);
    EXPECT_EQ(failure(later.get()), "I/O: the channel closed");
}

} // namespace
} // namespace ql::test
