/*
 * Sends the paste commands without a working server to a headless client and checks the reply
 * together with the files that appear in a temporary home. Each test builds its own PasteHeadless,
 * so nothing carries over from one to the next. Several tests name a server that does not exist,
 * which shows by the error that comes back which step runs first. The repeated check that
 * ".quorlane" is absent shows that a refused call, or one with nothing to do, leaves no trace on
 * disk.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "core/base64.h"
#include "core/os_error.h"
#include "support/headless_client.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The order of the members matters: client is built from profile's environment, and as the later
// member it is destroyed first, while the temporary home still exists.
struct PasteHeadless {
    test::TempProfile profile;
    test::HeadlessClient client{profile.env()};
    fs::path pastes() const { return profile.home() / ".quorlane" / "pastes"; }
    test::CallOutcome call(const std::string& cmd, Json args = Json::object()) { return client.call(cmd, std::move(args)); }
};

// Date, time and milliseconds, as in 20261216-003000.999.
const std::string kStamp = R"(\d{8}-\d{6}\.\d{3})";

TEST(LocalPaste, ImageBytesLandInTheProfilesPasteFolder) {
    PasteHeadless h;
    // The length is given because the data holds a zero byte, at which construction from a plain C
    // string would stop.
    const std::string bytes("\x89PNG\r\n\x1a\n\x00\xff", 10);
    struct Case {
        std::string ext, suffix;
    };
    // A short extension of letters and digits is kept with its case. The others become png:
    // "svg+xml" has a plus sign, "../../x" has path characters and "tiff12" is six characters
    // long.
    for (const Case& c : {Case{"png", "png"}, Case{"PNG", "PNG"}, Case{"webp", "webp"}, Case{"svg+xml", "png"},
                          Case{"../../x", "png"}, Case{"tiff12", "png"}}) {
        auto r = h.call("upload_image_bytes", {{"b64", base64_encode(bytes)}, {"ext", c.ext}});
        ASSERT_TRUE(r.ok) << r.error();
        const fs::path path = r.value.get<std::string>();
        EXPECT_EQ(path.parent_path(), h.pastes()) << c.ext;
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("paste-" + kStamp + "\\." + c.suffix)))
            << path;
        EXPECT_EQ(read_file(path), bytes);
    }
    // No data: an empty file and a normal reply; `serverId` null means this computer.
    auto r = h.call("upload_image_bytes", {{"serverId", nullptr}, {"b64", ""}, {"ext", "gif"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(fs::is_regular_file(r.value.get<std::string>()));
    EXPECT_EQ(fs::file_size(r.value.get<std::string>()), 0u);
}

TEST(LocalPaste, BadBase64TouchesNothing) {
    PasteHeadless h;
    // A symbol is reported by its character code and an offset counted from 0. In "aGVsbG9=" the 9
    // at offset 6 has code 57; it stands for the bits 111101, and the last two, which belong to no
    // byte, have to be zero. Nine characters leave one over after two groups of four, which cannot
    // make a byte.
    const std::pair<std::string, std::string> cases[] = {
        {"aGVs\nbG8=", "bad base64: Invalid symbol 10, offset 4."},
        {"aGVsbG8gd", "bad base64: Invalid input length: 9"},
        {"aGVsbG9=", "bad base64: Invalid last symbol 57, offset 6."},
        {"aGVsbG8", "bad base64: Invalid padding"},
        {"aGVs bG8=", "bad base64: Invalid symbol 32, offset 4."},
    };
    for (const auto& [b64, error] : cases) {
        // An unknown server gives the same error as no server at all, so the data is decoded
        // before the server is looked up.
        auto r = h.call("upload_image_bytes", {{"b64", b64}, {"ext", "png"}, {"serverId", "no-such-server"}});
        EXPECT_EQ(r.error(), error) << b64;
        r = h.call("upload_image_bytes", {{"b64", b64}, {"ext", "png"}});
        EXPECT_EQ(r.error(), error) << b64;
    }
    EXPECT_FALSE(fs::exists(h.profile.home() / ".quorlane"));
    auto r = h.call("upload_image_bytes", {{"b64", "AA=="}});
    EXPECT_EQ(r.error(), "invalid args `ext` for command `upload_image_bytes`: command upload_image_bytes missing required key ext");
    // A serverId may be null or left out, but a number is refused. Only the start of the message
    // is fixed here.
    r = h.call("upload_image_bytes", {{"serverId", 3}, {"b64", "AA=="}, {"ext", "png"}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error().starts_with("invalid args `serverId` for command `upload_image_bytes`: ")) << r.error();
}

TEST(LocalPaste, APastesFolderThatCannotBeMadeIsReported) {
    PasteHeadless h;
    // With a plain file where the folder belongs, nothing can be made beneath it, and the system
    // answers ENOTDIR.
    write_file(h.profile.home() / ".quorlane", "a plain file");
    auto r = h.call("upload_image_bytes", {{"b64", "AA=="}, {"ext", "png"}});
    EXPECT_EQ(r.error(), "create dir: " + os_error_text(ENOTDIR));
}

TEST(LocalPaste, LocalImagesStayWhereTheyAre) {
    PasteHeadless h;
    // Nothing is read or made for this computer, not even for a missing file.
    for (const std::string path : {"/nowhere/shot.png", "C:\\shots\\my shot.png", ""}) {
        auto r = h.call("upload_local_image", {{"path", path}});
        ASSERT_TRUE(r.ok) << r.error();
        EXPECT_EQ(r.value, path);
    }
    EXPECT_FALSE(fs::exists(h.profile.home() / ".quorlane"));

    // For a server the file is read first, before the server is looked at.
    fs::create_directories(h.profile.home() / "folder");
    struct Case {
        std::string path, error;
    };
    for (const Case& c : {Case{(h.profile.home() / "missing.png").string(), "read file: " + os_error_text(ENOENT)},
                          Case{(h.profile.home() / "folder").string(), "read file: " + os_error_text(EISDIR)}}) {
        auto r = h.call("upload_local_image", {{"serverId", "no-such-server"}, {"path", c.path}});
        EXPECT_EQ(r.error(), c.error);
    }
    write_file(h.profile.home() / "shot.png", "png");
    // This file can be read, so the call gets past the read and fails at the server lookup
    // instead.
    auto r = h.call("upload_local_image", {{"serverId", ""}, {"path", (h.profile.home() / "shot.png").string()}});
    EXPECT_EQ(r.error(), "server not found");
}

TEST(LocalPaste, ClearingRemovesOnlyFilesAndCountsThem) {
    PasteHeadless h;
    // A missing paste folder counts as zero removed files, not as an error.
    auto r = h.call("clear_paste_images");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(fs::exists(h.pastes())); // not created

    const fs::path outside = h.profile.home() / "outside";
    write_file(outside / "kept.png", "k");
    for (const char* name : {"a.png", "b.jpeg", "c"}) write_file(h.pastes() / name, "x");
    write_file(h.pastes() / "sub" / "inner.png", "i");
    // Links are judged by what they lead to. The one to a file is removed and counted, while its
    // target stays; the one to a folder and the broken one are left alone.
    fs::create_symlink(outside / "kept.png", h.pastes() / "link-to-file");
    fs::create_directory_symlink(outside, h.pastes() / "link-to-folder");
    fs::create_symlink(h.pastes() / "gone", h.pastes() / "broken-link");

    r = h.call("clear_paste_images", {{"serverId", nullptr}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, 4); // three files and the link to a file
    // A set, because directory_iterator gives its entries in no fixed order.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(h.pastes())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"sub", "link-to-folder", "broken-link"}));
    EXPECT_EQ(read_file(h.pastes() / "sub" / "inner.png"), "i");
    EXPECT_EQ(read_file(outside / "kept.png"), "k");

    r = h.call("clear_paste_images", {{"serverId", "no-such-server"}});
    EXPECT_EQ(r.error(), "server not found");
}

// Having no display at all gives the same reply as a clipboard without an image: success with
// null.
TEST(LocalPaste, WithoutADisplayTheClipboardHoldsNoImage) {
    PasteHeadless h;
    auto r = h.call("upload_clipboard_image");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_FALSE(fs::exists(h.profile.home() / ".quorlane"));
}

// Pasted images may show anything that was on the screen: for the user only, whatever the umask.
TEST(LocalPaste, PastedImagesAndTheirFoldersAreTheUsersOnly) {
    // Under umask 022 plain creates would give 0755 and 0644, so the modes checked below can only
    // come from code that asks for them. The umask belongs to the whole process, so it is put back
    // as soon as the client has started.
    const mode_t umask_before = ::umask(022);
    PasteHeadless h; // the driver inherits the umask
    ::umask(umask_before);
    auto r = h.call("upload_image_bytes", {{"b64", base64_encode("png")}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.error();
    auto mode_of = [](const fs::path& p) {
        struct stat st{};
        // EXPECT and not ASSERT, since ASSERT returns without a value and would not compile in a
        // lambda that returns one.
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(h.profile.home() / ".quorlane"), 0700u);
    EXPECT_EQ(mode_of(h.pastes()), 0700u);
    EXPECT_EQ(mode_of(r.value.get<std::string>()), 0600u);
}

} // namespace
} // namespace ql
