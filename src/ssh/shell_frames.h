#pragma once
// The frames a shell channel's socketpair carries from the connection's loop to the session: data
// (type, 4-byte little-endian length, the bytes), eof, close. Eof and close are the type byte
// alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/u32_le.h"

namespace ql {

enum class ShellFrame : std::uint8_t { Data = 1, Eof = 2, Close = 3 };

inline constexpr std::size_t kShellFrameHeader = 5; // a data frame's type and length

// Each appends one frame to `out`.
void append_shell_data(std::string& out, std::string_view bytes);
void append_shell_eof(std::string& out);
void append_shell_close(std::string& out);

// One frame, or one piece of a data frame's payload, as the decoder meets it.
struct ShellFrameEvent {
    enum class Kind { Data, Eof, Close, Unknown };
    Kind kind = Kind::Data;
    std::string_view bytes; // Data: the next piece of the payload (empty for an empty frame)
    bool first = false;     // Data: the piece opens its frame
    bool last = false;      // Data: the piece ends its frame
};

// Decodes the stream, fed in pieces split anywhere. A data payload is handed on as it arrives,
// never gathered. A type byte it does not know gives Unknown and ends the stream: nothing after
// it is decoded.
class ShellFrameDecoder {
public:

    // Calls on(const ShellFrameEvent&) in stream order while it returns true. Returns false once
    // `on` declined an event or the stream ended at an unknown type; the rest of `bytes` and
    // anything fed later are then not decoded.
    template <class On>
    bool feed(std::string_view bytes, On&& on);

private:
    enum class Need { Type, Length, Payload, Stopped };

    Need need_ = Need::Type;
    unsigned char header_[kShellFrameHeader]{};
    std::size_t header_len_ = 0;
    std::uint32_t payload_left_ = 0;
    bool payload_started_ = false;

    // Copies header bytes until `size` are in; false when `bytes` ran out first.
    bool gather(std::string_view& bytes, std::size_t size) {
        const std::size_t take = std::min(size - header_len_, bytes.size());
        std::copy_n(bytes.data(), take, header_ + header_len_);
        header_len_ += take;
        bytes.remove_prefix(take);
        return header_len_ == size;
    }
};

template <class On>
bool ShellFrameDecoder::feed(std::string_view bytes, On&& on) {
    using Kind = ShellFrameEvent::Kind;
    auto emit = [&](const ShellFrameEvent& e) {
        if (!on(e)) need_ = Need::Stopped;
        return need_ != Need::Stopped;
    };
    auto frame = [](Kind kind) {
        ShellFrameEvent e;
        e.kind = kind;
        return e;
    };
    while (need_ != Need::Stopped) {
        switch (need_) {
        case Need::Type: {
            if (bytes.empty()) return true;
            const auto type = std::uint8_t(bytes.front());
            header_[0] = type;
            header_len_ = 1;
            bytes.remove_prefix(1);
            if (type == std::uint8_t(ShellFrame::Data)) need_ = Need::Length;
            else if (type == std::uint8_t(ShellFrame::Close)) {
                if (!emit(frame(Kind::Close))) return false;
            } else if (type == std::uint8_t(ShellFrame::Eof)) {
                if (!emit(frame(Kind::Eof))) return false;
            } else {
                emit(frame(Kind::Unknown));
                need_ = Need::Stopped;
                return false;
            }
            break;
        }
        case Need::Length:
            if (!gather(bytes, kShellFrameHeader)) return true;
            payload_left_ = read_u32_le(header_ + 1);
            payload_started_ = false;
            need_ = Need::Payload;
            break;
        case Need::Payload: {
            // An empty frame still gives one (empty) piece, so its reader sees it.
            if (bytes.empty() && payload_left_ > 0) return true;
            const std::size_t take = std::min<std::size_t>(payload_left_, bytes.size());
            ShellFrameEvent e = frame(Kind::Data);
            e.bytes = bytes.substr(0, take);
            e.first = !payload_started_;
            payload_left_ -= std::uint32_t(take);
            bytes.remove_prefix(take);
            e.last = payload_left_ == 0;
            payload_started_ = true;
            if (e.last) need_ = Need::Type;
            if (!emit(e)) return false;
            break;
        }
        case Need::Stopped:
            break;
        }
    }
    return false;
}

} // namespace ql
