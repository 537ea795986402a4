/*
 * Builds real folders in a throw-away profile and compares the replies of local_list with them:
 * order, fields, paths and error texts. One test covers the entries of a mixed folder and how
 * paths are joined, the other the input that is refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/os_error.h"
#include "files/files_fixture.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::FilesHeadless;
using test::write_file;

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW stamps a link itself; without it
// the target would get the time and the link check below would fail. A failed ASSERT leaves only
// this helper, not the calling test.
void set_mtime(const fs::path& p, time_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The pointer leads into list, so list must outlive it. It is null when no entry has the name; the
// callers that dereference it directly rely on the name being there.
const Json* find_entry(const Json& list, const std::string& name) {
    for (const auto& e : list)
        if (e["name"] == name) return &e;
    return nullptr;
}

TEST(LocalList, DescribesEachEntryByItselfInListingOrder) {
    FilesHeadless h;
    const fs::path dir = h.home() / "list";
    write_file(dir / "Z.txt", "zz");
    write_file(dir / "a.txt", "12345");
    write_file(dir / "_x", "");
    write_file(dir / ".hidden", "h");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "A");
    fs::create_directory_symlink(dir / "b", dir / "link-to-b");
    // The byte 0xFF is never valid in UTF-8, so the reply has to carry U+FFFD (EF BF BD) in its
    // place.
    write_file(dir / std::string("bad\xff" "name"), "");
    set_mtime(dir / "_x", -86400 * 365, 0);    // 1969
    set_mtime(dir / "a.txt", 1, 900000000);    // 1970-01-01 00:00:01.9
    set_mtime(dir / "link-to-b", 1000, 0);     // the link's own time, not its target's

    auto r = h.call("local_list", {{"path", dir.string()}});
    ASSERT_TRUE(r.ok) << r.error();
    std::vector<std::string> names;
    for (const auto& e : r.value) names.push_back(e["name"]);
    // Folders come first, then the rest by lower-cased name: '.' (2E) is below '_' (5F), which is
    // below the letters. Hidden files are listed too, and the link to a folder sorts among the
    // files.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", ".hidden", "_x", "a.txt", "bad\xEF\xBF\xBDname", "link-to-b",
                                               "Z.txt"}));

    const Json& a = *find_entry(r.value, "a.txt");
    EXPECT_EQ(a["path"], (dir / "a.txt").string());
    EXPECT_EQ(a["isDir"], false);
    EXPECT_EQ(a["size"], 5);
    // Fractions of a second are dropped, so 1.9 gives 1, and the time before 1970 set on _x is
    // reported as 0 rather than as a negative number.
    EXPECT_EQ(a["mtime"], 1);
    EXPECT_EQ((*find_entry(r.value, "_x"))["mtime"], 0);
    EXPECT_EQ((*find_entry(r.value, "b"))["isDir"], true);
    const Json& link = *find_entry(r.value, "link-to-b");
    EXPECT_EQ(link["isDir"], false);
    EXPECT_EQ(link["mtime"], 1000);
    EXPECT_EQ(link["size"], (dir / "b").string().size()); // a link's size is its target text
    // The replacement character stands in the path too, which then names no file.
    EXPECT_EQ((*find_entry(r.value, "bad\xEF\xBF\xBDname"))["path"], (dir / "bad\xEF\xBF\xBDname").string());

    // The requested text is kept as sent: no separator doubled after a trailing one.
    auto trailing = h.call("local_list", {{"path", (dir / "b").string() + "/"}});
    ASSERT_TRUE(trailing.ok) << trailing.error();
    EXPECT_EQ(trailing.value, Json::array());
    write_file(dir / "b" / "in-b", "");
    trailing = h.call("local_list", {{"path", (dir / "b").string() + "/"}});
    ASSERT_EQ(trailing.value.size(), 1u);
    EXPECT_EQ(trailing.value[0]["path"], (dir / "b").string() + "/in-b");
    auto root = h.call("local_list", {{"path", "/"}});
    ASSERT_TRUE(root.ok) << root.error();
    EXPECT_NE(find_entry(root.value, "tmp"), nullptr);
    // The root already ends in a separator, so the joined path is "/tmp", not "//tmp".
    EXPECT_EQ((*find_entry(root.value, "tmp"))["path"], "/tmp");
}

TEST(LocalList, BadInputIsRejectedWithTheSystemCause) {
    FilesHeadless h;
    write_file(h.home() / "file.txt", "x");
    const std::string missing = (h.home() / "missing").string();
    const std::string file = (h.home() / "file.txt").string();
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"path", missing}}, "read_dir " + missing + ": " + os_error_text(ENOENT)},
        {{{"path", file}}, "read_dir " + file + ": " + os_error_text(ENOTDIR)},
        {{{"path", ""}}, "read_dir : " + os_error_text(ENOENT)},
        {Json::object(), "invalid args `path` for command `local_list`: command local_list missing required key path"},
        {{{"path", 7}}, "invalid args `path` for command `local_list`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = h.call("local_list", c.args);
        ASSERT_FALSE(r.ok) << c.args;
        EXPECT_EQ(r.error(), c.error);
    }
    // The cases above build their expected text with os_error_text itself, so its wording is
    // pinned here once as a literal.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

} // namespace
} // namespace ql
