#pragma once
// The SFTP version 3 wire format: request building, and the reader that splits the server's
// byte stream into packets and decodes each reply. The reader trusts nothing it is sent: every
// field is bounds-checked and a packet longer than the limit is refused before it is buffered.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "ssh/wire.h"

namespace ql::sftp {

enum PacketType : std::uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_FSETSTAT = 10,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_READLINK = 19,
    FXP_SYMLINK = 20,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
    FXP_EXTENDED_REPLY = 201,
};

enum StatusCode : std::uint32_t { FX_OK = 0, FX_EOF = 1, FX_NO_SUCH_FILE = 2, FX_PERMISSION_DENIED = 3, FX_FAILURE = 4 };

// Open flags of draft-ietf-secsh-filexfer-02.
inline constexpr std::uint32_t FXF_READ = 0x01;
inline constexpr std::uint32_t FXF_WRITE = 0x02;
inline constexpr std::uint32_t FXF_APPEND = 0x04;
inline constexpr std::uint32_t FXF_CREAT = 0x08;
inline constexpr std::uint32_t FXF_TRUNC = 0x10;
inline constexpr std::uint32_t FXF_EXCL = 0x20;

inline constexpr std::uint32_t ATTR_SIZE = 0x1;
inline constexpr std::uint32_t ATTR_UIDGID = 0x2;
inline constexpr std::uint32_t ATTR_PERMISSIONS = 0x4;
inline constexpr std::uint32_t ATTR_ACMODTIME = 0x8;
inline constexpr std::uint32_t ATTR_EXTENDED = 0x80000000;

// The largest packet the reader accepts: a READ reply of the largest request we make, with room
// for the header, and far above any name listing a sane server sends in one batch.
inline constexpr std::uint32_t kMaxReplyPacket = 512 * 1024;

struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid, gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime, mtime;

    // The file-type bits say folder (links are not followed: a link to a folder is no folder).
    bool is_dir() const { return permissions && (*permissions & 0xF000) == 0x4000; }
    bool is_regular() const { return permissions && (*permissions & 0xF000) == 0x8000; }
    bool is_symlink() const { return permissions && (*permissions & 0xF000) == 0xA000; }
};

struct Name {
    std::string filename;
    std::string longname;
    Attributes attrs;
};

struct Status {
    std::uint32_t code = FX_OK;
    std::string message;
};

struct Version {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
};

// One decoded server packet. VERSION carries no request id; it is reported with id 0, which
// requests never use.
struct Reply {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    // STATUS, HANDLE or DATA (bytes), NAME, ATTRS, VERSION, EXTENDED_REPLY (raw bytes).
    std::variant<std::monostate, Status, std::string, std::vector<Name>, Attributes, Version> body;
};

// "No such file" and the other status names of codes 0 to 8.
std::string_view status_name(std::uint32_t code);
// The client's failure text of a status reply: "{name}: {message}".
std::string status_text(const Status& status);

// Decodes one packet body (type byte onwards). A packet type we do not know decodes with an
// empty body so that its request fails as an unexpected packet.
Result<Reply> decode_reply(std::span<const std::uint8_t> packet);

// Splits a byte stream into packets. feed() appends what was read; next() hands out complete
// packets (without the length prefix) until more bytes are needed, or fails for a packet whose
// announced length is zero or above the limit.
class PacketReader {
public:
    explicit PacketReader(std::uint32_t limit = kMaxReplyPacket) : limit_(limit) {}
    void feed(std::span<const std::uint8_t> bytes);
    // Room for up to n bytes read straight into the buffer; commit says how many arrived.
    std::span<std::uint8_t> prepare(std::size_t n);
    void commit(std::size_t n);
    Result<std::optional<std::span<const std::uint8_t>>> next();

private:
    void compact();
    std::uint32_t limit_;
    std::vector<std::uint8_t> buf_;
    std::size_t head_ = 0; // start of the first packet not handed out
    std::size_t used_ = 0; // end of the bytes received
};

// Request building: a packet with its length prefix, type and (except INIT) the request id.
class Request {
public:
    Request(std::uint8_t type, std::uint32_t id);
    static Request init(std::uint32_t version);
    Request& u32(std::uint32_t v);
    Request& u64(std::uint64_t v);
    Request& string(std::string_view s);
    Request& string(std::span<const std::uint8_t> s);
    Request& empty_attrs();
    // The finished packet (length prefix filled in).
    wire::Bytes take();
    std::size_t size() const { return bytes_.size(); }

private:
    Request() = default;
    wire::Bytes bytes_;
};

} // namespace ql::sftp
