// Records read from JSON text (the plain content of an export): text order, repeated keys
// refused, arrays that must close after the last field, positions on every error.
#include <gtest/gtest.h>

#include <string>

#include "records/bundle.h"
#include "records/folder.h"
#include "records/key_file.h"
#include "records/server.h"
#include "records/snippet.h"

namespace ql {
namespace {

// Runs one record reader over a text and gives "ok" or the whole error with its position. It is a
// template because the readers return lists of different record types. Only the reader's own value
// is judged, so text after the closing bracket goes unnoticed here.
template <class F>
std::string read_error(F reader, std::string_view text) {
    JsonTextReader r(text);
    auto out = reader(r);
    return out ? std::string("ok") : out.error().text();
}

// The expected text is compared whole, so a case fixes the position as well as the wording.
struct Case {
    const char* text;
    const char* expected;
};

// A record may be an object or an array of its fields in declared order. Key names are
// case-sensitive: `Name` is an unknown key, so `name` counts as missing, reported at the closing
// brace.
TEST(TextReaders, FolderAndSnippetLists) {
    Case folders[] = {
        {R"([{"name":"Work"}, ["Home"]])", "ok"},
        {R"([{"name":"a","name":"b"}])", "duplicate field `name` at line 1 column 19"},
        {R"([{"Name":"a"}])", "missing field `name` at line 1 column 13"},
        {R"([["Work", "Home"]])", "trailing characters at line 1 column 11"},
        {R"([["Work",]])", "trailing comma at line 1 column 10"},
        {"[[]]", "invalid length 0, expected struct Folder with 1 element at line 1 column 3"},
        {"[null]", "invalid type: null, expected struct Folder at line 1 column 5"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[]", "ok"},
    };
    // A repeated key is refused as soon as its name has been read, before its value: in the second
    // case column 19 is the closing quote of the second `name`. An array with one element too many
    // is refused at the start of that element, column 11 for "Home".
    for (const auto& c : folders) EXPECT_EQ(read_error(folder_from_json, c.text), c.expected) << c.text;

    Case snippets[] = {
        {R"([{"id":null,"name":"ls","body":"ls"}])", "invalid type: null, expected a string at line 1 column 11"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[]", "ok"},
        {R"([["s1","ls","ls -la"]])", "ok"},
        {R"([["s1","ls"]])", "invalid length 2, expected struct Snippet with 4 elements at line 1 column 12"},
        {R"([{"name":"ls","body":"b","sendEnter":1}])", "invalid type: integer `1`, expected a boolean at line 1 column 38"},
        {R"([{"sendEnter":true,"sendEnter":true}])", "duplicate field `sendEnter` at line 1 column 30"},
    };
    // A value of the wrong type is reported at its last character, so the null of the first case,
    // in columns 8 to 11, gives column 11. A repeated `sendEnter` is a fault even when both values
    // agree.
    for (const auto& c : snippets) EXPECT_EQ(read_error(snippet_from_json, c.text), c.expected) << c.text;

    // The text has spaces around its parts and a comma after the list, as if the list were a
    // member of a larger object.
    JsonTextReader r(R"( [ {"name":"Work"} , ["Home"] ] ,)");
    auto list = folder_from_json(r);
    ASSERT_TRUE(list);
    // The object form and the array form give equal records.
    EXPECT_EQ(*list, (std::vector<Folder>{{"Work"}, {"Home"}}));
    EXPECT_EQ(r.peek(), ','); // left just after the array
}

// The `comment` member in the first case is unknown, so its nested value is skipped. Names and
// data may be empty texts, but `refs` and `name` must be present.
TEST(TextReaders, KeyFiles) {
    Case cases[] = {
        {R"([{"refs":["~/.ssh/id_work"],"name":"id_work","data_b64":"","comment":{"a":[1]}}])", "ok"},
        {R"([{"name":"id_work"}])", "missing field `refs` at line 1 column 19"},
        {R"([{"refs":[],"data_b64":""}])", "missing field `name` at line 1 column 26"},
        {R"([{"refs":"~/.ssh/id_work"}])", "invalid type: string \"~/.ssh/id_work\", expected a sequence at line 1 column 25"},
        {R"([{"refs":[1]}])", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"([{"name":null}])", "invalid type: null, expected a string at line 1 column 13"},
        {R"([{"name":"a","name":"b"}])", "duplicate field `name` at line 1 column 19"},
        {R"([{"Refs":[],"name":"a","data_b64":""}])", "missing field `refs` at line 1 column 37"},
        {R"([[["~/.ssh/id_work"],"id_work",""]])", "ok"},
        {R"([[["~/.ssh/id_work"],"id_work"]])", "invalid length 2, expected struct KeyFile with 3 elements at line 1 column 31"},
        {R"([[["~/.ssh/id_work"],"id_work","","x"]])", "trailing characters at line 1 column 35"},
        {R"(["id_work"])", "invalid type: string \"id_work\", expected struct KeyFile at line 1 column 10"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"([{"refs":[],"name":"","data_b64":""},])", "trailing comma at line 1 column 38"},
        {R"([{"refs":[],"name":"","data_b64":""} {}])", "expected `,` or `]` at line 1 column 38"},
    };
    // When several fields are missing, the first in declared order is named:
    // `[{"name":"id_work"}]` lacks both `refs` and `data_b64`, and the message speaks of `refs`.
    // The array form needs exactly three elements: two give an invalid length, and a fourth gives
    // trailing characters.
    for (const auto& c : cases) EXPECT_EQ(read_error(keyfile_from_json, c.text), c.expected) << c.text;

    JsonTextReader r(R"([[["a","a"],"",""]])");
    auto keys = keyfile_from_json(r);
    ASSERT_TRUE(keys);
    // Equal refs are both kept, in their order; the list is not treated as a set.
    EXPECT_EQ(keys->at(0), (KeyFile{{"a", "a"}, "", ""}));
}

// An object needs no more than `name`. In the array form the name is the third element, so
// `["s1","ssh"]` is too short while `["s1","ssh","web"]` is complete and the other fields take
// their defaults.
TEST(TextReaders, Servers) {
    Case cases[] = {
        {R"([{"name":"web"}])", "ok"},
        {"[{}]", "missing field `name` at line 1 column 3"},
        {R"([{"name":"a","name":"a"}])", "duplicate field `name` at line 1 column 19"},
        {R"([{"name":"a","folder":null,"folder":"x"}])", "duplicate field `folder` at line 1 column 35"},
        {R"([{"name":"a","host":null}])", "invalid type: null, expected a string at line 1 column 24"},
        {R"([{"name":"a","forwards":null}])", "invalid type: null, expected a sequence at line 1 column 28"},
        {R"([{"name":"a","port":65536}])", "invalid value: integer `65536`, expected u16 at line 1 column 25"},
        {R"([{"name":"a","port":-1}])", "invalid value: integer `-1`, expected u16 at line 1 column 22"},
        {R"([{"name":"a","port":22.0}])", "invalid type: floating point `22.0`, expected u16 at line 1 column 24"},
        {R"([{"name":"a","port":2e1}])", "invalid type: floating point `20.0`, expected u16 at line 1 column 23"},
        {R"([{"name":"a","port":"22"}])", "invalid type: string \"22\", expected u16 at line 1 column 24"},
        {R"([{"name":"a","forwards":[[1,"h"]]}])", "invalid length 2, expected struct Forward with 3 elements at line 1 column 32"},
        {R"([{"name":"a","forwards":[[1,"h",2,3]]}])", "trailing characters at line 1 column 35"},
        {R"([{"name":"a","forwards":[{"localPort":1,"localPort":1}]}])", "duplicate field `localPort` at line 1 column 51"},
        {R"([["s1","ssh"]])", "invalid length 2, expected struct Server with 18 elements at line 1 column 13"},
        {R"([["s1","ssh","web"]])", "ok"},
        {R"([["","ssh","w",null,null,"",22,"","key",null,null,"t",null,null,false,[],null,[],1]])",
         "trailing characters at line 1 column 82"},
        {"[5]", "invalid type: integer `5`, expected struct Server at line 1 column 2"},
        {"[true]", "invalid type: boolean `true`, expected struct Server at line 1 column 5"},
    };
    // Null is accepted for `folder`, but not for `host` or `forwards`. A null still counts as the
    // key having been seen, so a second `folder` is a duplicate. The long array has 19 elements
    // for 18 fields, and its last one is refused at column 82.
    for (const auto& c : cases) EXPECT_EQ(read_error(server_list_from_json, c.text), c.expected) << c.text;

    // What the writer writes reads back equal.
    Server s;
    s.id = "1";
    // Holds what the writer must escape (tab, quotes, backslash, a control character) next to a
    // slash and é, which it may leave alone.
    s.name = "tab\there \"q\" \\ \x01 /é";
    // Present but empty, which the round trip must keep.
    s.cwd = "";
    s.forwards = {{880, "localhost", 80}};
    s.tags = {"x"};
    // serialize_server appends a single object to the text, and the reader wants a list, so the
    // brackets are added by hand.
    std::string text = "[";
    serialize_server(s, text);
    text += "]";
    JsonTextReader r(text);
    auto back = server_list_from_json(r);
    ASSERT_TRUE(back) << back.error();
    // Compares whole records, so the fields left at their defaults have to survive as well.
    EXPECT_EQ(back->at(0), s);
}

// One entry in each list, and a secret whose quote needs escaping. The secret's key is the
// server's id, s1. known_hosts stays unset, so a test can check that case first and then fill it
// in.
Bundle sample_bundle() {
    Bundle b;
    b.folders = {{"Work"}};
    Server s;
    s.id = "s1";
    s.name = "web";
    b.servers = {s};
    b.snippets = {{"", "ls", "ls -la", false}};
    b.secrets = {{"s1", "pa\"ss"}};
    b.keys = {{{"~/.ssh/id_work"}, "id_work", "AAAA"}};
    return b;
}

TEST(TextReaders, BundleReadsWhatIsWritten) {
    Bundle b = sample_bundle();
    std::string text;
    serialize_bundle(b, text);
    // Only the two ends of the text are spelled out; the server in between is covered by reading
    // the bundle back.
    EXPECT_TRUE(text.starts_with(R"({"version":1,"folders":[{"name":"Work"}],"servers":[{"id":"s1",)")) << text;
    EXPECT_TRUE(text.ends_with(R"("snippets":[{"id":"","name":"ls","body":"ls -la","sendEnter":false}],)"
                               R"("secrets":{"s1":"pa\"ss"},"keys":[{"refs":["~/.ssh/id_work"],"name":"id_work",)"
                               R"("data_b64":"AAAA"}],"known_hosts":null})"))
        << text;
    auto back = bundle_from_json(text);
    ASSERT_TRUE(back) << back.error();
    // The null written for an unset known_hosts must come back as unset, not as an empty text, or
    // the two bundles would differ.
    EXPECT_EQ(*back, b);
    b.known_hosts = "h:22:ssh-ed25519 SHA256:x\n";
    // Without this the string would still hold the first bundle, and bundle_from_json refuses a
    // second value after the first.
    text.clear();
    serialize_bundle(b, text);
    EXPECT_EQ(*bundle_from_json(text), b);
}

TEST(TextReaders, BundleMessages) {
    // The members a bundle must have besides its version; known_hosts is left out because it may
    // be missing.
    const std::string tail = R"("folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[])";
    // The array form is stricter about known_hosts than the object form: six elements are an
    // invalid length, and the seventh has to be there even if it is null.
    Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"version\":7,", "EOF while parsing a value at line 1 column 13"},
        {"[1,[],[],[],{},[]]", "invalid length 6, expected struct Bundle with 7 elements at line 1 column 18"},
        {"[1,[],[],[],{},[],null]", "ok"},
        {"{\"version\":1,\"folders\":[],\"servers\":[],\"snippets\":[],\"secrets\":{}}",
         "missing field `keys` at line 1 column 66"},
        {"\"x\"", "invalid type: string \"x\", expected struct Bundle at line 1 column 3"},
        {"{\"version\":1,\"folders\":[],\"folders\":[]}", "duplicate field `folders` at line 1 column 35"},
        {"{\"version\":1,\"servers\":{}}", "invalid type: map, expected a sequence at line 1 column 24"},
        {"{\"version\":1,\"keys\":null}", "invalid type: null, expected a sequence at line 1 column 24"},
        {"{\"version\":1,\"secrets\":{\"a\":1}}", "invalid type: integer `1`, expected a string at line 1 column 29"},
    };
    // read_error does not fit here, because bundle_from_json takes the text itself and makes its
    // own reader.
    for (const auto& c : cases) {
        auto r = bundle_from_json(c.text);
        EXPECT_EQ(r ? std::string("ok") : r.error(), c.expected) << c.text;
    }
    // Unknown members are skipped, known_hosts may be null or missing, version is not checked.
    for (const std::string& text : {"{\"version\":7," + tail + ",\"settings\":{\"theme\":1}}",
                                   "{\"version\":1," + tail + ",\"known_hosts\":null}"}) {
        auto r = bundle_from_json(text);
        ASSERT_TRUE(r) << r.error();
        // Null and a missing member come to the same thing: no value.
        EXPECT_FALSE(r->known_hosts);
    }
    // A bundle must be the whole text. The list readers differ: they stop after their array and
    // leave the rest to the caller.
    auto two = bundle_from_json("{\"version\":1," + tail + "} {}");
    ASSERT_FALSE(two);
    EXPECT_TRUE(two.error().starts_with("trailing characters at line 1")) << two.error();
}

} // namespace
} // namespace ql
