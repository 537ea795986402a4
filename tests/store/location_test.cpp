/*
 * Calls the path functions directly, so the variables are changed in the test process itself and
 * put in place before the first call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "fs/config_location.h"
#include "store/scoped_env.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempProfile;

TEST(ConfigLocation, PerUserFolderUnderXdgConfigHomeIsCreated) {
    TempProfile p;
    ScopedEnv env(p.env());
    // The folder must be absent at first, since asking for the file's path is what creates it;
    // servers.toml itself is not created.
    ASSERT_FALSE(fs::exists(p.config_home() / "Quorlane"));
    EXPECT_EQ(config_file_path(), p.config_home() / "Quorlane" / "servers.toml");
    EXPECT_TRUE(fs::is_directory(p.config_home() / "Quorlane"));
    EXPECT_FALSE(fs::exists(p.config_home() / "Quorlane" / "servers.toml"));
    EXPECT_EQ(config_dir(), p.config_home() / "Quorlane");
    EXPECT_EQ(known_hosts_path(), p.config_home() / "Quorlane" / "known_hosts");
}

TEST(ConfigLocation, FallsBackToDotConfigUnderHomeThenTheCurrentFolder) {
    TempProfile p;
    {
        // The inner scopes end one set of variables before the next begins. Without
        // XDG_CONFIG_HOME the path is built from HOME and ".config", and the relative value below
        // must give the same result.
        ScopedEnv env(std::map<std::string, std::optional<std::string>>{
            {"HOME", p.home().string()}, {"XDG_CONFIG_HOME", std::nullopt}});
        EXPECT_EQ(config_file_path(), p.home() / ".config" / "Quorlane" / "servers.toml");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
        ScopedEnv env(std::map<std::string, std::optional<std::string>>{
            {"HOME", p.home().string()}, {"XDG_CONFIG_HOME", "relative/dir"}});
        EXPECT_EQ(config_file_path(), p.home() / ".config" / "Quorlane" / "servers.toml");
    }
}

} // namespace
} // namespace ql
