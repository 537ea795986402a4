// servers.toml read into a Config: document order, the array forms, every message, and the
// rendered report with line, column, source line and carets.
#include <gtest/gtest.h>

#include <string>

#include "records/config.h"
#include "records/toml_forms.h"

namespace ql {
namespace {

// "ok", or the message: the last line of the rendered report.
std::string message(std::string_view doc) {
    // Goes through the full path from text to rendered report, so both parser errors and record
    // errors end up here.
    auto r = config_from_toml_text(doc);
    if (r) return "ok";
    // A report with a place ends in its message, so the last line is enough; a text without a line
    // break is returned whole. A report without a place would end in its key path instead, and
    // this helper would return that.
    const auto nl = r.error().rfind('\n');
    return nl == std::string::npos ? r.error().text() : r.error().substr(nl + 1);
}

// The expected text is the message alone; places in the document are checked in RenderedReport and
// KeyPathFollowsTheKeys.
struct Case {
    const char* doc;
    const char* expected;
};

// Each document is read on its own, and a failed case does not stop the ones after it.
void run(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(message(c.doc), c.expected) << c.doc;
}

// Keys the Config does not know are ignored whatever they hold, as the misplaced `theme` and the
// `[other]` section show.
TEST(TomlReaders, ConfigKeysAndLists) {
    // The number in "invalid length" is the index of the first element that has no default, not
    // the length of the array. An empty server array says 2 because id and kind can be left out
    // and the name at index 2 cannot; an empty snippet says 1 and an empty folder 0. A date is
    // treated as a map without any known key: as a list it has the wrong type, and as a record it
    // lacks its first required field.
    run({
        {"", "ok"},
        {"version = 2", "ok"},
        {"theme = 'misplaced'\n[other]\nx = [[[1]], {a = {b = 1}}]", "ok"},
        {"version = -1", "invalid value: integer `-1`, expected u32"},
        {"version = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"version = 4294967295", "ok"},
        {"version = 1.5", "invalid type: floating point `1.5`, expected u32"},
        {"version = '1'", "invalid type: string \"1\", expected u32"},
        {"settings = 5", "invalid type: integer `5`, expected struct Settings"},
        {"[servers]\nname = 'a'", "invalid type: map, expected a sequence"},
        {"servers = 'x'", "invalid type: string \"x\", expected a sequence"},
        {"servers = 1979-05-27", "invalid type: map, expected a sequence"},
        {"servers = []", "ok"},
        {"servers = [5]", "invalid type: integer `5`, expected struct Server"},
        {"servers = ['web']", "invalid type: string \"web\", expected struct Server"},
        {"servers = [1979-05-27]", "missing field `name`"},
        {"servers = [['s1', 'ssh']]", "invalid length 2, expected struct Server with 18 elements"},
        {"servers = [[]]", "invalid length 2, expected struct Server with 18 elements"},
        {"servers = [['s1', 'ssh', 'web']]", "ok"},
        {"folders = [[]]", "invalid length 0, expected struct Folder with 1 element"},
        {"folders = ['Work']", "invalid type: string \"Work\", expected struct Folder"},
        {"folders = [1979-05-27]", "missing field `name`"},
        {"[[folders]]\nName = 'Work'", "missing field `name`"},
        {"[[folders]]\nname = 5", "invalid type: integer `5`, expected a string"},
        {"snippets = [[]]", "invalid length 1, expected struct Snippet with 4 elements"},
        {"snippets = [['s1', 'ls']]", "invalid length 2, expected struct Snippet with 4 elements"},
        {"[[snippets]]\nname = 'ls'", "missing field `body`"},
        {"[[snippets]]\nbody = 'ls'", "missing field `name`"},
        {"[[snippets]]\nname = 'ls'\nbody = 'x'\nsendEnter = 'true'", "invalid type: string \"true\", expected a boolean"},
        {"snippets = [5]", "invalid type: integer `5`, expected struct Snippet"},
    });
}

TEST(TomlReaders, ServerValues) {
    // Gives the server a valid name first, so the only fault left to report is in the keys under
    // test. The keys come last, so they may also open a `[[servers.forwards]]` section, which then
    // belongs to this server.
    auto server = [](std::string keys) { return "[[servers]]\nname = 'web'\n" + keys; };
    // A forward needs all three fields, and `localport` does not count as `localPort`. In the
    // array form a fourth element is dropped, where the JSON text reader refuses it as trailing
    // characters. A single table is not taken as a list of one, hence the error for `forwards = {
    // ... }`.
    for (const auto& [keys, expected] : std::initializer_list<std::pair<std::string, const char*>>{
             {"port = 70000", "invalid value: integer `70000`, expected u16"},
             {"port = -1", "invalid value: integer `-1`, expected u16"},
             {"port = 22.0", "invalid type: floating point `22.0`, expected u16"},
             {"port = 2e1", "invalid type: floating point `20.0`, expected u16"},
             {"port = '22'", "invalid type: string \"22\", expected u16"},
             {"port = true", "invalid type: boolean `true`, expected u16"},
             {"port = 0", "ok"},
             {"port = 65535", "ok"},
             {"tags = ['a', 1]", "invalid type: integer `1`, expected a string"},
             {"tags = 5", "invalid type: integer `5`, expected a sequence"},
             {"tags = 'a'", "invalid type: string \"a\", expected a sequence"},
             {"applyQuorPreset = 1", "invalid type: integer `1`, expected a boolean"},
             {"folder = 1979-05-27T07:32:00Z", "invalid type: map, expected a string"},
             {"forwards = { localPort = 880, remoteHost = 'localhost', remotePort = 80 }",
              "invalid type: map, expected a sequence"},
             {"forwards = [[880, 'localhost']]", "invalid length 2, expected struct Forward with 3 elements"},
             {"forwards = [[]]", "invalid length 0, expected struct Forward with 3 elements"},
             {"forwards = [[880, 'localhost', 80, 1]]", "ok"},
             {"forwards = [{ localPort = 65536, remoteHost = '', remotePort = 1 }]",
              "invalid value: integer `65536`, expected u16"},
             {"forwards = [{ localport = 1, remoteHost = '', remotePort = 1 }]", "missing field `localPort`"},
             {"forwards = [{ localPort = 1, remoteHost = 5, remotePort = 1 }]",
              "invalid type: integer `5`, expected a string"},
             {"forwards = [1979-05-27]", "missing field `localPort`"},
             {"[[servers.forwards]]\nlocalPort = 1\nremoteHost = 'h'", "missing field `remotePort`"},
             {"comment = { deep = [[[{ a = 1 }]]] }", "ok"},
         })
        EXPECT_EQ(message(server(keys)), expected) << keys;

    // Document order decides which faulty value is reported (not the sorted key order).
    EXPECT_EQ(message("[[servers]]\nport = 'x'\nname = 5"), "invalid type: string \"x\", expected u16");
    // The same two faults the other way round. Going by sorted keys would report `name` in both
    // documents.
    EXPECT_EQ(message("[[servers]]\nname = 5\nport = 'x'"), "invalid type: integer `5`, expected a string");
    // A faulty value comes before a missing name.
    EXPECT_EQ(message("[[servers]]\ntags = 5"), "invalid type: integer `5`, expected a sequence");
}

// Unknown keys such as `comment` and `note` are dropped at both levels, and the keys of a forward
// may come in any order.
TEST(TomlReaders, ServerDefaultsAndForms) {
    // Three servers: one with empty texts, one with its forward written inline, and one with the
    // same forward as a section of its own.
    auto c = config_from_toml_text("[[servers]]\nname = 'web'\nfolder = ''\nauth = ''\ncomment = 'x'\n"
                                   "[[servers]]\nname = 'b'\nforwards = [{ remotePort = 80, localPort = 880, remoteHost = 'localhost', note = 'x' }]\n"
                                   "[[servers]]\nname = 'c'\n[[servers.forwards]]\nlocalPort = 880\nremoteHost = 'localhost'\nremotePort = 80\n");
    ASSERT_TRUE(c) << c.error();
    // Stops the test here if a server is missing, since the lines below index the list without a
    // check.
    ASSERT_EQ(c->servers.size(), 3u);
    Server web;
    web.name = "web";
    web.folder = "";
    web.auth = "";
    // An empty `folder` or `auth` is kept as an empty text and not replaced by a default; the rest
    // must equal a fresh Server.
    EXPECT_EQ(c->servers[0], web);
    EXPECT_EQ(c->servers[1].forwards, (std::vector<Forward>{{880, "localhost", 80}}));
    // The section form and the inline form must give the same forward.
    EXPECT_EQ(c->servers[2].forwards, c->servers[1].forwards);

    // Objects and arrays may be mixed within one list. The second server has 19 elements for 18
    // fields, so 'extra' is dropped, as are 'dropped' and 'x' in the folder and the snippet.
    auto inline_forms = config_from_toml_text(
        "servers = [{ name = 'web', tags = [] }, ['s1', 'ssh', 'web2', 'f', 'p', 'h', 2222, 'u', 'agent', 'k', 'j', 't', 's', 'c', true, [[1, 'h', 2]], 'red', ['x'], 'extra']]\n"
        "folders = [{ name = 'Work' }, ['Home', 'dropped']]\n"
        "snippets = [['s1', 'ls', 'ls -la', true, 'x']]\n");
    ASSERT_TRUE(inline_forms) << inline_forms.error();
    // The fields checked are elements 7 (port) and 16 to 18 (forwards, color, tags), so one
    // element read out of place would shift them and fail.
    const Server& s = inline_forms->servers.at(1);
    EXPECT_EQ(s.port, 2222);
    EXPECT_EQ(s.color, std::optional<std::string>("red"));
    EXPECT_EQ(s.tags, std::vector<std::string>{"x"});
    EXPECT_EQ(s.forwards, (std::vector<Forward>{{1, "h", 2}}));
    EXPECT_EQ(inline_forms->folders, (std::vector<Folder>{{"Work"}, {"Home"}}));
    EXPECT_EQ(inline_forms->snippets, (std::vector<Snippet>{{"s1", "ls", "ls -la", true}}));
}

// Unlike the records in the lists, Settings has no required field, so an empty table, an empty
// array and even a date, which has no known key, all give the defaults.
TEST(TomlReaders, Settings) {
    // `[[settings]]` makes an array holding one table, and an array is read by position. The table
    // therefore lands on the first field, theme, which wants a string. In the same way 'c' in the
    // last case lands on the third field, fontSize.
    run({
        {"[settings]", "ok"},
        {"settings = {}", "ok"},
        {"settings = []", "ok"},
        {"settings = 1979-05-27", "ok"},
        {"[[settings]]\ntheme = 'x'", "invalid type: map, expected a string"},
        {"[settings]\nfontSize = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[settings]\nfontSize = 14.0", "invalid type: floating point `14.0`, expected u32"},
        {"[settings]\nlineHeight = true", "invalid type: boolean `true`, expected f32"},
        {"[settings.keybinds]\nnewTab = 5", "invalid type: integer `5`, expected a string"},
        {"[settings]\nkeybinds = []", "invalid type: sequence, expected a map"},
        {"[settings]\npinnedServers = [1]", "invalid type: integer `1`, expected a string"},
        {"settings = ['a', 'b', 'c']", "invalid type: string \"c\", expected u32"},
    });
    // `font_size` is not a known key, so fontSize keeps its default. The integer 2 is accepted for
    // the float lineHeight, although a float is refused for an integer field.
    auto c = config_from_toml_text("[settings]\ntheme = ''\ncursorBlink = false\nfont_size = 20\nlineHeight = 2\n"
                                   "pinnedServers = ['a', 'a']\n[settings.keybinds]\n\"new tab\" = 'Ctrl+T'\n");
    ASSERT_TRUE(c) << c.error();
    // Starting from the defaults makes the comparison cover the settings the document does not
    // mention too.
    Settings expected = default_settings();
    expected.theme = "";
    expected.cursorBlink = false;
    expected.lineHeight = 2.0f;
    expected.pinnedServers = {"a", "a"};
    expected.keybinds = {{"new tab", "Ctrl+T"}};
    EXPECT_EQ(c->settings, expected);
    // 26 elements in declared order, then extras of any kind, dropped unread.
    auto arr = config_from_toml_text(
        "settings = ['t', 'f', 12, 1, 'block', false, true, 1.5, 3, 'paste', 'bash', false, 'x', ['s1'], { a = 'b' },"
        " false, true, false, false, false, true, 'http://h', 1, 2, false, true, 'extra', 5, [[1]], {}]");
    ASSERT_TRUE(arr) << arr.error();
    // quickApprove is the 26th and last field, so a true here means that none of the elements
    // before it was skipped or read twice.
    EXPECT_EQ(arr->settings.quickApprove, true);
    EXPECT_EQ(arr->settings.keybinds, (TextMap{{"a", "b"}}));
    EXPECT_EQ(arr->settings.lineHeight, 1.5f);
    // An array may stop early: the three given elements are used and the other fields keep their
    // defaults, such as 10000 for scrollback. The `version` after it must still be read.
    auto shortarr = config_from_toml_text("settings = ['t', 'f', 12]\nversion = 3");
    ASSERT_TRUE(shortarr) << shortarr.error();
    EXPECT_EQ(shortarr->settings.fontSize, 12u);
    EXPECT_EQ(shortarr->settings.scrollback, 10000u);
    EXPECT_EQ(shortarr->version, 3u);
    // The result has to be the float nearest to 1.15; the double 1.15 would not compare equal to
    // it.
    EXPECT_EQ(config_from_toml_text("[settings]\nlineHeight = 1.15")->settings.lineHeight, 1.15f);
}

// The place is that of the faulty value, not of its key: in `port = 70000` the number starts at
// column 8 and has five digits, hence five carets.
TEST(TomlReaders, RenderedReport) {
    auto r = config_from_toml_text("version = 1\n\n[[servers]]\nname = 'é'\nport = 70000\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "TOML parse error at line 5, column 8\n"
              "  |\n"
              "5 | port = 70000\n"
              "  |        ^^^^^\n"
              "invalid value: integer `70000`, expected u16");

    // Columns count characters; the caret sits under the item.
    auto col = config_from_toml_text("[[servers]]\nname = 'é'\ntags = ['é', 1]\n");
    ASSERT_FALSE(col);
    // é is one character but two bytes, so the 1 is at column 14; counting bytes would give 15 and
    // push the caret one place too far.
    EXPECT_TRUE(col.error().starts_with("TOML parse error at line 3, column 14\n")) << col.error();
    EXPECT_NE(col.error().find("3 | tags = ['é', 1]\n  |              ^\n"), std::string::npos) << col.error();

    // A missing key is placed at its section; five servers, the third without a name.
    std::string doc;
    for (int i = 0; i < 5; ++i) doc += i == 2 ? "[[servers]]\nhost = 'h'\n" : "[[servers]]\nname = 'n'\n";
    auto third = config_from_toml_text(doc);
    ASSERT_FALSE(third);
    // There is no value to point at, so the report points at the `[[servers]]` header of the
    // faulty entry and not at that of the first one.
    EXPECT_TRUE(third.error().starts_with("TOML parse error at line 5, column 1\n")) << third.error();
    EXPECT_TRUE(third.error().ends_with("missing field `name`"));

    // Syntax errors of the document come the same way.
    auto dup = config_from_toml_text("\xEF\xBB\xBFversion = 1\nversion = 2\n");
    ASSERT_FALSE(dup);
    // The byte order mark in front is accepted and does not disturb the line count. The column is
    // left open, since the choice of it is the TOML parser's.
    EXPECT_TRUE(dup.error().starts_with("TOML parse error at line 2, column")) << dup.error();
    EXPECT_NE(dup.error().find("2 | version = 2"), std::string::npos);
    // DEL is no character a literal string may hold.
    EXPECT_FALSE(config_from_toml_text("[[servers]]\nname = '\x7f'\n"));

    // Without a place: the message and the key path.
    EXPECT_EQ(render_toml_error({"missing field `name`", std::nullopt, {"servers", "forwards"}}, ""),
              "missing field `name`\nin `servers.forwards`");
}

// The limit has to be applied to the raw text: once the parser has started on such a key, it is
// too late to return an error.
TEST(TomlReaders, DeepKeysAreRefusedBeforeParsing) {
    // Tens of thousands of dotted parts would exhaust the stack inside the TOML parser.
    auto dotted = [](std::size_t dots, std::string_view pre, std::string_view post) {
        // Builds a key of dots + 1 parts between the two given texts: dotted(2, "[", "]") gives
        // `[a.a.a]`.
        std::string s(pre);
        s += "a";
        for (std::size_t i = 0; i < dots; ++i) s += ".a";
        s += post;
        return s;
    };
    // The three places where a dotted key can stand: before an equals sign, in a section header
    // and inside an inline table.
    for (const std::string& doc : {dotted(100000, "", " = 1\n"), dotted(100000, "version = 1\n[", "]\n"),
                                   dotted(100000, "x = { ", " = 1 }\n")}) {
        auto r = config_from_toml_text(doc);
        ASSERT_FALSE(r);
        // The output is cut to 80 characters because the report may quote the source line, which
        // is some 200000 characters long here.
        EXPECT_TRUE(r.error().ends_with("keys nest deeper than 512 dotted parts in one line")) << r.error().substr(0, 80);
    }
    // 511 dots make 512 parts, exactly the limit, which is still allowed.
    EXPECT_TRUE(config_from_toml_text(dotted(511, "", " = 1\n")));
    // Dots inside strings and comments do not count.
    const std::string dots(5000, '.');
    // The check has to find the end of each string as TOML does. The multi-line string has a
    // backslash at a line end and closes with four quotes, the first of which is content; in `z`
    // the escaped quote does not end the string. Losing track at any of these would count 5000
    // dots as part of a key.
    EXPECT_TRUE(config_from_toml_text("x = '" + dots + "' # " + dots + "\ny = \"\"\"\n" + dots + "\\\n" + dots +
                                      "\"\"\"\"\nz = \"\\\"" + dots + "\"\n"));
}

// Uses the table reader directly, because its error still holds the key path and the place as
// separate fields; the text form has already rendered them into a report.
TEST(TomlReaders, KeyPathFollowsTheKeys) {
    auto doc = toml::parse("[settings.keybinds]\nnewTab = 5\n");
    auto r = config_from_toml_table(doc);
    ASSERT_FALSE(r);
    // The path runs from the top of the document down to the faulty key itself, including names
    // the user chose, such as `newTab`.
    EXPECT_EQ(r.error().key_path, (std::vector<std::string>{"settings", "keybinds", "newTab"}));
    auto s = toml::parse("[[servers]]\nname = 'a'\n[[servers]]\nname = 'b'\n[[servers.forwards]]\nlocalPort = 'x'\n");
    auto e = config_from_toml_table(s);
    ASSERT_FALSE(e);
    // List entries add no index to the path, so it does not say that the fault is in the second
    // server. The place does.
    EXPECT_EQ(e.error().key_path, (std::vector<std::string>{"servers", "forwards", "localPort"}));
    // The place is optional, so it is checked before the next line reads it.
    ASSERT_TRUE(e.error().span);
    EXPECT_EQ(e.error().span->line, 6u);
}

} // namespace
} // namespace ql
