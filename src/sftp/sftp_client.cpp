#include "sftp/sftp_client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;
using sftp::Reply;
using ReplyHandler = std::move_only_function<void(Result<Reply>)>;
using Builder = std::function<wire::Bytes(std::uint32_t id)>;

constexpr std::size_t kReadBuffer = 256 * 1024;
// What every version 3 server handles; larger only when the server announces its limits.
constexpr std::uint32_t kDefaultChunk = 32 * 1024;
constexpr std::uint32_t kLargestChunk = 255 * 1024;
constexpr std::uint32_t kInitId = 0; // VERSION has no id; requests never use 0

const char kUnexpected[] = "Unexpected packet";

Error status_error(const sftp::Status& s) {
    ErrorKind kind = ErrorKind::Other;
    if (s.code == sftp::FX_NO_SUCH_FILE) kind = ErrorKind::NoSuchFile;
    if (s.code == sftp::FX_PERMISSION_DENIED) kind = ErrorKind::PermissionDenied;
    if (s.code == sftp::FX_FAILURE && (s.message.empty() || s.message == "Failure")) kind = ErrorKind::BareFailure;
    return Error(sftp::status_text(s), kind);
}

Error stream_lost(std::string cause) { return Error("I/O: " + cause, ErrorKind::StreamLost); }

// The reply of the expected type, or the failure it stands for.
template <class T>
Result<T> expect(Result<Reply> r, std::uint8_t type) {
    TRY(r);
    if (r->type == type) {
        if (auto* v = std::get_if<T>(&r->body)) return std::move(*v);
    }
    if (r->type == sftp::FXP_STATUS) {
        const auto& s = std::get<sftp::Status>(r->body);
        if (s.code != sftp::FX_OK) return err(status_error(s));
    }
    return err(kUnexpected);
}

Result<void> expect_ok(Result<Reply> r) {
    const auto s = TRY(expect<sftp::Status>(std::move(r), sftp::FXP_STATUS));
    if (s.code != sftp::FX_OK) return err(status_error(s));
    return {};
}

// The STATUS with code EOF that ends a READ or READDIR sequence.
bool is_eof(const Result<Reply>& r) {
    if (!r || r->type != sftp::FXP_STATUS) return false;
    return std::get<sftp::Status>(r->body).code == sftp::FX_EOF;
}

} // namespace

// What a client's bytes travel over; used on the client's strand only.
struct SftpClientLink {
    virtual ~SftpClientLink() = default;
    // Starts taking the stream's bytes into the client.
    virtual void begin(const std::shared_ptr<SftpClient::State>& st) = 0;
    virtual void send(wire::Bytes packet) = 0;
    virtual void close() = 0;
};

// Everything below runs on the strand.
struct SftpClient::State : std::enable_shared_from_this<State> {
    explicit State(asio::any_io_executor ex) : strand(std::move(ex)), timer(strand) {}

    // The client's strand: a strand of the runtime, or the loop thread of the connection whose
    // channel the client speaks over.
    asio::any_io_executor strand;
    std::unique_ptr<SftpClientLink> link;
    asio::steady_timer timer;
    bool timer_armed = false;
    sftp::PacketReader reader;
    std::uint32_t next_id = 1;
    std::unordered_map<std::uint32_t, ReplyHandler> pending;
    std::deque<std::pair<Clock::time_point, std::uint32_t>> deadlines;
    std::optional<Error> broken;
    std::optional<std::uint64_t> max_packet; // announced by the server
    std::uint32_t read_chunk = kDefaultChunk;
    std::uint32_t write_chunk = kDefaultChunk;
    std::vector<std::string> extensions; // set by start(), read-only after

    std::uint32_t take_id() {
        const std::uint32_t id = next_id++;
        if (next_id == kInitId) next_id = 1;
        return id;
    }

    void send(wire::Bytes packet, std::uint32_t id, ReplyHandler done) {
        if (broken) return done(err(*broken));
        if (max_packet && packet.size() - 4 > *max_packet)
            return done(err(fmt::format("Limit exceeded: request of {} bytes (server limit {})", packet.size() - 4,
                                        *max_packet)));
        pending.emplace(id, std::move(done));
        deadlines.emplace_back(Clock::now() + kSftpRequestLimit.get(), id);
        arm_timer();
        link->send(std::move(packet));
    }

    // Sends a request built for its id and resumes the caller with the reply. INIT, which has
    // no id, waits under kInitId.
    static Task<Result<Reply>> call(std::shared_ptr<State> st, Builder build,
                                    std::optional<std::uint32_t> fixed_id = std::nullopt) {
        return asio::async_initiate<decltype(asio::use_awaitable), void(Result<Reply>)>(
            [st, build = std::move(build), fixed_id](auto handler) mutable {
                asio::dispatch(st->strand, [st, build = std::move(build), fixed_id, handler = std::move(handler)]() mutable {
                    const std::uint32_t id = fixed_id ? *fixed_id : st->take_id();
                    st->send(build(id), id, [handler = std::move(handler)](Result<Reply> r) mutable {
                        // Deferred, not posted: the caller resumes on the thread that read the
                        // reply once the strand's work is done, rather than on another worker
                        // woken for it (a thread hop per request, the largest part of a small
                        // request's time on a busy machine).
                        auto ex = asio::get_associated_executor(handler);
                        asio::defer(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
                            std::move(handler)(std::move(r));
                        });
                    });
                });
            },
            asio::use_awaitable);
    }

    // The packets the link has put into the reader.
    void take_packets() {
        for (;;) {
            auto packet = reader.next();
            if (!packet) return fail_all(packet.error());
            if (!*packet) break;
            dispatch(**packet);
            if (broken) return;
        }
    }

    void dispatch(std::span<const std::uint8_t> packet) {
        auto reply = sftp::decode_reply(packet);
        std::uint32_t id = kInitId;
        if (reply) {
            id = reply->id;
        } else if (packet.size() >= 5 && packet[0] != sftp::FXP_VERSION) {
            // Undecodable, but its id can still fail the one request it answers.
            id = (std::uint32_t(packet[1]) << 24) | (std::uint32_t(packet[2]) << 16) | (std::uint32_t(packet[3]) << 8) |
                 packet[4];
        } else if (!pending.contains(kInitId)) {
            return;
        }
        auto it = pending.find(id);
        // A reply nobody waits for (its request timed out) is dropped.
        if (it == pending.end()) return;
        if (reply && (reply->type == sftp::FXP_VERSION) != (id == kInitId)) {
            // A VERSION where a reply was due, or the other way round.
            auto done = std::move(it->second);
            pending.erase(it);
            done(err(kUnexpected));
            return;
        }
        auto done = std::move(it->second);
        pending.erase(it);
        while (!deadlines.empty() && !pending.contains(deadlines.front().second)) deadlines.pop_front();
        done(std::move(reply));
    }

    void arm_timer() {
        if (timer_armed || deadlines.empty() || broken) return;
        timer_armed = true;
        timer.expires_at(deadlines.front().first);
        timer.async_wait([self = shared_from_this()](std::error_code) {
            self->timer_armed = false;
            self->expire();
            self->arm_timer();
        });
    }

    void expire() {
        const auto now = Clock::now();
        while (!deadlines.empty()) {
            auto [at, id] = deadlines.front();
            auto it = pending.find(id);
            if (it == pending.end()) {
                deadlines.pop_front();
                continue;
            }
            if (at > now) break;
            deadlines.pop_front();
            auto done = std::move(it->second);
            pending.erase(it);
            done(err("Timeout"));
        }
    }

    void fail_all(Error why) {
        if (broken) return;
        broken = why;
        link->close();
        timer.cancel();
        deadlines.clear();
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [id, done] : waiting) done(err(why));
    }
};

namespace {

// A connected stream socket (a socketpair's end, or a test's server), read and written by asio
// on the client's strand of the runtime.
struct SocketLink final : SftpClientLink {
    explicit SocketLink(const asio::any_io_executor& strand) : socket(strand) {}

    asio::local::stream_protocol::socket socket;
    std::weak_ptr<SftpClient::State> client;
    std::vector<wire::Bytes> out_queue, out_inflight;
    std::vector<asio::const_buffer> out_buffers;
    bool writing = false;

    void begin(const std::shared_ptr<SftpClient::State>& st) override {
        client = st;
        start_read(st);
    }

    void send(wire::Bytes packet) override {
        out_queue.push_back(std::move(packet));
        start_write();
    }

    void close() override {
        std::error_code ignored;
        socket.close(ignored);
    }

    void start_write() {
        auto st = client.lock();
        if (!st || writing || out_queue.empty() || st->broken) return;
        writing = true;
        out_inflight.swap(out_queue);
        out_buffers.clear();
        for (auto& b : out_inflight) out_buffers.emplace_back(b.data(), b.size());
        asio::async_write(socket, out_buffers, [this, st](std::error_code ec, std::size_t) {
            writing = false;
            out_inflight.clear();
            if (ec) return st->fail_all(stream_lost(ec.message()));
            start_write();
        });
    }

    void start_read(const std::shared_ptr<SftpClient::State>& st) {
        if (st->broken) return;
        auto room = st->reader.prepare(kReadBuffer);
        socket.async_read_some(asio::buffer(room.data(), room.size()), [this, st](std::error_code ec, std::size_t n) {
            st->reader.commit(ec ? 0 : n);
            if (ec) return st->fail_all(stream_lost(ec == asio::error::eof ? "the channel closed" : ec.message()));
            st->take_packets();
            start_read(st);
        });
    }
};

// An SSH channel handed over on its connection's loop thread, where the client's strand runs:
// a request goes into the channel from the task that made it, and a reply is taken from the
// channel's callback, with no thread between.
struct PortLink final : SftpClientLink {
    explicit PortLink(std::shared_ptr<ChannelPort> p) : port(std::move(p)) {}
    ~PortLink() override { port->close(); }

    std::shared_ptr<ChannelPort> port;

    void begin(const std::shared_ptr<SftpClient::State>& st) override {
        std::weak_ptr<SftpClient::State> weak = st;
        port->start(ChannelPort::Receiver{
            [weak](std::string_view bytes) {
                auto s = weak.lock();
                if (!s || s->broken) return;
                auto room = s->reader.prepare(bytes.size());
                std::memcpy(room.data(), bytes.data(), bytes.size());
                s->reader.commit(bytes.size());
                s->take_packets();
            },
            [weak](std::string why) {
                if (auto s = weak.lock()) s->fail_all(stream_lost(std::move(why)));
            }});
    }

    void send(wire::Bytes packet) override {
        port->write(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
    }

    void close() override { port->close(); }
};

// The sizes of the server's limits extension: its packet limit and its largest read and write.
Task<void> apply_limits(std::shared_ptr<SftpClient::State> st, std::uint64_t packet, std::uint64_t read,
                        std::uint64_t write) {
    if (packet > 0) st->max_packet = packet;
    // Room for the header of a WRITE (handle, offset) inside the packet limit.
    const std::uint64_t room = packet > 1024 ? packet - 1024 : kDefaultChunk;
    // A tiny limit would cost a request per few bytes: requests past the server's packet limit
    // fail as "Limit exceeded" instead.
    auto chunk = [room](std::uint64_t limit) {
        return std::uint32_t(std::max<std::uint64_t>(std::min<std::uint64_t>({limit, kLargestChunk, room}), kSmallestChunk));
    };
    if (read > 0) st->read_chunk = chunk(read);
    if (write > 0) st->write_chunk = chunk(write);
    co_return;
}

} // namespace

bool sftp_stream_failed(const Error& error) { return error.kind() == ErrorKind::StreamLost; }

Task<Result<std::shared_ptr<SftpClient>>> SftpClient::start(asio::any_io_executor executor, Fd stream) {
    auto st = std::make_shared<State>(asio::make_strand(executor));
    auto link = std::make_unique<SocketLink>(st->strand);
    std::error_code ec;
    link->socket.assign(asio::local::stream_protocol(), stream.get(), ec);
    if (ec) co_return err(stream_lost(ec.message()));
    stream.release(); // the socket owns it now
    st->link = std::move(link);
    auto starting = begin(std::move(st));
    co_return co_await std::move(starting);
}

Task<Result<std::shared_ptr<SftpClient>>> SftpClient::start(asio::any_io_executor loop, std::shared_ptr<ChannelPort> port) {
    auto st = std::make_shared<State>(std::move(loop));
    st->link = std::make_unique<PortLink>(std::move(port));
    auto starting = begin(std::move(st));
    co_return co_await std::move(starting);
}

Task<Result<std::shared_ptr<SftpClient>>> SftpClient::begin(std::shared_ptr<State> st) {
    auto client = std::shared_ptr<SftpClient>(new SftpClient(st));
    asio::post(st->strand, [st] { st->link->begin(st); });

    Builder init = [](std::uint32_t) { return sftp::Request::init(3).take(); };
    auto init_op = State::call(st, std::move(init), kInitId);
    auto version_reply = co_await std::move(init_op);
    auto version = CO_TRY(expect<sftp::Version>(std::move(version_reply), sftp::FXP_VERSION));
    if (version.version < 3) co_return err(fmt::format("Unsupported protocol version {}", version.version));

    bool limits = false;
    for (const auto& [name, data] : version.extensions) {
        limits = limits || name == "limits@openssh.com";
        st->extensions.push_back(name);
    }
    if (limits) {
        Builder ask = [](std::uint32_t id) {
            return sftp::Request(sftp::FXP_EXTENDED, id).string("limits@openssh.com").take();
        };
        auto op = State::call(st, std::move(ask));
        auto reply = co_await std::move(op);
        // Without an answer the defaults stand.
        if (auto body = expect<std::string>(std::move(reply), sftp::FXP_EXTENDED_REPLY)) {
            wire::Reader r(wire::as_bytes(*body));
            std::uint64_t v[4]{};
            bool ok = true;
            for (auto& x : v) {
                auto hi = r.u32(), lo = r.u32();
                ok = ok && hi && lo;
                if (ok) x = (std::uint64_t(*hi) << 32) | *lo;
            }
            if (ok) {
                auto settle = asio::co_spawn(st->strand, apply_limits(st, v[0], v[1], v[2]), asio::use_awaitable);
                co_await std::move(settle);
            }
        }
    }
    co_return client;
}

SftpClient::~SftpClient() { close(); }

void SftpClient::close() {
    asio::post(state_->strand, [st = state_] { st->fail_all(stream_lost("the session was closed")); });
}

asio::any_io_executor SftpClient::executor() const { return state_->strand; }

std::uint32_t SftpClient::read_chunk() const { return state_->read_chunk; }
std::uint32_t SftpClient::write_chunk() const { return state_->write_chunk; }

Task<Result<std::string>> SftpClient::realpath(std::string path) {
    Builder build = [path](std::uint32_t id) { return sftp::Request(sftp::FXP_REALPATH, id).string(path).take(); };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    auto names = CO_TRY(expect<std::vector<SftpName>>(std::move(reply), sftp::FXP_NAME));
    if (names.size() != 1) co_return err(kUnexpected);
    co_return std::move(names[0].filename);
}

Task<Result<SftpAttributes>> SftpClient::stat(std::string path) {
    Builder build = [path](std::uint32_t id) { return sftp::Request(sftp::FXP_STAT, id).string(path).take(); };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    co_return expect<SftpAttributes>(std::move(reply), sftp::FXP_ATTRS);
}

Task<Result<SftpAttributes>> SftpClient::lstat(std::string path) {
    Builder build = [path](std::uint32_t id) { return sftp::Request(sftp::FXP_LSTAT, id).string(path).take(); };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    co_return expect<SftpAttributes>(std::move(reply), sftp::FXP_ATTRS);
}

namespace {

// One coroutine at a time waits on the strand for the next wake.
struct Wakeable {
    std::move_only_function<void()> waiter;

    void wake() {
        if (!waiter) return;
        auto w = std::move(waiter);
        waiter = nullptr;
        w();
    }

    Task<void> wait() {
        return asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                waiter = [handler = std::move(handler)]() mutable {
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, std::move(handler));
                };
            },
            asio::use_awaitable);
    }
};

// READDIRs a listing keeps in flight: two at first, so that a folder of one batch learns of its
// end in the same round trip; more once the folder proves large.
constexpr std::size_t kReaddirsFirst = 2;
constexpr std::size_t kReaddirsLarge = 8;

// The batches of one open folder, read on the client's strand with READDIRs sent ahead; their
// replies are taken in the order sent (a server answers the requests of one handle in order).
struct DirReading : Wakeable, std::enable_shared_from_this<DirReading> {
    std::shared_ptr<SftpClient::State> client;
    std::string handle;
    std::deque<std::shared_ptr<std::optional<Result<Reply>>>> ahead;
    void issue() {
        auto slot = std::make_shared<std::optional<Result<Reply>>>();
        ahead.push_back(slot);
        const std::uint32_t id = client->take_id();
        client->send(sftp::Request(sftp::FXP_READDIR, id).string(handle).take(), id,
                     [self = shared_from_this(), slot](Result<Reply> r) {
                         *slot = std::move(r);
                         self->wake();
                     });
    }
};

// The entries up to the end of file, each handed to take; the failure, if any.
Task<std::optional<Error>> read_batches_on_strand(std::shared_ptr<DirReading> d, SftpClient::TakeEntry take) {
    std::size_t counted = 0; // entries other than "." and ".."
    std::size_t bytes = 0, batches = 0;
    for (;;) {
        // An end already answered needs no READDIR after it: the close would wait behind it.
        if (!d->ahead.empty() && *d->ahead.front() && is_eof(**d->ahead.front())) co_return std::nullopt;
        const std::size_t in_flight = batches >= 2 ? kReaddirsLarge : kReaddirsFirst;
        while (d->ahead.size() < in_flight) d->issue();
        auto slot = d->ahead.front();
        while (!*slot) co_await d->wait();
        d->ahead.pop_front();
        auto batch = std::move(**slot);
        // The READDIRs still in flight are answered (with the end again) and dropped.
        if (is_eof(batch)) co_return std::nullopt;
        auto names = expect<std::vector<SftpName>>(std::move(batch), sftp::FXP_NAME);
        if (!names) co_return names.error();
        // A server that keeps sending empty batches would loop forever: treat it as the end.
        if (names->empty()) co_return std::nullopt;
        ++batches;
        for (auto& n : *names) {
            if (n.filename != "." && n.filename != ".." && ++counted > kListingEntryLimit)
                co_return fmt::format("Limit exceeded: a folder listing of more than {} entries", kListingEntryLimit);
            bytes += n.filename.size();
            if (bytes > kListingByteLimit)
                co_return fmt::format("Limit exceeded: a folder listing of more than {} MiB", kListingByteLimit >> 20);
            n.longname = std::string();
            take(std::move(n));
        }
    }
}

// The batches, then the handle's CLOSE, sent behind the READDIRs still in flight (a server handles
// one handle's requests in order) and not waited for: its answer changes nothing of a listing
// already read, and waiting for it cost a round trip per folder listed.
Task<std::optional<Error>> read_and_close_on_strand(std::shared_ptr<DirReading> d, SftpClient::TakeEntry take) {
    auto batches = read_batches_on_strand(d, std::move(take));
    std::optional<Error> failure = co_await std::move(batches);
    const std::uint32_t id = d->client->take_id();
    d->client->send(sftp::Request(sftp::FXP_CLOSE, id).string(d->handle).take(), id, [](Result<Reply>) {});
    co_return failure;
}

} // namespace

Task<Result<void>> SftpClient::read_dir_each(std::string path, TakeEntry take) {
    Builder opendir = [path](std::uint32_t id) { return sftp::Request(sftp::FXP_OPENDIR, id).string(path).take(); };
    auto open_op = State::call(state_, std::move(opendir));
    auto opened = co_await std::move(open_op);
    const std::string handle = CO_TRY(expect<std::string>(std::move(opened), sftp::FXP_HANDLE));

    auto reading = std::make_shared<DirReading>();
    reading->client = state_;
    reading->handle = handle;
    auto batches = asio::co_spawn(state_->strand, read_and_close_on_strand(reading, std::move(take)), asio::use_awaitable);
    const std::optional<Error> failure = co_await std::move(batches);
    if (failure) co_return err(*failure);
    co_return Result<void>{};
}

Task<Result<std::vector<SftpName>>> SftpClient::read_dir(std::string path) {
    auto entries = std::make_shared<std::vector<SftpName>>();
    TakeEntry keep = [entries](SftpName&& n) { entries->push_back(std::move(n)); };
    auto reading = read_dir_each(std::move(path), std::move(keep));
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return std::move(*entries);
}

namespace {

Task<Result<void>> path_request(std::shared_ptr<SftpClient::State> st, std::uint8_t type, std::string path,
                                bool with_attrs) {
    Builder build = [type, path, with_attrs](std::uint32_t id) {
        sftp::Request r(type, id);
        r.string(path);
        if (with_attrs) r.empty_attrs();
        return r.take();
    };
    auto op = SftpClient::State::call(std::move(st), std::move(build));
    auto reply = co_await std::move(op);
    co_return expect_ok(std::move(reply));
}

} // namespace

Task<Result<void>> SftpClient::mkdir(std::string path) { return path_request(state_, sftp::FXP_MKDIR, std::move(path), true); }
Task<Result<void>> SftpClient::rmdir(std::string path) { return path_request(state_, sftp::FXP_RMDIR, std::move(path), false); }
Task<Result<void>> SftpClient::remove(std::string path) { return path_request(state_, sftp::FXP_REMOVE, std::move(path), false); }

Task<Result<void>> SftpClient::rename(std::string from, std::string to) {
    Builder build = [from, to](std::uint32_t id) {
        return sftp::Request(sftp::FXP_RENAME, id).string(from).string(to).take();
    };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    co_return expect_ok(std::move(reply));
}

Task<Result<void>> SftpClient::posix_rename(std::string from, std::string to) {
    Builder build = [from, to](std::uint32_t id) {
        return sftp::Request(sftp::FXP_EXTENDED, id).string("posix-rename@openssh.com").string(from).string(to).take();
    };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    co_return expect_ok(std::move(reply));
}

Task<Result<void>> SftpClient::set_permissions(std::string path, std::uint32_t permissions) {
    Builder build = [path, permissions](std::uint32_t id) {
        return sftp::Request(sftp::FXP_SETSTAT, id).string(path).u32(sftp::ATTR_PERMISSIONS).u32(permissions).take();
    };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    co_return expect_ok(std::move(reply));
}

bool SftpClient::supports(std::string_view extension) const {
    for (const auto& name : state_->extensions)
        if (name == extension) return true;
    return false;
}

// ---- files ----

// Everything below runs on the client's strand.
struct SftpFile::State : Wakeable {
    struct Slot {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        bool done = false;
        bool eof = false;
        Result<std::string> data;
    };

    std::shared_ptr<SftpClient::State> client;
    std::string handle;
    std::uint64_t offset = 0;
    bool closed = false;

    std::deque<std::shared_ptr<Slot>> ahead; // READs in flight, in offset order
    std::uint64_t ahead_end = 0;             // where the next READ starts
    std::uint64_t generation = 0;            // replies of dropped READs are ignored
    std::size_t ahead_target = 2;            // grows as the caller keeps reading
    bool at_eof = false;
    // The size the caller expects: READs stop at it, with one more to see the end, so a small
    // file costs one round trip. A file found longer than that drops the hint.
    std::optional<std::uint64_t> size_hint;

    std::size_t writes_in_flight = 0;
    std::uint64_t write_bytes_in_flight = 0;
    std::optional<Error> write_error;


    void drop_ahead(std::uint64_t from) {
        ++generation;
        ahead.clear();
        ahead_end = from;
    }

    void issue_read(const std::shared_ptr<State>& self) {
        auto slot = std::make_shared<Slot>();
        slot->offset = ahead_end;
        slot->length = client->read_chunk;
        if (size_hint && ahead_end < *size_hint && *size_hint - ahead_end < slot->length)
            slot->length = std::uint32_t(*size_hint - ahead_end);
        ahead_end += slot->length;
        ahead.push_back(slot);
        const std::uint32_t id = client->take_id();
        auto packet = sftp::Request(sftp::FXP_READ, id).string(handle).u64(slot->offset).u32(slot->length).take();
        client->send(std::move(packet), id, [self, slot, gen = generation](Result<Reply> r) {
            slot->done = true;
            if (is_eof(r)) {
                slot->eof = true;
            } else {
                slot->data = expect<std::string>(std::move(r), sftp::FXP_DATA);
                if (slot->data && slot->data->size() > slot->length) slot->data = err("Bad message: malformed reply");
            }
            if (self->generation == gen) self->wake();
        });
    }

    void fill(const std::shared_ptr<State>& self) {
        const std::size_t most = std::clamp<std::size_t>(kFileWindow / client->read_chunk, 1, kFileRequests);
        while (!at_eof && ahead.size() < std::min(ahead_target, most)) {
            if (size_hint && ahead_end > *size_hint) break; // the READ that sees the end is out
            issue_read(self);
        }
    }

    void issue_write(const std::shared_ptr<State>& self, std::uint64_t at, std::string_view bytes) {
        const std::uint32_t id = client->take_id();
        auto packet = sftp::Request(sftp::FXP_WRITE, id).string(handle).u64(at).string(bytes).take();
        ++writes_in_flight;
        write_bytes_in_flight += bytes.size();
        client->send(std::move(packet), id, [self, n = bytes.size()](Result<Reply> r) {
            --self->writes_in_flight;
            self->write_bytes_in_flight -= n;
            auto ok = expect_ok(std::move(r));
            if (!ok && !self->write_error) self->write_error = ok.error();
            self->wake();
        });
    }
};

namespace {

Task<Result<std::string>> read_on_strand(std::shared_ptr<SftpFile::State> f, std::size_t max) {
    std::string out;
    while (out.size() < max) {
        f->fill(f);
        if (f->ahead.empty()) break; // end of file
        auto slot = f->ahead.front();
        if (!slot->done) {
            if (!out.empty()) break; // hand out what is here rather than wait
            co_await f->wait();
            continue;
        }
        if (slot->eof) {
            f->at_eof = true;
            f->drop_ahead(f->offset);
            break;
        }
        if (!slot->data) {
            auto failure = slot->data.error();
            f->drop_ahead(f->offset);
            co_return err(std::move(failure));
        }
        std::string& bytes = *slot->data;
        const std::size_t room = max - out.size();
        if (bytes.size() > room) {
            // Part of this reply: the rest stays at the front for the next read.
            out.append(bytes, 0, room);
            bytes.erase(0, room);
            slot->offset += room;
            slot->length -= std::uint32_t(room);
            f->offset = slot->offset;
            break;
        }
        f->ahead.pop_front();
        f->ahead_target = std::min<std::size_t>(f->ahead_target * 2, 1024);
        if (f->size_hint && slot->offset >= *f->size_hint && !bytes.empty()) f->size_hint.reset();
        const std::size_t n = bytes.size();
        if (out.empty()) out = std::move(bytes);
        else out.append(bytes);
        f->offset = slot->offset + n;
        // A short read: the READs behind it start at the wrong place, so ask again from here.
        if (n < slot->length) f->drop_ahead(f->offset);
    }
    co_return out;
}

// Owns its bytes: the caller's view may end (a temporary's) as soon as write() returns.
Task<Result<void>> write_on_strand(std::shared_ptr<SftpFile::State> f, std::string data) {
    const std::size_t chunk = f->client->write_chunk;
    // Reads that ran ahead would not see what is written now.
    f->drop_ahead(f->offset);
    for (std::size_t pos = 0; pos < data.size();) {
        while ((f->write_bytes_in_flight >= kFileWindow || f->writes_in_flight >= kFileRequests) && !f->write_error)
            co_await f->wait();
        if (f->write_error) co_return err(*f->write_error);
        const std::size_t n = std::min(chunk, data.size() - pos);
        f->issue_write(f, f->offset, std::string_view(data).substr(pos, n));
        f->offset += n;
        pos += n;
    }
    if (f->write_error) co_return err(*f->write_error);
    co_return Result<void>{};
}

Task<Result<void>> flush_on_strand(std::shared_ptr<SftpFile::State> f) {
    while (f->writes_in_flight > 0) co_await f->wait();
    if (f->write_error) co_return err(*f->write_error);
    co_return Result<void>{};
}

Task<void> seek_on_strand(std::shared_ptr<SftpFile::State> f, std::uint64_t offset) {
    f->offset = offset;
    f->at_eof = false;
    f->drop_ahead(offset);
    co_return;
}

void send_close(const std::shared_ptr<SftpFile::State>& f, ReplyHandler done) {
    const std::uint32_t id = f->client->take_id();
    f->client->send(sftp::Request(sftp::FXP_CLOSE, id).string(f->handle).take(), id, std::move(done));
}

Task<SftpFile::Closing> close_on_strand(std::shared_ptr<SftpFile::State> f, bool sync) {
    f->closed = true;
    f->drop_ahead(f->offset);
    using Answer = std::shared_ptr<std::optional<Result<Reply>>>;
    auto keep = [f](Answer answer) {
        return [f, answer](Result<Reply> r) {
            *answer = std::move(r);
            f->wake();
        };
    };
    // The server carries out the requests of one handle in order: the sync after the writes.
    Answer synced = std::make_shared<std::optional<Result<Reply>>>();
    if (sync) {
        const std::uint32_t id = f->client->take_id();
        f->client->send(sftp::Request(sftp::FXP_EXTENDED, id).string("fsync@openssh.com").string(f->handle).take(), id,
                        keep(synced));
    }
    Answer reply = std::make_shared<std::optional<Result<Reply>>>();
    send_close(f, keep(reply));
    auto flushed = co_await flush_on_strand(f);
    while (!*reply || (sync && !*synced)) co_await f->wait();
    if (flushed && sync) flushed = expect_ok(std::move(**synced));
    co_return SftpFile::Closing{std::move(flushed), expect_ok(std::move(**reply))};
}

} // namespace

void SftpFile::expect_size(std::uint64_t size) {
    asio::post(state_->client->strand, [f = state_, size] { f->size_hint = size; });
}

SftpFile::~SftpFile() {
    // A file dropped without close() (a failed transfer) still gives its handle back.
    asio::post(state_->client->strand, [f = state_] {
        if (f->closed) return;
        f->closed = true;
        f->drop_ahead(f->offset);
        send_close(f, [](Result<Reply>) {});
    });
}

Task<Result<SftpAttributes>> SftpFile::stat() {
    Builder build = [handle = state_->handle](std::uint32_t id) {
        return sftp::Request(sftp::FXP_FSTAT, id).string(handle).take();
    };
    auto op = SftpClient::State::call(state_->client, std::move(build));
    auto reply = co_await std::move(op);
    co_return expect<SftpAttributes>(std::move(reply), sftp::FXP_ATTRS);
}

Task<Result<std::string>> SftpFile::read(std::size_t max) {
    return asio::co_spawn(state_->client->strand, read_on_strand(state_, max), asio::use_awaitable);
}

Task<Result<void>> SftpFile::write(std::string_view data) {
    return asio::co_spawn(state_->client->strand, write_on_strand(state_, std::string(data)), asio::use_awaitable);
}

Task<void> SftpFile::seek(std::uint64_t offset) {
    return asio::co_spawn(state_->client->strand, seek_on_strand(state_, offset), asio::use_awaitable);
}

Task<Result<void>> SftpFile::flush() {
    return asio::co_spawn(state_->client->strand, flush_on_strand(state_), asio::use_awaitable);
}

Task<SftpFile::Closing> SftpFile::flush_and_close(bool sync) {
    const bool offered = sync && client_->supports("fsync@openssh.com");
    return asio::co_spawn(state_->client->strand, close_on_strand(state_, offered), asio::use_awaitable);
}

Task<Result<void>> SftpFile::close() {
    auto closing = flush_and_close();
    auto both = co_await std::move(closing);
    if (!both.written) co_return std::move(both.written);
    co_return std::move(both.closed);
}

Task<Result<std::unique_ptr<SftpFile>>> SftpClient::open(std::string path, std::uint32_t flags,
                                                         std::optional<std::uint32_t> permissions) {
    Builder build = [path, flags, permissions](std::uint32_t id) {
        sftp::Request r(sftp::FXP_OPEN, id);
        r.string(path).u32(flags);
        if (permissions) r.u32(sftp::ATTR_PERMISSIONS).u32(*permissions);
        else r.empty_attrs();
        return r.take();
    };
    auto op = State::call(state_, std::move(build));
    auto reply = co_await std::move(op);
    auto handle = CO_TRY(expect<std::string>(std::move(reply), sftp::FXP_HANDLE));
    auto f = std::make_shared<SftpFile::State>();
    f->client = state_;
    f->handle = std::move(handle);
    co_return std::unique_ptr<SftpFile>(new SftpFile(shared_from_this(), std::move(f)));
}

Task<Result<std::unique_ptr<SftpFile>>> SftpClient::open_read(std::string path) {
    return open(std::move(path), sftp::FXF_READ);
}

Task<Result<std::unique_ptr<SftpFile>>> SftpClient::open_write(std::string path) {
    return open(std::move(path), sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC);
}

} // namespace ql
