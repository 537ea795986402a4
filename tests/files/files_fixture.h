#pragma once
// A quorlane-headless process in a throw-away profile, for the local-file commands.
#include <filesystem>
#include <memory>

#include "support/headless_client.h"
#include "support/temp_profile.h"

namespace ql::test {

class FilesHeadless {
public:
    explicit FilesHeadless(std::map<std::string, std::string> extra_env = {}) {
        auto env = profile.env();
        // No session bus: reveal has no file manager to ask unless a test provides one.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
        for (auto& [k, v] : extra_env) env[k] = v;
        client = std::make_unique<HeadlessClient>(env);
    }

    std::filesystem::path home() const { return profile.home(); }
    CallOutcome call(const std::string& cmd, Json args = Json::object()) { return client->call(cmd, std::move(args)); }

    TempProfile profile;
    std::unique_ptr<HeadlessClient> client;
};

} // namespace ql::test
