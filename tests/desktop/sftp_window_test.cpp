/*
 * Checks the strings that label, address and title an SFTP window, the lookup of a server in
 * servers.toml, and how desktop commands answer in a driver without windows. The string helpers
 * are called directly. The lookup finds its file through XDG_CONFIG_HOME, which points into a
 * temporary profile, and the commands go through a headless client that runs in the environment of
 * such a profile.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/sftp_window.h"
#include "support/headless_client.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

TEST(SftpWindow, LabelPageAndTitle) {
    EXPECT_EQ(sftp_window_label("srv-1"), "sftp-srv-1");
    EXPECT_EQ(sftp_window_page("srv-1"), "index.html?sftp=srv-1");
    // The id cannot add to or cut the page's query.
    EXPECT_EQ(sftp_window_page("a b&c=d#e?f/é"), "index.html?sftp=a%20b%26c%3Dd%23e%3Ff%2F%C3%A9");
    // A non-empty name wins over the host and an empty one gives way to it; with neither, SFTP
    // itself takes their place.
    EXPECT_EQ(sftp_window_title("web", "10.0.0.5", true), "web \u2014 SFTP");
    EXPECT_EQ(sftp_window_title("", "10.0.0.5", true), "10.0.0.5 \u2014 SFTP");
    EXPECT_EQ(sftp_window_title({}, {}, false), "SFTP \u2014 SFTP");
}

TEST(SftpWindow, OnlySftpLabelsCloseWithMain) {
    // The dash belongs to the prefix and case counts: "sftp-" matches even with no id after it,
    // "sftpx" does not.
    const std::pair<const char*, bool> cases[] = {
        {"sftp-a", true}, {"sftp-", true}, {"sftp", false}, {"sftpx", false}, {"main", false}, {"SFTP-a", false},
    };
    for (auto [label, closes] : cases) EXPECT_EQ(closes_with_main(label), closes) << label;
}

TEST(SftpWindow, FindsTheFirstServerWithTheId) {
    test::TempProfile profile;
    ::setenv("XDG_CONFIG_HOME", profile.config_home().c_str(), 1);
    EXPECT_EQ(find_server_label("x").value(), std::nullopt); // no file: the default, empty configuration
    test::write_file(profile.config_home() / "Quorlane" / "servers.toml",
                     "version = 1\n[[servers]]\nid = \"x\"\nname = \"\"\nhost = \"10.0.0.5\"\n"
                     "[[servers]]\nid = \"x\"\nname = \"second\"\n");
    auto found = find_server_label("x").value();
    ASSERT_TRUE(found);
    // The first entry wins even though its name is empty and the later duplicate has one.
    EXPECT_EQ(found->name, "");
    EXPECT_EQ(found->host, "10.0.0.5");
    EXPECT_EQ(find_server_label("y").value(), std::nullopt);
    // An unclosed array is invalid TOML, which must come back as an error and not as an unknown
    // server.
    test::write_file(profile.config_home() / "Quorlane" / "servers.toml", "servers = [\n");
    auto broken = find_server_label("x");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("parse ")) << broken.error();
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(DesktopCommands, WithoutWindowsInTheHeadlessDriver) {
    test::TempProfile profile;
    test::HeadlessClient driver(profile.env());
    EXPECT_TRUE(driver.call("take_initial_cwd").value.is_null());
    auto badge = driver.call("set_taskbar_badge", {{"count", 2}});
    EXPECT_TRUE(badge.ok);
    EXPECT_TRUE(badge.value.is_null());
    EXPECT_EQ(driver.call("open_sftp_window", {{"serverId", "x"}}).error(), "open sftp window: this driver has no windows");
    EXPECT_EQ(driver.call("context_menu_installed").value, Json(false));
    EXPECT_TRUE(driver.call("set_context_menu", {{"enabled", true}}).ok);
    EXPECT_EQ(driver.call("context_menu_installed").value, Json(true));
    EXPECT_TRUE(std::filesystem::exists(profile.data_home() / "quorlane" / "keys" / "Software" / "Classes" / "Drive"));
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace ql
