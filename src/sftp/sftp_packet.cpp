/*
 * Cuts the incoming byte stream into packets, decodes them into replies, and builds outgoing
 * requests. Received bytes enter PacketReader through feed, or through prepare and commit; next
 * then yields one length-prefixed packet at a time for decode_reply, which copies what it keeps.
 * The span from next points into the reader's buffer, so it must be used before the following feed
 * or prepare, which may move the bytes. A Request grows field by field, and take fills in its
 * length last.
 */
#include "sftp/sftp_packet.h"

#include <fmt/format.h>

#include <cstring>

namespace ql::sftp {
namespace {

// The high word comes first: words 1 and 2 give 4294967298.
std::optional<std::uint64_t> read_u64(wire::Reader& r) {
    auto hi = r.u32();
    auto lo = r.u32();
    if (!hi || !lo) return std::nullopt;
    return (std::uint64_t(*hi) << 32) | *lo;
}

std::optional<std::string> read_text(wire::Reader& r) {
    auto s = r.text();
    if (!s) return std::nullopt;
    return std::string(*s);
}

// Each flag bit says whether its field follows, and the fields come in this fixed order. A field
// whose bit is clear stays unset, which callers can tell from a zero.
std::optional<Attributes> read_attrs(wire::Reader& r) {
    Attributes a;
    auto flags = r.u32();
    if (!flags) return std::nullopt;
    if (*flags & ATTR_SIZE) {
        a.size = read_u64(r);
        if (!a.size) return std::nullopt;
    }
    if (*flags & ATTR_UIDGID) {
        a.uid = r.u32();
        a.gid = r.u32();
        if (!a.uid || !a.gid) return std::nullopt;
    }
    if (*flags & ATTR_PERMISSIONS) {
        a.permissions = r.u32();
        if (!a.permissions) return std::nullopt;
    }
    if (*flags & ATTR_ACMODTIME) {
        a.atime = r.u32();
        a.mtime = r.u32();
        if (!a.atime || !a.mtime) return std::nullopt;
    }
    if (*flags & ATTR_EXTENDED) {
        auto count = r.u32();
        if (!count) return std::nullopt;
        // Each pair needs at least 8 bytes, so a huge count fails on the data, not on memory.
        for (std::uint32_t i = 0; i < *count; ++i) {
            // Consumes name, then value. Neither is kept, but skipping them puts the reader at the
            // next entry of a NAME reply.
            if (!r.string() || !r.string()) return std::nullopt;
        }
    }
    return a;
}

const std::string kMalformed = "Bad message: malformed reply";

} // namespace

std::string_view status_name(std::uint32_t code) {
    static constexpr std::string_view names[] = {"Ok",     "Eof",         "No such file",    "Permission denied",
                                                 "Failure", "Bad message", "No connection",   "Connection lost",
                                                 "Operation unsupported"};
    // Codes 0 to 8 have names; for 9 the empty result makes status_text write "Status 9: …".
    if (code < std::size(names)) return names[code];
    return {};
}

std::string status_text(const Status& status) {
    auto name = status_name(status.code);
    if (name.empty()) return fmt::format("Status {}: {}", status.code, status.message);
    return fmt::format("{}: {}", name, status.message);
}

Result<Reply> decode_reply(std::span<const std::uint8_t> packet) {
    wire::Reader r(packet);
    Reply reply;
    auto type = r.byte();
    if (!type) return err(kMalformed);
    reply.type = *type;
    // Handled before the id is read because VERSION carries none: the word after its type is the
    // version number.
    if (reply.type == FXP_VERSION) {
        Version v;
        auto version = r.u32();
        if (!version) return err(kMalformed);
        v.version = *version;
        while (!r.at_end()) {
            auto name = read_text(r);
            auto data = read_text(r);
            if (!name || !data) return err(kMalformed);
            v.extensions.emplace_back(std::move(*name), std::move(*data));
        }
        reply.body = std::move(v);
        return reply;
    }
    auto id = r.u32();
    if (!id) return err(kMalformed);
    reply.id = *id;
    switch (reply.type) {
    case FXP_STATUS: {
        Status s;
        auto code = r.u32();
        if (!code) return err(kMalformed);
        s.code = *code;
        // Some servers end the packet after the code; message and language are optional then.
        if (!r.at_end()) {
            auto message = read_text(r);
            if (!message) return err(kMalformed);
            s.message = std::move(*message);
        }
        reply.body = std::move(s);
        break;
    }
    case FXP_HANDLE:
    case FXP_DATA: {
        // Raw bytes held in a string: a handle or file data may contain zeros and need not be
        // text.
        auto bytes = read_text(r);
        if (!bytes) return err(kMalformed);
        reply.body = std::move(*bytes);
        break;
    }
    case FXP_NAME: {
        auto count = r.u32();
        if (!count) return err(kMalformed);
        std::vector<Name> names;
        // A name needs at least 12 bytes: never reserve more than the packet can hold.
        names.reserve(std::min<std::size_t>(*count, r.remaining() / 12));
        // A count larger than the names present fails the whole reply; no partial list is
        // returned.
        for (std::uint32_t i = 0; i < *count; ++i) {
            Name n;
            auto filename = read_text(r);
            auto longname = read_text(r);
            if (!filename || !longname) return err(kMalformed);
            auto attrs = read_attrs(r);
            if (!attrs) return err(kMalformed);
            n.filename = std::move(*filename);
            n.longname = std::move(*longname);
            n.attrs = *attrs;
            names.push_back(std::move(n));
        }
        reply.body = std::move(names);
        break;
    }
    case FXP_ATTRS: {
        auto attrs = read_attrs(r);
        if (!attrs) return err(kMalformed);
        reply.body = *attrs;
        break;
    }
    case FXP_EXTENDED_REPLY: {
        // The layout depends on the request, so the unread tail is passed on as it is: type and id
        // took 5 bytes, so it starts at offset 5.
        auto rest = packet.subspan(packet.size() - r.remaining());
        reply.body = std::string(wire::as_text(rest));
        break;
    }
    // An unknown type is no decoding error: type and id are still returned, so the reply can be
    // matched to its request.
    default: break;
    }
    return reply;
}

// Once everything is consumed, resetting the offsets costs no copy. Otherwise the unread tail
// moves only after more than 1 MiB of consumed bytes has gathered ahead of it, so small packets do
// not each cause a move.
void PacketReader::compact() {
    if (head_ == used_) {
        head_ = used_ = 0;
    } else if (head_ > 1024 * 1024) {
        std::memmove(buf_.data(), buf_.data() + head_, used_ - head_);
        used_ -= head_;
        head_ = 0;
    }
}

void PacketReader::feed(std::span<const std::uint8_t> bytes) {
    auto room = prepare(bytes.size());
    if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::span<std::uint8_t> PacketReader::prepare(std::size_t n) {
    compact();
    // The buffer only grows, so reads land in memory that is already there.
    if (buf_.size() < used_ + n) buf_.resize(used_ + n);
    return {buf_.data() + used_, n};
}

// Only committed bytes are visible to next; n may be less than was prepared, after a short read.
void PacketReader::commit(std::size_t n) { used_ = std::min(used_ + n, buf_.size()); }

// An empty optional means the packet is incomplete: nothing is consumed, and the call is repeated
// after more bytes arrive.
Result<std::optional<std::span<const std::uint8_t>>> PacketReader::next() {
    const std::size_t avail = used_ - head_;
    if (avail < 4) return std::optional<std::span<const std::uint8_t>>();
    const std::uint8_t* p = buf_.data() + head_;
    const std::uint32_t len = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    // Checked before waiting for the body, so an oversized packet is refused on its header alone
    // instead of being buffered.
    if (len > limit_) return err(fmt::format("Limit exceeded: reply packet of {} bytes (limit {})", len, limit_));
    if (len == 0) return err(kMalformed);
    if (avail - 4 < len) return std::optional<std::span<const std::uint8_t>>();
    head_ += 4 + len;
    return std::optional<std::span<const std::uint8_t>>(std::span<const std::uint8_t>(p + 4, len));
}

Request::Request(std::uint8_t type, std::uint32_t id) {
    bytes_.reserve(64);
    // Room for the length, which is unknown until take.
    bytes_.resize(4);
    bytes_.push_back(type);
    wire::put_u32(bytes_, id);
}

Request Request::init(std::uint32_t version) {
    Request r;
    r.bytes_.resize(4);
    r.bytes_.push_back(FXP_INIT);
    wire::put_u32(r.bytes_, version);
    return r;
}

Request& Request::u32(std::uint32_t v) {
    wire::put_u32(bytes_, v);
    return *this;
}

Request& Request::u64(std::uint64_t v) {
    wire::put_u32(bytes_, std::uint32_t(v >> 32));
    wire::put_u32(bytes_, std::uint32_t(v));
    return *this;
}

Request& Request::string(std::string_view s) {
    wire::put_string(bytes_, s);
    return *this;
}

Request& Request::string(std::span<const std::uint8_t> s) {
    wire::put_string(bytes_, s);
    return *this;
}

// A flags word of zero: no attribute fields follow.
Request& Request::empty_attrs() { return u32(0); }

// The length excludes its own four bytes: type, id and the string "/a" make 1 + 4 + 6 = 11. The
// buffer is moved out, so this is the last call on a request.
wire::Bytes Request::take() {
    const std::uint32_t len = std::uint32_t(bytes_.size() - 4);
    bytes_[0] = std::uint8_t(len >> 24);
    bytes_[1] = std::uint8_t(len >> 16);
    bytes_[2] = std::uint8_t(len >> 8);
    bytes_[3] = std::uint8_t(len);
    return std::move(bytes_);
}

} // namespace ql::sftp
