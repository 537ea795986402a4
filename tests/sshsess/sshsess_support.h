/*
 * Drives a session from outside: text typed by a test goes in as base64 through ssh_send, and the
 * results are read back from the client's list of events. Reading takes nothing off that list, so
 * a wait that starts late still finds earlier output. The socket helpers give tunnels and forwards
 * a far end, with EchoServer returning what it receives and round_trip checking both directions at
 * once. The two fit together through the half-close: it ends the echo, and the echo's end lets
 * round_trip return.
 */
#pragma once
// What the SSH session tests share: one sshd and client key per test binary, connect params for
// it, and readers of a session's output and end from the headless driver's events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/base64.h"
#include "support/headless_client.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The order of the members matters: the key is made inside the folder, and the server must exist
// before the constructor's body authorizes that key.
struct SharedSshd {
    fs::path keys = make_temp_dir("sshsess-keys");
    SshdFixture sshd;
    fs::path key = make_key(keys, "id_ed25519", "ed25519");
    SharedSshd() { sshd.authorize(read_file(key.string() + ".pub")); }
    ~SharedSshd() {
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(keys, ec);
    }
};

inline Json key_params(const SshdFixture& sshd, const fs::path& key) {
    return Json{{"host", "127.0.0.1"}, {"port", sshd.port()}, {"user", sshd.user()}, {"auth", "key"},
                {"keyPath", key.string()}};
}

// Everything the session has written so far ("ssh-data" of that id, decoded, in order).
inline std::string session_output(const HeadlessClient& client, const std::string& id) {
    std::string out;
    for (const auto& e : client.events()) {
        if (e["event"] != "ssh-data" || e["payload"]["sessionId"] != id) continue;
        auto bytes = base64_decode(e["payload"]["b64"].get<std::string>());
        // Each event is encoded on its own, so it is decoded on its own and only then joined.
        if (bytes) out.append(bytes->begin(), bytes->end());
    }
    return out;
}

// Searches the joined text, so a needle split over two events is found. Output from before the
// call counts too, so the needle must be text that has not appeared yet.
inline bool wait_output(const HeadlessClient& client, const std::string& id, const std::string& needle,
                        std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (session_output(client, id).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

inline std::optional<std::string> closed_reason(HeadlessClient& client, const std::string& id,
                                                std::chrono::milliseconds limit = 15s) {
    auto at = client.wait_event(
        [&](const Json& e) { return e["event"] == "ssh-closed" && e["payload"]["sessionId"] == id; }, limit);
    if (!at) return std::nullopt;
    return client.events()[*at]["payload"]["reason"].get<std::string>();
}

// The assertion leaves only this helper; the calling test goes on after a failed send.
inline void type(HeadlessClient& client, const std::string& id, std::string_view text) {
    auto r = client.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(text)}});
    ASSERT_TRUE(r.ok) << r.error();
}

// A loopback echo server: each connection gets back what it sends; at the client's end of
// stream it finishes sending and closes.
class EchoServer {
public:
    EchoServer() {
        fd_ = listen_loopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // The destructor's shutdown makes accept fail, which is how this thread ends.
                if (c < 0) return;
                workers_.emplace_back([c] {
                    char buf[65536];
                    for (;;) {
                        ssize_t n = ::recv(c, buf, sizeof buf, 0);
                        if (n <= 0) break;
                        // send may take only part of the buffer, so it repeats from where it
                        // stopped.
                        for (ssize_t off = 0; off < n;) {
                            ssize_t w = ::send(c, buf + off, std::size_t(n - off), MSG_NOSIGNAL);
                            if (w <= 0) break;
                            off += w;
                        }
                    }
                    ::shutdown(c, SHUT_WR);
                    ::close(c);
                });
            }
        });
    }
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Joined first because this thread is the one that adds workers; after that the list no
        // longer changes. Each worker ends when its client stops sending, so clients must be
        // finished before the server is destroyed.
        thread_.join();
        for (auto& w : workers_) w.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `payload`, half-closes, and reads until the peer's end of stream.
inline std::string round_trip(int fd, const std::string& payload) {
    std::string got;
    // Reads while the payload is still being sent. Otherwise the echo's answers would fill the
    // buffers, the echo would stop reading, and with a large payload both sides would block.
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
    });
    for (std::size_t off = 0; off < payload.size();) {
        ssize_t w = ::send(fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += std::size_t(w);
    }
    ::shutdown(fd, SHUT_WR);
    // Only the reader touches got until this join, so it needs no lock.
    reader.join();
    return got;
}

} // namespace ql::test
