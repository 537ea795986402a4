#pragma once
// Real OpenSSH peers for the tests: an sshd on a free 127.0.0.1 port with its own host keys and
// configuration in a temporary folder, and an ssh-agent on a socket there. Both are stopped by
// pid when the fixture ends.
//
// Test user: when the tests run as root (CI), sshd runs as root and the user is "qltest", a
// local account created on first use with a random password kept in a root-only file
// (/var/lib/quorlane-test/password), so password sign-in can be tested. Otherwise sshd runs as
// the current user, who is the test user, and there is no password login.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ql::test {

struct SshdOptions {
    std::vector<std::string> host_key_types{"ed25519"};
    std::vector<std::string> extra_config; // further sshd_config lines
    // The command of the "Subsystem sftp" line; empty for a server without SFTP.
    std::string sftp_subsystem = "internal-sftp";
};

class SshdFixture {
public:
    explicit SshdFixture(SshdOptions options = {});
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    // The test user's password, when password sign-in works here.
    const std::optional<std::string>& password() const { return password_; }
    const std::filesystem::path& dir() const { return dir_; }
    int pid() const { return pid_; }
    // The connections the server is serving now: one child process of sshd each.
    std::size_t sessions() const;

    // Adds a public key (the text of a .pub file) to the test user's authorized keys.
    void authorize(const std::string& public_key_line);
    // New host keys of the same types, then a restart on the same port.
    void regenerate_host_keys();
    // A restart with other host-key types (same port).
    void set_host_key_types(std::vector<std::string> types);
    // A server that dies with its connections: every process serving one is killed (SIGKILL,
    // so no channel is closed in order), sshd stops, then starts again on the same port.
    void restart_dropping_connections();
    // Sends `sig` to every process serving a connection now (SIGSTOP: a server that has stopped
    // answering, while its sockets stay open; SIGCONT brings it back).
    void signal_connections(int sig);

private:
    void write_config();
    void start();
    void stop();

    SshdOptions options_;
    std::filesystem::path dir_;
    std::string user_;
    std::optional<std::string> password_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
};

class SshAgentFixture {
public:
    SshAgentFixture();
    ~SshAgentFixture();
    const std::string& socket() const { return socket_; }
    // ssh-add of a private key file (no passphrase).
    void add(const std::filesystem::path& key);

private:
    std::filesystem::path dir_;
    std::string socket_;
    int pid_ = -1;
};

// A hostile SSH server of our own (support/hostile_ssh_server.py, on paramiko): "log-passwords"
// refuses every sign-in and logs each password offered; "open-channels" opens `count` channels of
// each kind nobody asked for (x11, forwarded-tcpip, auth-agent) once a shell started. Stopped
// by pid when the fixture ends.
class HostileSshServer {
public:
    HostileSshServer(const std::string& mode, int count = 0);
    ~HostileSshServer();
    HostileSshServer(const HostileSshServer&) = delete;
    HostileSshServer& operator=(const HostileSshServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The passwords offered so far, in order (log-passwords).
    std::vector<std::string> passwords_offered() const;

private:
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
};

// Runs a program with arguments (no shell), returns its exit status; output goes to `output`.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// ssh-keygen a key pair: type "ed25519", "ecdsa", "rsa"; format "" (OpenSSH), "PKCS8", "PEM".
std::filesystem::path make_key(const std::filesystem::path& dir, const std::string& name, const std::string& type,
                               const std::string& passphrase = "", const std::string& format = "");

std::filesystem::path make_temp_dir(const std::string& tag);

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();
// A TCP socket listening on a free port of 127.0.0.1 (backlog 16); the caller closes it.
int listen_loopback(std::uint16_t& port);

// The process ids whose parent is `pid`.
std::vector<int> child_pids(int pid);
// The sockets (TCP, Unix, socketpairs) a process holds open; 0 is this process.
std::size_t open_sockets(int pid = 0);
// Asks `done` every 20 ms until it holds or `limit` has passed; the last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace ql::test
