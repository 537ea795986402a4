#pragma once
// A private Secret Service for tests: a session bus of its own (no service activation) with
// gnome-keyring-daemon holding an unlocked login keyring, all under a temporary folder. Works as
// root without a display. Both processes are stopped by pid when the fixture ends.
#include <filesystem>
#include <map>
#include <string>

namespace ql::test {

class KeyringFixture {
public:
    KeyringFixture(); // throws std::runtime_error when the daemons do not come up
    ~KeyringFixture();
    KeyringFixture(const KeyringFixture&) = delete;
    KeyringFixture& operator=(const KeyringFixture&) = delete;

    const std::string& bus_address() const { return bus_address_; }

    // The daemon killed and a new one started on the same bus and keyring files: what was stored
    // before is there again, under a new owner of the service's name.
    void restart();
    // The daemon stopped (SIGSTOP) and continued: the bus still takes calls for it, unanswered.
    void pause();
    void resume();
    // DBUS_SESSION_BUS_ADDRESS for a child process that should use this keyring.
    std::map<std::string, std::string> env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_}}; }

private:
    void start_daemon();

    std::filesystem::path root_;
    std::string bus_address_;
    int bus_pid_ = -1;
    int keyring_pid_ = -1;
};

// One keyring per test process, started on first use and stopped at exit. It also points this
// process's DBUS_SESSION_BUS_ADDRESS at it, so call it before anything in the process talks to
// the session bus (the bus connection is made once per process).
KeyringFixture& shared_keyring();

} // namespace ql::test
