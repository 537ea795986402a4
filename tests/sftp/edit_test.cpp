// Editing a remote file in the local editor, end to end through quorlane-headless: the private
// copy, the opener (a recording launcher that edits the copy), the watcher's uploads and events,
// a failed upload, and what the watcher leaves behind when its session goes.
#include <sys/stat.h>

#include "platform/edit_folder.h"
#include "sftp/edit_open.h"
#include "sftp_test_env.h"

namespace ql::test {
namespace {

std::optional<Json> wait_edit_event(HeadlessClient& client, const std::string& event, const std::string& name,
                                    std::size_t from, std::chrono::milliseconds limit = 15s) {
    auto at = client.wait_event([&](const Json& e) { return e["event"] == event && e["payload"]["name"] == name; },
                                limit, from);
    if (!at) return std::nullopt;
    return client.events()[*at]["payload"];
}

// Writes file on the server, opens it for editing and waits for the launcher's first save to
// reach the server; the copy's path, empty when either failed.
fs::path edit_after_first_save(Driver& driver, const SftpServer& server, const std::string& id, const fs::path& file,
                               const std::string& bytes) {
    write_file(file, bytes);
    give_to_user(server.sshd, file);
    auto opened = driver.call("sftp_edit_open", {{"id", id}, {"path", file.string()}});
    EXPECT_TRUE(opened.ok) << opened.error();
    if (!opened.ok || !wait_edit_event(*driver.client, "sftp-edit-uploaded", file.string(), 0)) return {};
    return opened.value.get<std::string>();
}

TEST(EditInLocalEditor, OpenEditUploadFailAndLeaveTheUnsavedCopy) {
    SftpServer server;
    fs::path remote = user_dir(server.sshd, "sftp-edit");
    Driver driver(server, {"--limit", "sftp_edit_poll=300", "--limit", "sftp_edit_settle=100"}, "edited by the launcher");
    const std::string id = driver.connect();
    const fs::path notes = remote / "notes.txt";
    write_file(notes, "v1 ");
    give_to_user(server.sshd, notes);

    auto opened = driver.call("sftp_edit_open", {{"id", id}, {"path", notes.string()}});
    ASSERT_TRUE(opened.ok) << opened.error();
    const fs::path copy = opened.value.get<std::string>();
    EXPECT_EQ(copy.filename(), "notes.txt");
    EXPECT_EQ(copy.parent_path().parent_path(), driver.profile.runtime_dir() / "quorlane-edit");
    EXPECT_EQ(copy.parent_path().filename().string().size(), 36u);
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
    EXPECT_EQ(mode_of(copy.parent_path().parent_path()), 0700u);
    EXPECT_EQ(driver.launcher->opened(1), copy.string());

    // The launcher appends two seconds after opening; the watcher sends it to the server.
    auto uploaded = wait_edit_event(*driver.client, "sftp-edit-uploaded", notes.string(), 0);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ((*uploaded)["error"], "");
    EXPECT_EQ(read_file(notes), "v1 edited by the launcher");
    // The session's id rides along, so only that session's window takes the event.
    EXPECT_EQ(uploaded->dump(), Json({{"error", ""}, {"name", notes.string()}, {"id", id}}).dump());

    // The server refuses the next upload: reported, the watcher goes on, the next save works.
    ::chmod(notes.c_str(), 0444);
    std::size_t mark = driver.client->events().size();
    write_file(copy, "v2");
    auto failed = wait_edit_event(*driver.client, "sftp-edit-error", notes.string(), mark);
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["error"], "Permission denied: Permission denied");
    ::chmod(notes.c_str(), 0644);
    mark = driver.client->events().size();
    write_file(copy, "v3");
    ASSERT_TRUE(wait_edit_event(*driver.client, "sftp-edit-uploaded", notes.string(), mark));
    EXPECT_EQ(read_file(notes), "v3");

    // A second file whose last upload failed, then the session goes: that copy stays, the
    // first one (all of it on the server) is deleted with its folder.
    const fs::path other = remote / "other.txt";
    write_file(other, "o");
    give_to_user(server.sshd, other);
    auto second = driver.call("sftp_edit_open", {{"id", id}, {"path", other.string()}});
    ASSERT_TRUE(second.ok) << second.error();
    const fs::path other_copy = second.value.get<std::string>();
    ASSERT_TRUE(wait_edit_event(*driver.client, "sftp-edit-uploaded", other.string(), 0));
    ::chmod(other.c_str(), 0444);
    mark = driver.client->events().size();
    write_file(other_copy, "only here");
    ASSERT_TRUE(wait_edit_event(*driver.client, "sftp-edit-error", other.string(), mark));

    EXPECT_TRUE(driver.call("sftp_disconnect", {{"id", id}}).ok);
    for (int i = 0; i < 300 && fs::exists(copy.parent_path()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(copy.parent_path())) << "an uploaded copy goes with its watcher";
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(read_file(other_copy), "only here") << "a copy whose upload failed is never deleted";
    std::error_code ec;
    fs::remove_all(remote, ec);
}

TEST(EditInLocalEditor, FailuresAndTheCopyName) {
    SftpServer server;
    fs::path remote = user_dir(server.sshd, "sftp-edit2");
    Driver driver(server, {"--limit", "sftp_edit_poll=200"}, "x");
    const std::string id = driver.connect();
    EXPECT_EQ(driver.call("sftp_edit_open", {{"id", id}, {"path", (remote / "none.txt").string()}}).error(),
              "open remote failed: No such file: No such file");
    EXPECT_EQ(driver.call("sftp_edit_open", {{"id", "nope"}, {"path", "/x"}}).error(), "no such sftp session");
    const fs::path blob = remote / "blob.bin";
    write_file(blob, std::string("\x00\x01\xff", 3));
    auto r = driver.call("sftp_edit_open", {{"id", id}, {"path", blob.string()}});
    EXPECT_TRUE(r.error().starts_with("open editor: ")) << r.error();
    // The failed download leaves nothing; the editor that could not start leaves the whole copy.
    std::vector<fs::path> left;
    for (auto& e : fs::directory_iterator(driver.profile.runtime_dir() / "quorlane-edit")) left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(names_in(left[0]), std::vector<std::string>{"blob.bin"});
    EXPECT_EQ(read_file(left[0] / "blob.bin"), std::string("\x00\x01\xff", 3));

    // A copy that goes away ends its watcher after three checks, and the folder goes with it.
    const fs::path gone = remote / "gone.txt";
    write_file(gone, "g");
    give_to_user(server.sshd, gone);
    auto opened = driver.call("sftp_edit_open", {{"id", id}, {"path", gone.string()}});
    ASSERT_TRUE(opened.ok) << opened.error();
    const fs::path copy = opened.value.get<std::string>();
    fs::remove(copy);
    for (int i = 0; i < 300 && fs::exists(copy.parent_path()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(copy.parent_path()));

    for (auto [path, name] : {std::pair{"/a/b.txt", "b.txt"}, {"b.txt", "b.txt"}, {"/a/", "file"}, {"/a/..", "file"},
                              {"/a/.", "file"}, {"/a/x\\y", "file"}, {"/a/c:d", "file"}, {"", "file"},
                              {"/a/b\nc", "file"}, {"/a/..\x01", "file"}})
        EXPECT_EQ(edit_copy_name(path), name) << path;
    EXPECT_EQ(edit_copy_name(std::string_view("/a/x\0y", 6)), "file");
    std::error_code ec;
    fs::remove_all(remote, ec);
}

// A script or a launcher downloaded for editing must not run when it opens: it goes to the text
// editor, whatever the desktop has set for its own type.
TEST(EditInLocalEditor, ACopyThatWouldRunOpensInTheTextEditor) {
    for (auto [name, runs] : {std::pair{"deploy.sh", true}, {"evil.desktop", true}, {"Setup.EXE", true}, {"x.py", true},
                              {"notes.txt", false}, {"Makefile", false}, {"archive.sh.txt", false}, {".sh", true},
                              {"trailing.", false}, {"config.toml", false}, {"blob.bin", false}})
        EXPECT_EQ(edit_copy_runs_code(name), runs) << name;

    SftpServer server;
    fs::path remote = user_dir(server.sshd, "sftp-edit-run");
    Driver driver(server, {}, "");
    // A handler that would run what it is given, set as the default for scripts and launchers.
    const auto ran = driver.profile.root() / "ran.txt";
    const auto runner = driver.profile.root() / "runner";
    write_file(runner, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + ran.string() + "'\n");
    fs::permissions(runner, fs::perms::owner_all);
    write_file(driver.profile.data_home() / "applications" / "qltest-run.desktop",
               "[Desktop Entry]\nType=Application\nName=Runner\nExec=" + runner.string() +
                   " %f\nMimeType=application/x-shellscript;application/x-desktop;\n");
    auto mimeapps = read_file(driver.profile.config_home() / "mimeapps.list");
    write_file(driver.profile.config_home() / "mimeapps.list",
               mimeapps + "application/x-shellscript=qltest-run.desktop\napplication/x-desktop=qltest-run.desktop\n");
    const std::string id = driver.connect();

    std::size_t n = 0;
    for (const char* name : {"deploy.sh", "evil.desktop"}) {
        const fs::path file = remote / name;
        write_file(file, std::string(name).ends_with(".sh") ? "#!/bin/sh\ntouch /tmp/ql-pwned\n"
                                                            : "[Desktop Entry]\nType=Application\nExec=touch /tmp/ql-pwned\n");
        give_to_user(server.sshd, file);
        auto opened = driver.call("sftp_edit_open", {{"id", id}, {"path", file.string()}});
        ASSERT_TRUE(opened.ok) << opened.error();
        EXPECT_EQ(driver.launcher->opened(++n), opened.value.get<std::string>()) << name;
    }
    EXPECT_EQ(read_file(ran), "") << "the handler of the copy's own type was asked to open it";
    std::error_code ec;
    fs::remove_all(remote, ec);
}

TEST(EditInLocalEditor, AChangeNotYetSentOutlivesTheSession) {
    SftpServer server;
    fs::path remote = user_dir(server.sshd, "sftp-edit3");
    Driver driver(server, {"--limit", "sftp_edit_poll=1500", "--limit", "sftp_edit_settle=100"}, "saved");
    const std::string id = driver.connect();
    const fs::path notes = remote / "late.txt";
    const fs::path copy = edit_after_first_save(driver, server, id, notes, "a ");
    ASSERT_FALSE(copy.empty());
    // Saved right after an upload and before the next check, then the window closes.
    write_file(copy, "a saved and more");
    EXPECT_TRUE(driver.call("sftp_disconnect", {{"id", id}}).ok);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(read_file(copy), "a saved and more") << "the only copy of that change stays";
    EXPECT_EQ(read_file(notes), "a saved");
    std::error_code ec;
    fs::remove_all(copy.parent_path(), ec);
    fs::remove_all(remote, ec);
}

TEST(EditInLocalEditor, AnUploadCutByTheServersDeathLeavesNoTemporary) {
    SftpServer server(relay_subsystem("--kill-after-up 1000000"));
    fs::path remote = user_dir(server.sshd, "sftp-edit4");
    Driver driver(server, {"--limit", "sftp_edit_poll=300", "--limit", "sftp_edit_settle=100"}, "edited");
    const std::string id = driver.connect();
    const fs::path notes = remote / "notes.txt";
    const fs::path copy = edit_after_first_save(driver, server, id, notes, "v1 ");
    ASSERT_FALSE(copy.empty());

    const std::size_t mark = driver.client->events().size();
    write_file(copy, random_bytes(4u << 20, 11));
    auto failed = wait_edit_event(*driver.client, "sftp-edit-error", notes.string(), mark);
    ASSERT_TRUE(failed);
    EXPECT_TRUE((*failed)["error"].get<std::string>().starts_with("I/O: ")) << (*failed)["error"];
    EXPECT_EQ(read_file(notes), "v1 edited");
    EXPECT_EQ(names_in(remote), std::vector<std::string>{"notes.txt"}) << "no partial file under any name";
    std::error_code ec;
    fs::remove_all(remote, ec);
}

TEST(EditFolder, PrivateRootsOnly) {
    TempProfile profile;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    // A runtime folder others may enter is not used; the fallback is ours and private.
    fs::path open_dir = profile.root() / "open";
    fs::create_directories(open_dir);
    ::chmod(open_dir.c_str(), 0777);
    ::setenv("XDG_RUNTIME_DIR", open_dir.c_str(), 1);
    auto root = edit_copies_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_NE(root->parent_path(), open_dir);
    EXPECT_EQ(mode_of(*root), 0700u);
    // A root that someone else made (or opened up) is refused, not reused.
    ::chmod(root->c_str(), 0755);
    auto refused = edit_copies_root();
    EXPECT_FALSE(refused);
    ::chmod(root->c_str(), 0700);
    auto folder = make_edit_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(mode_of(*folder), 0700u);
    fs::remove_all(*folder);
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace ql::test
