/*
 * Checks the configuration commands from outside, by calling them on a headless client and looking
 * at three things: the reply, the text of the file, and what the next load_config returns. Tests
 * change the store through save() or a direct call and read it back through load(). Where a state
 * can't come from a command, such as a duplicated id or a broken file, the test writes the file
 * itself before calling. Refused calls are checked for their exact cause and for leaving the file
 * as it was.
 */
#include <gtest/gtest.h>

#include <regex>

#include "records/config.h"
#include "store/headless_fixture.h"
#include "store/secrets.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::StoreHeadless;
using test::write_file;

// Builds a server record in which the keys of extra win over the three set here. An empty id asks
// the store to make one. The host follows from the name: "c" gives "c.example".
Json server(const std::string& id, const std::string& name, Json extra = Json::object()) {
    Json s{{"id", id}, {"name", name}, {"host", name + ".example"}};
    s.update(extra);
    return s;
}

std::vector<std::string> ids_of(const Json& config) {
    std::vector<std::string> ids;
    for (auto& s : config["servers"]) ids.push_back(s["id"].get<std::string>());
    return ids;
}

bool is_uuid_v4(const std::string& s) {
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. The whole text has to match, and capitals are refused.
    return std::regex_match(s, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

// googletest builds a new fixture for each test, so every test starts with a StoreHeadless of its
// own.
class ConfigCommands : public testing::Test {
protected:
    Json load() {
        auto r = h.call("load_config");
        // ASSERT macros need a function that returns void, so a failed load is only recorded here
        // and the test goes on with whatever value the reply holds.
        EXPECT_TRUE(r.ok) << r.error();
        return r.value;
    }
    void save(const Json& s) {
        auto r = h.call("save_server", {{"server", s}});
        // A failure here leaves only save(), not the test that called it; the caller goes on with
        // its next line.
        ASSERT_TRUE(r.ok) << r.error();
    }
    StoreHeadless h;
};

TEST_F(ConfigCommands, MissingFileLoadsTheDefaultAndCreatesNothing) {
    const Json config = load();
    EXPECT_EQ(config["version"], 1);
    EXPECT_EQ(config["settings"]["theme"], "tokyo-night");
    // Adding or dropping a setting changes this count, so it has to be updated together with the
    // record.
    EXPECT_EQ(config["settings"].size(), 26u);
    EXPECT_EQ(config["folders"], Json::array());
    EXPECT_EQ(config["servers"], Json::array());
    EXPECT_EQ(config["snippets"], Json::array());
    EXPECT_FALSE(fs::exists(h.config_file()));
}

// The page receives the reply's text: its keys keep the declared order of the records
// (version, settings, folders, servers, snippets; each record's fields in their order).
TEST_F(ConfigCommands, LoadConfigRepliesInTheDeclaredKeyOrder) {
    save(server("", "first", {{"port", 2222}, {"username", "me"}}));
    // The test reads the saved file with the record code itself and serializes it, which gives the
    // expected text without writing out every field here.
    auto saved = config_from_toml_text(read_file(h.config_file()));
    ASSERT_TRUE(saved) << saved.error();
    std::string declared;
    serialize_config(*saved, declared);
    const Json config = load();
    EXPECT_EQ(config.dump(), declared);
    std::vector<std::string> keys;
    for (auto it = config.begin(); it != config.end(); ++it) keys.push_back(it.key());
    // This order is not alphabetical, so it holds only while Json keeps keys as they were parsed.
    // The comparison of texts above needs the same.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "settings", "folders", "servers", "snippets"}));
}

// Only a missing file means "defaults": any other failure is reported, so that no later save can
// replace every stored server with the default record.
TEST_F(ConfigCommands, UnreadableOrBrokenFileIsReportedAndNeverOverwritten) {
    const std::string path = h.config_file().string();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error_start;
    };
    // The value is missing on the third line, which is the line the expected error names.
    const std::string garbage = "[[servers]]\nid = \"a\"\nname = \n";
    const std::string no_name = "version = 1\n[[servers]]\nid = \"a\"\n";
    // The length is given because the text holds zero bytes, at the first of which a plain
    // conversion would stop. The byte 0xff can't occur in valid UTF-8.
    const std::string utf16 = std::string("\xff\xfe[\0s\0]\0", 8);
    const Case cases[] = {
        {"syntax error", [&] { write_file(h.config_file(), garbage); }, "parse " + path + ": TOML parse error at line 3"},
        {"missing name", [&] { write_file(h.config_file(), no_name); }, "parse " + path + ": TOML parse error at line"},
        {"not UTF-8", [&] { write_file(h.config_file(), utf16); },
         "read " + path + ": stream did not contain valid UTF-8"},
        {"a folder in its place", [&] { fs::create_directories(h.config_file()); },
         "read " + path + ": Is a directory (os error 21)"},
    };
    // Each entry is an object with a single key: the command's name, with its arguments as the
    // value. The commands that write are here too, because they must fail at reading the old file
    // before they replace it.
    const Json commands[] = {
        Json{{"load_config", Json::object()}},
        Json{{"save_server", {{"server", server("", "n")}}}},
        Json{{"save_settings", {{"settings", Json::object()}}}},
        Json{{"save_snippets", {{"snippets", Json::array()}}}},
        Json{{"save_folders", {{"folders", {"f"}}}}},
        Json{{"save_server_order", {{"ids", Json::array()}}}},
        Json{{"delete_server", {{"id", "a"}}}},
    };
    for (const auto& c : cases) {
        // Clears what the case before left. It has to be remove_all, which also takes a folder
        // with contents and accepts a path that does not exist.
        fs::remove_all(h.config_file());
        c.make();
        // A folder has no text to compare, so before stays empty there. Should a command put a
        // file in the folder's place, the comparison after the loop would still notice it.
        const std::string before = fs::is_regular_file(h.config_file()) ? read_file(h.config_file()) : "";
        for (const auto& command : commands) {
            auto r = h.call(command.begin().key(), command.begin().value());
            ASSERT_FALSE(r.ok) << c.what << " / " << command.begin().key();
            // rfind with position 0 looks only at the start of the text, so this asks whether the
            // error begins with error_start. The rest of a parse error is left open.
            EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error();
        }
        if (fs::is_regular_file(h.config_file())) {
            EXPECT_EQ(read_file(h.config_file()), before) << c.what;
        }
        EXPECT_FALSE(fs::exists(h.config_folder() / "servers.tmp")) << c.what;
    }
    // The load's report names the missing key.
    fs::remove_all(h.config_file());
    write_file(h.config_file(), no_name);
    EXPECT_NE(h.call("load_config").error().find("missing field `name`"), std::string::npos);
}

TEST_F(ConfigCommands, SaveServerAppendsReplacesInPlaceAndRepliesTheWholeRecord) {
    auto r = h.call("save_server", {{"server", {{"name", "first"}, {"host", "h1"}}}});
    ASSERT_TRUE(r.ok) << r.error();
    const Json saved = r.value;
    ASSERT_TRUE(is_uuid_v4(saved["id"].get<std::string>())) << saved;
    // Only name and host were sent; everything else apart from the id is a default, with null for
    // optional values that are absent. A new field of the server record has to be added here as
    // well.
    EXPECT_EQ(saved, Json::parse(R"({"id":")" + saved["id"].get<std::string>() + R"(","kind":"ssh","name":"first",
        "folder":null,"path":null,"host":"h1","port":22,"user":"","auth":"key","keyRef":null,"jump":null,
        "term":"xterm-256color","startup":null,"cwd":null,"applyQuorPreset":false,"forwards":[],"color":null,"tags":[]})"));

    // These ids are not empty and not yet stored, so each record is appended under the id it came
    // with.
    for (auto id : {"b", "c", "d", "e"}) save(server(id, id));
    EXPECT_EQ(ids_of(load()), (std::vector<std::string>{saved["id"], "b", "c", "d", "e"}));

    // Saving the reply again replaces it; a left-out key takes its default, not the stored value.
    save(server("c", "c", {{"port", 2222}, {"tags", {"x", "y"}}, {"keyRef", "C:\\keys\\id"}}));
    // The second save leaves out port, tags and keyRef. The entry at index 2 must therefore show
    // 22, an empty list and null, not 2222 and the other values saved just before.
    save(server("c", "c2"));
    Json edited = saved;
    edited["user"] = "root";
    save(edited);
    const Json config = load();
    EXPECT_EQ(ids_of(config), (std::vector<std::string>{saved["id"], "b", "c", "d", "e"}));
    EXPECT_EQ(config["servers"][0]["user"], "root");
    EXPECT_EQ(config["servers"][2]["name"], "c2");
    EXPECT_EQ(config["servers"][2]["port"], 22);
    EXPECT_EQ(config["servers"][2]["tags"], Json::array());
    EXPECT_EQ(config["servers"][2]["keyRef"], nullptr);

    // A non-empty id that no entry has is kept; "  " is not empty.
    save(server("  ", "blank-id"));
    EXPECT_EQ(ids_of(load()).back(), "  ");
}

TEST_F(ConfigCommands, SaveServerWithADuplicatedIdReplacesTheFirstOnly) {
    fs::create_directories(h.config_folder());
    // Written by hand, since save_server would replace the first "x" instead of adding a second
    // one.
    write_file(h.config_file(), "[[servers]]\nid = \"x\"\nname = \"one\"\n[[servers]]\nid = \"x\"\nname = \"two\"\n");
    save(server("x", "new"));
    const Json config = load();
    EXPECT_EQ(config["servers"][0]["name"], "new");
    EXPECT_EQ(config["servers"][1]["name"], "two");
}

TEST_F(ConfigCommands, BadRecordsAreRefusedBeforeTheFileIsTouched) {
    struct Case {
        Json args;
        std::string error;
    };
    // Each case breaks one rule: the argument is absent, a required field is missing, a number is
    // out of range (70000 is above 65535, the largest u16), a type is wrong, or a field is missing
    // inside a nested forward.
    const Case cases[] = {
        {Json::object(), "invalid args `server` for command `save_server`: command save_server missing required key server"},
        {{{"server", {{"host", "h"}}}}, "invalid args `server` for command `save_server`: missing field `name`"},
        {{{"server", {{"name", "n"}, {"port", 70000}}}},
         "invalid args `server` for command `save_server`: invalid value: integer `70000`, expected u16"},
        {{{"server", {{"name", "n"}, {"auth", 1}}}},
         "invalid args `server` for command `save_server`: invalid type: integer `1`, expected a string"},
        {{{"server", {{"name", "n"}, {"forwards", {{{"localPort", 1}, {"remoteHost", "h"}}}}}}},
         "invalid args `server` for command `save_server`: missing field `remotePort`"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call("save_server", c.args).error(), c.error) << c.args;
    EXPECT_EQ(h.call("save_settings", {{"settings", {{"webhookDelayMin", 1.5}}}}).error(),
              "invalid args `settings` for command `save_settings`: invalid type: floating point `1.5`, expected u32");
    // Nothing has been saved successfully in this test yet, so a file here could only come from a
    // refused call.
    EXPECT_FALSE(fs::exists(h.config_file()));

    // Values are stored as read: only types and ranges are checked, not what a text means.
    auto r = h.call("save_server", {{"server", {{"name", "n"}, {"auth", "passwd"}, {"kind", "other"}}}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["auth"], "passwd");
}

TEST_F(ConfigCommands, DeleteServerRemovesEveryEntryOfTheIdAndItsSecret) {
    fs::create_directories(h.config_folder());
    // The two entries of "a" stand on either side of "b", so removing only the first, or only
    // neighbours, would not leave the single "b" expected below.
    write_file(h.config_file(), "[[servers]]\nid = \"a\"\nname = \"1\"\n[[servers]]\nid = \"b\"\nname = \"2\"\n"
                                "[[servers]]\nid = \"a\"\nname = \"3\"\n");
    ASSERT_TRUE(h.call("set_secret", {{"serverId", "a"}, {"secret", "pw"}}).ok);
    // The second secret shows that deleting "a" takes away the secret of that id alone.
    ASSERT_TRUE(h.call("set_secret", {{"serverId", "b"}, {"secret", "pw"}}).ok);
    auto r = h.call("delete_server", {{"id", "a"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(ids_of(load()), std::vector<std::string>{"b"});
    EXPECT_EQ(h.call("has_secret", {{"serverId", "a"}}).value, false);
    EXPECT_EQ(h.call("has_secret", {{"serverId", "b"}}).value, true);

    // An id no server has: the file is rewritten with the same content, and no secret is needed.
    const std::string before = read_file(h.config_file());
    ASSERT_TRUE(h.call("delete_server", {{"id", "nobody"}}).ok);
    // The texts can be equal because the earlier delete already rewrote the handwritten file in
    // the store's own layout; before was read after that.
    EXPECT_EQ(read_file(h.config_file()), before);
    (void)secret_delete("b"); // clean-up only
}

TEST_F(ConfigCommands, SaveFoldersSkipsBlankAndRepeatedNames) {
    // Names are compared and stored untrimmed, so " Work " and "Work" are two folders. The empty
    // and the blank name are skipped, and the last " Work " is a repeat, which leaves two of the
    // five.
    ASSERT_TRUE(h.call("save_folders", {{"folders", {" Work ", "Work", "", "   ", " Work "}}}).ok);
    EXPECT_EQ(load()["folders"], Json::parse(R"([{"name":" Work "},{"name":"Work"}])"));
    ASSERT_TRUE(h.call("save_folders", {{"folders", Json::array()}}).ok);
    EXPECT_EQ(load()["folders"], Json::array());
}

TEST_F(ConfigCommands, SaveServerOrderSortsStablyByLastPosition) {
    struct Case {
        std::vector<std::string> stored, ids, after;
    };
    // A server's place is the last index of its id in ids. With ids a, b, a the places are 2 for a
    // and 1 for b, so b comes first. Servers not listed go to the end in their stored order, as x
    // and y do in the last case, and an unknown id such as "zzz" has no effect.
    const Case cases[] = {
        {{"a", "c", "b"}, {"b", "a"}, {"b", "a", "c"}},
        {{"a", "b"}, {"a", "b", "a"}, {"b", "a"}},
        {{"a", "b", "c"}, {}, {"a", "b", "c"}},
        {{"x", "a", "y", "b"}, {"b", "zzz", "a"}, {"b", "a", "x", "y"}},
    };
    for (const auto& c : cases) {
        // Each case needs an empty store, because save() appends new ids in the order of the calls
        // and would replace in place those left by the case before.
        fs::remove(h.config_file());
        for (auto& id : c.stored) save(server(id, id));
        ASSERT_TRUE(h.call("save_server_order", {{"ids", c.ids}}).ok);
        EXPECT_EQ(ids_of(load()), c.after);
    }
}

TEST_F(ConfigCommands, SaveSettingsReplacesTheWholeRecord) {
    ASSERT_TRUE(h.call("save_settings", {{"settings", {{"theme", "dracula"}, {"fontSize", 16}, {"lineHeight", 1.2}}}}).ok);
    Json s = load()["settings"];
    EXPECT_EQ(s["theme"], "dracula");
    EXPECT_EQ(s["fontSize"], 16);
    EXPECT_EQ(s["lineHeight"], 1.2);
    ASSERT_TRUE(h.call("save_settings", {{"settings", {{"theme", "nord"}}}}).ok);
    s = load()["settings"];
    EXPECT_EQ(s["theme"], "nord");
    // The size was 16 before this save. Leaving it out brings back the default 14, so a caller
    // that changes one setting has to send all the others too.
    EXPECT_EQ(s["fontSize"], 14);
    // An empty record is valid, since every setting has a default, and so it resets them all.
    ASSERT_TRUE(h.call("save_settings", {{"settings", Json::object()}}).ok);
    EXPECT_EQ(load()["settings"]["theme"], "tokyo-night");
    // The file is the store's fixed layout.
    EXPECT_EQ(read_file(h.config_file()).rfind("version = 1\nfolders = []\nservers = []\nsnippets = []\n\n[settings]\n", 0), 0u);
}

TEST_F(ConfigCommands, SaveSnippetsReplacesTheListAndGivesNewIds) {
    // The five forms are: no id, an empty id, an id with an unknown key, the same id again, and a
    // list in place of an object, whose items are id, name and body in that order.
    Json snippets = Json::parse(R"([{"name":"ls","body":"ls -la"},{"id":"","name":"e","body":"exit","sendEnter":true},
        {"id":"a","name":"multi","body":"one\ntwo","color":"red"},{"id":"a","name":"dup","body":"d"},["","n","b"]])");
    ASSERT_TRUE(h.call("save_snippets", {{"snippets", snippets}}).ok);
    Json stored = load()["snippets"];
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_TRUE(is_uuid_v4(stored[0]["id"]));
    EXPECT_TRUE(is_uuid_v4(stored[1]["id"]));
    EXPECT_NE(stored[0]["id"], stored[1]["id"]);
    EXPECT_EQ(stored[0]["sendEnter"], false);
    EXPECT_EQ(stored[1]["sendEnter"], true);
    // The unknown key "color" is dropped without an error, and the absent sendEnter is stored as
    // false.
    EXPECT_EQ(stored[2], Json::parse(R"({"id":"a","name":"multi","body":"one\ntwo","sendEnter":false})"));
    // Repeated ids are kept as sent; only an absent or empty one is replaced by a new id.
    EXPECT_EQ(stored[3]["id"], "a");
    EXPECT_TRUE(is_uuid_v4(stored[4]["id"]));
    EXPECT_EQ(stored[4]["name"], "n");

    const std::string before = read_file(h.config_file());
    // An id may be left out but not be null. In the list form two items are too few, as body is
    // missing, and five are too many, as a snippet has four fields.
    const std::pair<Json, std::string> bad[] = {
        {Json::parse(R"([{"name":"n"}])"), "missing field `body`"},
        {Json::parse(R"([{}])"), "missing field `name`"},
        {Json::parse(R"([{"name":"n","body":"b","sendEnter":"true"}])"), "invalid type: string \"true\", expected a boolean"},
        {Json::parse(R"([{"id":null,"name":"n","body":"b"}])"), "invalid type: null, expected a string"},
        {Json::parse(R"([["a","b"]])"), "invalid length 2"},
        {Json::parse(R"([["a","b","c",true,5]])"), "invalid length 5"},
        {Json::parse(R"({"name":"n","body":"b"})"), "expected a sequence"},
    };
    for (auto& [value, cause] : bad) {
        auto r = h.call("save_snippets", {{"snippets", value}});
        EXPECT_EQ(r.error().rfind("invalid args `snippets` for command `save_snippets`: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(cause), std::string::npos) << r.error();
    }
    // The five snippets saved above are still there: a refused list replaces nothing, not even in
    // part.
    EXPECT_EQ(read_file(h.config_file()), before);
    ASSERT_TRUE(h.call("save_snippets", {{"snippets", Json::array()}}).ok);
    EXPECT_EQ(load()["snippets"], Json::array());
}

} // namespace
} // namespace ql
