// The command table as the page's wrappers see it (names, argument keys and kinds, run modes),
// dumped and compared with the committed copy that the front-end's tests read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "lib/command_table.h"

namespace ql {
namespace {

// These spellings are part of the committed JSON, so changing one changes the dump. A value
// without a case falls through to "?".
const char* mode_name(RunMode mode) {
    switch (mode) {
    case RunMode::Sync: return "sync";
    case RunMode::Blocking: return "blocking";
    case RunMode::Async: return "async";
    case RunMode::Ordered: return "ordered";
    }
    return "?";
}

const char* kind_name(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optionalText";
    case ArgKind::Bool: return "bool";
    case ArgKind::U16: return "u16";
    case ArgKind::U32: return "u32";
    case ArgKind::TextList: return "textList";
    case ArgKind::Record: return "record";
    }
    return "?";
}

// Goes through the JSON writer so that quotes and backslashes in a name are escaped. Mode and kind
// names are fixed plain words and skip it.
std::string quoted(std::string_view text) { return json_dump(Json(std::string(text))); }

// One command a line, in table order, arguments in reading order.
std::string dump_table() {
    // The layout is built by hand to give one line per command, which keeps a change to one
    // command a one-line difference.
    std::string out = "[\n";
    const auto table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Command& c = table[i];
        out += "  {\"name\": " + quoted(c.name) + ", \"mode\": \"" + mode_name(c.mode) + "\", \"args\": [";
        for (std::size_t j = 0; j < c.args.size(); ++j) {
            if (j) out += ", ";
            out += "{\"key\": " + quoted(c.args[j].key) + ", \"kind\": \"" + kind_name(c.args[j].kind) + "\"}";
        }
        // JSON allows no trailing comma: of two commands, the first ends in "]}," and the second
        // in "]}".
        out += i + 1 < table.size() ? "]},\n" : "]}\n";
    }
    return out + "]\n";
}

TEST(CommandTableDump, MatchesTheCommittedCopy) {
    const std::filesystem::path committed = std::filesystem::path(QL_SOURCE_DIR) / "frontend/src/bridge/commands.json";
    // Binary mode on reading and writing keeps line ends as they are, since the comparison is byte
    // for byte.
    std::ifstream in(committed, std::ios::binary);
    ASSERT_TRUE(in) << committed;
    std::stringstream text;
    text << in.rdbuf();
    const std::string fresh = dump_table();
    if (text.str() != fresh) {
        // The fresh dump goes to the working directory, and the test fails even though the dump
        // was written; updating the committed copy stays a manual step.
        const auto written = std::filesystem::current_path() / "commands.json";
        std::ofstream(written, std::ios::binary) << fresh;
        FAIL() << "the command table differs from " << committed << "; the table's dump is in " << written
               << " (copy it over, then make frontend/src/bridge/api.ts agree)";
    }
}

} // namespace
} // namespace ql
