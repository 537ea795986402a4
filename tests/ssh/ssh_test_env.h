#pragma once
// What the connection tests share: a runtime, a temporary config folder with its own
// known_hosts, saved servers for jump hosts, and a way to run a connect to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>

#include "core/runtime.h"
#include "ssh/connect_chain.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {

// ssh-keygen's SHA256 fingerprint of a public key file.
inline std::string fingerprint_of(const std::filesystem::path& pub) {
    std::string out;
    run_program({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()}, &out);
    std::smatch m;
    std::regex_search(out, m, std::regex("SHA256:[A-Za-z0-9+/]{43}"));
    return m.str();
}

inline Result<void> test_write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto tmp = target;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return err("write " + tmp.string());
        out << bytes;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) return err("replace " + target.string());
    return {};
}

struct SshTestEnv {
    Runtime runtime{2, 2};
    std::filesystem::path dir = make_temp_dir("ssh");
    ProcessLock lock{[d = dir] { return d / "servers.lock"; }};
    std::map<std::string, ConnectParams> servers;
    ConnectEnvironment env;

    SshTestEnv() {
        env.known_hosts.path = [d = dir] { return d / "known_hosts"; };
        env.known_hosts.lock = &lock;
        env.known_hosts.write = test_write_atomic;
        env.resolve_server = [this](std::string_view id) -> Result<ConnectParams> {
            auto it = servers.find(std::string(id));
            if (it == servers.end()) return err("server not found");
            return it->second;
        };
        env.config_folder = dir;
    }
    ~SshTestEnv() {
        runtime.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path known_hosts() const { return dir / "known_hosts"; }

    Result<ChainConnection> connect(const ConnectParams& p) {
        auto fut = asio::co_spawn(runtime.io(), connect_with_timeout(p, env), asio::use_future);
        return fut.get();
    }

    template <class T>
    T run(Task<T> task) {
        return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
    }
};

// A record that signs the fixture's user in with a key file.
inline ConnectParams key_hop(const SshdFixture& sshd, const std::filesystem::path& key) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = sshd.port();
    p.user = sshd.user();
    p.auth = "key";
    p.keyPath = key.string();
    return p;
}

} // namespace ql::test
