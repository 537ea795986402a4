/*
 * Sends forget_host_key and save_text_file to a headless process and then compares the bytes left
 * on disk. A test makes its own StoreHeadless, so it starts from a fresh profile, while the steps
 * inside one test build on the files of the steps before. Refusals are checked twice: by the error
 * text, and by showing that what stood at the path is still there.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "store/headless_fixture.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::StoreHeadless;
using test::write_file;

TEST(ForgetHostKey, DropsTheHostsLinesOnly) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // The expected texts follow from splitting into lines and writing each kept line back with a
    // line feed, or a lone line feed when no line is kept. A carriage return is taken off only in
    // front of a line feed, so the unfinished last line "b:2 z\r" keeps its own and comes back as
    // "b:2 z\r\n".
    const Case cases[] = {
        {"entries of other ports, hosts and the bare prefix stay",
         "10.0.0.5:22:ssh-ed25519 SHA256:a\n"
         "10.0.0.5:2222:ssh-ed25519 SHA256:b\n"
         "10.0.0.5:220:ssh-rsa SHA256:c\n"
         "10.0.0.50:22:ssh-rsa SHA256:d\n"
         "10.0.0.5:22 SHA256:old-form\n"
         "10.0.0.5:22\n"
         "\n"
         "10.0.0.5:22:ecdsa-sha2-nistp256 SHA256:e\n",
         "10.0.0.5:2222:ssh-ed25519 SHA256:b\n"
         "10.0.0.5:220:ssh-rsa SHA256:c\n"
         "10.0.0.50:22:ssh-rsa SHA256:d\n"
         "10.0.0.5:22\n"
         "\n"},
        {"windows line ends become line feeds", "a:1 x\r\n10.0.0.5:22 y\r\nb:2 z\r\n", "a:1 x\nb:2 z\n"},
        {"a last line without a line feed gets one, its carriage return kept", "a:1 x\nb:2 z\r", "a:1 x\nb:2 z\r\n"},
        {"everything dropped leaves one line feed", "10.0.0.5:22:ssh-rsa k\n", "\n"},
        {"an empty file becomes one line feed", "", "\n"},
    };
    StoreHeadless h;
    fs::create_directories(h.config_folder());
    for (const auto& c : cases) {
        write_file(h.known_hosts(), c.before);
        auto r = h.call("forget_host_key", {{"host", "10.0.0.5"}, {"port", 22}});
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error();
        // Success carries no data: the reply is a JSON null.
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(read_file(h.known_hosts()), c.after) << c.name;
    }
    // A missing file counts as an empty one, so the call succeeds and creates it with one line
    // feed. No known_hosts.tmp may remain beside it.
    fs::remove(h.known_hosts());
    auto r = h.call("forget_host_key", {{"host", "10.0.0.5"}, {"port", 22}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(read_file(h.known_hosts()), "\n");
    EXPECT_FALSE(fs::exists(h.config_folder() / "known_hosts.tmp"));
}

// One stray byte must not wipe every stored host key.
TEST(ForgetHostKey, LeavesAnUnreadableFileUntouchedAndFails) {
    StoreHeadless h;
    fs::create_directories(h.config_folder());
    // The byte 0xff can't occur in UTF-8. It stands between two good lines, the first of which
    // matches the call, so even a partial rewrite would show in the comparison below.
    const std::string bad = "a:22:ssh-rsa SHA256:x\n\xff\nb:22:ssh-rsa SHA256:y\n";
    write_file(h.known_hosts(), bad);
    auto r = h.call("forget_host_key", {{"host", "a"}, {"port", 22}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "read " + h.known_hosts().string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(h.known_hosts()), bad);

    // With a folder at the path the read itself fails, with the system's own text and number.
    fs::remove(h.known_hosts());
    fs::create_directories(h.known_hosts());
    r = h.call("forget_host_key", {{"host", "a"}, {"port", 22}});
    EXPECT_EQ(r.error(), "read " + h.known_hosts().string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(h.known_hosts()));

    // 70000 is above 65535, the largest u16. The folder is still in the way here, so getting this
    // text and not the read error shows that arguments are checked before the file is touched.
    r = h.call("forget_host_key", {{"host", "a"}, {"port", 70000}});
    EXPECT_EQ(r.error(), "invalid args `port` for command `forget_host_key`: invalid value: integer `70000`, expected u16");
}

TEST(SaveTextFile, CreatesTruncatesAndReportsMissingFolders) {
    StoreHeadless h;
    const auto path = h.profile.root() / "notes.txt";
    // The 100 old bytes are longer than the 7 new ones, so a write that didn't cut the file would
    // leave a tail of x behind.
    write_file(path, std::string(100, 'x'));
    auto r = h.call("save_text_file", {{"path", path.string()}, {"contents", "h\xC3\xA9llo\n"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(read_file(path), "h\xC3\xA9llo\n");

    // The parent folder is not created on the way: the save fails and the folder is still absent
    // afterwards.
    const auto missing = h.profile.root() / "no-such-folder" / "a.txt";
    r = h.call("save_text_file", {{"path", missing.string()}, {"contents", "x"}});
    EXPECT_EQ(r.error(), "write " + missing.string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// The file is replaced whole: a write that fails keeps the earlier file and leaves nothing
// behind; a link keeps pointing at the file, which gets the new text and keeps its mode.
TEST(SaveTextFile, ReplacesTheFileWhole) {
    StoreHeadless h;
    const auto dir = h.profile.root() / "out";
    fs::create_directories(dir);
    const auto real = dir / "real.txt", link = dir / "link.txt";
    write_file(real, "old");
    // 0600 differs from the mode a new file gets under a common umask, so a replacement that
    // didn't carry the mode over would be noticed.
    fs::permissions(real, fs::perms(0600));
    fs::create_symlink(real, link);
    // The save goes through the link. Replacing the path as given would turn the link into a plain
    // file and leave "old" in real.txt.
    auto r = h.call("save_text_file", {{"path", link.string()}, {"contents", "new"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));

    // A folder in the file's place: the replace is refused and the folder keeps its content.
    const auto folder = dir / "folder.txt";
    write_file(folder / "inside", "kept");
    r = h.call("save_text_file", {{"path", folder.string()}, {"contents", "x"}});
    // rfind with position 0 is a starts-with test, so the reason after the path is left open.
    EXPECT_EQ(r.error().rfind("write " + folder.string() + ": ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(folder / "inside"), "kept");
    // The listing covers both saves, the one through the link and the refused one: a leftover
    // temporary file would be a fourth name. Directory order is unspecified, hence the sort.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.txt", "link.txt", "real.txt"}));
}

} // namespace
} // namespace ql
