/*
 * Decides whether a launch becomes the running instance, passes its folder and arguments to the
 * one that already runs, or goes on alone. An exclusive file lock settles who runs, and a Unix
 * socket next to it carries the message. The launch that gets the lock listens on its own thread,
 * where a request is checked for its user, read, decoded, acknowledged and then passed to the
 * callback. A launch that finds the lock taken connects, sends and waits for a one-byte ack.
 * Stopping wakes the thread through a pipe, joins it, and removes the socket before the lock is
 * let go.
 */
#include "desktop/handover.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/os_error.h"

namespace ql {
namespace {

// Limits a wait on the other side at both ends, so a hung instance delays a launch instead of
// blocking it for good.
constexpr int kPeerTimeoutMs = 2000;

// Writes the high byte first: 258 is 0x00000102 and goes out as 0, 0, 1, 2. get_u32 must keep the
// same order.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// Takes four bytes off the front of the caller's view, so successive calls walk through the
// message. With fewer than four left it returns false and changes neither the view nor v.
bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    // The cast to unsigned char comes first because char may be signed: the byte 0xC8 would widen
    // as -56 and fill the upper bits with ones.
    auto b = [&](int i) { return std::uint32_t(static_cast<unsigned char>(in[i])); };
    v = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    in.remove_prefix(4);
    return true;
}

// Waits for fd to be readable or writable; false on time-out or error.
bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        // A signal handler that ran during the wait is no failure of the peer.
        if (n < 0 && errno == EINTR) continue;
        // poll also wakes for POLLERR or POLLHUP, which nobody asked for. If the requested bit is
        // not among the results, that counts as failure.
        return n > 0 && (p.revents & events);
    }
}

// Within the peer time limit, so a peer that stops reading cannot hold the listener.
[[nodiscard]] bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        if (!wait_fd(fd, POLLOUT, kPeerTimeoutMs)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // would end the whole process by default.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take only part of the data, so the loop goes on with the rest.
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads up to the peer's end of writing, within the byte cap and the deadline.
Result<std::string> read_message(int fd) {
    std::string buf;
    // The deadline covers the whole message. When 1500 ms have gone, the next wait gets at most
    // 500, so a peer that trickles single bytes cannot extend its time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    char chunk[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_fd(fd, POLLIN, int(left.count()))) return err("hand-over timed out");
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(last_os_error_text());
        // End-of-file gives back whatever has arrived, even a message cut short; serve decodes it
        // again and drops it when it is incomplete.
        if (n == 0) return buf;
        buf.append(chunk, std::size_t(n));
        // Checked after each chunk, so the buffer can pass the limit by at most one chunk of 8192
        // bytes before the read is given up.
        if (buf.size() > kHandOverMaxBytes) return err("hand-over too large");
        // A complete message needs no end-of-file from the peer.
        if (auto m = decode_handover(buf); m) return buf;
    }
}

// Both ends ask this: the listener before it reads, the later launch before it sends its
// arguments. The kernel supplies the credentials, so nothing the peer writes affects the answer. A
// failed query counts as a different user.
bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // sun_path must also hold the terminating zero, hence >= and the p.size() + 1 below. With the
    // 108 bytes Linux gives it, a path of 107 bytes still fits.
    if (p.size() >= sizeof addr.sun_path) return err("socket path too long: " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

} // namespace

std::string encode_handover(const HandOver& message) {
    std::string out;
    // The working folder counts as the first text, so the count is at least 1 and decode_handover
    // can refuse 0. For the folder "/tmp" and the argument "a" the count is 2 and the message
    // takes 4 + (4 + 4) + (4 + 1) = 17 bytes.
    put_u32(out, std::uint32_t(1 + message.args.size()));
    auto put_text = [&](const std::string& s) {
        put_u32(out, std::uint32_t(s.size()));
        out += s;
    };
    put_text(message.cwd);
    for (const auto& a : message.args) put_text(a);
    return out;
}

// Accepts only a message that fills the input exactly. read_message relies on this: it tries again
// after each chunk and takes an error to mean that more bytes are needed, so a prefix must not
// decode.
Result<HandOver> decode_handover(std::string_view in) {
    if (in.size() > kHandOverMaxBytes) return err("hand-over too large");
    std::uint32_t count = 0;
    if (!get_u32(in, count) || count == 0) return err("hand-over truncated");
    // Every text costs at least its 4-byte length, which bounds the count by the input.
    if (count > in.size() / 4) return err("hand-over truncated");
    HandOver m;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        // get_u32 has already removed the length field, so len is compared with the bytes that
        // really remain before substr takes them.
        if (!get_u32(in, len) || len > in.size()) return err("hand-over truncated");
        std::string text(in.substr(0, len));
        in.remove_prefix(len);
        if (i == 0) m.cwd = std::move(text);
        else m.args.push_back(std::move(text));
    }
    if (!in.empty()) return err("hand-over has trailing bytes");
    return m;
}

Result<std::filesystem::path> single_instance_dir(const char* runtime_dir, const std::filesystem::path& tmp_base) {
    struct stat st {};
    // An empty value is treated like an unset one. A folder that is named but fails the checks is
    // an error and does not fall back to tmp_base.
    if (runtime_dir && *runtime_dir) {
        const std::filesystem::path dir(runtime_dir);
        // The runtime folder the session manager made: ours, and no one else may write into it.
        if (::stat(dir.c_str(), &st) != 0) return err(fmt::format("{}: {}", dir.string(), last_os_error_text()));
        // 022 are the write bits of group and others: mode 0755 passes, 0775 is refused.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
            return err(fmt::format("{} is not a private folder of this user", dir.string()));
        return dir;
    }
    const std::filesystem::path dir = tmp_base / fmt::format("quorlane-{}", ::getuid());
    // An existing folder is fine, since an earlier launch may have made it. Its name is
    // predictable and others may write to the base, so the checks below decide whether it is ours.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(fmt::format("create {}: {}", dir.string(), last_os_error_text()));
    // lstat looks at the name itself, so a link to some other folder fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0) return err(fmt::format("stat {}: {}", dir.string(), last_os_error_text()));
    // Stricter than for the runtime folder: 077 refuses any access by group or others, so 0755
    // fails here.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
        return err(fmt::format("{} is not a private folder of this user", dir.string()));
    return dir;
}

SingleInstance::~SingleInstance() { stop(); }

// An error can leave the lock and descriptors held in the members; stop or the destructor releases
// them. Further and HandedOver leave lock_fd_ empty, by which stop knows that the socket file
// belongs to another process.
Result<SingleInstance::Role> SingleInstance::start(const std::filesystem::path& dir, std::string_view identifier,
                                                   const HandOver& self, Callback on_second) {
    std::filesystem::path lock_path = dir / fmt::format("{}-sim.lock", identifier);
    socket_path_ = dir / fmt::format("{}-sic.sock", identifier);
    // Built before the lock is opened, so a path that is too long fails with nothing held.
    auto addr = TRY(socket_address(socket_path_));

    // O_CLOEXEC matters for the lock too: a program started from here would inherit the descriptor
    // and keep the lock after this process ends. O_NOFOLLOW makes the open fail on a link.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.get() < 0) return err(fmt::format("open {}: {}", lock_path.string(), last_os_error_text()));
    // A lock that someone else made, or that is no plain file, is nobody's instance of ours.
    struct stat lock_st {};
    if (::fstat(lock.get(), &lock_st) != 0 || !S_ISREG(lock_st.st_mode) || lock_st.st_uid != ::getuid())
        return err(fmt::format("{} is not a lock file of this user", lock_path.string()));
    // The kernel drops the lock when its holder dies, so a crash leaves a lock file behind but no
    // lock.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // Kept at once, because closing the descriptor may change errno.
        int e = errno;
        lock.close();
        if (e != EWOULDBLOCK) return err(fmt::format("lock {}: {}", lock_path.string(), os_error_text(e)));

        // Someone runs: hand our arguments over.
        Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int fd = peer.get();
        if (fd < 0) return Role::Further;
        // The order counts: the owner of the socket is checked before the arguments leave this
        // process.
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peer_is_same_user(fd) &&
                  send_all(fd, encode_handover(self));
        if (ok) {
            ::shutdown(fd, SHUT_WR);
            char ack = 0;
            // A listener that refuses the message closes without an ack, recv then returns 0, and
            // this launch starts as a further instance.
            ok = wait_fd(fd, POLLIN, kPeerTimeoutMs) && ::recv(fd, &ack, 1, 0) == 1 && ack == 1;
        }
        return ok ? Role::HandedOver : Role::Further;
    }
    lock_fd_ = std::move(lock);

    // We hold the lock, so a socket file left here is stale.
    ::unlink(socket_path_.c_str());
    listen_fd_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listen_fd_.get() < 0) return err("socket: " + last_os_error_text());
    // bind creates the socket file with 0777 less the mask, and 0777 & ~0177 is 0600, so there is
    // no moment with a wider mode. The mask belongs to the whole process and is put back right
    // after.
    mode_t old = ::umask(0177);
    int bound = ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return err(fmt::format("bind {}: {}", socket_path_.string(), last_os_error_text()));
    ::chmod(socket_path_.c_str(), 0600);
    if (::listen(listen_fd_.get(), 8) != 0) return err("listen: " + last_os_error_text());
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return err("pipe: " + last_os_error_text());
    wake_read_ = Fd(wake[0]);
    wake_write_ = Fd(wake[1]);
    on_second_ = std::move(on_second);
    // Started last, because the thread uses the listening socket, the pipe and the callback
    // without a lock.
    listener_ = std::thread([this] { listen_loop(); });
    return Role::Primary;
}

SingleInstance::Role SingleInstance::start_or_go_alone(std::string_view identifier, const HandOver& self,
                                                      Callback on_second, std::FILE* warnings, const char* runtime_dir,
                                                      const std::filesystem::path& tmp_base) {
    auto dir = single_instance_dir(runtime_dir, tmp_base);
    Result<Role> role = dir ? start(*dir, identifier, self, std::move(on_second)) : Result<Role>(err(dir.error()));
    // A Further that start itself returned leaves here without a warning; only errors reach the
    // lines below.
    if (role) return *role;
    stop(); // whatever the failed start had opened
    if (warnings) {
        std::fprintf(warnings, "quorlane: starting without the hand-over to a running instance: %s\n",
                     role.error().c_str());
        std::fflush(warnings);
    }
    return Role::Further;
}

// Serves one connection at a time, and the callback runs here as well. A slow callback therefore
// keeps the next launch waiting for its ack, and after the time limit that launch goes on alone.
void SingleInstance::listen_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The pipe is looked at before the socket, so a stop wins over a connection that is
        // already waiting.
        if (n < 0 || (p[1].revents & POLLIN)) return;
        if (!(p[0].revents & POLLIN)) continue;
        Fd peer(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // The listening socket is non-blocking: if the connection has gone since poll, accept4
        // fails here instead of holding the thread where stop could not wake it.
        if (peer.get() < 0) continue;
        serve(peer.get());
    }
}

void SingleInstance::serve(int fd) {
    // Another user could reach the socket only through a loosened mode; never take their word.
    if (!peer_is_same_user(fd)) return;
    auto bytes = read_message(fd);
    if (!bytes) return;
    auto message = decode_handover(*bytes);
    if (!message) return;
    // The ack says that the message was decoded, not that the callback has finished.
    char ack = 1;
    // Without the ack the other instance starts on its own: acting here too would open it twice.
    if (!send_all(fd, std::string_view(&ack, 1))) return;
    if (on_second_) on_second_(std::move(*message));
}

// May be called again, or after a start that failed halfway, since each step checks or closes only
// what is there. It must not be called from the callback, because the listener thread cannot join
// itself.
void SingleInstance::stop() {
    if (listener_.joinable()) {
        char b = 0;
        (void)!::write(wake_write_.get(), &b, 1);
        // The thread has to be gone before the descriptors it polls are closed.
        listener_.join();
    }
    listen_fd_.close();
    wake_read_.close();
    wake_write_.close();
    // Only the holder of the lock removes the socket file, and it does so before letting go. The
    // other way round, a new instance could take the lock and bind, and its fresh socket would be
    // deleted.
    if (lock_fd_.get() >= 0) {
        ::unlink(socket_path_.c_str());
        lock_fd_.close();
    }
}

} // namespace ql
