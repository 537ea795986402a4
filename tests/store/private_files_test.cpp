// The configuration's files are the user's alone: servers.toml carries the webhook's access token,
// known_hosts the servers used. The umask of a default login would leave them readable to all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "store/headless_fixture.h"

namespace ql {
namespace {

using test::StoreHeadless;

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

struct Umask {
    mode_t before = ::umask(022);
    ~Umask() { ::umask(before); }
};

TEST(PrivateFiles, FreshStartAndSavesWriteOwnerOnlyFilesAndFolders) {
    Umask umask; // before the driver starts: it inherits it
    StoreHeadless h;
    ASSERT_TRUE(h.call("config_path").ok);
    EXPECT_EQ(mode_of(h.config_folder()), 0700u);
    ASSERT_TRUE(h.call("save_settings", {{"settings", {{"webhookUrl", "https://hooks.example/T0K3N"}}}}).ok);
    ASSERT_TRUE(h.call("forget_host_key", {{"host", "h"}, {"port", 22}}).ok);
    for (const char* name : {"servers.toml", "servers.lock", "known_hosts"})
        EXPECT_EQ(mode_of(h.config_folder() / name), 0600u) << name;

    // A wider file is narrowed to the owner; a stricter one stays as strict.
    ::chmod(h.config_file().c_str(), 0644);
    ::chmod(h.known_hosts().c_str(), 0400);
    ASSERT_TRUE(h.call("save_server", {{"server", {{"name", "web"}, {"host", "h"}, {"user", "u"}}}}).ok);
    ASSERT_TRUE(h.call("forget_host_key", {{"host", "h"}, {"port", 22}}).ok);
    EXPECT_EQ(mode_of(h.config_file()), 0600u);
    EXPECT_EQ(mode_of(h.known_hosts()), 0400u);
}

} // namespace
} // namespace ql
