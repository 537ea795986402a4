/*
 * Drives the commands that change or show local items and checks both the reply and what is left
 * on disk. Failures are compared with the full message, which names the operation, the path as
 * sent and the system's cause. The reveal tests cover two routes: the launcher when no session bus
 * answers, and the file manager when one owns its bus name.
 */
#include <gtest/gtest.h>

#include "core/os_error.h"
#include "files/fake_file_manager.h"
#include "files/files_fixture.h"
#include "support/fake_launcher.h"
#include "support/keyring_fixture.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::FilesHeadless;
using test::read_file;
using test::write_file;

TEST(LocalMkdir, MakesOneFolderOrFailsWithTheSystemCause) {
    FilesHeadless h;
    const fs::path made = h.home() / "new folder";
    auto r = h.call("local_mkdir", {{"path", made.string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_TRUE(fs::is_directory(made));

    // Only the last folder of the path is made. A missing parent is an error and must not be
    // created on the way.
    const fs::path nested = h.home() / "no-parent" / "child";
    r = h.call("local_mkdir", {{"path", nested.string()}});
    EXPECT_EQ(r.error(), "mkdir " + nested.string() + ": " + os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(h.home() / "no-parent"));

    // An existing folder is an error, not a silent success, and its content has to survive the
    // attempt.
    write_file(made / "kept", "k");
    r = h.call("local_mkdir", {{"path", made.string()}});
    EXPECT_EQ(r.error(), "mkdir " + made.string() + ": " + os_error_text(EEXIST));
    EXPECT_EQ(read_file(made / "kept"), "k");
}

// A file may replace a file, and a folder moves with everything in it. No item may take the place
// of an existing folder.
TEST(LocalRename, MovesFilesAndFoldersAndReplacesOnlyFiles) {
    FilesHeadless h;
    const fs::path home = h.home();
    write_file(home / "a.txt", "new");
    write_file(home / "b.txt", "old");
    auto r = h.call("local_rename", {{"from", (home / "a.txt").string()}, {"to", (home / "b.txt").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_FALSE(fs::exists(home / "a.txt"));
    EXPECT_EQ(read_file(home / "b.txt"), "new");

    write_file(home / "dir" / "inner" / "f", "content");
    r = h.call("local_rename", {{"from", (home / "dir").string()}, {"to", (home / "renamed").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(read_file(home / "renamed" / "inner" / "f"), "content");

    // Onto a folder, empty or not, fails and changes nothing.
    fs::create_directories(home / "empty");
    write_file(home / "full" / "x", "x");
    struct Case {
        fs::path from, to;
    };
    // Plain rename(2) would let a folder replace an empty one and would give other codes for a
    // file onto a folder. The command is expected to answer EEXIST in all three cases, and the
    // message names the source, not the target.
    for (const Case& c : {Case{home / "renamed", home / "empty"}, Case{home / "renamed", home / "full"},
                          Case{home / "b.txt", home / "empty"}}) {
        r = h.call("local_rename", {{"from", c.from.string()}, {"to", c.to.string()}});
        EXPECT_EQ(r.error(), "rename " + c.from.string() + ": " + os_error_text(EEXIST)) << c.to;
    }
    // Both sides of each refused move are read again, since an error reply alone would not show
    // that nothing was moved or emptied.
    EXPECT_TRUE(fs::is_empty(home / "empty"));
    EXPECT_EQ(read_file(home / "full" / "x"), "x");
    EXPECT_EQ(read_file(home / "renamed" / "inner" / "f"), "content");
    EXPECT_EQ(read_file(home / "b.txt"), "new");

    r = h.call("local_rename", {{"from", (home / "gone").string()}, {"to", (home / "there").string()}});
    EXPECT_EQ(r.error(), "rename " + (home / "gone").string() + ": " + os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(home / "there"));

    // `from` is read first.
    r = h.call("local_rename", Json::object());
    EXPECT_EQ(r.error(), "invalid args `from` for command `local_rename`: command local_rename missing required key from");
}

// Reads the record that the trash keeps beside the item, under the item's name plus ".trashinfo".
// This fits while the item kept its own name in the trash, so the tests trash each name once per
// profile.
std::string trash_info(const FilesHeadless& h, const std::string& name) {
    return read_file(h.profile.data_home() / "Trash" / "info" / (name + ".trashinfo"));
}

TEST(LocalTrash, MovesTheItemItselfToTheTrashWithItsInfo) {
    FilesHeadless h;
    const fs::path home = h.home();
    write_file(home / "notes.txt", "keep me");
    auto r = h.call("local_trash", {{"path", (home / "notes.txt").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_FALSE(fs::exists(home / "notes.txt"));
    const fs::path trash = h.profile.data_home() / "Trash";
    EXPECT_EQ(read_file(trash / "files" / "notes.txt"), "keep me");
    // The path is searched for as plain text. Trash records percent-encode special characters, so
    // this holds for names like notes.txt but would not match one with a space.
    EXPECT_NE(trash_info(h, "notes.txt").find("Path=" + (home / "notes.txt").string()), std::string::npos)
        << trash_info(h, "notes.txt");

    // A link goes itself; its target stays. A folder goes whole. Relative paths start in the
    // driver's current folder, so use an absolute parent that holds a link in its own path.
    write_file(home / "target" / "t", "t");
    fs::create_directory_symlink(home / "target", home / "link");
    ASSERT_TRUE(h.call("local_trash", {{"path", (home / "link").string()}}).ok);
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
    EXPECT_EQ(read_file(home / "target" / "t"), "t");
    fs::create_directory_symlink(home / "target", home / "via");
    write_file(home / "target" / "folder" / "f", "f");
    // The parent is resolved but the last name is not: home/via/folder/ is recorded as
    // home/target/folder, with the trailing slash gone. Resolving the last name too would have
    // trashed the target of the link above instead of the link.
    r = h.call("local_trash", {{"path", (home / "via" / "folder").string() + "/"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(read_file(trash / "files" / "folder" / "f"), "f");
    EXPECT_NE(trash_info(h, "folder").find("Path=" + (home / "target" / "folder").string()), std::string::npos);
}

// Each refusal has to start with the path exactly as sent, followed by a cause. A path ending in
// ".." is refused like the root, even though its text has a parent in front.
TEST(LocalTrash, PathsThatCannotBeResolvedOrTrashedMoveNothing) {
    FilesHeadless h;
    const fs::path home = h.home();
    write_file(home / "stay.txt", "s");
    struct Case {
        std::string path;
        std::string cause_part;
    };
    const Case cases[] = {
        {"", "cannot resolve an empty path"},
        {"/", "it has no parent folder"},
        {(home / "x" / "..").string(), "it has no parent folder"},
        {(home / "no-folder" / "f").string(), os_error_text(ENOENT)},
        {(home / "missing.txt").string(), ""},
    };
    for (const auto& c : cases) {
        auto r = h.call("local_trash", {{"path", c.path}});
        ASSERT_FALSE(r.ok) << c.path;
        EXPECT_TRUE(r.error().starts_with("trash " + c.path + ": ")) << r.error();
        EXPECT_NE(r.error().find(c.cause_part), std::string::npos) << r.error();
    }
    EXPECT_EQ(read_file(home / "stay.txt"), "s");
    EXPECT_FALSE(fs::exists(h.profile.data_home() / "Trash" / "files" / "stay.txt"));
}

// The fixture's bus address leads nowhere, so reveal falls back to the launcher, which can open a
// folder but not select an item in it.
TEST(LocalReveal, ShowsTheFolderThatHoldsTheItemAndNeverChecksIt) {
    FilesHeadless h;
    test::FakeLauncher launcher(h.profile);
    const fs::path folder = h.home() / "My Files";
    write_file(folder / "a b.txt", "x");
    auto r = h.call("local_reveal", {{"path", (folder / "a b.txt").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(launcher.opened(1), folder.string());
    // A missing item, even in a missing folder: the nearest folder that exists is shown.
    r = h.call("local_reveal", {{"path", (folder / "gone" / "deeper.txt").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(launcher.opened(2), folder.string());
}

TEST(LocalReveal, AsksTheFileManagerToSelectTheItem) {
    // The tests' private session bus (the keyring's), with a file manager on it.
    const std::string bus = test::shared_keyring().bus_address();
    // The constructor returns with the name already owned, so the first reveal cannot come too
    // early to find the manager.
    test::FakeFileManager manager(bus);
    // The extra environment is applied after the fixture's dead bus address and replaces it.
    FilesHeadless h({{"DBUS_SESSION_BUS_ADDRESS", bus}});
    test::FakeLauncher launcher(h.profile);
    const auto item = h.home() / "My Files" / "a b.txt";
    write_file(item, "x");
    auto r = h.call("local_reveal", {{"path", item.string()}});
    ASSERT_TRUE(r.ok) << r.error();
    // The item is sent as a file URI, so each space becomes %20 while the slashes stay.
    EXPECT_EQ(manager.shown(1), std::vector<std::string>{"file://" + h.home().string() + "/My%20Files/a%20b.txt"});
    // Not checked: a missing item is handed over the same way.
    r = h.call("local_reveal", {{"path", (h.home() / "gone.txt").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(manager.shown(2), std::vector<std::string>{"file://" + h.home().string() + "/gone.txt"});
    // The launcher must stay unused once the file manager has taken the request. That nothing
    // happens can only be shown by waiting, so the wait is kept to 300 ms.
    EXPECT_EQ(launcher.opened(1, std::chrono::milliseconds(300)), "<nothing opened>");
}

} // namespace
} // namespace ql
