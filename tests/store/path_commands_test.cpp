/*
 * Checks where the program looks for servers.toml and what open_config hands to the desktop. Most
 * calls go through StoreHeadless; the portable tests start a copy of the program through a shell
 * instead, because there the folder of the executable decides the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "store/headless_fixture.h"
#include "support/fake_launcher.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::StoreHeadless;
using test::TempProfile;
using test::write_file;

TEST(ConfigPath, RepliesThePerUserPathAndCreatesOnlyTheFolder) {
    StoreHeadless h;
    auto r = h.call("config_path");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, h.config_file().string());
    EXPECT_TRUE(fs::is_directory(h.config_folder()));
    EXPECT_FALSE(fs::exists(h.config_file()));
}

// Runs one call against a copy of the driver placed in a folder of its own (portable use).
std::string portable_call(const fs::path& program, const TempProfile& p, const std::string& line) {
    // The quoted 'EOF' keeps the shell from expanding anything in the JSON line, and the end of
    // the here-document closes the program's input after one request.
    std::string command = "HOME='" + p.home().string() + "' XDG_CONFIG_HOME='" + p.config_home().string() + "' '" +
                          program.string() + "' <<'EOF'\n" + line + "\nEOF\n";
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    // Waits for the shell to finish, so the checks that follow look at the final state of the
    // folders.
    pclose(out);
    return text;
}

TEST(ConfigPath, AnythingNamedServersTomlBesideTheExecutableMakesItPortable) {
    TempProfile p;
    const auto app = p.root() / "app";
    fs::create_directories(app);
    // A copy is needed because servers.toml has to lie beside the executable.
    fs::copy_file(QL_HEADLESS_PATH, app / "quorlane-headless");
    const std::string call = R"({"id":1,"cmd":"config_path","args":{}})";
    const std::string per_user = (p.config_home() / "Quorlane" / "servers.toml").string();
    const std::string expected_per_user = Json{{"id", 1}, {"ok", per_user}}.dump() + "\n";
    EXPECT_EQ(portable_call(app / "quorlane-headless", p, call), expected_per_user);

    // The first call created this folder. It has to go, or the check that portable use leaves it
    // alone could not pass.
    fs::remove_all(p.config_home() / "Quorlane");
    // First an empty file, then a folder: the name alone counts, not the type or the content.
    for (bool as_folder : {false, true}) {
        if (as_folder) fs::create_directories(app / "servers.toml");
        else write_file(app / "servers.toml", "");
        const std::string expected = Json{{"id", 1}, {"ok", (app / "servers.toml").string()}}.dump() + "\n";
        EXPECT_EQ(portable_call(app / "quorlane-headless", p, call), expected);
        EXPECT_FALSE(fs::exists(p.config_home() / "Quorlane")); // the per-user folder is not consulted
        fs::remove_all(app / "servers.toml");
    }
}

TEST(OpenConfig, OpensTheFileOrItsFolderWithTheDefaultApplication) {
    StoreHeadless h;
    test::FakeLauncher launcher(h.profile);
    // No file yet: the folder, whatever reveal says.
    ASSERT_EQ(h.call("open_config", {{"reveal", false}}).value, nullptr);
    // The number is the position of the launch, so the calls here must keep their order. Once the
    // file exists, reveal false opens it and reveal true opens its folder.
    EXPECT_EQ(launcher.opened(1), h.config_folder().string());
    write_file(h.config_file(), "version = 1\n");
    ASSERT_TRUE(h.call("open_config", {{"reveal", false}}).ok);
    EXPECT_EQ(launcher.opened(2), h.config_file().string());
    ASSERT_TRUE(h.call("open_config", {{"reveal", true}}).ok);
    EXPECT_EQ(launcher.opened(3), h.config_folder().string());

    // A missing value, the string "true" and the number 1 are all refused; nothing is converted to
    // a boolean.
    for (Json bad : {Json::object(), Json{{"reveal", "true"}}, Json{{"reveal", 1}}})
        EXPECT_EQ(h.call("open_config", bad).error().rfind("invalid args `reveal` for command `open_config`: ", 0), 0u);
    // Waits briefly for a fourth launch that must not come, so the refused calls opened nothing.
    EXPECT_EQ(launcher.opened(4, 300ms), "<nothing opened>");
}

TEST(OpenConfig, NoHandlerIsAnError) {
    // The extra variables are applied last and so win. Desktop entries are looked up under
    // XDG_DATA_DIRS, and this path offers none.
    StoreHeadless h(test::Env{{"XDG_DATA_DIRS", "/nonexistent"}});
    auto r = h.call("open_config", {{"reveal", true}});
    ASSERT_FALSE(r.ok);
    // Only the shape is fixed, some text and then an error number, as the cause can differ between
    // systems.
    EXPECT_TRUE(std::regex_match(r.error(), std::regex(".+ \\(os error [0-9]+\\)"))) << r.error();
}

} // namespace
} // namespace ql
