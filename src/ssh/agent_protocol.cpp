/*
 * Builds and parses agent message bodies and reads whole messages from a descriptor. Builders
 * return a body that starts with its type byte, and framing puts the length in front as a separate
 * step; the reader strips that length, so its result can go straight to a parser. Parsers check
 * the type byte, take the fields in wire order and copy them out, so a result does not depend on
 * the buffer it came from.
 */
#include "ssh/agent_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "ssh/wire.h"

namespace ql::agent {

// A one-byte body holding 11 becomes the five bytes 0 0 0 1 11.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + 4);
    wire::put_u32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Result<std::vector<Identity>> parse_identities_answer(std::span<const std::uint8_t> body) {
    std::vector<Identity> out;
    if (body.empty() || body[0] != kIdentitiesAnswer) return out;
    wire::Reader r(body.subspan(1));
    auto count = r.u32();
    if (!count) return err("invalid key list (missing count)");
    // Each entry takes at least eight bytes; a count beyond that is a lie, not a reason to reserve.
    if (*count > r.remaining() / 8) return err("invalid key list (count exceeds the reply)");
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = r.string();
        auto comment = r.text();
        if (!blob || !comment) return err("invalid key list (truncated entry)");
        // The blob is itself wire-encoded and begins with its key type. One blob without a type
        // fails the whole list.
        wire::Reader inner(*blob);
        auto type = inner.text();
        if (!type || type->empty()) return err("invalid key blob (no key type)");
        Identity id;
        id.blob.assign(blob->begin(), blob->end());
        id.comment = std::string(*comment);
        id.key_type = std::string(*type);
        id.certificate = id.key_type.ends_with("-cert-v01@openssh.com");
        out.push_back(std::move(id));
    }
    return out;
}

std::vector<std::uint8_t> identities_answer(std::span<const Identity> identities) {
    std::vector<std::uint8_t> body{kIdentitiesAnswer};
    wire::put_u32(body, std::uint32_t(identities.size()));
    for (const auto& id : identities) {
        wire::put_string(body, id.blob);
        wire::put_string(body, id.comment);
    }
    return body;
}

std::vector<std::uint8_t> sign_request(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> data,
                                       std::uint32_t flags) {
    std::vector<std::uint8_t> body{kSignRequest};
    wire::put_string(body, key_blob);
    wire::put_string(body, data);
    wire::put_u32(body, flags);
    return body;
}

Result<SignRequest> parse_sign_request(std::span<const std::uint8_t> body) {
    if (body.empty() || body[0] != kSignRequest) return err("Agent protocol error");
    wire::Reader r(body.subspan(1));
    auto blob = r.string();
    auto data = r.string();
    auto flags = r.u32();
    if (!blob || !data || !flags) return err("Agent protocol error");
    return SignRequest{{blob->begin(), blob->end()}, {data->begin(), data->end()}, *flags};
}

Result<std::vector<std::uint8_t>> parse_sign_response(std::span<const std::uint8_t> body, std::uint32_t flags) {
    if (body.empty()) return err("Agent protocol error");
    if (body[0] == kFailure) return err("Agent failure");
    if (body[0] != kSignResponse) return err("Agent protocol error");
    wire::Reader r(body.subspan(1));
    auto blob = r.string();
    if (!blob) return err("Agent protocol error");
    wire::Reader sig(*blob);
    auto algorithm = sig.text();
    if (!algorithm) return err("Agent protocol error");
    // SHA-512 wins when both flags are set (2 | 4 = 6); with neither, any algorithm name is
    // accepted.
    if ((flags & kFlagRsaSha512) && *algorithm != "rsa-sha2-512") return err("Agent protocol error");
    if (!(flags & kFlagRsaSha512) && (flags & kFlagRsaSha256) && *algorithm != "rsa-sha2-256")
        return err("Agent protocol error");
    // The whole blob goes back, algorithm name included.
    return std::vector<std::uint8_t>(blob->begin(), blob->end());
}

namespace {

// A stream socket may deliver fewer bytes than asked, so reads go on until n have arrived. A
// signal only restarts the read; end of file before the last byte is an error.
Result<void> read_exact(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t k = ::read(fd, out + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return err(last_os_error_text());
        if (k == 0) return err("early eof");
        got += std::size_t(k);
    }
    return {};
}

} // namespace

Result<std::vector<std::uint8_t>> read_message(int fd, std::uint32_t max) {
    std::uint8_t len_bytes[4];
    TRY(read_exact(fd, len_bytes, 4));
    wire::Reader r(len_bytes);
    // Four bytes were just read, so the number is there to take.
    const std::uint32_t len = *r.u32();
    // Checked before the buffer is allocated. The body stays unread, so the next read on this
    // descriptor would not start at a message boundary.
    if (len > max) return err("Agent protocol error");
    std::vector<std::uint8_t> body(len);
    // A length of zero is a valid, empty message: callers must check for it before looking at the
    // type byte.
    if (len) TRY(read_exact(fd, body.data(), len));
    return body;
}

} // namespace ql::agent
