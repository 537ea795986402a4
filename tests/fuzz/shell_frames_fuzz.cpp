// fuzz-sources: ssh/shell_frames.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssh/shell_frames.h"

namespace {

using ql::ShellFrameDecoder;
using ql::ShellFrameEvent;

// Decodes `stream` cut into pieces of `step` bytes; returns the complete frames encoded again,
// and whether the stream ended at an unknown type.
std::string reencode(std::string_view stream, std::size_t step, bool& ended) {
    ShellFrameDecoder decoder;
    std::string out, payload;
    ended = false;
    auto on = [&](const ShellFrameEvent& e) {
        using Kind = ShellFrameEvent::Kind;
        if (e.kind == Kind::Data) {
            if (e.first != payload.empty()) std::abort(); // a piece outside its frame
            payload += e.bytes;
            if (e.last) {
                ql::append_shell_data(out, payload);
                payload.clear();
            }
        } else if (!payload.empty()) {
            std::abort(); // a frame inside a payload
        } else if (e.kind == Kind::Eof) {
            ql::append_shell_eof(out);
        } else if (e.kind == Kind::Close) {
            ql::append_shell_close(out);
        } else {
            ended = true;
        }
        return true;
    };
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const bool more = decoder.feed(stream.substr(at, step), on);
        if (more == ended) std::abort(); // feed is false exactly once the stream has ended
    }
    return out;
}

} // namespace

// Any bytes, cut anywhere: the frames decoded are a prefix of the stream (encoding them again
// gives its bytes), and they do not depend on where it was cut.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + (data[0] >> 1);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool ended_whole = false, ended_cut = false;
    const std::string whole = reencode(stream, stream.size() + 1, ended_whole);
    const std::string cut = reencode(stream, step, ended_cut);
    if (whole != cut || ended_whole != ended_cut) std::abort();
    if (stream.substr(0, whole.size()) != whole) std::abort();
    return 0;
}
