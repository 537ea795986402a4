// Uploads and downloads through quorlane-headless against the real server: a tree with nested
// folders, empty files, a 200 MB file and links, byte-compared; the progress and done events;
// failures midway that the batch survives; names a server lists that must not become paths.
#include <sys/stat.h>

#include <map>
#include <optional>
#include <random>
#include <set>

#include "sftp/transfer_commands.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_window.h"
#include "support/recording_sink.h"
#include "sftp_test_env.h"
#include "support/time_limit.h"

namespace ql::test {
namespace {


// The existence checks come first, so two missing files never count as equal. Both files are then
// read whole into memory, the 200 MB one included.
bool same_file(const fs::path& a, const fs::path& b) { return fs::exists(a) && fs::exists(b) && read_file(a) == read_file(b); }

// The events of one direction, checked per file: a start at 0, done never shrinking, an end
// event with done = the file's size, then its one "sftp-file-done"; index 1..count in order.
void check_events(const std::vector<Json>& events, const std::string& dir, const std::string& id,
                  const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    // These four variables describe the file whose events are being read: its position in files,
    // the last done seen, whether its first event came, and how many progress events it had. All
    // but the position start again at each "sftp-file-done".
    std::size_t file = 0;
    std::uint64_t last_done = 0;
    bool started = false;
    std::size_t progress_of_file = 0;
    for (const auto& e : events) {
        const Json& p = e["payload"];
        // Events of other kinds or of the other direction are passed over, so the slice handed in
        // may hold more than this transfer's events.
        if (!p.contains("dir") || p["dir"] != dir) continue;
        // One done too many stops the check here, before files is read past its end. The
        // comparison after the loop catches the opposite case, a file whose done never came.
        ASSERT_LT(file, files.size()) << e.dump();
        EXPECT_EQ(p["id"], id);
        EXPECT_EQ(p["name"], files[file].first);
        if (e["event"] == "sftp-progress") {
            // The seven keys are id, dir, name, index, count, done and total; a key added to the
            // payload or dropped from it fails here.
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
            // last_done still holds what the latest progress event said, so equality means the
            // copy had reported the full size before done was sent. For an empty file 0 equals 0
            // even without any progress, which is why the next check also asks for two events.
            EXPECT_EQ(last_done, files[file].second) << "the end event comes before done";
            EXPECT_GE(progress_of_file, 2u);
            // The division rounds down: a file shorter than one chunk gives 0 + 2, so together
            // with the check above it must send exactly two events, its start and its end.
            EXPECT_LE(progress_of_file, files[file].second / kTransferChunk + 2) << "at most one per chunk";
            ++file;
            last_done = 0;
            started = false;
            progress_of_file = 0;
        }
    }
    EXPECT_EQ(file, files.size());
}

// One file of a batch as the events showed it: its progress events, then its one done.
struct FileSeen {
    std::string name;
    std::vector<std::uint64_t> done; // the progress events' done, in order
    bool ok = false;
    std::string error;
    std::uint64_t size = 0;
};

// The files of one direction in event order. Fails the test when a file's events are not
// together, a progress event names another file or index, or a file has no single done.
std::vector<FileSeen> files_seen(const std::vector<Json>& events, const std::string& dir, std::uint64_t count) {
    std::vector<FileSeen> files;
    // Holds the file whose progress has begun but whose done has not come. While it is set,
    // progress under another name fails the test, and its expected index is the number of finished
    // files plus one.
    std::optional<FileSeen> open;
    auto named = [](const Json& name) {
        FileSeen f;
        f.name = name;
        return f;
    };
    for (const auto& e : events) {
        const Json& p = e["payload"];
        if (!p.contains("dir") || p["dir"] != dir) continue;
        if (e["event"] == "sftp-progress") {
            if (!open) open = named(p["name"]);
            EXPECT_EQ(p["name"], open->name) << "another file's progress before this file is done";
            EXPECT_EQ(p["index"], files.size() + 1) << p.dump();
            EXPECT_EQ(p["count"], count);
            open->done.push_back(p["done"]);
        } else if (e["event"] == "sftp-file-done") {
            // A file that failed before its copy began has no progress, so its record is made from
            // the done event and its list of progress stays empty. Callers use that to tell such a
            // failure from one during the copy.
            FileSeen f = open ? std::move(*open) : named(p["name"]);
            // Moving the value out leaves the optional engaged, so without this reset the next
            // file's progress would be compared with the name of the file just finished.
            open.reset();
            EXPECT_EQ(p["name"], f.name);
            f.ok = p["ok"];
            f.error = p["error"];
            f.size = p["size"];
            files.push_back(std::move(f));
        }
    }
    EXPECT_FALSE(open) << "progress without its done";
    return files;
}

// The draft names a transfer writes beside its targets: ".{name}.{tag}.tmp".
std::vector<std::string> drafts_below(const fs::path& dir) {
    // Looks through the whole tree and matches just the leading dot and the ".tmp" ending, not the
    // tag between them. A test's own hidden ".tmp" file would therefore be reported too. The
    // folder must exist, since the iterator throws otherwise.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(e.path().string());
    }
    return found;
}

// A server, a folder on each side and a connected session for each test. The order of the members
// matters: remote needs the server to hand the folder to its user, driver needs the server to
// reach, and id comes from connecting through driver. The destructor's body runs before any member
// is destroyed, so the folders go while the server object still exists.
class Transfers : public ::testing::Test {
protected:
    SftpServer server;
    fs::path remote = user_dir(server.sshd, "sftp-remote");
    fs::path local = make_temp_dir("sftp-local");
    Driver driver{server};
    std::string id = driver.connect();

    ~Transfers() override {
        // The overloads that take an error code do not throw when a file cannot be removed; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(remote, ec);
        fs::remove_all(local, ec);
    }
    // The events after a mark, as a copy. A test stores events().size() before a call and passes
    // it here afterwards, which keeps earlier transfers out of the checks. A mark beyond the end
    // gives an empty list instead of an invalid iterator.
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
    // In C++ source "\\" is one backslash, so this is a single file named p\q.txt directly in src.
    write_file(src / "p\\q.txt", "a backslash is part of a name here");
    write_file(src / "sub" / "deeper" / "c.txt", std::string(300000, 'c'));
    fs::create_symlink(src / "a.txt", src / "link_to_a");
    fs::create_symlink(src / "sub", src / "link_to_sub");

    std::size_t mark = driver.client->events().size();
    // The three slashes at the end of the target must not change where the files land; they are
    // looked for right below remote/up.
    auto up = driver.call("sftp_upload", {{"id", id}, {"local", src.string()}, {"remote", remote.string() + "/up///"}});
    ASSERT_TRUE(up.ok) << up.error();
    EXPECT_EQ(up.value, Json(nullptr)) << "a folder's reply is null; its events count the files";
    const fs::path up_dir = remote / "up";
    for (const char* f : {"a.txt", "empty.txt", "big.bin", "p\\q.txt", "sub/b.txt", "sub/deeper/c.txt"})
        EXPECT_TRUE(same_file(src / f, up_dir / f)) << f;
    EXPECT_FALSE(fs::exists(up_dir / "p")) << "a backslash is no folder separator";
    EXPECT_FALSE(fs::exists(up_dir / "link_to_a")) << "links are not uploaded";
    EXPECT_FALSE(fs::exists(up_dir / "link_to_sub"));
    EXPECT_FALSE(fs::exists(up_dir / "sub" / "emptydir")) << "a folder without files is not made";
    // Walk order: the top folder's files in listing order, then the subfolders'.
    std::vector<std::pair<std::string, std::uint64_t>> up_files;
    // Names and sizes are taken from the done events because listing order is not fixed.
    // check_events then proves that the progress events agree with them, while the byte comparison
    // above covers the content.
    for (const auto& e : events_from(mark))
        if (e["event"] == "sftp-file-done") up_files.emplace_back(e["payload"]["name"], e["payload"]["size"]);
    ASSERT_EQ(up_files.size(), 6u);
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
    EXPECT_EQ(down.value, Json(nullptr));
    for (const char* f : {"a.txt", "empty.txt", "big.bin", "p\\q.txt", "sub/b.txt", "sub/deeper/c.txt"})
        EXPECT_TRUE(same_file(src / f, dl / f)) << f;
    EXPECT_EQ(read_file(dl / "ln"), "hello") << "a listed link is fetched as a file";
    EXPECT_TRUE(fs::is_directory(dl / "emptyr"));
    EXPECT_EQ(read_file(dl / "x\\y"), "back");
    EXPECT_EQ(read_file(dl / "c:d"), "colon");
    std::vector<std::pair<std::string, std::uint64_t>> down_files;
    for (const auto& e : events_from(mark))
        if (e["event"] == "sftp-file-done") down_files.emplace_back(e["payload"]["name"], e["payload"]["size"]);
    // Nine are the six uploaded files plus ln, x\y and c:d. The folder emptyr is made locally but
    // sends no done event, as the events count files.
    EXPECT_EQ(down_files.size(), 9u);
    check_events(events_from(mark), "down", id, down_files);

    // A single file each way, with its index and count of 1.
    mark = driver.client->events().size();
    // For a single file, local is the path of the file itself and not of a folder to put it in.
    // The event still carries the remote name, a.txt, though the local file is called one.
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
    // Both files below blocked fail because their folder cannot be made, and the file named one
    // still goes through. The batch's text is the number of failures followed by the error of a
    // failed file.
    EXPECT_TRUE(up.error().starts_with("2 file(s) failed \u2014 create remote failed: ")) << up.error();
    EXPECT_EQ(read_file(remote / "up" / "one"), "1");

    // Down: one remote file the server may not read.
    fs::create_directories(remote / "down");
    // The files are handed to the server's user, and q then loses all its permission bits. Mode 0
    // stops even the owner from opening a file, though it would not stop root.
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
            // The event holds the file's own error, without the count that the batch's reply puts
            // in front of the same text.
            EXPECT_EQ(e["payload"]["error"], "open remote failed: Permission denied: Permission denied");
        }
    EXPECT_EQ(failed_done, 1);

    // Single files: the texts of each failing step.
    EXPECT_TRUE(driver.call("sftp_upload", {{"id", id}, {"local", (local / "missing").string()}, {"remote", (remote / "m").string()}})
                    .error()
                    .starts_with("read local failed: No such file or directory (os error 2)"));
    // A single file's error comes bare, with no count, and begins with the step that failed:
    // reading the local file, asking for the remote one's details, or creating the local one.
    EXPECT_EQ(driver.call("sftp_download", {{"id", id}, {"remote", (remote / "missing").string()}, {"local", (local / "m").string()}}).error(),
              "stat remote failed: No such file: No such file");
    // The parent folder "no" is not made for a single file. A tree download does make its target
    // folders, as with dl/nested in the tree test.
    EXPECT_TRUE(driver.call("sftp_download", {{"id", id}, {"remote", (remote / "down" / "p").string()}, {"local", (local / "no" / "p").string()}})
                    .error()
                    .starts_with("create local failed: No such file or directory"));
    // A local name whose backslashes would climb out of the target folder on the server.
    const fs::path odd = local / "odd";
    fs::create_directories(odd);
    // On this side the whole of ..\..\escaped is one legal file name. Read with backslashes as
    // separators it would climb from remote/odd-up through remote to remote's parent, which is
    // where the last check of this part looks for it.
    write_file(odd / "..\\..\\escaped", "e");
    write_file(odd / "fine", "f");
    fs::create_directories(remote / "odd-up");
    give_to_user(server.sshd, remote / "odd-up");
    auto climbed = driver.call("sftp_upload", {{"id", id}, {"local", odd.string()}, {"remote", (remote / "odd-up").string()}});
    // A backslash alone is no reason to refuse a name, as p\q.txt in the tree test shows; this one
    // is refused for its ".." parts. The file fine beside it is still sent.
    EXPECT_EQ(climbed.error(), "1 file(s) failed \u2014 read local failed: the name leaves the chosen folder");
    EXPECT_EQ(read_file(remote / "odd-up" / "fine"), "f");
    EXPECT_FALSE(fs::exists(remote.parent_path() / "escaped"));

    EXPECT_EQ(driver.call("sftp_upload", {{"id", "nope"}, {"local", src.string()}, {"remote", "/x"}}).error(), "no such sftp session");
}

TEST_F(Transfers, ATreeDownloadWritesNothingThroughPlantedLinks) {
    // The remote tree, with names that are ordinary here and one that holds a control character.
    const fs::path tree = remote / "tree";
    // The file names cover three outcomes: ordinary names that arrive, top.txt and the two files
    // below sub that meet a planted link, and a name with a line break that is refused.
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
    // The four are top.txt, the name with the line break, sub/inner.txt and sub/deeper/x.txt. The
    // link at sub fails each file below it, at whatever depth, and the reply quotes that error.
    EXPECT_EQ(r.error(), "4 file(s) failed \u2014 create local failed: " + (dest / "sub").string() + " is a link");
    EXPECT_EQ(read_file(victims / ".bashrc"), "mine");
    EXPECT_EQ(names_in(victims / "ssh"), std::vector<std::string>{"authorized_keys"}) << "no folder made through the link";
    EXPECT_EQ(read_file(victims / "ssh" / "authorized_keys"), "my keys");
    EXPECT_TRUE(fs::is_symlink(dest / "top.txt")) << "the link is left as it was";
    for (const char* f : {"ok.txt", "12:30 notes.txt", "a\\b.txt"}) EXPECT_EQ(read_file(dest / f), std::string("remote ") + f);
    // The refused name has left no file of any kind, and sub and top.txt are still the planted
    // links.
    EXPECT_EQ(names_in(dest), (std::vector<std::string>{"12:30 notes.txt", "a\\b.txt", "ok.txt", "sub", "top.txt"}));
    std::vector<std::string> failed;
    for (const auto& e : driver.client->events())
        if (e["event"] == "sftp-file-done" && !e["payload"]["ok"].get<bool>()) failed.push_back(e["payload"]["error"]);
    // Sorted so that the comparison does not depend on the order of the files. The error for sub
    // appears twice, once for each file below it.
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

TEST_F(Transfers, ATreeOfManyFilesReportsEachOnceInOrderWithTheFailureOnItsFile) {
    // 70 files in three folders, a few of them several chunks long and one larger than what
    // may be in flight beside others; one file each way fails.
    const fs::path src = local / "many";
    std::map<std::string, std::string> content;
    for (int i = 0; i < 70; ++i) {
        // The remainder of i by 3 picks the folder: 0 the top, 1 a, 2 a/b. So i = 34 gives a/f34,
        // the file made to fail in both directions, and i = 40 gives a/f40, the large one.
        const std::string rel = fmt::format("{}/f{:02}", i % 3 == 0 ? "." : i % 3 == 1 ? "a" : "a/b", i);
        // The sizes run from 0 bytes for f00 up in steps of 37, so f34 has 1258. The seven files
        // whose number ends in 7 get 700000 bytes, and f40 gets one byte more than may be in
        // flight.
        const std::size_t size = i == 40 ? std::size_t(kBytesInFlight + 1) : i % 10 == 7 ? 700000 : std::size_t(i * 37);
        // Normalizing turns "./f00" into "f00", so the keys are plain relative paths that can be
        // compared with "a/f34" and joined to any of the three roots.
        content[fs::path(rel).lexically_normal().string()] = random_bytes(size, unsigned(i));
    }
    for (const auto& [rel, bytes] : content) write_file(src / rel, bytes);

    // Up: where f34 goes, the server holds a folder.
    const fs::path up = remote / "up";
    // A folder at the place of a file makes just that one target impossible, while the other files
    // of folder a can still be written beside it.
    fs::create_directories(up / "a" / "f34");
    run_program({"chown", "-R", server.sshd.user(), up.string()});
    std::size_t mark = driver.client->events().size();
    auto sent = driver.call("sftp_upload", {{"id", id}, {"local", src.string()}, {"remote", up.string()}});
    EXPECT_TRUE(sent.error().starts_with("1 file(s) failed \u2014 create remote failed: ")) << sent.error();
    auto seen = files_seen(events_from(mark), "up", content.size());
    ASSERT_EQ(seen.size(), content.size());
    std::set<std::string> names;
    for (const FileSeen& f : seen) {
        names.insert(f.name);
        if (f.name == "f34") {
            EXPECT_FALSE(f.ok);
            EXPECT_TRUE(f.error.starts_with("create remote failed: ")) << f.error;
            EXPECT_TRUE(f.done.empty()) << "no progress for a file whose target could not be made";
            continue;
        }
        EXPECT_TRUE(f.ok) << f.name << ": " << f.error;
        // Two events are the start and the end, which even the empty f00 must send.
        ASSERT_GE(f.done.size(), 2u) << f.name;
        EXPECT_EQ(f.done.front(), 0u);
        EXPECT_TRUE(std::is_sorted(f.done.begin(), f.done.end())) << f.name;
        EXPECT_EQ(f.done.back(), f.size) << f.name;
    }
    EXPECT_EQ(names.size(), content.size()) << "every file once";
    for (const auto& [rel, bytes] : content) {
        if (rel == "a/f34") continue;
        EXPECT_EQ(read_file(up / rel), bytes) << rel;
    }
    EXPECT_TRUE(fs::is_directory(up / "a" / "f34"));
    // Neither the finished files nor the failed one may leave a draft behind on the server.
    EXPECT_EQ(drafts_below(up), std::vector<std::string>{});

    // Down: the server may not read f34; the local tree is fresh.
    ::chmod((up / "a" / "f34").c_str(), 0755);
    // The empty folder gives way to the real f34, so the remote tree again holds all 70 files. It
    // is then made unreadable, which moves the failure from creating a target to opening a source.
    fs::remove(up / "a" / "f34");
    write_file(up / "a" / "f34", content["a/f34"]);
    give_to_user(server.sshd, up / "a" / "f34");
    ::chmod((up / "a" / "f34").c_str(), 0);
    const fs::path dl = local / "dl";
    mark = driver.client->events().size();
    auto got = driver.call("sftp_download", {{"id", id}, {"remote", up.string()}, {"local", dl.string()}});
    EXPECT_EQ(got.error(), "1 file(s) failed \u2014 open remote failed: Permission denied: Permission denied");
    seen = files_seen(events_from(mark), "down", content.size());
    ASSERT_EQ(seen.size(), content.size());
    names.clear();
    for (const FileSeen& f : seen) {
        names.insert(f.name);
        EXPECT_EQ(f.ok, f.name != "f34") << f.name << ": " << f.error;
        if (f.ok) {
            ASSERT_FALSE(f.done.empty()) << f.name;
            EXPECT_EQ(f.done.back(), f.size) << f.name;
        }
    }
    EXPECT_EQ(names.size(), content.size());
    for (const auto& [rel, bytes] : content) {
        if (rel == "a/f34") continue;
        EXPECT_EQ(read_file(dl / rel), bytes) << rel;
    }
    // A file that could not be opened leaves neither an empty target nor, by the next check, a
    // draft.
    EXPECT_FALSE(fs::exists(dl / "a" / "f34"));
    EXPECT_EQ(drafts_below(dl), std::vector<std::string>{});
}

TEST_F(Transfers, ADownloadOutlivesTheDisconnectOfItsSession) {
    write_file(remote / "big", random_bytes(64u << 20, 2));
    const long call = driver.client->send("sftp_download", {{"id", id}, {"remote", (remote / "big").string()}, {"local", (local / "big").string()}});
    // Waiting for the first progress event makes sure the transfer has begun before the session is
    // disconnected. The 64 MiB file leaves time for the disconnect to arrive while the copy runs.
    driver.client->wait_event([](const Json& e) { return e["event"] == "sftp-progress"; });
    EXPECT_TRUE(driver.call("sftp_disconnect", {{"id", id}}).ok);
    auto outcome = driver.client->wait_reply(call, 60s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->error();
    EXPECT_TRUE(same_file(remote / "big", local / "big"));
    // The id stops working for new calls even though the download that had begun under it ran to
    // its end.
    EXPECT_EQ(driver.call("sftp_list", {{"id", id}, {"path", "/"}}).error(), "no such sftp session");
}

TEST(TransferRules, NamesAndTexts) {
    // Empty names, the two dot entries and names with a slash are skipped; control characters, DEL
    // among them, get a name refused. The name with a zero byte needs its length of 4 spelled out,
    // since otherwise it would end at the zero and be tested as "..". The last name is UTF-8: its
    // bytes lie above 0x7f and must not be taken for control characters.
    const std::pair<std::string, EntryName> names[] = {
        {"", EntryName::Skip}, {".", EntryName::Skip}, {"..", EntryName::Skip}, {"a/b", EntryName::Skip},
        {"/", EntryName::Skip}, {std::string("..\0x", 4), EntryName::Refuse}, {"a\nb", EntryName::Refuse},
        {"\x1b[2J", EntryName::Refuse}, {"a\x7f", EntryName::Refuse}, {"a\\b", EntryName::Take},
        {"12:30 notes.txt", EntryName::Take}, {"..\\x", EntryName::Take}, {"...", EntryName::Take},
        {".hidden", EntryName::Take}, {"\xc3\xa4", EntryName::Take}};
    for (const auto& [name, verdict] : names) EXPECT_EQ(classify_remote_entry_name(name), verdict) << name;
    EXPECT_EQ(remote_name("/home/a/b.txt"), "b.txt");
    EXPECT_EQ(remote_name("b.txt"), "b.txt");
    // A path that ends in a slash has an empty last part, so the slashes must be cut off before
    // asking for a folder's name.
    EXPECT_EQ(remote_name("/home/a/"), "");
    EXPECT_EQ(remote_name("/home/a\\b"), "a\\b");
    EXPECT_EQ(batch_failure_text(2, "x"), "2 file(s) failed \u2014 x");
}

// Every event with the time it came.
struct TimedSink final : EventSink {
    struct Event {
        std::string name;
        Json payload;
        std::chrono::steady_clock::time_point at;
    };
    void emit(std::string_view name, Json payload) override {
        // Events may come from the runtime's threads. Taking the time under the same lock keeps
        // the times in the order of the list, which the spacing check relies on.
        std::lock_guard lock(mutex);
        events.push_back({std::string(name), std::move(payload), std::chrono::steady_clock::now()});
    }
    std::mutex mutex;
    std::vector<Event> events;
};

// Files that end out of order: a slow first file; behind it a quick one failing without any
// progress, a slow one still running when the first ends, one too large to run beside others,
// a quick one, and the last ending by an exception.
TEST(TransferWindow, EventsStayInFileOrderAndALargeFileRunsAlone) {
    TimedSink sink;
    Runtime rt(2, 1);
    const std::vector<std::uint64_t> sizes{10, 20, 30, kBytesInFlight + 1, 40, 50};
    int running = 0, most = 0, most_beside_large = 0;
    // Plays the transfer of file i. It sends its events to the sink it is given and not to the
    // test's own, which is what lets the window hold back those of a file whose turn has not come.
    FileStart start = [&](std::size_t i, EventSink& events) -> Task<Result<void>> {
        // Each way out below lowers the count again, the throwing one too. A missed one would make
        // the large file look as if it ran beside others.
        ++running;
        most = std::max(most, running);
        TransferContext ctx{events, "id", fmt::format("f{}", i), "down", i + 1, sizes.size()};
        const std::string name = ctx.name;
        if (i == 1) {
            Result<void> failed = err("open remote failed: no");
            emit_sftp_file_done(events, "id", name, "down", sizes[i], failed);
            --running;
            co_return failed;
        }
        if (i == 5) {
            --running;
            // Thrown before any event is sent, so this file shows up in the outcomes alone, as
            // "transfer failed: boom".
            throw std::runtime_error("boom");
        }
        // The first file sends progress for 350 ms, the third for 600 ms; the others are quick.
        int chunks = i == 0 ? 7 : i == 2 ? 12 : 2;
        // Gives 5 bytes per call until chunks is used up, then an empty string, which ends the
        // copy. A coroutine lambda reaches its captures through the lambda object, so read and
        // write are named variables that live until the copy has been awaited.
        ChunkRead read = [&chunks](std::size_t) -> Task<Result<std::string>> {
            co_return chunks-- > 0 ? std::string(5, 'x') : std::string();
        };
        ChunkWrite write = [&, i](std::string_view) -> Task<Result<void>> {
            // The count includes the large file itself, so 1 means that nothing else was running.
            // It is taken at each of its writes, not just at its start.
            if (i == 3) most_beside_large = std::max(most_beside_large, running);
            co_await sleep_for(std::chrono::milliseconds(i == 0 || i == 2 ? 50 : 1));
            co_return Result<void>{};
        };
        auto copying = copy_with_progress(ctx, read, write, sizes[i]);
        auto copied = co_await std::move(copying);
        Result<void> outcome = copied ? Result<void>{} : err(copied.error());
        emit_sftp_file_done(events, "id", name, "down", sizes[i], outcome);
        --running;
        co_return outcome;
    };
    auto batch = transfer_in_window(sink, sizes, nullptr, start);
    // get() blocks the test until the whole batch has ended. It would rethrow an exception that
    // left the batch, so the "boom" of the last file has to be turned into an outcome before this
    // point.
    auto outcomes = asio::co_spawn(rt.io(), std::move(batch), asio::use_future).get();
    // Shut down before the sink's list is read below without its lock.
    rt.shutdown();

    ASSERT_EQ(outcomes.size(), sizes.size());
    EXPECT_EQ(outcomes[1].error(), "open remote failed: no");
    EXPECT_EQ(outcomes[5].error(), "transfer failed: boom");
    for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_TRUE(outcomes[i]) << i;
    EXPECT_GE(most, 2) << "a quick file ran beside the slow one";
    EXPECT_EQ(most_beside_large, 1) << "the large file ran alone";

    // Per file: progress, then its done; file by file.
    std::vector<Json> events;
    for (const auto& e : sink.events) events.push_back(Json{{"event", e.name}, {"payload", e.payload}});
    auto seen = files_seen(events, "down", sizes.size());
    ASSERT_EQ(seen.size(), sizes.size() - 1) << "the file that threw sent nothing";
    const std::vector<std::string> names{"f0", "f1", "f2", "f3", "f4"};
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(seen[k].name, names[k]);
    EXPECT_FALSE(seen[1].ok);
    EXPECT_TRUE(seen[1].done.empty());
    for (const FileSeen& f : seen) {
        if (!f.ok) continue;
        EXPECT_EQ(f.done.front(), 0u) << f.name;
        // done counts the bytes copied, not the size announced: 7 chunks of 5 bytes are 35 for f0,
        // 12 are 60 for f2, and 2 are 10 for the others, though f0 was announced with 10 and f2
        // with 30.
        EXPECT_EQ(f.done.back(), f.name == "f0" ? 35u : f.name == "f2" ? 60u : 10u) << f.name;
    }
    // A file's progress between its first and its last comes no sooner than the spacing after
    // the event before it, also for the file that was held back while the first one ran.
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> progress_at;
    for (const auto& e : sink.events)
        if (e.name == "sftp-progress") progress_at[e.payload["name"]].push_back(e.at);
    for (const auto& [name, at] : progress_at)
        for (std::size_t k = 1; k + 1 < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], kProgressSpacing.get()) << name << " " << k;
    // f0 takes about 350 ms and f2 about 600, so f2 has some 250 ms left once its turn comes.
    // Three events mean at least one between its start and its end.
    EXPECT_GE(progress_at["f2"].size(), 3u) << "it showed progress once it was the one shown";
}

TEST(TransferRules, ProgressOfEmptyAndUnknownSizedFiles) {
    ScopedLimit spacing(kProgressSpacing, 1h); // no progress between the start and the end
    RecordingSink sink;
    TransferContext ctx{sink, "id", "n", "down", 2, 3};
    // The chunks add up to 3 + 2 = 5 bytes, and the empty one marks the end of the file. It also
    // stops the copy before next runs past the list.
    std::vector<std::string> chunks{"abc", "de", ""};
    std::size_t next = 0;
    ChunkRead read = [&](std::size_t) -> Task<Result<std::string>> { co_return chunks[next++]; };
    ChunkWrite write = [](std::string_view) -> Task<Result<void>> { co_return Result<void>{}; };
    Runtime rt(1, 1);
    // The size is passed as 0, as for a file whose size is not known. The start therefore reports
    // a total of 0, and the end max(0, 5) = 5.
    auto copied = asio::co_spawn(rt.io(), copy_with_progress(ctx, read, write, 0), asio::use_future).get();
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 5u);
    auto events = sink.events();
    ASSERT_EQ(events.size(), 2u) << "a copy within the spacing: the start and the end";
    EXPECT_EQ(events[0].payload["done"], 0);
    EXPECT_EQ(events[0].payload["total"], 0);
    EXPECT_EQ(events[1].payload["done"], 5);
    EXPECT_EQ(events[1].payload["total"], 5) << "the end's total is max(size, done)";
    EXPECT_EQ(events[1].payload["index"], 2);
    EXPECT_EQ(events[1].payload["count"], 3);
    rt.shutdown();
}

// Progress between the start and the end comes no closer than the spacing: on a clock the test
// sets, chunks within it send none, and with none each chunk sends its own, in order.
TEST(TransferRules, ProgressIsSpacedByTheSpacing) {
    struct Case {
        const char* name;
        Millis spacing;
        std::size_t between;
    };
    // With an hour of spacing none of the 12 chunks may report, which leaves 0 + 2 events; with no
    // spacing each does, which makes 12 + 2 = 14.
    const Case cases[] = {{"every chunk within the spacing", 1h, 0}, {"no spacing", 0ms, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLimit spacing(kProgressSpacing, c.spacing);
        RecordingSink sink;
        TransferContext ctx{sink, "id", "n", "up", 1, 1};
        int left = 12;
        ChunkRead read = [&](std::size_t) -> Task<Result<std::string>> { co_return left-- > 0 ? std::string(1000, 'x') : std::string(); };
        ChunkWrite write = [](std::string_view) -> Task<Result<void>> { co_return Result<void>{}; };
        Runtime rt(1, 1);
        auto copied = asio::co_spawn(rt.io(), copy_with_progress(ctx, read, write, 12000), asio::use_future).get();
        rt.shutdown();
        ASSERT_TRUE(copied);
        auto events = sink.events();
        ASSERT_EQ(events.size(), c.between + 2) << "the start, " << c.between << " between, the end";
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Without spacing, event 0 says 0, event 1 says 1000 and event 12 says 12000 for the
            // last chunk; event 13, the end, repeats 12000. With an hour there are just events 0
            // and 1, and the second is the end.
            EXPECT_EQ(events[i].payload["done"], i + 1 == events.size() ? 12000 : 1000 * i) << i;
            EXPECT_EQ(events[i].payload["total"], 12000) << i;
        }
    }
}

} // namespace
} // namespace ql::test
