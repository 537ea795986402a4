// fuzz-sources: sftp/sftp_packet.cpp ssh/wire.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sftp/sftp_packet.h"

// Server bytes as the client's reader sees them: split into packets at an arbitrary point, each
// packet decoded. Nothing may crash, and an oversize length must be refused with the limit text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ql::sftp;
    std::span<const std::uint8_t> bytes(data, size);
    const std::size_t split = size ? data[0] % (size + 1) : 0;
    PacketReader reader(64 * 1024);
    for (auto part : {bytes.first(split), bytes.subspan(split)}) {
        reader.feed(part);
        for (;;) {
            auto packet = reader.next();
            if (!packet) {
                if (!packet.error().starts_with("Limit exceeded: ") && !packet.error().starts_with("Bad message")) std::abort();
                return 0;
            }
            if (!*packet) break;
            if ((*packet)->size() > 64 * 1024) std::abort();
            if (auto reply = decode_reply(**packet)) {
                if (auto* status = std::get_if<Status>(&reply->body)) (void)status_text(*status);
            }
        }
    }
    // Each packet body on its own, too.
    (void)decode_reply(bytes);
    return 0;
}
