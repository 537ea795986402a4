/*
 * Gives each bundle test its own profile and credential store, with helpers to write and read its
 * configuration, make servers and record a folder's state. The constructor swaps the process-wide
 * store for the in-memory one, and the destructor puts the earlier one back. A test usually saves
 * a Config, runs the code on it, then compares the result or two snapshots.
 */
#pragma once
// A throw-away profile for in-process export and import: HOME and XDG_CONFIG_HOME point into it
// and an in-memory credential store stands in for the keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "records/config.h"
#include "store/scoped_env.h"
#include "store/secrets.h"
#include "support/memory_secret_store.h"
#include "support/temp_profile.h"

namespace ql::test {

class BundleProfile : public ::testing::Test {
protected:
    // Members are set up in the order they are declared, which matters here: env_ needs profile_,
    // and previous_ is filled by installing `secrets`.
    BundleProfile()
        : env_(profile_.env()), secrets(std::make_shared<MemorySecretStore>()),
          previous_(replace_secret_store(secrets)) {}
    ~BundleProfile() override { replace_secret_store(previous_); }

    std::filesystem::path config_folder() const { return profile_.config_home() / "Quorlane"; }
    std::filesystem::path config_file() const { return config_folder() / "servers.toml"; }
    std::filesystem::path known_hosts() const { return config_folder() / "known_hosts"; }
    std::filesystem::path keys() const { return config_folder() / "keys"; }
    std::filesystem::path home() const { return profile_.home(); }

    // A failed ASSERT leaves only this function; the calling test goes on.
    void save(const Config& config) {
        auto text = config_to_toml_text(config);
        ASSERT_TRUE(text);
        write_file(config_file(), *text);
    }
    // ASSERT needs a void function, so a configuration that cannot be read is reported with EXPECT
    // and an empty one returned.
    Config stored() const {
        auto config = config_from_toml_text(read_file(config_file()));
        EXPECT_TRUE(config) << config.error();
        return config ? *config : Config{};
    }

    TempProfile profile_;
    ScopedEnv env_;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<SecretStore> previous_;
};

inline Server ssh_server(std::string id, std::string name, std::optional<std::string> key_ref = std::nullopt) {
    Server s;
    s.id = std::move(id);
    s.name = std::move(name);
    // Built from s.name because `name` has been moved from: "one" gives "one.example".
    s.host = s.name + ".example";
    s.user = "dev";
    s.keyRef = std::move(key_ref);
    return s;
}

// lstat gives a link's own mode, not its target's. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits.
inline unsigned mode_of(const std::filesystem::path& p) {
    // Zeroed, so a path that cannot be read gives mode 0.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Every entry under a folder with its kind, mode and bytes: "nothing changed" compares two of these.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto& p = it->path();
        // The mode is written in decimal: 0600 appears as "384:".
        std::string entry = std::to_string(mode_of(p)) + ":";
        // Links are tested first, because is_regular_file follows them and would record the
        // target's bytes.
        if (it->is_symlink()) entry += "link:" + std::filesystem::read_symlink(p).string();
        else if (it->is_regular_file()) entry += read_file(p);
        out[std::filesystem::relative(p, root).string()] = entry;
    }
    return out;
}

} // namespace ql::test
