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

#include "core/base64.h"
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

// A key file that asks for the most bcrypt rounds allowed (65,536: minutes of CPU): ssh-keygen
// writes it with a few rounds (making it with that many would take ssh-keygen as long), then
// its rounds field is raised. Its passphrase is "pw"; deriving it to the end finds the
// passphrase wrong, which no test waits for.
inline std::filesystem::path slow_key(const std::filesystem::path& dir, const std::string& name) {
    const auto key = make_key(dir, name, "ed25519", "pw");
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----\n";
    std::string b64;
    for (char c : read_file(key).substr(begin.size()))
        if (c != '\n') b64 += c;
    b64.resize(b64.find('-'));
    auto bytes = base64_decode(b64).value();
    const auto u32_at = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
               bytes[at + 3];
    };
    // magic (15), cipher name, kdf name, the options' length, then the salt and the rounds.
    std::size_t at = 15;
    at += 4 + u32_at(at);
    at += 4 + u32_at(at);
    at += 4;
    at += 4 + u32_at(at);
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t((65536u >> (24 - 8 * i)) & 0xff);
    write_file(key, std::string(begin) + base64_encode(bytes) + "\n" + std::string(end));
    return key;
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
