// Two driver processes on one profile learning host keys at the same time.
#include <fmt/format.h>

#include <set>

#include "sshsess_support.h"

namespace ql::test {
namespace {

// Host texts that all reach 127.0.0.1 (octets in octal with leading zeros) but are different
// hosts to the host-key store; the two processes' sets do not overlap.
std::string host_of(int process, int i) {
    const std::string zeros(std::size_t(i) + 1, '0');
    return process == 0 ? "127." + zeros + ".0.1" : "127.0.0" + zeros + ".1";
}

TEST(TwoProcesses, LearningHostKeysLosesNothing) {
    SharedSshd shared;
    TempProfile profile;
    HeadlessClient a(profile.env()), b(profile.env());
    constexpr int kEach = 300;

    std::atomic<int> failed{0};
    std::mutex error_mutex;
    std::string first_error;
    auto learn_all = [&](HeadlessClient& client, int process) {
        for (int i = 0; i < kEach; ++i) {
            Json p = key_params(shared.sshd, shared.key);
            p["host"] = host_of(process, i);
            auto r = client.call("ssh_connect", {{"params", p}}, 60s);
            if (r.ok) r = client.call("ssh_disconnect", {{"sessionId", r.value}});
            if (r.ok) continue;
            ++failed;
            std::lock_guard lock(error_mutex);
            if (first_error.empty()) first_error = r.error();
        }
    };
    std::thread ta([&] { learn_all(a, 0); }), tb([&] { learn_all(b, 1); });
    ta.join();
    tb.join();
    EXPECT_EQ(failed, 0) << first_error;

    const std::string text = read_file(profile.config_home() / "Quorlane" / "known_hosts");
    std::set<std::string> hosts;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lf = text.find('\n', at);
        const std::string line = text.substr(at, lf - at);
        at = lf == std::string::npos ? text.size() : lf + 1;
        if (line.empty()) continue;
        ++lines;
        hosts.insert(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(lines, std::size_t(2 * kEach));
    for (int process = 0; process < 2; ++process)
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(hosts.contains(host_of(process, i))) << host_of(process, i);
}

} // namespace
} // namespace ql::test
