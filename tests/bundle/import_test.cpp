// Import: merging into the configuration, writing key files, and what a failing step leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bundle/bundle_fixture.h"
#include "bundle/bundle_keys.h"
#include "bundle/bundle_merge.h"
#include "bundle/bundle_read.h"
#include "core/base64.h"

namespace ql {
namespace {

using test::mode_of;
using test::read_file;
using test::snapshot;
using test::ssh_server;
using test::write_file;

KeyFile key_file(std::vector<std::string> refs, std::string name, std::string_view bytes) {
    return KeyFile{std::move(refs), std::move(name), base64_encode(bytes)};
}

TEST(BundleMerge, AddsAndReplacesButNeverRemoves) {
    Config config;
    config.folders = {{"Work"}};
    Server local = ssh_server("s1", "edited locally", "~/.ssh/local");
    local.forwards = {{8080, "localhost", 80}};
    Server untouched = ssh_server("s9", "keeps its ref", "~/.ssh/id_a");
    config.servers = {local, untouched};
    config.snippets = {{"n1", "local name", "local body", false}};

    Bundle bundle;
    bundle.folders = {{"Work"}, {"Ops"}, {"Ops"}};
    bundle.servers = {ssh_server("s1", "from bundle", " ~/.ssh/id_a "), ssh_server("s2", "new", "~/.ssh/unknown "),
                      ssh_server("s2", "same id twice"), ssh_server("s3", "no key")};
    bundle.snippets = {{"n1", "bundle name", "bundle body", true}, {"n2", "new", "body", false},
                       {"n2", "repeat", "body", false}};
    const std::unordered_map<std::string, std::string> refs = {{"~/.ssh/id_a", "keys/id_a"}};

    const auto counts = merge_bundle_config(config, bundle, refs);
    EXPECT_EQ(counts.added, 2u);
    EXPECT_EQ(counts.updated, 2u); // s1, and the second s2 replacing the first

    ASSERT_EQ(config.servers.size(), 4u);
    Server replaced = ssh_server("s1", "from bundle", "keys/id_a"); // whole record, forwards gone
    EXPECT_EQ(config.servers[0], replaced);
    EXPECT_EQ(config.servers[1], untouched);
    EXPECT_EQ(config.servers[2], ssh_server("s2", "same id twice"));
    EXPECT_EQ(config.servers[3], ssh_server("s3", "no key"));
    EXPECT_EQ(config.folders, (std::vector<Folder>{{"Work"}, {"Ops"}}));
    const std::vector<Snippet> snippets = {{"n1", "local name", "local body", false}, {"n2", "new", "body", false}};
    EXPECT_EQ(config.snippets, snippets);

    // A reference in no refs stays exactly as it came, surrounding spaces included.
    Config fresh;
    Bundle one;
    one.servers = {ssh_server("x", "x", " ~/.ssh/unknown ")};
    merge_bundle_config(fresh, one, refs);
    EXPECT_EQ(fresh.servers.back().keyRef, " ~/.ssh/unknown ");
}

class KeyFiles : public test::BundleProfile {};

TEST_F(KeyFiles, PrivateModesAndPlainNamesInsideTheFolder) {
    const mode_t old_mask = ::umask(0); // the modes must come from the import, not the umask
    auto imported = import_key_files({key_file({"~/a"}, "id_a", "A"), key_file({"r1"}, "../escape", "E1"),
                                      key_file({"r2"}, "sub/dir/nested", "N"), key_file({"r3"}, "win\\path\\k", "W"),
                                      key_file({"r4"}, "..", "D"), key_file({"r5"}, "", "Z"),
                                      key_file({"r6"}, std::string("nul\0part", 8), "U")},
                                     config_folder());
    ::umask(old_mask);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->written, 7u);
    EXPECT_EQ(mode_of(keys()), 0700u);
    const std::map<std::string, std::string> expected_refs = {
        {"~/a", "keys/id_a"},   {"r1", "keys/escape"}, {"r2", "keys/nested"}, {"r3", "keys/k"},
        {"r4", "keys/id_key"},  {"r5", "keys/id_key.2"}, {"r6", "keys/part"}};
    const std::map<std::string, std::string> refs(imported->refs.begin(), imported->refs.end());
    EXPECT_EQ(refs, expected_refs);
    for (const auto& [name, bytes] : std::map<std::string, std::string>{
             {"id_a", "A"}, {"escape", "E1"}, {"nested", "N"}, {"k", "W"}, {"id_key", "D"}, {"id_key.2", "Z"}, {"part", "U"}}) {
        EXPECT_EQ(read_file(keys() / name), bytes) << name;
        EXPECT_EQ(mode_of(keys() / name), 0600u) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keys()), {}), 7);
    EXPECT_FALSE(std::filesystem::exists(config_folder() / "escape"));
}

TEST_F(KeyFiles, NeverWritesOverAnotherFileOrThroughALink) {
    write_file(keys() / "id_a", "someone else's key");
    const auto outside = home() / "outside";
    write_file(outside, "outside");
    std::filesystem::create_symlink(outside, keys() / "id_link");
    write_file(keys() / "id_same", "S");

    auto imported = import_key_files({key_file({"a"}, "id_a", "A"), key_file({"l"}, "id_link", "L"),
                                      key_file({"s"}, "id_same", "S")},
                                     config_folder());
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->refs.at("a"), "keys/id_a.2");
    EXPECT_EQ(imported->refs.at("l"), "keys/id_link.2");
    EXPECT_EQ(imported->refs.at("s"), "keys/id_same"); // the same bytes: taken as written
    EXPECT_EQ(read_file(keys() / "id_a"), "someone else's key");
    EXPECT_EQ(read_file(keys() / "id_a.2"), "A");
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(read_file(keys() / "id_link.2"), "L");

    // Importing the same keys again finds them in place and writes nothing new.
    const auto before = snapshot(keys());
    auto again = import_key_files({key_file({"a"}, "id_a", "A"), key_file({"l"}, "id_link", "L")}, config_folder());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->refs.at("a"), "keys/id_a.2");
    EXPECT_EQ(again->written, 2u);
    EXPECT_EQ(snapshot(keys()), before);
}

TEST_F(KeyFiles, StopsAtTheFirstBadKey) {
    EXPECT_TRUE(import_key_files({}, config_folder()));
    EXPECT_FALSE(std::filesystem::exists(keys())) << "no keys means no folder";

    Bundle bundle;
    bundle.servers = {ssh_server("s1", "one")};
    bundle.secrets = {{"s1", "pw"}};
    bundle.keys = {key_file({"a"}, "first", "F"), KeyFile{{"b"}, "second", "not base64!"}};
    auto applied = apply_bundle(bundle);
    EXPECT_EQ(applied.error(), "invalid key data: Invalid symbol 32, offset 3.");
    EXPECT_EQ(read_file(keys() / "first"), "F");
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_TRUE(secrets->items.empty());

    write_file(config_folder() / "blocked", "a file where the folder should be");
    auto blocked = import_key_files({key_file({"a"}, "k", "K")}, config_folder() / "blocked");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create keys dir: ")) << blocked.error();
}

class Apply : public test::BundleProfile {};

TEST_F(Apply, AFailingHostKeyMergeKeepsEverythingElseAndTheFile) {
    const std::string not_utf8 = "old:22:ssh-rsa SHA256:\xff\xfe\n";
    write_file(known_hosts(), not_utf8);
    Bundle bundle;
    bundle.servers = {ssh_server("s1", "one", "ref")};
    bundle.secrets = {{"s1", "pw"}, {"elsewhere", "stored though no server has it"}};
    bundle.keys = {key_file({"ref"}, "id_one", "K")};
    bundle.known_hosts = "new:22:ssh-ed25519 SHA256:x\n";

    auto applied = apply_bundle(bundle);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with("read " + known_hosts().string() + ": ")) << applied.error();
    EXPECT_EQ(read_file(known_hosts()), not_utf8);
    EXPECT_EQ(stored().servers, (std::vector<Server>{ssh_server("s1", "one", "keys/id_one")}));
    EXPECT_EQ(secrets->items.size(), 2u);
    EXPECT_EQ(read_file(keys() / "id_one"), "K");

    // With readable text the merge keeps the file's lines and adds the new keys.
    write_file(known_hosts(), "new:22:ssh-ed25519 SHA256:mine\n\n# note\n");
    bundle.known_hosts = "new:22:ssh-ed25519 SHA256:theirs\r\nother:2222:ssh-rsa SHA256:y\n";
    auto merged = apply_bundle(bundle);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, (ImportSummary{0, 1, 2, 1}));
    EXPECT_EQ(read_file(known_hosts()), "new:22:ssh-ed25519 SHA256:mine\n# note\nother:2222:ssh-rsa SHA256:y\n");

    // No known_hosts in the bundle: the file is not touched at all.
    std::filesystem::remove(known_hosts());
    bundle.known_hosts.reset();
    ASSERT_TRUE(apply_bundle(bundle));
    EXPECT_FALSE(std::filesystem::exists(known_hosts()));
}

TEST_F(Apply, ALoadFailureStopsBeforeTheSecrets) {
    write_file(config_file(), "version = 'not a number'\n");
    Bundle bundle;
    bundle.servers = {ssh_server("s1", "one")};
    bundle.secrets = {{"s1", "pw"}};
    auto applied = apply_bundle(bundle);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with("parse " + config_file().string() + ": ")) << applied.error();
    EXPECT_EQ(read_file(config_file()), "version = 'not a number'\n");
    EXPECT_EQ(secrets->writes, 0);
}

} // namespace
} // namespace ql
