// Export and import through the headless driver, secrets in a real keyring daemon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bundle/bundle_fixture.h"
#include "bundle/bundle_format.h"
#include "records/config.h"
#include "store/headless_fixture.h"
#include "store/secrets.h"
#include "support/sshd_fixture.h"

namespace ql {
namespace {

using test::mode_of;
using test::read_file;
using test::snapshot;
using test::ssh_server;
using test::StoreHeadless;
using test::write_file;

// Runs export and import as commands sent to a headless driver, then judges them by what they
// leave on disk and in the keyring. fill_and_export builds a source installation, exports it to a
// file and leaves the key bytes in g_keys; a second installation with its own profile then imports
// that file. Both installations and the test itself share one keyring, so a test deletes the
// secrets between export and import and again at its end. The refusal test compares snapshots
// taken before and after, and the last test sends its commands without waiting, to fix the order
// in which they take effect.
const std::string kWeb = "a1111111-0000-4000-8000-000000000001";
const std::string kDb = "a1111111-0000-4000-8000-000000000002";
const std::string kLocal = "a1111111-0000-4000-8000-000000000003";
const std::string kOrphan = "a1111111-0000-4000-8000-000000000004";

// A configuration that does not parse is recorded as a failure and comes back as an empty Config,
// so the caller's comparisons fail too instead of dereferencing an error.
Config stored_config(const StoreHeadless& h) {
    auto config = config_from_toml_text(read_file(h.config_file()));
    EXPECT_TRUE(config) << config.error();
    return config ? *config : Config{};
}

// A failed read and an absent secret both return nullopt, but the failed read also fails the test.
// A comparison with nullopt therefore passes cleanly just when the keyring answered that it holds
// nothing.
std::optional<std::string> keyring_secret(const std::string& id) {
    auto secret = secret_get(id);
    EXPECT_TRUE(secret) << secret.error();
    if (!secret || !secret->has_value()) return std::nullopt;
    return (*secret)->str();
}

// A profile with two SSH servers using two key files, a local entry, folders, snippets, secrets
// and known host keys, exported to `file`.
const std::string kWebHostKey = "web.example:22:ssh-ed25519 SHA256:" + std::string(43, 'w') + "\n";

// Two key files, and the bytes each holds.
struct KeyBytes {
    std::string web, db;
};

// The keys differ in folder, algorithm and passphrase, so the export has to follow each server's
// own reference. The bytes are read here because the comparison comes after the source
// installation has gone out of scope.
KeyBytes make_keys(StoreHeadless& source) {
    for (const char* folder : {".ssh", "keys2"}) std::filesystem::create_directories(source.profile.home() / folder);
    const auto web = test::make_key(source.profile.home() / ".ssh", "id_web", "ed25519");
    const auto db = test::make_key(source.profile.home() / "keys2", "id_db", "ecdsa", "db passphrase");
    return {read_file(web), read_file(db)};
}

// Set by fill_and_export, which must run before this is read; a later call replaces the bytes.
KeyBytes g_keys;

// Configuration and host keys are written straight to the profile's files, while the secrets go
// through the driver. The returned Config still holds the source's absolute key paths, so a caller
// must adjust keyRef before comparing it with an import. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
Config fill_and_export(StoreHeadless& source, const std::filesystem::path& file) {
    g_keys = make_keys(source);
    Config config;
    config.folders = {{"Prod"}, {"Lab"}};
    Server web = ssh_server(kWeb, "web", (source.profile.home() / ".ssh" / "id_web").string());
    web.folder = "Prod";
    web.forwards = {{8080, "localhost", 80}};
    web.tags = {"a", "b"};
    // The space before the path is deliberate: the export finds this key only if it trims the
    // reference, and the count of two keys below depends on it.
    Server db = ssh_server(kDb, "db", " " + (source.profile.home() / "keys2" / "id_db").string());
    db.auth = "key";
    Server local;
    local.id = kLocal;
    local.kind = "local";
    local.name = "repo";
    local.path = "/srv/repo";
    config.servers = {web, db, local};
    config.snippets = {{"b2222222-0000-4000-8000-000000000001", "status", "git status", true}};
    auto text = config_to_toml_text(config);
    EXPECT_TRUE(text);
    write_file(source.config_file(), *text);
    write_file(source.known_hosts(), kWebHostKey);
    // Three secrets are stored, but kOrphan belongs to no server in the configuration, so the
    // export counts two.
    for (const auto& [id, secret] : std::map<std::string, std::string>{
             {kWeb, "web pass \xF0\x9F\x94\x91"}, {kDb, "db passphrase"}, {kOrphan, "no server"}})
        EXPECT_TRUE(source.call("set_secret", {{"serverId", id}, {"secret", secret}}).ok);

    auto exported = source.call("export_bundle", {{"path", file.string()}, {"password", "master pw"}, {"includeKeys", true}});
    EXPECT_TRUE(exported.ok) << exported.error();
    // Compared as text, which fixes the order of the members as well as the counts. The local
    // entry counts as a server but brings neither a secret nor a key.
    EXPECT_EQ(exported.value.dump(), R"({"servers":3,"secrets":2,"keys":2})");
    return config;
}

TEST(BundleHeadless, ExportThenImportRestoresEverythingAndTwiceDuplicatesNothing) {
    test::TempProfile files; // outlives both installations
    const auto file = files.root() / "export.qlex";
    Config original;
    {
        // The inner scope ends the source installation before the target starts, so the exported
        // file and the shared keyring are what connects the two.
        StoreHeadless source;
        original = fill_and_export(source, file);
    }
    // The fresh installation's keyring starts without these secrets.
    for (const auto& id : {kWeb, kDb, kOrphan}) ASSERT_TRUE(secret_delete(id));
    // A value different from the exported one: if the orphan's secret had slipped into the bundle,
    // the import would overwrite this and the check below would show it.
    ASSERT_TRUE(secret_set(kOrphan, "set locally"));

    StoreHeadless target;
    auto imported = target.call("import_bundle", {{"path", file.string()}, {"password", "master pw"}});
    ASSERT_TRUE(imported.ok) << imported.error();
    EXPECT_EQ(imported.value, Json::parse(R"({"added":3,"updated":0,"secrets":2,"keys":2})"));

    const auto keys = target.config_folder() / "keys";
    EXPECT_EQ(mode_of(keys), 0700u);
    EXPECT_EQ(read_file(keys / "id_web"), g_keys.web);
    EXPECT_EQ(read_file(keys / "id_db"), g_keys.db);
    EXPECT_EQ(mode_of(keys / "id_web"), 0600u);
    EXPECT_EQ(mode_of(keys / "id_db"), 0600u);

    // The key references are the one expected difference: absolute paths of the source become
    // paths relative to the target's configuration folder.
    Config expected = original;
    expected.servers[0].keyRef = "keys/id_web";
    expected.servers[1].keyRef = "keys/id_db"; // the reference was trimmed to find its file
    const Config restored = stored_config(target);
    EXPECT_EQ(restored.servers, expected.servers);
    EXPECT_EQ(restored.folders, expected.folders);
    EXPECT_EQ(restored.snippets, expected.snippets);
    EXPECT_EQ(keyring_secret(kWeb), "web pass \xF0\x9F\x94\x91");
    EXPECT_EQ(keyring_secret(kDb), "db passphrase");
    EXPECT_EQ(keyring_secret(kOrphan), "set locally"); // exported without a server: not in the bundle
    EXPECT_EQ(read_file(target.known_hosts()), kWebHostKey);

    // The second import finds the three ids present, so it reports 0 added and 3 updated. The
    // equal snapshot shows that no second copy of a key, such as id_web.2, and no repeated host
    // key line was written. The key count is still 2, because keys already in place are counted.
    const auto before = snapshot(target.config_folder());
    auto again = target.call("import_bundle", {{"path", file.string()}, {"password", "master pw"}});
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(again.value, Json::parse(R"({"added":0,"updated":3,"secrets":2,"keys":2})"));
    EXPECT_EQ(snapshot(target.config_folder()), before);

    for (const auto& id : {kWeb, kDb, kOrphan}) (void)secret_delete(id); // clean-up only
}

TEST(BundleHeadless, RefusedFilesChangeNothingOnDiskOrInTheKeyring) {
    test::TempProfile files;
    const auto file = files.root() / "export.qlex";
    std::string good;
    {
        StoreHeadless source;
        fill_and_export(source, file);
        good = read_file(file);
    }
    for (const auto& id : {kWeb, kDb, kOrphan}) ASSERT_TRUE(secret_delete(id));
    // kWeb has a local secret and kDb has none, so the checks at the end would notice both an
    // overwritten secret and an added one.
    ASSERT_TRUE(secret_set(kWeb, "local secret"));

    StoreHeadless target;
    Config local;
    // The local server has the same id as one in the exported bundle, so an import that went ahead
    // would replace it and change the snapshot.
    local.servers = {ssh_server(kWeb, "local web", "~/.ssh/mine")};
    write_file(target.config_file(), *config_to_toml_text(local));
    write_file(target.known_hosts(), "local:22:ssh-rsa SHA256:local\n");
    // Covers the whole profile, not just the configuration folder. The damaged files are written
    // under another root and so do not disturb the comparison.
    const auto before = snapshot(target.profile.root());

    // Without plaintext a file is 5 bytes of magic and format, 16 of salt, 12 of nonce and 16 of
    // tag, 49 in all. 48 bytes thus fail the length check, while 49 pass it and fail at the tag,
    // because ciphertext now stands in the tag's place.
    std::string truncated_48 = good.substr(0, 48), truncated_49 = good.substr(0, 49), format_two = good,
                flipped_salt = good, flipped_tag = good;
    format_two[4] = '2';
    flipped_salt[5] ^= 0x01;
    flipped_tag.back() ^= 0x80;
    // Sealed with the right password, so the failure comes from the reader of the JSON. The text
    // is 66 characters long and the missing member is noticed at the closing brace, hence column
    // 66.
    auto sealed_text = encrypt_bundle("master pw", R"({"version":1,"folders":[],"servers":[],"snippets":[],"secrets":{}})");
    ASSERT_TRUE(sealed_text);
    // A later program's bundle: its members may mean other things, so it is refused whole.
    auto later_version = encrypt_bundle(
        "master pw", R"({"version":2,"folders":[],"servers":[{"id":"x","name":"x"}],"snippets":[],"secrets":{},"keys":[]})");
    ASSERT_TRUE(later_version);
    // The cases follow the order of the checks: container, then tag, then JSON and version. A
    // password is not trimmed, so a trailing space makes it wrong, and an empty one is simply a
    // wrong password here, although the export refuses it with a text of its own.
    const struct {
        std::string bytes, password, error;
    } cases[] = {
        {good, "master pw ", "wrong master password (or corrupted file)"},
        {good, "", "wrong master password (or corrupted file)"},
        {truncated_48, "master pw", "not a Quorlane export file"},
        {truncated_49, "master pw", "wrong master password (or corrupted file)"},
        {format_two, "master pw", "not a Quorlane export file"},
        {flipped_salt, "master pw", "wrong master password (or corrupted file)"},
        {flipped_tag, "master pw", "wrong master password (or corrupted file)"},
        {*sealed_text, "master pw", "invalid bundle: missing field `keys` at line 1 column 66"},
        {*later_version, "master pw", "invalid bundle: unknown version 2, this program reads version 1"},
    };
    const auto bad = files.root() / "bad.qlex";
    for (const auto& c : cases) {
        write_file(bad, c.bytes);
        auto r = target.call("import_bundle", {{"path", bad.string()}, {"password", c.password}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error(), c.error) << "case of " << c.bytes.size() << " bytes";
    }
    auto missing = target.call("import_bundle", {{"path", "/nonexistent/x.qlex"}, {"password", "pw"}});
    EXPECT_EQ(missing.error(), "read /nonexistent/x.qlex: No such file or directory (os error 2)");
    // A file that is not a file is not waited on.
    const auto pipe = files.root() / "pipe.qlex";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here, so an import that skipped the file type check would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(target.call("import_bundle", {{"path", pipe.string()}, {"password", "pw"}}).error(),
              "read " + pipe.string() + ": a named pipe, not a regular file");

    // One comparison after all the refusals is enough: the target is the same throughout, so a
    // change made by any of them would still show.
    EXPECT_EQ(snapshot(target.profile.root()), before);
    EXPECT_EQ(keyring_secret(kWeb), "local secret");
    EXPECT_EQ(keyring_secret(kDb), std::nullopt);

    for (const auto& id : {kWeb, kDb, kOrphan}) (void)secret_delete(id); // clean-up only
}

TEST(BundleHeadless, ArgumentErrorsStartNoJob) {
    StoreHeadless h;
    const auto file = h.profile.home() / "out.qlex";
    EXPECT_EQ(h.call("export_bundle", {{"path", file.string()}, {"password", "pw"}}).error(),
              "invalid args `includeKeys` for command `export_bundle`: command export_bundle missing required key includeKeys");
    // The text "true" is not converted to a boolean. Just the start of the message is compared,
    // since the rest describes the value.
    auto as_text = h.call("export_bundle", {{"path", file.string()}, {"password", "pw"}, {"includeKeys", "true"}});
    EXPECT_TRUE(as_text.error().starts_with("invalid args `includeKeys` for command `export_bundle`: invalid type: string"))
        << as_text.error();
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file does not exist at this point, yet the error is about the password: arguments are
    // checked before the path is opened.
    EXPECT_EQ(h.call("import_bundle", {{"path", file.string()}}).error(),
              "invalid args `password` for command `import_bundle`: command import_bundle missing required key password");
    // The worker's own texts come back unchanged; zero counts are a success.
    EXPECT_EQ(h.call("export_bundle", {{"path", file.string()}, {"password", ""}, {"includeKeys", false}}).error(),
              "master password must not be empty");
    auto empty = h.call("export_bundle", {{"path", file.string()}, {"password", "pw"}, {"includeKeys", false}});
    ASSERT_TRUE(empty.ok) << empty.error();
    EXPECT_EQ(empty.value.dump(), R"({"servers":0,"secrets":0,"keys":0})");
    auto back = h.call("import_bundle", {{"path", file.string()}, {"password", "pw"}});
    ASSERT_TRUE(back.ok) << back.error();
    EXPECT_EQ(back.value, Json::parse(R"({"added":0,"updated":0,"secrets":0,"keys":0})"));
}

// Sent together, without waiting for a reply: each reads the configuration as the calls before
// it left it, whether it runs on the main thread, the blocking pool or the runtime.
TEST(BundleHeadless, ConfigurationCommandsRunInArrivalOrder) {
    StoreHeadless h;
    const auto file = h.profile.home() / "order.qlex";
    auto& driver = *h.client;
    // send returns an id at once and wait_reply picks the reply by that id, so the replies can be
    // collected below in another order than the commands were sent.
    const long save = driver.send("save_server", {{"server", {{"id", kWeb}, {"name", "web"}, {"host", "h"}, {"user", "u"}}}});
    const long exported = driver.send("export_bundle", {{"path", file.string()}, {"password", "pw"}, {"includeKeys", false}});
    // Sits between export and import on purpose. Were it to run before the export, the bundle
    // would hold 0 servers; were it to run after the import, load_config would find none.
    const long removed = driver.send("delete_server", {{"id", kWeb}});
    const long path = driver.send("config_path");
    const long imported = driver.send("import_bundle", {{"path", file.string()}, {"password", "pw"}});
    const long loaded = driver.send("load_config");
    for (long id : {save, removed, path}) {
        auto r = driver.wait_reply(id);
        ASSERT_TRUE(r && r->ok) << id << (r ? r->error() : " no reply");
    }
    auto e = driver.wait_reply(exported);
    ASSERT_TRUE(e && e->ok) << (e ? e->error() : "no reply");
    EXPECT_EQ(e->value.dump(), R"({"servers":1,"secrets":0,"keys":0})");
    auto i = driver.wait_reply(imported);
    ASSERT_TRUE(i && i->ok) << (i ? i->error() : "no reply");
    // One added and none updated proves that the import saw the configuration after the deletion,
    // and that the exported file was complete when it was read.
    EXPECT_EQ(i->value, Json::parse(R"({"added":1,"updated":0,"secrets":0,"keys":0})"));
    auto l = driver.wait_reply(loaded);
    ASSERT_TRUE(l && l->ok) << (l ? l->error() : "no reply");
    ASSERT_EQ(l->value["servers"].size(), 1u);
    EXPECT_EQ(l->value["servers"][0]["id"], kWeb);
}

} // namespace
} // namespace ql
