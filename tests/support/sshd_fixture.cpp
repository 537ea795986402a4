/*
 * Runs sshd, ssh-agent and a Python SSH server as child processes for tests, along with the
 * process, port and key helpers they need. Each fixture spawns its child in the constructor and
 * polls until it takes connections or, for the Python server, has written its port file. For
 * SshdFixture, the first start and each change of host keys pass through regenerate_host_keys(),
 * which stops the server, makes the keys and calls start(); start() writes the configuration
 * afresh from the current members. The port is kept between starts unless an attempt fails.
 */
#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ql::test {
namespace fs = std::filesystem;
namespace {

// A file that is missing or cannot be read gives an empty string; ensure_test_user() and
// child_pids() rely on that.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The chmod makes the final mode independent of the umask and of the mode an existing file had.
void spill(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
}

// stdin is /dev/null, so a program that asks a question gets end of file instead of hanging the
// test. With an out_fd, stdout and stderr both go there; with -1 both are discarded.
int spawn(const std::vector<std::string>& argv, int out_fd) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // Passing environ lets the child see variables set earlier with setenv, which
    // SshAgentFixture::add() depends on. The result is an error number, not -1 with errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Allows 200 × 10 ms = 2 s after SIGTERM before SIGKILL. The child is reaped either way, and pid
// -1 makes another call harmless.
void stop_pid(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool port_answers(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string random_password() {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string out;
    // The array holds 57 characters and a NUL, so sizeof is 58 and the index runs from 0 to 56,
    // never reaching the NUL. The alphabet has no colon or newline, which would break the
    // "user:password" line given to chpasswd.
    for (int i = 0; i < 24; ++i) out += alphabet[rd() % (sizeof alphabet - 1)];
    return out;
}

// The local account for password sign-in, created once; its random password is kept root-only.
std::pair<std::string, std::string> ensure_test_user() {
    const fs::path state = "/var/lib/quorlane-test";
    fs::create_directories(state);
    ::chmod(state.c_str(), 0700);
    // Test processes running at the same time take turns here, so a later one finds the finished
    // account and password instead of making its own. Closing the descriptor releases the lock.
    int lock = ::open((state / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    const std::string user = "qltest";
    const fs::path password_file = state / "password";
    std::string password = slurp(password_file);
    // If the account exists but the password file is missing or empty, useradd is skipped and the
    // account just gets a new password.
    if (::getpwnam(user.c_str()) == nullptr || password.empty()) {
        if (::getpwnam(user.c_str()) == nullptr &&
            run_program({"useradd", "--create-home", "--shell", "/bin/bash", user}) != 0) {
            ::close(lock);
            throw std::runtime_error("useradd qltest failed");
        }
        password = random_password();
        int pipefd[2];
        (void)!::pipe(pipefd);
        // chpasswd reads "user:password" lines from stdin. The short line fits in the pipe's
        // buffer, so it can be written before the reader starts, and the closed write end then
        // gives chpasswd its end of file.
        std::string line = user + ":" + password + "\n";
        (void)!::write(pipefd[1], line.data(), line.size());
        ::close(pipefd[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[0], 0);
        char* args[] = {const_cast<char*>("chpasswd"), nullptr};
        pid_t pid;
        posix_spawnp(&pid, "chpasswd", &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ::close(lock);
            throw std::runtime_error("chpasswd failed");
        }
        // Saved only after chpasswd succeeded, so the file does not name a password that the
        // account never got.
        spill(password_file, password, 0600);
    }
    ::close(lock);
    return {user, password};
}

} // namespace

// Output goes to a temporary file, not a pipe, so a program that prints a lot cannot block on a
// full pipe while waitpid waits for it. A program ended by a signal returns 128, whichever signal
// it was.
int run_program(const std::vector<std::string>& argv, std::string* output) {
    char path[] = "/tmp/ql-run-XXXXXX";
    int fd = ::mkstemp(path);
    int pid = spawn(argv, fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = slurp(path);
    ::close(fd);
    ::unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

fs::path make_temp_dir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("ql-" + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The zeroed sin_port asks the kernel to pick a port, and getsockname reads back which one. Once
// the socket is closed another process can take the port, which is why SshdFixture::start() makes
// several attempts.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Unlike free_port(), the socket stays open, so the port remains taken until the caller closes it.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

std::vector<int> child_pids(int pid) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid …": the name may hold spaces and parentheses, so count from the last ')'.
        const std::string stat = slurp(entry.path() / "stat");
        // A process that ended since the folder was listed gives an empty text, so no ')' is found
        // and it is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 7 1" the text after the last ')' is " S 7 1", giving state "S" and
        // parent 7.
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = -1;
        rest >> state >> ppid;
        if (ppid == pid) out.push_back(std::stoi(name));
    }
    return out;
}

std::size_t open_sockets(int pid) {
    const fs::path fds = pid == 0 ? fs::path("/proc/self/fd") : fs::path("/proc") / std::to_string(pid) / "fd";
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        // Links in the fd folder read like "socket:[12345]" for sockets. A descriptor closed
        // during the walk fails here and is not counted, and a folder that cannot be opened gives
        // 0.
        const auto target = fs::read_symlink(entry.path(), link_ec);
        if (!link_ec && target.string().starts_with("socket:")) ++n;
    }
    return n;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asks once more after the limit, since the condition may have come true during the last
        // sleep. done therefore runs at least once even with a limit of zero.
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Writes the private key to dir/name and the public key to dir/name.pub, with the name as the
// key's comment. No file of that name should exist: ssh-keygen would ask before overwriting it,
// and stdin is /dev/null.
fs::path make_key(const fs::path& dir, const std::string& name, const std::string& type, const std::string& passphrase,
                  const std::string& format) {
    const fs::path key = dir / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f", key.string()};
    if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    if (!format.empty()) argv.insert(argv.end(), {"-m", format});
    std::string out;
    if (run_program(argv, &out) != 0) throw std::runtime_error("ssh-keygen failed: " + out);
    return key;
}

SshdFixture::SshdFixture(SshdOptions options) : options_(std::move(options)) {
    dir_ = make_temp_dir("sshd");
    // sshd reads authorized_keys as the user it signs in.
    ::chmod(dir_.c_str(), 0755);
    // user_ and password_ must be set before regenerate_host_keys() below, because that starts the
    // server and write_config() turns password sign-in on only when password_ has a value.
    if (::geteuid() == 0) {
        auto [user, password] = ensure_test_user();
        user_ = user;
        password_ = password;
        fs::create_directories("/run/sshd"); // privilege separation folder
    } else {
        user_ = ::getpwuid(::getuid())->pw_name;
    }
    spill(dir_ / "authorized_keys", "");
    regenerate_host_keys();
}

// Counts direct children only; the further processes that a connection starts below its own are
// not sessions.
std::size_t SshdFixture::sessions() const { return pid_ > 0 ? child_pids(pid_).size() : 0; }

SshdFixture::~SshdFixture() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void SshdFixture::authorize(const std::string& public_key_line) {
    // Adds the newline if the text lacks one, so that the next key starts on its own line. sshd
    // reads this file at each sign-in, so no restart is needed.
    std::ofstream(dir_ / "authorized_keys", std::ios::app) << public_key_line << (public_key_line.ends_with('\n') ? "" : "\n");
}

// Key files of types no longer listed stay in the folder, but the new configuration does not name
// them.
void SshdFixture::set_host_key_types(std::vector<std::string> types) {
    options_.host_key_types = std::move(types);
    regenerate_host_keys();
}

void SshdFixture::regenerate_host_keys() {
    stop();
    for (const auto& type : options_.host_key_types) {
        std::error_code ec;
        // The old pair has to go first, or ssh-keygen would stop at its overwrite question.
        fs::remove(dir_ / ("host_" + type), ec);
        fs::remove(dir_ / ("host_" + type + ".pub"), ec);
        make_key(dir_, "host_" + type, type);
    }
    start();
}

namespace {
// Collects all descendants of the listener, without the listener itself. The vector grows while it
// is walked, hence the index instead of iterators: with listener 10, child 11 and grandchild 12,
// it starts as {11}, and visiting 11 appends 12.
std::vector<int> connection_tree(int listener) {
    std::vector<int> tree = listener > 0 ? child_pids(listener) : std::vector<int>{};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (int child : child_pids(tree[i])) tree.push_back(child);
    return tree;
}
} // namespace

void SshdFixture::restart_dropping_connections() {
    // The whole tree first: killed processes are handed to another parent at once.
    for (int pid : connection_tree(pid_)) ::kill(pid, SIGKILL);
    stop();
    start();
}

// The listener is not signalled, so under SIGSTOP existing connections freeze while sshd can still
// accept new ones.
void SshdFixture::signal_connections(int sig) {
    for (int pid : connection_tree(pid_)) ::kill(pid, sig);
}

void SshdFixture::write_config() {
    std::ostringstream c;
    c << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
    // Each type listed needs its host_ key file in place already, which is why the keys are made
    // before start().
    for (const auto& type : options_.host_key_types) c << "HostKey " << (dir_ / ("host_" + type)).string() << "\n";
    c << "PidFile " << (dir_ / "sshd.pid").string() << "\n"
      << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
      << "StrictModes no\nUsePAM no\nKbdInteractiveAuthentication no\n"
      << "PasswordAuthentication " << (password_ ? "yes" : "no") << "\n"
      << "PermitRootLogin yes\nAllowTcpForwarding yes\nMaxStartups 100\nMaxSessions 50\nLogLevel ERROR\n";
    if (!options_.sftp_subsystem.empty()) c << "Subsystem sftp " << options_.sftp_subsystem << "\n";
    // For most keywords sshd keeps the first value it reads, so an extra line does not replace a
    // setting written above. Being last also lets the extra lines open a Match block without
    // drawing the fixed settings into it.
    for (const auto& line : options_.extra_config) c << line << "\n";
    spill(dir_ / "sshd_config", c.str());
}

void SshdFixture::start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A restart keeps the port, so clients can reconnect to the same address. Only a failed
        // attempt moves to a new one, for instance when another process took the port in the
        // meantime.
        if (port_ == 0 || attempt > 0) port_ = free_port();
        write_config();
        int log = ::open((dir_ / "sshd.log").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        // sshd has to be started by absolute path because it executes itself again. -D keeps it in
        // the foreground, so pid_ is the listener, and -e sends its log to stderr, which lands in
        // sshd.log.
        pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()}, log);
        ::close(log);
        // Each attempt waits about 300 × 10 ms = 3 s, so five failed ones take around 15 s before
        // the throw.
        for (int i = 0; i < 300; ++i) {
            if (port_answers(port_)) return;
            // sshd exited on its own and is reaped here; with pid_ at -1 the stop() below does
            // nothing and the next attempt follows.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
    }
    throw std::runtime_error("sshd did not start: " + slurp(dir_ / "sshd.log"));
}

void SshdFixture::stop() { stop_pid(pid_); }

HostileSshServer::HostileSshServer(const std::string& mode, int count) {
    dir_ = make_temp_dir("hostile-ssh");
    const auto port_file = dir_ / "port";
    const auto script = fs::path(QL_SOURCE_DIR) / "tests" / "support" / "hostile_ssh_server.py";
    int log = ::open((dir_ / "server.log").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    pid_ = spawn({"/usr/bin/python3", script.string(), mode, port_file.string(), (dir_ / "passwords").string(),
                  std::to_string(count)},
                 log);
    ::close(log);
    // The script reports its port through this file. An early exit also ends the wait, so a script
    // that fails to start does not cost the full 30 s.
    const bool up = eventually([&] { return fs::exists(port_file) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                               std::chrono::seconds(30));
    if (!up || !fs::exists(port_file)) {
        pid_ = -1;
        throw std::runtime_error("the hostile SSH server did not start: " + slurp(dir_ / "server.log"));
    }
    port_ = static_cast<std::uint16_t>(std::stoi(slurp(port_file)));
}

HostileSshServer::~HostileSshServer() {
    stop_pid(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Reads the file anew on each call; before the server has created it, the list is empty.
std::vector<std::string> HostileSshServer::passwords_offered() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(dir_ / "passwords"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

SshAgentFixture::SshAgentFixture() {
    dir_ = make_temp_dir("agent");
    socket_ = (dir_ / "agent.sock").string();
    pid_ = spawn({"ssh-agent", "-D", "-a", socket_}, -1);
    // The socket's file exists from bind() on, before the agent listens: only a connect that is
    // taken says it is up (a busy machine showed ssh-add refused in between).
    const auto listens = [&] {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path is a fixed array and the copy below includes the NUL, so the path must be
        // shorter than the array. A long temporary folder name can exceed it, and the agent then
        // counts as not listening.
        if (socket_.size() >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    const bool up = eventually([&] { return listens() || ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                               std::chrono::seconds(30));
    // The wait also ends when the agent exits, so listening is checked again to tell the two cases
    // apart.
    if (!up || !listens()) {
        stop_pid(pid_);
        throw std::runtime_error("ssh-agent did not start listening on " + socket_);
    }
}

SshAgentFixture::~SshAgentFixture() {
    stop_pid(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// SSH_AUTH_SOCK is set in the test process itself and inherited by ssh-add. It stays set
// afterwards, so with several agents it names the one that add() was last called on.
void SshAgentFixture::add(const fs::path& key) {
    std::string out;
    ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
    int rc = run_program({"ssh-add", "-q", key.string()}, &out);
    if (rc != 0) throw std::runtime_error("ssh-add failed: " + out);
}

} // namespace ql::test
