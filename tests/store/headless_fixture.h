/*
 * Gives a test a running process to send commands to, and the paths of the files those commands
 * work on, both taken from one profile.
 */
#pragma once
// A quorlane-headless process in a throw-away profile, using the test process's private keyring.
#include <filesystem>
#include <memory>

#include "support/headless_client.h"
#include "support/keyring_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {

using Env = std::map<std::string, std::string>;

class StoreHeadless {
public:
    StoreHeadless() : StoreHeadless(Env{}) {}
    explicit StoreHeadless(const Env& extra_env) {
        // Later layers overwrite earlier ones: profile, then keyring, then the caller's variables,
        // which therefore win.
        auto env = profile.env();
        for (auto& [k, v] : shared_keyring().env()) env[k] = v;
        for (auto& [k, v] : extra_env) env[k] = v;
        client = std::make_unique<HeadlessClient>(env);
    }

    std::filesystem::path config_folder() const { return profile.config_home() / "Quorlane"; }
    std::filesystem::path config_file() const { return config_folder() / "servers.toml"; }
    std::filesystem::path known_hosts() const { return config_folder() / "known_hosts"; }

    CallOutcome call(const std::string& cmd, Json args = Json::object()) { return client->call(cmd, std::move(args)); }

    // Declared before client, so it is destroyed after it and the profile outlasts the client that
    // uses it.
    TempProfile profile;
    std::unique_ptr<HeadlessClient> client;
};

} // namespace ql::test
