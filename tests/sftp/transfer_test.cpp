// Uploads and downloads through quorlane-headless against the real server: a tree with nested
// folders, empty files, a 200 MB file and links, byte-compared; the progress and done events;
// failures midway that the batch survives; names a server lists that must not become paths.
#include <sys/stat.h>

#include <random>

#include "sftp/transfer_commands.h"
#include "sftp/sftp_transfer.h"
#include "core/recording_sink.h"
#include "sftp_test_env.h"

namespace ql::test {
namespace {


bool same_file(const fs::path& a, const fs::path& b) { return fs::exists(a) && fs::exists(b) && read_file(a) == read_file(b); }

// The events of one direction, checked per file: a start at 0, done never shrinking, an end
// event with done = the file's size, then its one "sftp-file-done"; index 1..count in order.
void check_events(const std::vector<Json>& events, const std::string& dir, const std::string& id,
                  const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    std::size_t file = 0;
    std::uint64_t last_done = 0;
    bool started = false;
    std::size_t progress_of_file = 0;
    for (const auto& e : events) {
        const Json& p = e["payload"];
        if (!p.contains("dir") || p["dir"] != dir) continue;
        ASSERT_LT(file, files.size()) << e.dump();
        EXPECT_EQ(p["id"], id);
        EXPECT_EQ(p["name"], files[file].first);
        if (e["event"] == "sftp-progress") {
            EXPECT_EQ(p.size(), 7u);
            EXPECT_EQ(p["index"], file + 1);
            EXPECT_EQ(p["count"], files.size());
            if (!started) {
                EXPECT_EQ(p["done"], 0) << "the first event of a file";
            }
            EXPECT_GE(p["done"].get<std::uint64_t>(), last_done);
            last_done = p["done"];
            started = true;
            ++progress_of_file;
        } else if (e["event"] == "sftp-file-done") {
            EXPECT_TRUE(p["ok"].get<bool>()) << p.dump();
            EXPECT_EQ(p["error"], "");
            EXPECT_EQ(p["size"], files[file].second);
            EXPECT_EQ(last_done, files[file].second) << "the end event comes before done";
            EXPECT_GE(progress_of_file, 2u);
            EXPECT_LE(progress_of_file, files[file].second / kTransferChunk + 2) << "at most one per chunk";
            ++file;
            last_done = 0;
            started = false;
            progress_of_file = 0;
        }
    }
    EXPECT_EQ(file, files.size());
}

class Transfers : public ::testing::Test {
protected:
    SftpServer server;
    fs::path remote = user_dir(server.sshd, "sftp-remote");
    fs::path local = make_temp_dir("sftp-local");
    Driver driver{server};
    std::string id = driver.connect();

    ~Transfers() override {
        std::error_code ec;
        fs::remove_all(remote, ec);
        fs::remove_all(local, ec);
    }
    std::vector<Json> events_from(std::size_t from) const {
        auto all = driver.client->events();
        return {all.begin() + long(std::min(from, all.size())), all.end()};
    }
};

TEST_F(Transfers, TreeUpAndDownByteForByteWithEvents) {
    const fs::path src = local / "src";
    fs::create_directories(src / "sub" / "deeper");
    fs::create_directories(src / "sub" / "emptydir");
    write_file(src / "a.txt", "hello");
    write_file(src / "empty.txt", "");
    write_file(src / "big.bin", random_bytes(200u << 20, 1));
    write_file(src / "sub" / "b.txt", "bee");
    write_file(src / "sub" / "deeper" / "c.txt", std::string(300000, 'c'));
    fs::create_symlink(src / "a.txt", src / "link_to_a");
    fs::create_symlink(src / "sub", src / "link_to_sub");

    std::size_t mark = driver.client->events().size();
    auto up = driver.call("sftp_upload", {{"id", id}, {"local", src.string()}, {"remote", remote.string() + "/up///"}});
    ASSERT_TRUE(up.ok) << up.error();
    EXPECT_EQ(up.value, Json(5)) << "a folder's reply counts the files it sent";
    const fs::path up_dir = remote / "up";
    for (const char* f : {"a.txt", "empty.txt", "big.bin", "sub/b.txt", "sub/deeper/c.txt"})
        EXPECT_TRUE(same_file(src / f, up_dir / f)) << f;
    EXPECT_FALSE(fs::exists(up_dir / "link_to_a")) << "links are not uploaded";
    EXPECT_FALSE(fs::exists(up_dir / "link_to_sub"));
    EXPECT_FALSE(fs::exists(up_dir / "sub" / "emptydir")) << "a folder without files is not made";
    // Walk order: the top folder's files in listing order, then the subfolders'.
    std::vector<std::pair<std::string, std::uint64_t>> up_files;
    for (const auto& e : events_from(mark))
        if (e["event"] == "sftp-file-done") up_files.emplace_back(e["payload"]["name"], e["payload"]["size"]);
    ASSERT_EQ(up_files.size(), 5u);
    check_events(events_from(mark), "up", id, up_files);

    // Back down, with a link, an empty folder and names with "\\" and ":", ordinary here.
    fs::create_symlink("a.txt", up_dir / "ln");
    fs::create_directory(up_dir / "emptyr");
    give_to_user(server.sshd, up_dir / "emptyr");
    write_file(up_dir / "x\\y", "back");
    write_file(up_dir / "c:d", "colon");
    mark = driver.client->events().size();
    const fs::path dl = local / "dl" / "nested";
    auto down = driver.call("sftp_download", {{"id", id}, {"remote", up_dir.string() + "//"}, {"local", dl.string()}});
    ASSERT_TRUE(down.ok) << down.error();
    EXPECT_TRUE(down.value.is_number()) << down.value.dump();
    for (const char* f : {"a.txt", "empty.txt", "big.bin", "sub/b.txt", "sub/deeper/c.txt"})
        EXPECT_TRUE(same_file(src / f, dl / f)) << f;
    EXPECT_EQ(read_file(dl / "ln"), "hello") << "a listed link is fetched as a file";
    EXPECT_TRUE(fs::is_directory(dl / "emptyr"));
    EXPECT_EQ(read_file(dl / "x\\y"), "back");
    EXPECT_EQ(read_file(dl / "c:d"), "colon");
    std::vector<std::pair<std::string, std::uint64_t>> down_files;
    for (const auto& e : events_from(mark))
        if (e["event"] == "sftp-file-done") down_files.emplace_back(e["payload"]["name"], e["payload"]["size"]);
    EXPECT_EQ(down_files.size(), 8u);
    check_events(events_from(mark), "down", id, down_files);

    // A single file each way, with its index and count of 1.
    mark = driver.client->events().size();
    ASSERT_TRUE(driver.call("sftp_download", {{"id", id}, {"remote", (up_dir / "a.txt").string()}, {"local", (local / "one").string()}}).ok);
    EXPECT_EQ(read_file(local / "one"), "hello");
    check_events(events_from(mark), "down", id, {{"a.txt", 5}});
}

TEST_F(Transfers, FailuresMidwayAreCountedAndTheBatchGoesOn) {
    // Up: the remote already holds a file where the tree has a folder.
    const fs::path src = local / "src";
    fs::create_directories(src / "blocked");
    write_file(src / "one", "1");
    write_file(src / "blocked" / "two", "2");
    write_file(src / "blocked" / "three", "3");
    fs::create_directories(remote / "up");
    give_to_user(server.sshd, remote / "up");
    write_file(remote / "up" / "blocked", "not a folder");
    auto up = driver.call("sftp_upload", {{"id", id}, {"local", src.string()}, {"remote", (remote / "up").string()}});
    EXPECT_TRUE(up.error().starts_with("2 file(s) failed \u2014 create remote failed: ")) << up.error();
    EXPECT_EQ(read_file(remote / "up" / "one"), "1");

    // Down: one remote file the server may not read.
    fs::create_directories(remote / "down");
    for (const char* f : {"p", "q", "r"}) {
        write_file(remote / "down" / f, f);
        give_to_user(server.sshd, remote / "down" / f);
    }
    ::chmod((remote / "down" / "q").c_str(), 0);
    const std::size_t mark = driver.client->events().size();
    auto down = driver.call("sftp_download", {{"id", id}, {"remote", (remote / "down").string()}, {"local", (local / "d").string()}});
    EXPECT_EQ(down.error(), "1 file(s) failed \u2014 open remote failed: Permission denied: Permission denied");
    EXPECT_EQ(read_file(local / "d" / "p"), "p");
    EXPECT_EQ(read_file(local / "d" / "r"), "r");
    int failed_done = 0;
    for (const auto& e : events_from(mark))
        if (e["event"] == "sftp-file-done" && !e["payload"]["ok"].get<bool>()) {
            ++failed_done;
            EXPECT_EQ(e["payload"]["error"], "open remote failed: Permission denied: Permission denied");
        }
    EXPECT_EQ(failed_done, 1);

    // Single files: the texts of each failing step.
    EXPECT_TRUE(driver.call("sftp_upload", {{"id", id}, {"local", (local / "missing").string()}, {"remote", (remote / "m").string()}})
                    .error()
                    .starts_with("read local failed: No such file or directory (os error 2)"));
    EXPECT_EQ(driver.call("sftp_download", {{"id", id}, {"remote", (remote / "missing").string()}, {"local", (local / "m").string()}}).error(),
              "stat remote failed: No such file: No such file");
    EXPECT_TRUE(driver.call("sftp_download", {{"id", id}, {"remote", (remote / "down" / "p").string()}, {"local", (local / "no" / "p").string()}})
                    .error()
                    .starts_with("create local failed: No such file or directory"));
    // A local name whose backslashes would climb out of the target folder on the server.
    const fs::path odd = local / "odd";
    fs::create_directories(odd);
    write_file(odd / "..\\..\\escaped", "e");
    write_file(odd / "fine", "f");
    fs::create_directories(remote / "odd-up");
    give_to_user(server.sshd, remote / "odd-up");
    auto climbed = driver.call("sftp_upload", {{"id", id}, {"local", odd.string()}, {"remote", (remote / "odd-up").string()}});
    EXPECT_EQ(climbed.error(), "1 file(s) failed \u2014 read local failed: the name leaves the chosen folder");
    EXPECT_EQ(read_file(remote / "odd-up" / "fine"), "f");
    EXPECT_FALSE(fs::exists(remote.parent_path() / "escaped"));

    EXPECT_EQ(driver.call("sftp_upload", {{"id", "nope"}, {"local", src.string()}, {"remote", "/x"}}).error(), "no such sftp session");
}

TEST_F(Transfers, ATreeDownloadWritesNothingThroughPlantedLinks) {
    // The remote tree, with names that are ordinary here and one that holds a control character.
    const fs::path tree = remote / "tree";
    for (const char* f : {"top.txt", "ok.txt", "12:30 notes.txt", "a\\b.txt", "bad\nname", "sub/inner.txt", "sub/deeper/x.txt"})
        write_file(tree / f, std::string("remote ") + f);
    // The local folder, where someone else planted links to the user's own files.
    const fs::path victims = local / "victims";
    write_file(victims / ".bashrc", "mine");
    write_file(victims / "ssh" / "authorized_keys", "my keys");
    const fs::path dest = local / "dest";
    fs::create_directories(dest);
    fs::create_symlink(victims / ".bashrc", dest / "top.txt");
    fs::create_symlink(victims / "ssh", dest / "sub");

    auto r = driver.call("sftp_download", {{"id", id}, {"remote", tree.string()}, {"local", dest.string()}});
    EXPECT_EQ(r.error(), "4 file(s) failed \u2014 create local failed: " + (dest / "sub").string() + " is a link");
    EXPECT_EQ(read_file(victims / ".bashrc"), "mine");
    EXPECT_EQ(names_in(victims / "ssh"), std::vector<std::string>{"authorized_keys"}) << "no folder made through the link";
    EXPECT_EQ(read_file(victims / "ssh" / "authorized_keys"), "my keys");
    EXPECT_TRUE(fs::is_symlink(dest / "top.txt")) << "the link is left as it was";
    for (const char* f : {"ok.txt", "12:30 notes.txt", "a\\b.txt"}) EXPECT_EQ(read_file(dest / f), std::string("remote ") + f);
    EXPECT_EQ(names_in(dest), (std::vector<std::string>{"12:30 notes.txt", "a\\b.txt", "ok.txt", "sub", "top.txt"}));
    std::vector<std::string> failed;
    for (const auto& e : driver.client->events())
        if (e["event"] == "sftp-file-done" && !e["payload"]["ok"].get<bool>()) failed.push_back(e["payload"]["error"]);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"create local failed: " + (dest / "sub").string() + " is a link",
                                                "create local failed: " + (dest / "sub").string() + " is a link",
                                                "create local failed: " + (dest / "top.txt").string() + " is a link",
                                                "create local failed: the name holds a control character"}));

    // A single file whose chosen path is a planted link fails the same way.
    EXPECT_EQ(driver.call("sftp_download", {{"id", id}, {"remote", (tree / "ok.txt").string()}, {"local", (dest / "top.txt").string()}})
                  .error(),
              "create local failed: " + (dest / "top.txt").string() + " is a link");
    EXPECT_EQ(read_file(victims / ".bashrc"), "mine");
}

TEST_F(Transfers, ADownloadOutlivesTheDisconnectOfItsSession) {
    write_file(remote / "big", random_bytes(64u << 20, 2));
    const long call = driver.client->send("sftp_download", {{"id", id}, {"remote", (remote / "big").string()}, {"local", (local / "big").string()}});
    driver.client->wait_event([](const Json& e) { return e["event"] == "sftp-progress"; });
    EXPECT_TRUE(driver.call("sftp_disconnect", {{"id", id}}).ok);
    auto outcome = driver.client->wait_reply(call, 60s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->error();
    EXPECT_TRUE(same_file(remote / "big", local / "big"));
    EXPECT_EQ(driver.call("sftp_list", {{"id", id}, {"path", "/"}}).error(), "no such sftp session");
}

TEST(TransferRules, NamesAndTexts) {
    const std::pair<std::string, EntryName> names[] = {
        {"", EntryName::Skip}, {".", EntryName::Skip}, {"..", EntryName::Skip}, {"a/b", EntryName::Skip},
        {"/", EntryName::Skip}, {std::string("..\0x", 4), EntryName::Refuse}, {"a\nb", EntryName::Refuse},
        {"\x1b[2J", EntryName::Refuse}, {"a\x7f", EntryName::Refuse}, {"a\\b", EntryName::Take},
        {"12:30 notes.txt", EntryName::Take}, {"..\\x", EntryName::Take}, {"...", EntryName::Take},
        {".hidden", EntryName::Take}, {"\xc3\xa4", EntryName::Take}};
    for (const auto& [name, verdict] : names) EXPECT_EQ(classify_remote_entry_name(name), verdict) << name;
    EXPECT_EQ(remote_name("/home/a/b.txt"), "b.txt");
    EXPECT_EQ(remote_name("b.txt"), "b.txt");
    EXPECT_EQ(remote_name("/home/a/"), "");
    EXPECT_EQ(remote_name("/home/a\\b"), "a\\b");
    EXPECT_EQ(batch_failure_text(2, "x"), "2 file(s) failed \u2014 x");
}

TEST(TransferRules, ProgressOfEmptyAndUnknownSizedFiles) {
    RecordingSink sink;
    TransferContext ctx{sink, "id", "n", "down", 2, 3};
    std::vector<std::string> chunks{"abc", "de", ""};
    std::size_t next = 0;
    ChunkRead read = [&](std::size_t) -> Task<Result<std::string>> { co_return chunks[next++]; };
    ChunkWrite write = [](std::string_view) -> Task<Result<void>> { co_return Result<void>{}; };
    Runtime rt(1, 1);
    auto copied = asio::co_spawn(rt.io(), copy_with_progress(ctx, read, write, 0), asio::use_future).get();
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 5u);
    auto events = sink.events();
    ASSERT_EQ(events.size(), 2u) << "a copy under 100 ms: the start and the end";
    EXPECT_EQ(events[0].payload["done"], 0);
    EXPECT_EQ(events[0].payload["total"], 0);
    EXPECT_EQ(events[1].payload["done"], 5);
    EXPECT_EQ(events[1].payload["total"], 5) << "the end's total is max(size, done)";
    EXPECT_EQ(events[1].payload["index"], 2);
    EXPECT_EQ(events[1].payload["count"], 3);
    rt.shutdown();
}

TEST(TransferRules, ProgressIsSpacedByAtLeast100Ms) {
    RecordingSink sink;
    TransferContext ctx{sink, "id", "n", "up", 1, 1};
    int left = 12;
    ChunkRead read = [&](std::size_t) -> Task<Result<std::string>> { co_return left-- > 0 ? std::string(1000, 'x') : std::string(); };
    // A slow destination: 40 ms per chunk, about half a second in all.
    ChunkWrite write = [](std::string_view) -> Task<Result<void>> {
        co_await sleep_for(std::chrono::milliseconds(40));
        co_return Result<void>{};
    };
    Runtime rt(1, 1);
    const auto start = std::chrono::steady_clock::now();
    auto copied = asio::co_spawn(rt.io(), copy_with_progress(ctx, read, write, 12000), asio::use_future).get();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(copied);
    auto events = sink.events();
    ASSERT_GE(events.size(), 3u) << "start, some in between, end";
    const std::size_t between = events.size() - 2;
    EXPECT_LE(between, std::size_t(elapsed.count() / 100) + 1);
    EXPECT_LT(between, 12u) << "not one per chunk: chunks come every 40 ms";
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].payload["total"], 12000);
    EXPECT_EQ(events.back().payload["done"], 12000);
    rt.shutdown();
}

} // namespace
} // namespace ql::test
