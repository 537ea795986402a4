// The shell frames: their bytes, and the decoder fed every way a stream can be split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/shell_frames.h"

namespace ql::test {
namespace {

using Kind = ShellFrameEvent::Kind;

// The events as text, independent of how payloads were cut: D[bytes] (open while the frame is
// incomplete), E, C, ? for an unknown type.
struct Rendering {
    std::string text;
    bool ended = false; // feed returned false
};

Rendering decode(std::string_view stream, const std::vector<std::size_t>& cuts) {
    ShellFrameDecoder decoder;
    Rendering r;
    auto on = [&](const ShellFrameEvent& e) {
        switch (e.kind) {
        case Kind::Data:
            if (e.first) r.text += "D[";
            r.text += e.bytes;
            if (e.last) r.text += "]";
            break;
        case Kind::Eof: r.text += "E"; break;
        case Kind::Close: r.text += "C"; break;
        case Kind::Unknown: r.text += "?"; break;
        }
        return true;
    };
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        if (!decoder.feed(stream.substr(at, cut - at), on)) r.ended = true;
        at = cut;
    }
    if (!decoder.feed(stream.substr(at), on)) r.ended = true;
    return r;
}

std::string data_frame(std::string_view bytes) {
    std::string out;
    append_shell_data(out, bytes);
    return out;
}

TEST(ShellFrames, EncodedBytes) {
    std::string eof, close;
    append_shell_eof(eof);
    append_shell_close(close);
    EXPECT_EQ(data_frame("hi"), std::string("\x01\x02\0\0\0hi", 7));
    EXPECT_EQ(data_frame(""), std::string("\x01\0\0\0\0", 5));
    EXPECT_EQ(eof, "\x02");
    EXPECT_EQ(close, "\x03");
}

TEST(ShellFrames, DecodesTheSameWhereverTheStreamIsCut) {
    const std::string big(70000, 'x');
    struct Case {
        const char* name;
        std::string stream;
        std::string expected;
        bool ended;
    } cases[] = {
        {"data, empty data, eof", data_frame("ab") + data_frame("") + "\x02", "D[ab]D[]E", false},
        {"close", data_frame("z") + "\x03", "D[z]C", false},
        {"a large payload", data_frame(big), "D[" + big + "]", false},
        {"frames after a close still decode", std::string("\x03") + data_frame("q"), "CD[q]", false},
        {"a partial frame stays open", data_frame("abcdef").substr(0, 8), "D[abc", false},
        {"unknown type ends the stream", data_frame("a") + "\x07" + data_frame("b"), "D[a]?", true},
        {"type 0", std::string("\0", 1) + data_frame("b"), "?", true},
        {"type 4", std::string("\x04"), "?", true},
        {"an eof, then a type it does not know", std::string("\x02\x84\0\0\0\x2b\0\0\0", 9), "E?", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::size_t>> splits = {{}};
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < c.stream.size() && c.stream.size() < 100; ++i) {
            splits.push_back({i});
            every.push_back(i);
        }
        splits.push_back(every);
        for (const auto& cuts : splits) {
            const auto r = decode(c.stream, cuts);
            ASSERT_EQ(r.text, c.expected) << "cut at " << (cuts.empty() ? 0 : cuts.front()) << " of " << cuts.size();
            ASSERT_EQ(r.ended, c.ended);
        }
    }
}

TEST(ShellFrames, AReaderThatDeclinesStopsTheDecoder) {
    ShellFrameDecoder decoder;
    int seen = 0;
    auto stop_at_eof = [&](const ShellFrameEvent& e) {
        ++seen;
        return e.kind != Kind::Eof;
    };
    EXPECT_FALSE(decoder.feed(data_frame("a") + "\x02" + data_frame("b"), stop_at_eof));
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(decoder.feed(data_frame("c"), stop_at_eof));
    EXPECT_EQ(seen, 2);
}

} // namespace
} // namespace ql::test
