#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "headless_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// Two driver processes on one profile (a second window, a script) save servers at the same time:
// every call is answered ok and every server lands in the file.
TEST(TwoProcesses, SavingServersLosesNothing) {
    TempProfile profile;
    auto env = profile.env();
    for (auto& [k, v] : shared_keyring().env()) env[k] = v;
    HeadlessClient a(env), b(env);
    constexpr int kEach = 300;

    std::atomic<int> refused{0};
    std::string first_error;
    std::mutex error_mutex;
    auto save_all = [&](HeadlessClient& client, const std::string& tag) {
        std::vector<long> ids;
        for (int i = 0; i < kEach; ++i)
            ids.push_back(client.send("save_server", {{"server", {{"name", tag + std::to_string(i)}, {"host", "h"}}}}));
        for (long id : ids) {
            auto reply = client.wait_reply(id, std::chrono::seconds(120));
            if (reply && reply->ok) continue;
            ++refused;
            std::lock_guard lock(error_mutex);
            if (first_error.empty()) first_error = reply ? reply->error() : "no reply";
        }
    };
    std::thread ta([&] { save_all(a, "a"); }), tb([&] { save_all(b, "b"); });
    ta.join();
    tb.join();
    EXPECT_EQ(refused, 0) << first_error;

    auto config = a.call("load_config");
    ASSERT_TRUE(config.ok) << config.error();
    std::set<std::string> names, ids;
    for (const auto& s : config.value["servers"]) {
        names.insert(s["name"].get<std::string>());
        ids.insert(s["id"].get<std::string>());
    }
    EXPECT_EQ(names.size(), std::size_t(2 * kEach));
    EXPECT_EQ(ids.size(), std::size_t(2 * kEach));
    // Nothing but the store's own files is left beside servers.toml.
    for (const auto& e : fs::directory_iterator(profile.config_home() / "Quorlane"))
        EXPECT_TRUE(e.path().filename() == "servers.toml" || e.path().filename() == "servers.lock") << e.path();
}

} // namespace
} // namespace ql::test
