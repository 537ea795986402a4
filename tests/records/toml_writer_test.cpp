// The servers.toml emitter: its fixed layout, string and float forms, stable bytes, and files that
// read back equal in our reader and in an independent TOML parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <unistd.h>

#include "records/config.h"
#include "records/toml_forms.h"
#include "records/toml_writer.h"

namespace ql {
namespace {

// Binary mode keeps line ends as they are on disk, so the comparison with the golden file is byte
// for byte. A file that can't be opened yields an empty string, not an error, so the caller has to
// check for that.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A config the writer refuses is recorded as a non-fatal failure and comes back as an empty
// string, so the calling test runs on with that text.
std::string toml_of(const Config& c) {
    auto text = config_to_toml_text(c);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

TEST(TomlWriter, DefaultConfigGolden) {
    const std::string golden = read_file(std::filesystem::path(QL_SOURCE_DIR) / "tests/records/default_servers.toml");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(toml_of(default_config()), golden);
    // The golden text is also parsed, which catches a golden file and writer that agree with each
    // other but no longer describe the default record. The empty text shows that absent keys take
    // their defaults.
    auto back = config_from_toml_text(golden);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, default_config());
    EXPECT_EQ(*config_from_toml_text(""), default_config());
}

// A text without a backslash gets a basic string, or a multi-line basic one once it holds a line
// feed. A backslash moves it to a literal form, where nothing is escaped: single quotes first,
// then triple ones if the text holds a quote or line feed. What a literal can't carry, such as
// three quotes in a row, a quote at the end, a CR or another control character, falls back to a
// basic string with escapes.
TEST(TomlWriter, StringForms) {
    struct Case {
        std::string text;
        const char* written;
    } cases[] = {
        {"localhost", "\"localhost\""},
        {"", "\"\""},
        {"C:\\keys\\id", "'C:\\keys\\id'"},
        {"C:\\it's", "'''C:\\it's'''"},
        {"a\\\nb", "'''\na\\\nb'''"},
        {"a\\'''b", "\"a\\\\'''b\""},
        {"ends\\'", "\"ends\\\\'\""},
        {"tab\\\there", "'tab\\\there'"},
        {"cr\\\r", "\"cr\\\\\\r\""},
        {"del\\\x7f", "\"del\\\\\\u007F\""}, // never a literal: TOML forbids DEL there
        {"del\x7f", "\"del\\u007F\""},
        {"q\"\b\f\x01\x1f", "\"q\\\"\\b\\f\\u0001\\u001F\""},
        {"two\nlines\r\n", "\"\"\"\ntwo\nlines\\r\n\"\"\""},
        {"é 日本 😀", "\"é 日本 😀\""},
    };
    for (const auto& c : cases) {
        std::string out;
        toml_write_string(out, c.text);
        EXPECT_EQ(out, c.written) << c.text;
    }
    // toml_write_key appends, so one string collects all three results. Letters, digits, dash and
    // underscore may stand bare. The dot forces quotes, since a bare a.b would mean key b inside
    // table a, and an empty key can only be written quoted.
    std::string key;
    toml_write_key(key, "new-tab_2");
    key += ' ';
    toml_write_key(key, "a.b");
    key += ' ';
    toml_write_key(key, "");
    EXPECT_EQ(key, "new-tab_2 \"a.b\" \"\"");
}

// The expected digits are those of the float widened to double, so 1.1f gives 1.100000023841858
// and not 1.1. 1e13 has no exact float; the nearest one is 9999999827968. Whole numbers keep a
// ".0", without which TOML would read them as integers.
TEST(TomlWriter, FloatsWidenAndReadBack) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{1.0f, "1.0"},   {1.5f, "1.5"},       {1.1f, "1.100000023841858"}, {1.2f, "1.2000000476837158"},
                 {0.0f, "0.0"},   {-0.0f, "-0.0"},     {1e13f, "9999999827968.0"},  {std::numeric_limits<float>::infinity(), "inf"},
                 {-std::numeric_limits<float>::infinity(), "-inf"}, {std::numeric_limits<float>::quiet_NaN(), "nan"},
                 {-std::numeric_limits<float>::quiet_NaN(), "-nan"}};
    for (const auto& c : cases) {
        EXPECT_EQ(toml_float_text(c.value), c.text);
        Config config;
        config.settings.lineHeight = c.value;
        auto back = config_from_toml_text(toml_of(config));
        ASSERT_TRUE(back) << c.text << ": " << back.error();
        // NaN compares unequal to itself, so it needs its own test, which leaves its sign
        // unchecked after the read. The other values are compared by bits because == would accept
        // 0.0 for -0.0.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(back->settings.lineHeight));
        else EXPECT_EQ(std::bit_cast<std::uint32_t>(back->settings.lineHeight), std::bit_cast<std::uint32_t>(c.value)) << c.text;
    }
}

Config sample() {
    Config c;
    c.version = 2;
    // The binds are listed out of order, with one key that needs quotes and one empty value, so
    // the layout test can see the sorting and the quoting.
    c.settings.keybinds = {{"newTab", "Ctrl+T"}, {"close pane", ""}, {"zz", "Alt+Z"}, {"a", "b"}};
    c.settings.pinnedServers = {"s1"};
    c.folders = {{"Work"}, {""}};
    Server a;
    a.id = "s1";
    a.name = "web";
    // Present but empty, which differs from unset: this must be written as an empty string, while
    // an unset optional text produces no line.
    a.folder = "";
    a.keyRef = "C:\\Users\\me\\.ssh\\id";
    a.forwards = {{880, "localhost", 80}, {122, "127.0.0.1", 22}};
    a.tags = {"prod", "eu"};
    // The second server takes the other branches of the layout: no forwards, a single tag, and a
    // path in place of a key reference.
    Server b;
    b.name = "local";
    b.kind = "local";
    b.path = "/home/me";
    b.tags = {"one"};
    c.servers = {a, b};
    c.snippets = {{"", "ls", "ls -la\n", false}};
    return c;
}

TEST(TomlWriter, LayoutRoundTripAndStableBytes) {
    const Config c = sample();
    const std::string first = toml_of(c);
    auto back = config_from_toml_text(first);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
    EXPECT_EQ(toml_of(*back), first); // a second save gives the same bytes

    EXPECT_TRUE(first.starts_with("version = 2\n\n[settings]\n")) << first;
    EXPECT_NE(first.find("pinnedServers = [\"s1\"]\n"), std::string::npos);
    // Binds come out in byte order of their keys, whatever order they were inserted in. The key
    // with a space is quoted but still sorts by its bare text, between a and newTab.
    EXPECT_NE(first.find("\n[settings.keybinds]\na = \"b\"\n\"close pane\" = \"\"\nnewTab = \"Ctrl+T\"\nzz = \"Alt+Z\"\n"),
              std::string::npos);
    EXPECT_NE(first.find("name = \"web\"\nfolder = \"\"\nhost = \"\"\nport = 22\n"), std::string::npos);
    EXPECT_NE(first.find("keyRef = 'C:\\Users\\me\\.ssh\\id'\n"), std::string::npos);
    // The tags must precede the forwards: after a [[servers.forwards]] header, any further plain
    // key would belong to that forward and not to the server. Two tags are spread over lines, one
    // to a line with a trailing comma.
    EXPECT_NE(first.find("applyQuorPreset = false\ntags = [\n    \"prod\",\n    \"eu\",\n]\n\n[[servers.forwards]]\n"
                         "localPort = 880\nremoteHost = \"localhost\"\nremotePort = 80\n\n[[servers.forwards]]\n"
                         "localPort = 122\nremoteHost = \"127.0.0.1\"\nremotePort = 22\n\n[[servers]]\n"),
              std::string::npos);
    EXPECT_NE(first.find("path = \"/home/me\"\n"), std::string::npos);
    // With no forwards there is no header to open, so the empty list is an ordinary key ahead of
    // the tags, and a single tag stays on one line.
    EXPECT_NE(first.find("applyQuorPreset = false\nforwards = []\ntags = [\"one\"]\n"), std::string::npos);
    // TOML drops the line feed right after the opening quotes, so the body starts at "ls -la". The
    // line feed before the closing quotes is part of the body.
    EXPECT_TRUE(first.ends_with("\n[[snippets]]\nid = \"\"\nname = \"ls\"\nbody = \"\"\"\nls -la\n\"\"\"\nsendEnter = false\n"));
    EXPECT_EQ(first.find("jump"), std::string::npos); // absent optional texts are left out

    // Keys a file held that the record does not know are gone after a save.
    auto extra = config_from_toml_text("theme = 'x'\n[[servers]]\nname = 'a'\ncomment = 'x'\n");
    ASSERT_TRUE(extra);
    EXPECT_EQ(toml_of(*extra).find("comment"), std::string::npos);

    // The byte 0xFF can't occur in UTF-8, which TOML requires, so the writer has to return an
    // error and no text.
    Config bad;
    bad.folders = {{"\xff"}};
    EXPECT_FALSE(config_to_toml_text(bad));
}

// Random texts built from the pieces that decide string forms.
std::string random_text(std::mt19937& rng) {
    // Pieces are joined at random, so "'" next to "''" makes the triple quote that rules out a
    // literal form. Multi-byte characters are whole pieces; splitting one would make invalid
    // UTF-8, which the writer refuses.
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "'", "''", "'''", "\"", "\"\"\"", "\\", "\\\\", "\t", "\n", "\r", "\r\n", "\x01", "\x08",
        "\x0c", "\x1b", "\x1f", "\x7f", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "#", "=", "[", "]", "{", "$"};
    // Both bounds are inclusive, hence size() - 1 for the index. A length of 0 gives the empty
    // text, which is wanted as a case too.
    std::uniform_int_distribution<std::size_t> length(0, 10), pick(0, pieces.size() - 1);
    std::string out;
    for (std::size_t n = length(rng); n > 0; --n) out += pieces[pick(rng)];
    return out;
}

TEST(TomlWriter, RandomTextsSurviveAnIndependentParser) {
    // The fixed seed gives the same texts on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(20261215);
    Config c;
    for (int i = 0; i < 60; ++i) {
        Server s;
        s.id = random_text(rng);
        s.name = random_text(rng);
        s.keyRef = random_text(rng);
        s.startup = random_text(rng);
        s.tags = {random_text(rng), random_text(rng), random_text(rng)};
        s.forwards = {{1, random_text(rng), 2}};
        c.servers.push_back(s);
        c.snippets.push_back({random_text(rng), random_text(rng), random_text(rng), i % 2 == 0});
        // Two equal random keys, such as two empty ones, overwrite each other, so the map may hold
        // fewer than 60 binds. Later checks therefore compare the whole map and never count on its
        // size.
        c.settings.keybinds[random_text(rng)] = random_text(rng);
    }
    const std::string text = toml_of(c);
    auto ours = config_from_toml_text(text);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(*ours, c);
    EXPECT_EQ(toml_of(*ours), text);

    // mkstemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/ql-toml-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Debian's interpreter when there is one (a version manager's shim on PATH starts slowly).
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Error output is folded into the same stream so that a failing script's message appears in
    // the assertion below. It also means anything the script prints there on success would land in
    // the JSON.
    const std::string command = python + " " + QL_SOURCE_DIR + "/tests/records/toml_dump.py " + path + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        // pclose waits for the script to end, so the file can be removed after it. The removal
        // comes before the assertion, which would otherwise return early and leave the file
        // behind.
        const int status = pclose(pipe);
        std::filesystem::remove(path);
        ASSERT_EQ(status, 0) << output;
    }
    const Json doc = Json::parse(output);
    // This must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(doc["servers"].size(), c.servers.size());
    for (std::size_t i = 0; i < c.servers.size(); ++i) {
        const Json& s = doc["servers"][i];
        EXPECT_EQ(s["id"], c.servers[i].id);
        EXPECT_EQ(s["name"], c.servers[i].name);
        // The optional texts can be dereferenced unchecked because the loop above set them for
        // each server.
        EXPECT_EQ(s["keyRef"], *c.servers[i].keyRef);
        EXPECT_EQ(s["startup"], *c.servers[i].startup);
        EXPECT_EQ(s["tags"], Json(c.servers[i].tags));
        EXPECT_EQ(s["forwards"][0]["remoteHost"], c.servers[i].forwards[0].remoteHost);
        EXPECT_EQ(doc["snippets"][i]["body"], c.snippets[i].body);
    }
    EXPECT_EQ(doc["settings"]["keybinds"], Json(c.settings.keybinds));
}

} // namespace
} // namespace ql

namespace ql {
namespace {

// The general reader alone: what config_from_toml_text gives a text it reads without shortcut.
Result<Config> general_read(std::string_view text) {
    try {
        // Syntax errors arrive as exceptions and record errors as a failed result; both leave here
        // as a failed result carrying only the message, so callers can compare them.
        auto root = toml::parse(text);
        auto c = config_from_toml_table(root);
        if (!c) return err(c.error().message);
        return std::move(*c);
    } catch (const toml::parse_error& e) {
        // The description is copied into a string because the exception that owns it ends with
        // this block.
        return err(std::string(e.description()));
    }
}

// A file this program wrote reads without the general reader, to the same record; a text in any
// other layout reads as the general reader reads it, its failures included.
TEST(TomlWriter, WrittenFilesReadAloneAndOthersTheGeneralWay) {
    std::mt19937 rng(20261217);
    Config random;
    for (int i = 0; i < 40; ++i) {
        Server s;
        s.id = random_text(rng);
        s.name = random_text(rng);
        s.folder = random_text(rng);
        s.keyRef = random_text(rng);
        s.startup = random_text(rng);
        s.tags = {random_text(rng), random_text(rng)};
        // Only odd servers get a forward, so both the empty list and the table form occur between
        // servers in one file.
        if (i % 2) s.forwards = {{1, random_text(rng), 2}};
        random.servers.push_back(s);
        random.folders.push_back({random_text(rng)});
        random.snippets.push_back({random_text(rng), random_text(rng), random_text(rng), i % 2 == 0});
        random.settings.keybinds[random_text(rng)] = random_text(rng);
    }
    random.settings.lineHeight = 1.2f;
    for (const Config& c : {Config{}, sample(), random}) {
        const std::string text = toml_of(c);
        auto alone = config_from_written_toml(text);
        // This asks the narrow reader directly. Through config_from_toml_text, a text it declined
        // would still be read by the general one, and the test would not notice.
        ASSERT_TRUE(alone) << text;
        EXPECT_EQ(*alone, c);
        EXPECT_EQ(*general_read(text), c);
    }

    const std::string written = toml_of(sample());
    // Replaces the first match only. The searched text must occur in the sample: otherwise find
    // returns npos and replace throws.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string t = written;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Each text departs from the written layout in one place. Some are still valid and must give
    // the same record, as 0x16 is 22; others must fail, as 70000 doesn't fit a port.
    for (const std::string& text : {
             "# a comment\n" + written,               // a comment
             with("port = 22\n", "port = 0x16\n"),   // another integer form
             with("name = \"web\"\n", "name = \"web\" # the web server\n"),
             with("version = 2\n", "version = 2\r\n"), // a CR LF line end
             with("name = \"web\"\n", ""),             // a required key missing
             with("port = 22\n", "port = 70000\n"),    // out of range
             with("port = 22\n", "port = \"22\"\n"),   // another type
             with("name = \"web\"\n", "name = \"web\"\nname = \"again\"\n"), // a key twice
             with("[settings]\n", "[settings]\nunknown = 1\n"),              // a key the record has not
             with("id = \"s1\"\nkind = \"ssh\"\n", "kind = \"ssh\"\nid = \"s1\"\n"), // another order
             written.substr(0, written.size() - 1),   // no line feed at the end
         }) {
        auto read = config_from_toml_text(text);
        auto general = general_read(text);
        // Both readers must agree on success before either value is touched. For failures the
        // general message only has to be contained in the other, which leaves room for added
        // context.
        ASSERT_EQ(read.has_value(), general.has_value()) << text;
        if (read) EXPECT_EQ(*read, *general) << text;
        else EXPECT_NE(read.error().find(general.error()), std::string::npos) << read.error() << "\n" << general.error();
    }
}

} // namespace
} // namespace ql
