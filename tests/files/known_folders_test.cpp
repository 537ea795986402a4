/*
 * Checks what the driver reports as home, desktop, downloads and drives. Each folder case gets a
 * fresh profile and writes its user-dirs.dirs before the first command is sent, so no case sees
 * another's settings.
 */
#include <gtest/gtest.h>

#include "files/files_fixture.h"

namespace ql {
namespace {

using test::FilesHeadless;
using test::write_file;

TEST(KnownFolders, HomeAndTheUserDirsOfTheProfile) {
    struct Case {
        const char* what;
        const char* user_dirs; // nullptr: no user-dirs.dirs at all
        Json desktop, downloads;
    };
    // A folder that is not named, or whose value is unusable, is expected as null. `$HOME` with or
    // without a trailing slash counts as the profile itself.
    const Case cases[] = {
        {"both named", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n",
         "HOME/Desk top", "/srv/dl"},
        {"downloads missing", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "HOME/Desktop", nullptr},
        {"set to the profile itself: turned off", "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n", nullptr, nullptr},
        {"relative and unquoted values are no folders", "XDG_DESKTOP_DIR=Desktop\nXDG_DOWNLOAD_DIR=\"dl\"\n", nullptr, nullptr},
        {"no file", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        FilesHeadless h;
        if (c.user_dirs) write_file(h.profile.config_home() / "user-dirs.dirs", c.user_dirs);
        const std::string home = h.home().string();
        // The profile's path is only known at run time, so the table writes HOME for it:
        // "HOME/Desk top" loses its first four characters and becomes home + "/Desk top". Null and
        // "/srv/dl" pass through unchanged.
        auto expand = [&](const Json& v) {
            if (v.is_null()) return v;
            std::string s = v;
            return s.starts_with("HOME") ? Json(home + s.substr(4)) : v;
        };
        auto r = h.call("local_special_dirs");
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error();
        EXPECT_EQ(r.value, (Json{{"home", home}, {"desktop", expand(c.desktop)}, {"downloads", expand(c.downloads)}}))
            << c.what;
        auto home_reply = h.call("local_home");
        ASSERT_TRUE(home_reply.ok) << home_reply.error();
        EXPECT_EQ(home_reply.value, r.value["home"]);
    }
}

TEST(KnownFolders, TheRootIsTheOnlyDrive) {
    FilesHeadless h;
    auto r = h.call("local_drives");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, Json::array({"/"}));
}

} // namespace
} // namespace ql
