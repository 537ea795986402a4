/*
 * Runs a private D-Bus session bus and a gnome-keyring-daemon on it, both logging to one file
 * under a temporary folder. The constructor starts the bus, reads the address it prints, and
 * passes it through bus_address_ to start_daemon(), which returns only once the bus reports an
 * owner for the secrets name. restart() repeats only that second half, so the address and the
 * keyring files stay the same. Teardown stops the daemon before the bus, then deletes the folder.
 */
#include "keyring_fixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <gio/gio.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "temp_profile.h"

extern char** environ;

namespace ql::test {

namespace {

using namespace std::chrono_literals;

// Starts argv with the given environment additions; stdin from stdin_fd (or /dev/null), stdout
// to out_fd (or the log), stderr to the log.
int spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_add, int stdin_fd,
          int out_fd, const std::filesystem::path& log) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // An inherited variable that env_add also sets is left out, so the child sees one value
        // for it. With HOME in env_add, "HOME=/root" is cut at the '=' to "HOME", found, and
        // dropped; the loop below adds the new value.
        if (!env_add.count(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (auto& [k, v] : env_add) env_strings.push_back(k + "=" + v);
    // These vectors hold pointers into env_strings and args_copy, so neither may grow or go away
    // before the exec. Everything is allocated before fork(), leaving the child with little more
    // than system calls to make.
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = args;
    for (auto& s : args_copy) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a test that crashed
        // dup2 leaves close-on-exec off on the copies, so descriptors 0, 1 and 2 survive the exec
        // while the O_CLOEXEC originals do not.
        dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
        dup2(out_fd >= 0 ? out_fd : log_fd, 1);
        dup2(log_fd, 2);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers that
        // the child copied from the test process.
        _exit(127);
    }
    ::close(log_fd);
    ::close(null_fd);
    return pid;
}

// Asks with SIGTERM, polls for up to 100 × 20 ms = 2 s, then uses SIGKILL. Both paths reap the
// child and set pid to -1, so a second call does nothing.
void stop(int& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Asks the bus, not the daemon, whether the name has an owner, so a daemon held by pause() still
// counts as up. Each call opens a connection of its own instead of GLib's shared session bus,
// which is made once per process. A failed connection or call counts as "not up".
bool secrets_service_up(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool up = false;
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        up = owned;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return up;
}

} // namespace

KeyringFixture::KeyringFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ql-keyring-XXXXXX").string();
    // mkdtemp replaces the X's inside the string, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    const auto home = root_ / "home", data = root_ / "data", run = root_ / "run", bus = root_ / "bus";
    for (auto& d : {home, data, run, bus}) std::filesystem::create_directories(d);
    // A runtime directory is meant to be open to its owner only.
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    const auto log = root_ / "daemons.log";

    // A bus with no service directories, so nothing but our daemon can be activated on it.
    write_file(root_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" + bus.string() + "</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // The bus prints its address on stdout, which spawn() connects to the write end of this pipe.
    int address_pipe[2];
    if (pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    bus_pid_ = spawn({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + (root_ / "bus.conf").string()},
                     {}, -1, address_pipe[1], log);
    ::close(address_pipe[1]);
    // The parent's write end is closed by now, so a bus that exits without printing gives end of
    // file here instead of a read that blocks for good.
    std::string address;
    char c;
    while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(address_pipe[0]);
    // The destructor does not run when the constructor throws, so the bus has to be stopped here.
    if (address.empty()) {
        stop(bus_pid_);
        throw std::runtime_error("dbus-daemon gave no address: " + read_file(log));
    }
    bus_address_ = address;

    start_daemon();
}

void KeyringFixture::start_daemon() {
    const auto home = root_ / "home", data = root_ / "data", run = root_ / "run";
    const auto log = root_ / "daemons.log";
    // --unlock reads the login keyring's password from stdin and creates that keyring (or opens
    // the one an earlier daemon left in the data folder).
    int password_pipe[2];
    if (pipe2(password_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
                          {"HOME", home.string()},
                          {"XDG_DATA_HOME", data.string()},
                          {"XDG_RUNTIME_DIR", run.string()},
                          {"DISPLAY", ""}},
                         password_pipe[0], -1, log);
    ::close(password_pipe[0]);
    const char password[] = "test-login";
    // The array has 11 bytes with its terminating NUL; only the 10 of the text are sent. Closing
    // the write end afterwards marks the end of the password.
    [[maybe_unused]] auto n = ::write(password_pipe[1], password, sizeof password - 1);
    ::close(password_pipe[1]);

    // Sleeps at most 250 × 20 ms = 5 s in total; the check is then repeated to tell success from
    // time-out.
    for (int i = 0; i < 250 && !secrets_service_up(bus_address_); ++i) std::this_thread::sleep_for(20ms);
    if (!secrets_service_up(bus_address_)) {
        // Both pids become -1 here. That covers a throw from the constructor, and after a throw
        // from restart() the destructor finds nothing left to stop.
        stop(keyring_pid_);
        stop(bus_pid_);
        throw std::runtime_error("gnome-keyring-daemon did not come up: " + read_file(log));
    }
}

void KeyringFixture::restart() {
    resume();
    kill(keyring_pid_, SIGKILL);
    waitpid(keyring_pid_, nullptr, 0);
    keyring_pid_ = -1;
    // The bus frees the name when the daemon's connection closes; until then a new daemon would
    // find it taken and leave.
    for (int i = 0; i < 250 && secrets_service_up(bus_address_); ++i) std::this_thread::sleep_for(20ms);
    start_daemon();
}

void KeyringFixture::pause() {
    // The guard matters: kill() with pid -1 would signal every process this user may signal.
    if (keyring_pid_ > 0) kill(keyring_pid_, SIGSTOP);
}

void KeyringFixture::resume() {
    if (keyring_pid_ > 0) kill(keyring_pid_, SIGCONT);
}

KeyringFixture::~KeyringFixture() {
    resume(); // a stopped daemon would not take its SIGTERM
    stop(keyring_pid_);
    stop(bus_pid_);
    // With an error_code, a failed delete does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

KeyringFixture& shared_keyring() {
    // Initialised once, even with several threads calling. If the fixture throws, the static stays
    // unset and the next call tries again.
    static std::unique_ptr<KeyringFixture> keyring = [] {
        auto k = std::make_unique<KeyringFixture>();
        setenv("DBUS_SESSION_BUS_ADDRESS", k->bus_address().c_str(), 1);
        return k;
    }();
    return *keyring;
}

} // namespace ql::test
