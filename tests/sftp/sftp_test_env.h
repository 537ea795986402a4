#pragma once
// What the SFTP tests share: an sshd with a chosen SFTP subsystem, a key the test user signs in
// with, folders the test user may write to, and a client started on a fresh connection.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "../ssh/ssh_test_env.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_client.h"
#include "support/fake_launcher.h"
#include "support/headless_client.h"

namespace ql::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// n bytes of a seeded pseudo-random stream.
inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
}

// A folder the sshd's test user owns (the tests may run as root, the user is then another one).
inline fs::path user_dir(const SshdFixture& sshd, const std::string& tag) {
    fs::path dir = make_temp_dir(tag);
    if (const passwd* pw = ::getpwnam(sshd.user().c_str())) (void)!::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    ::chmod(dir.c_str(), 0755);
    return dir;
}

// Hands a path the test process wrote to the test user.
inline void give_to_user(const SshdFixture& sshd, const fs::path& path) {
    if (const passwd* pw = ::getpwnam(sshd.user().c_str())) (void)!::lchown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

// The permission bits of a path itself (a link's own, not its target's).
inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The names in a folder, sorted (hidden ones included).
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A full disk to write to: a tmpfs of `size` over a fresh folder, owned by the sshd's test user
// when one is given. Mounting needs root; mounted says whether it worked. Unmounted at the end.
struct SmallDisk {
    fs::path dir;
    bool mounted = false;

    explicit SmallDisk(const std::string& tag, const SshdFixture* owner = nullptr, const std::string& size = "1m")
        : dir(make_temp_dir(tag)) {
        if (::geteuid() != 0) return;
        std::string options = "size=" + size + ",mode=0755";
        if (const passwd* pw = owner ? ::getpwnam(owner->user().c_str()) : nullptr)
            options += fmt::format(",uid={},gid={}", pw->pw_uid, pw->pw_gid);
        mounted = run_program({"mount", "-t", "tmpfs", "-o", options, "tmpfs", dir.string()}) == 0;
    }
    ~SmallDisk() {
        if (mounted) run_program({"umount", dir.string()});
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A script that sshd runs as a subsystem, as the test user: that user may not reach the source
// tree (a checkout in a private folder), so the subsystem runs a copy from a folder anyone can
// read, removed when the tests end.
inline std::string subsystem_script(const fs::path& source) {
    struct Folder {
        fs::path path = make_temp_dir("sftp-scripts");
        Folder() { ::chmod(path.c_str(), 0755); }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Folder folder;
    const fs::path copy = folder.path / source.filename();
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0644);
    return copy.string();
}

// The misbehaving subsystem of tests/fixtures/sftp_relay.py in front of the real server.
inline std::string relay_subsystem(const std::string& options) {
    return fmt::format("/usr/bin/python3 {} {} {}", subsystem_script(fs::path(QL_FIXTURES_DIR) / "sftp_relay.py"), kSftpServer,
                       options);
}

// One sshd with an SFTP subsystem of our choosing, and a client key it accepts.
struct SftpServer {
    fs::path keys = make_temp_dir("sftp-keys");
    SshdFixture sshd;
    fs::path key = make_key(keys, "id_ed25519", "ed25519");

    explicit SftpServer(std::string subsystem = "internal-sftp") : sshd(options(std::move(subsystem))) {
        sshd.authorize(read_file(key.string() + ".pub"));
    }
    ~SftpServer() {
        std::error_code ec;
        fs::remove_all(keys, ec);
    }
    static SshdOptions options(std::string subsystem) {
        SshdOptions o;
        o.sftp_subsystem = std::move(subsystem);
        return o;
    }
};

// A connection to the server and a client on it; the connection outlives the client.
struct SftpLink {
    ChainConnection chain;
    std::shared_ptr<SftpClient> client;
    ~SftpLink() { client.reset(); }
};

inline Result<std::unique_ptr<SftpLink>> open_link(SshTestEnv& env, const SftpServer& server) {
    auto link = std::make_unique<SftpLink>();
    link->chain = TRY(env.connect(key_hop(server.sshd, server.key)));
    link->client = TRY(env.run(open_sftp_channel(*link->chain.handle)));
    return link;
}

// A headless driver whose one saved server ("srv") is the given sshd, signed in by the agent.
struct Driver {
    TempProfile profile;
    SshAgentFixture agent;
    std::unique_ptr<FakeLauncher> launcher; // the desktop's default application, when asked for
    std::unique_ptr<HeadlessClient> client;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    Driver(const SftpServer& server, std::vector<std::string> args = {}, std::optional<std::string> editor = std::nullopt) {
        if (editor) launcher = std::make_unique<FakeLauncher>(profile, *editor);
        agent.add(server.key);
        fs::create_directories(profile.config_home() / "Quorlane");
        write_file(profile.config_home() / "Quorlane" / "servers.toml",
                   fmt::format("version = 1\n\n[[servers]]\nid = \"srv\"\nname = \"test\"\nhost = \"127.0.0.1\"\n"
                               "port = {}\nuser = \"{}\"\nauth = \"agent\"\n",
                               server.sshd.port(), server.sshd.user()));
        env = profile.env();
        env["SSH_AUTH_SOCK"] = agent.socket();
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"; // GIO launches by itself
        this->args = std::move(args);
        client = std::make_unique<HeadlessClient>(env, this->args);
    }
    // The program killed as a user's may be (SIGKILL), then started again on the same profile.
    void kill_and_start_again() {
        ::kill(client->pid(), SIGKILL);
        client.reset();
        client = std::make_unique<HeadlessClient>(env, args);
    }
    // What the program has written down as left on servers (remote_temporaries.h).
    fs::path temporary_record() const { return profile.config_home() / "Quorlane" / "remote-temporaries.json"; }
    CallOutcome call(const std::string& cmd, Json args = Json::object()) { return client->call(cmd, std::move(args), 40s); }
    std::string connect() {
        auto r = call("sftp_connect", {{"serverId", "srv"}});
        EXPECT_TRUE(r.ok) << r.error();
        return r.ok ? r.value["id"].get<std::string>() : std::string();
    }
};

} // namespace ql::test
