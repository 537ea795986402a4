// Files another program left in the user's folders: a named pipe, a link to a device, a file far
// too large. Each command answers at once with a clear text, and the commands behind it still run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "records/config.h"
#include "store/headless_fixture.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::StoreHeadless;
using test::write_file;

TEST(HostileFiles, PipesDevicesAndHugeFilesAreRefusedAtOnce) {
    StoreHeadless h;
    fs::create_directories(h.config_folder());
    const auto client_config = h.profile.home() / ".ssh" / "config";
    fs::create_directories(client_config.parent_path());

    ASSERT_EQ(::mkfifo(h.config_file().c_str(), 0600), 0);
    EXPECT_EQ(h.call("load_config").error(), "read " + h.config_file().string() + ": a named pipe, not a regular file");
    fs::remove(h.config_file());
    fs::create_symlink("/dev/zero", h.config_file());
    EXPECT_EQ(h.call("load_config").error(), "read " + h.config_file().string() + ": a device, not a regular file");
    fs::remove(h.config_file());
    write_file(h.config_file(), "# " + std::string(16u << 20, 'x') + "\n");
    EXPECT_EQ(h.call("load_config").error(), "read " + h.config_file().string() + ": larger than 16 MiB");
    fs::remove(h.config_file());

    ASSERT_EQ(::mkfifo(h.known_hosts().c_str(), 0600), 0);
    EXPECT_EQ(h.call("forget_host_key", {{"host", "h"}, {"port", 22}}).error(),
              "read " + h.known_hosts().string() + ": a named pipe, not a regular file");
    // The export leaves out a known_hosts it cannot read, as it does any unreadable one.
    const auto out = h.profile.root() / "out.qlex";
    auto exported = h.call("export_bundle", {{"path", out.string()}, {"password", "pw"}, {"includeKeys", true}});
    EXPECT_TRUE(exported.ok) << exported.error();
    EXPECT_TRUE(fs::is_fifo(h.known_hosts()));

    ASSERT_EQ(::mkfifo(client_config.c_str(), 0600), 0);
    EXPECT_EQ(h.call("import_ssh_config").error(), "read config: a named pipe, not a regular file");
    fs::remove(client_config);
    fs::create_symlink("/dev/zero", client_config);
    EXPECT_EQ(h.call("import_ssh_config").error(), "read config: a device, not a regular file");

    // Nothing was left waiting: the configuration works as soon as the files are files again.
    fs::remove(client_config);
    write_file(client_config, "Host a\n");
    EXPECT_EQ(h.call("import_ssh_config").value, 1);
    EXPECT_EQ(h.call("load_config").value["servers"].size(), 1u);
}

TEST(HostileFiles, AnSshConfigImportMayNotLeaveMoreThanTenThousandServers) {
    StoreHeadless h;
    Config config;
    for (int i = 0; i < 9999; ++i) {
        Server s;
        s.id = "id" + std::to_string(i);
        s.name = "saved" + std::to_string(i);
        config.servers.push_back(s);
    }
    fs::create_directories(h.config_folder());
    write_file(h.config_file(), *config_to_toml_text(config));
    const std::string before = read_file(h.config_file());
    const auto client_config = h.profile.home() / ".ssh" / "config";

    std::string huge;
    for (int i = 0; i < 400000; ++i) huge += "Host h" + std::to_string(i) + "\n";
    write_file(client_config, huge);
    EXPECT_EQ(h.call("import_ssh_config").error(),
              "too many servers: the import would bring the saved servers to 409999, more than the 10000 allowed");
    EXPECT_EQ(read_file(h.config_file()), before);

    write_file(client_config, "Host one\nHost two\nHost saved1\n");
    EXPECT_EQ(h.call("import_ssh_config").error(),
              "too many servers: the import would bring the saved servers to 10001, more than the 10000 allowed");
    EXPECT_EQ(read_file(h.config_file()), before);

    // Up to the limit it goes; a file that adds nothing is fine however full the list.
    write_file(client_config, "Host one\nHost saved1\n");
    EXPECT_EQ(h.call("import_ssh_config").value, 1);
    EXPECT_EQ(h.call("import_ssh_config").value, 0);
}

} // namespace
} // namespace ql
