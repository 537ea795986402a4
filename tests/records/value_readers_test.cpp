// Records read from parsed JSON values (command arguments): members in sorted key order, null only
// for optional texts, arrays in declared order with a length check at both ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/connect_params.h"
#include "records/forward.h"
#include "records/local_params.h"
#include "records/server.h"
#include "records/settings.h"
#include "records/snippet.h"

namespace ql {
namespace {

// Folds both outcomes into one string, so a single table can list inputs that succeed beside those
// that fail. An error text is compared in full, wording and backquotes included.
template <class F>
std::string error_of(F reader, std::string_view json) {
    auto r = reader(Json::parse(json));
    return r ? std::string("ok") : r.error().text();
}

struct Case {
    const char* json;
    const char* expected; // "ok" or the error text
};

// The reader comes in as a std::function because the lambdas passed by the tests each have their
// own type. A mismatch is reported with the record's label and the JSON, and the remaining cases
// still run.
void run(const char* what, const std::function<std::string(std::string_view)>& read, std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << what << ": " << c.json;
}

// Only name is required. In the array form it sits at index 2, after id and kind, which have
// defaults. The reported length is the index of the first required element that is missing, so
// both [] and ["a"] say 2, and three elements are enough. An array of 19 is refused only after its
// 18 fields have been read.
TEST(ValueReaders, ServerMessages) {
    // A whole number outside 0 to 65535 is an invalid value, while a number written with a point
    // or exponent is an invalid type even when it is whole: 2e1 is reported as 20.0. Names match
    // by exact case, so "Name" counts as an unknown member, is skipped, and leaves name missing.
    run("server", [](std::string_view j) { return error_of(server_from_value, j); },
        {
            {R"({"name":"web"})", "ok"},
            {"{}", "missing field `name`"},
            {R"({"Name":"web","extra":[[1]],"port ":"x"})", "missing field `name`"},
            {R"({"name":"w","port":70000})", "invalid value: integer `70000`, expected u16"},
            {R"({"name":"w","port":-1})", "invalid value: integer `-1`, expected u16"},
            {R"({"name":"w","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
            {R"({"name":"w","port":2e1})", "invalid type: floating point `20.0`, expected u16"},
            {R"({"name":"w","port":"22"})", "invalid type: string \"22\", expected u16"},
            {R"({"name":"w","port":null})", "invalid type: null, expected u16"},
            {R"({"name":"w","port":0})", "ok"},
            {R"({"name":"w","port":65535})", "ok"},
            {R"({"name":"w","host":null})", "invalid type: null, expected a string"},
            {R"({"name":null})", "invalid type: null, expected a string"},
            // Sorted key order decides: kind < name < port < tags.
            {R"({"tags":5,"kind":7})", "invalid type: integer `7`, expected a string"},
            {R"({"port":"x","name":5})", "invalid type: integer `5`, expected a string"},
            {R"({"name":"w","applyQuorPreset":"true"})", "invalid type: string \"true\", expected a boolean"},
            {R"({"name":"w","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
            {R"({"name":"w","forwards":null})", "invalid type: null, expected a sequence"},
            {R"({"name":"w","forwards":[{"localPort":1,"remoteHost":"h"}]})", "missing field `remotePort`"},
            {"null", "invalid type: null, expected struct Server"},
            {"5", "invalid type: integer `5`, expected struct Server"},
            {"[]", "invalid length 2, expected struct Server with 18 elements"},
            {R"(["a"])", "invalid length 2, expected struct Server with 18 elements"},
            {R"(["a","b"])", "invalid length 2, expected struct Server with 18 elements"},
            {R"(["s1","ssh","web"])", "ok"},
            {"[null]", "invalid type: null, expected a string"},
            {R"(["","ssh","w",null,null,"",22,"","key",null,null,"t",null,null,false,[],null,[]])", "ok"},
            {R"(["","ssh","w",null,null,"",22,"","key",null,null,"t",null,null,false,[],null,[],1])",
             "invalid length 19, expected fewer elements in array"},
        });
}

TEST(ValueReaders, ServerDefaultsAndWriterRoundTrip) {
    // A null folder means unset, the same as leaving it out. The empty auth is a value of its own
    // and must not be replaced by the default "key".
    auto s = server_from_value(Json::parse(R"({"name":"web","folder":null,"kind":"serial","auth":""})"));
    ASSERT_TRUE(s) << s.error();
    Server expected;
    expected.name = "web";
    expected.kind = "serial";
    expected.auth = ""; // present and empty: not the default
    EXPECT_EQ(*s, expected);
    EXPECT_EQ(expected.port, 22);
    EXPECT_EQ(expected.term, "xterm-256color");

    // The JSON writer puts out all 18 fields in declared order and writes unset optional texts as
    // null, where the TOML writer leaves them out. The text is appended to the string passed in,
    // so it has to start empty here.
    std::string out;
    serialize_server(*server_from_value(Json::parse(R"({"name":"web"})")), out);
    EXPECT_EQ(out, R"({"id":"","kind":"ssh","name":"web","folder":null,"path":null,"host":"","port":22,"user":"",)"
                   R"("auth":"key","keyRef":null,"jump":null,"term":"xterm-256color","startup":null,"cwd":null,)"
                   R"("applyQuorPreset":false,"forwards":[],"color":null,"tags":[]})");

    // Chosen for what could be lost on the way: a quote and backslashes that need escaping, a
    // folder that is empty but not null, and forwards with the port limits 0 and 65535.
    Server full;
    full.id = "id\"1";
    full.name = "n\\";
    full.folder = "";
    full.keyRef = "C:\\keys\\id";
    full.forwards = {{880, "localhost", 80}, {0, "", 65535}};
    full.tags = {"a", "b"};
    std::string text;
    serialize_server(full, text);
    auto back = server_from_value(Json::parse(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full);
    EXPECT_NE(text.find(R"("forwards":[{"localPort":880,"remoteHost":"localhost","remotePort":80},)"
                        R"({"localPort":0,"remoteHost":"","remotePort":65535}])"),
              std::string::npos);
    // The lookup returns the field's position in declared order, counted from 0, so
    // applyQuorPreset as the fifteenth field gives 14. A name that doesn't match exactly gives the
    // field count, one past the last valid index, which callers can test for.
    EXPECT_EQ(server_field_name("applyQuorPreset"), 14u);
    EXPECT_EQ(server_field_name("Name"), server_field_count);
}

// The reader takes the whole list, and one bad entry fails all of it, as the last case shows with
// a good entry first. All three fields are required, so for a short array the reported length is
// also its real length: two elements give 2.
TEST(ValueReaders, ForwardMessages) {
    // Errors come in the order the reader meets them. In [880,5,80,1] the wrong type at index 1 is
    // reported before the surplus fourth element. A localPort of 65536 is reported before the
    // missing remoteHost, because missing fields are looked for after the present ones have been
    // read.
    run("forwards", [](std::string_view j) { return error_of(forward_from_value, j); },
        {
            {"[]", "ok"},
            {"null", "invalid type: null, expected a sequence"},
            {R"({"localPort":1,"remoteHost":"h","remotePort":2})", "invalid type: map, expected a sequence"},
            {"[5]", "invalid type: integer `5`, expected struct Forward"},
            {R"([[880,"localhost"]])", "invalid length 2, expected struct Forward with 3 elements"},
            {"[[]]", "invalid length 0, expected struct Forward with 3 elements"},
            {R"([[880,"localhost",80,1]])", "invalid length 4, expected fewer elements in array"},
            {R"([[880,5,80,1]])", "invalid type: integer `5`, expected a string"},
            {R"([{"remotePort":70000,"localPort":"22"}])", "invalid type: string \"22\", expected u16"},
            {R"([{"localPort":65536}])", "invalid value: integer `65536`, expected u16"},
            {R"([{"localport":1,"remoteHost":"h","remotePort":2}])", "missing field `localPort`"},
            {R"([{"localPort":1,"remoteHost":"h","remotePort":2},{"localPort":1,"remoteHost":"h"}])",
             "missing field `remotePort`"},
        });
    // The array and object forms of a forward can be mixed in one list and give equal records. The
    // unknown member x is skipped whatever it holds.
    auto two = forward_from_value(Json::parse(R"([[1,"h",2],{"remotePort":2,"localPort":1,"remoteHost":"h","x":{}}])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (std::vector<Forward>{{1, "h", 2}, {1, "h", 2}}));
}

// No setting is required, so an empty object and an empty array both succeed. A null is refused
// even for a text, since theme is not optional, and keybinds must be an object: an empty array is
// not taken for an empty map.
TEST(ValueReaders, SettingsMessages) {
    // The u32 limit is tried on both sides: 4294967295 is read and 4294967296 is refused. In the
    // object with theme and font the complaint is about font, which sorts first although it is
    // written second. The long array fills 26 fields correctly, so its only error is the 27th
    // element.
    run("settings", [](std::string_view j) { return error_of(settings_from_value, j); },
        {
            {"{}", "ok"},
            {"[]", "ok"},
            {R"({"fontsize":"x","other":{"a":null}})", "ok"},
            {R"({"theme":null})", "invalid type: null, expected a string"},
            {R"({"fontSize":-1})", "invalid value: integer `-1`, expected u32"},
            {R"({"fontSize":4294967295})", "ok"},
            {R"({"fontSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
            {R"({"fontSize":14.5})", "invalid type: floating point `14.5`, expected u32"},
            {R"({"fontSize":14.0})", "invalid type: floating point `14.0`, expected u32"},
            {R"({"lineHeight":"1"})", "invalid type: string \"1\", expected f32"},
            {R"({"cursorBlink":1})", "invalid type: integer `1`, expected a boolean"},
            {R"({"pinnedServers":"a"})", "invalid type: string \"a\", expected a sequence"},
            {R"({"pinnedServers":[1]})", "invalid type: integer `1`, expected a string"},
            {R"({"keybinds":{"a":5}})", "invalid type: integer `5`, expected a string"},
            {R"({"keybinds":[]})", "invalid type: sequence, expected a map"},
            {R"({"theme":1,"font":2})", "invalid type: integer `2`, expected a string"},
            {R"(["a","b","c"])", "invalid type: string \"c\", expected u32"},
            {"null", "invalid type: null, expected struct Settings"},
            {"true", "invalid type: boolean `true`, expected struct Settings"},
            {R"(["tokyo-night","JetBrains Mono",14,10000,"bar",true,false,1.0,0,"smart","",true,"",[],{},)"
             R"(true,false,true,true,true,false,"",0,0,true,false,1])",
             "invalid length 27, expected fewer elements in array"},
        });
    // A float field accepts the integer 2, while an integer field refuses 14.0. Members not given
    // keep their defaults, so the expected record starts from default_settings() and changes only
    // three fields.
    auto s = settings_from_value(Json::parse(R"({"fontSize":16,"lineHeight":2,"keybinds":{"x":"y"}})"));
    ASSERT_TRUE(s);
    Settings expected = default_settings();
    expected.fontSize = 16;
    expected.lineHeight = 2.0f;
    expected.keybinds = {{"x", "y"}};
    EXPECT_EQ(*s, expected);
    // The number is parsed as a double and then narrowed, so 1.15 must land on the same float as
    // the literal 1.15f. A value too large for a float becomes infinity and is not an error,
    // unlike an integer that is out of range.
    EXPECT_EQ(settings_from_value(Json::parse(R"({"lineHeight":1.15})"))->lineHeight, 1.15f);
    EXPECT_EQ(settings_from_value(Json::parse(R"({"lineHeight":1e300})"))->lineHeight, INFINITY);
    EXPECT_EQ(settings_from_value(Json::parse(R"(["x"])"))->theme, "x");
}

// host, user and auth are required, but port lies between host and user in declared order and has
// a default. The array ["h"] therefore reports length 2, the index of user, and not 1. Four
// elements reach auth and are enough; the other twelve fields take their defaults.
TEST(ValueReaders, ConnectParamsMessages) {
    // A wrong type wins over a missing field: with host absent and port given as text, the port is
    // reported. When several required fields are missing, the first in declared order is named, so
    // {} complains about host.
    run("params", [](std::string_view j) { return error_of(connect_params_from_value, j); },
        {
            {R"({"host":"h","user":"u","auth":"key"})", "ok"},
            {"{}", "missing field `host`"},
            {R"({"host":"h"})", "missing field `user`"},
            {R"({"Host":"h","user":"u","auth":"a"})", "missing field `host`"},
            {R"({"user":"u","auth":"a","port":"22"})", "invalid type: string \"22\", expected u16"},
            {R"({"host":"h","user":"u","auth":"a","term":null})", "invalid type: null, expected a string"},
            {R"({"host":"h","user":"u","auth":"a","cols":80.0})", "invalid type: floating point `80.0`, expected u32"},
            {R"({"host":"h","user":"u","auth":"a","forwards":null})", "invalid type: null, expected a sequence"},
            {R"(["h"])", "invalid length 2, expected struct ConnectParams with 16 elements"},
            {"[]", "invalid length 0, expected struct ConnectParams with 16 elements"},
            {R"(["h",22,"u"])", "invalid length 3, expected struct ConnectParams with 16 elements"},
            {R"(["h",22,"u","key"])", "ok"},
            {R"(["h",22,"u","key",null,null,null,null,"t",80,24,null,null,false,null,[],1])",
             "invalid length 17, expected fewer elements in array"},
            {"\"h\"", "invalid type: string \"h\", expected struct ConnectParams"},
        });
    // An empty cwd stays a present, empty text, while a null startup becomes unset; code that
    // reads these must tell the two apart. The fields not given take their defaults, among them a
    // terminal of 80 columns and 24 rows.
    auto p = connect_params_from_value(Json::parse(R"({"host":"h","user":"u","auth":"key","cwd":"","startup":null})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->port, 22);
    EXPECT_EQ(p->term, "xterm-256color");
    EXPECT_EQ(p->cols, 80u);
    EXPECT_EQ(p->rows, 24u);
    EXPECT_EQ(p->cwd, std::optional<std::string>(""));
    EXPECT_FALSE(p->startup);
}

// Nothing is required here. Null is accepted for shell, cwd and startup but not for cols or rows,
// which have defaults yet are not optional: leaving rows out works, giving it as null fails. The
// sixth array element is one more than the record has.
TEST(ValueReaders, LocalParamsAndSnippets) {
    run("local", [](std::string_view j) { return error_of(local_params_from_value, j); },
        {
            {"{}", "ok"},
            {"[]", "ok"},
            {R"({"shell":null,"cwd":null,"startup":null})", "ok"},
            {R"({"cols":-1})", "invalid value: integer `-1`, expected u32"},
            {R"({"cols":1.5})", "invalid type: floating point `1.5`, expected u32"},
            {R"({"rows":null})", "invalid type: null, expected u32"},
            {R"({"shell":5})", "invalid type: integer `5`, expected a string"},
            {"[null,null,80,24,null,1]", "invalid length 6, expected fewer elements in array"},
            {"1", "invalid type: integer `1`, expected struct LocalParams"},
        });
    // An empty object must give exactly what the type's own initialisers give, so the reader and
    // the struct can't drift apart in their defaults.
    auto l = local_params_from_value(Json::parse("{}"));
    EXPECT_EQ(*l, LocalParams{});
    EXPECT_EQ(l->cols, 80u);

    // A snippet needs name and body, while id and sendEnter may be left out. In ["s1"] the single
    // element fills id, so the error reports length 1, the index of name. A null sendEnter is
    // refused and does not fall back to the default.
    run("snippets", [](std::string_view j) { return error_of(snippet_list_from_value, j); },
        {
            {R"([{"name":"ls","body":"ls -la"}])", "ok"},
            {R"([["s1"]])", "invalid length 1, expected struct Snippet with 4 elements"},
            {R"([{"name":"ls"}])", "missing field `body`"},
            {R"([{"name":"ls","body":"b","sendEnter":null}])", "invalid type: null, expected a boolean"},
        });
    // The empty id is written out and not dropped, so the JSON has the same four members for each
    // snippet.
    std::string out;
    serialize_snippet(Snippet{"", "ls", "ls -la", true}, out);
    EXPECT_EQ(out, R"({"id":"","name":"ls","body":"ls -la","sendEnter":true})");
}

} // namespace
} // namespace ql
